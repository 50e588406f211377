/*
 * Turns typed text into Int and Float parameter values, and words the reason when a text is
 * refused. A declaration first becomes a pair of limits, with the type's extremes standing for an
 * open side. The text is then parsed with no regard to those limits, and the result compared with
 * them. Only after a failed integer parse is the text examined again, more loosely, to tell a
 * number out of range from a fraction or from no number at all. The functions share no state, so
 * they may be called in any order.
 */
#include "model/parameter_edit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/number_format.h"
#include "base/text.h"

namespace qv {

namespace {

// These extremes double as the sign of an open side: the limit functions fill them in, and
// range_reason compares against them to choose its wording. Both places must use the same
// constants.
constexpr std::int32_t k_int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t k_int_max = std::numeric_limits<std::int32_t>::max();
constexpr float k_float_max = std::numeric_limits<float>::max();


// The value 0 to 15 of a digit in either case, or -1, which callers test by sign.
int hex_digit(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits in `base` up to `limit`, leading zeros allowed; none for no digits, another
// character or a value beyond the limit.
std::optional<std::uint64_t> unsigned_digits(std::string_view text, int base, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = base == 16 ? hex_digit(c) : (is_ascii_digit(c) ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Testing after each digit keeps `value` at or below `limit`, so with limits of at most 32
    // bits the next multiplication cannot overflow 64 bits, however long the text.
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  const auto magnitude = unsigned_digits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  // Negated in 64 bits, because 2147483648 has no positive 32-bit form.
  const auto m = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -m : m);
}

// "0xFFFFFFFF" gives -1. A sign before the prefix, as in "-0x1", goes to the decimal parser, which
// stops at the x.
std::optional<std::int32_t> parse_hex(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return parse_decimal(text);
  text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto bits = unsigned_digits(text, 16, 0xFFFFFFFFull);
  if (!bits) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
}

}  // namespace

// Each side is taken on its own: an Int `min` of 0 beside a Float `max` gives 0 to 2147483647. The
// result has min <= max in every case.
IntLimits int_limits(const Parameter& p) {
  IntLimits l{k_int_min, k_int_max};
  if (p.min && p.min->is_int()) l.min = p.min->as_int();
  if (p.max && p.max->is_int()) l.max = p.max->as_int();
  if (l.min > l.max) return {k_int_min, k_int_max};
  return l;
}

FloatLimits float_limits(const Parameter& p) {
  FloatLimits l{-k_float_max, k_float_max};
  if (p.min && p.min->is_float()) l.min = p.min->as_float();
  if (p.max && p.max->is_float()) l.max = p.max->as_float();
  if (!(l.min <= l.max)) return {-k_float_max, k_float_max};  // also a NaN limit
  return l;
}

namespace {

std::string with_unit_text(std::string text, std::string_view unit) {
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

// Why a number outside [min, max] is refused; an open side is the type's extreme.
template <class T>
std::string range_reason(T min, T max, T lowest, T highest, std::string_view unit,
                         std::string (*print)(T)) {
  // The unit follows only the last number. With both sides open an integer still prints its full
  // range, while a float only asks for a finite number.
  if (min == lowest && max == highest)
    return std::is_floating_point_v<T> ? "must be a finite number"
                                       : "must be " + print(min) + " to " + with_unit_text(print(max), unit);
  if (min == lowest) return "must be at most " + with_unit_text(print(max), unit);
  if (max == highest) return "must be at least " + with_unit_text(print(min), unit);
  return "must be " + print(min) + " to " + with_unit_text(print(max), unit);
}

std::string print_int(std::int32_t v) { return std::to_string(v); }
std::string print_float(float v) { return format_compact(v); }

// Why an Int field refuses a text that is no 32-bit integer: a whole number (also in
// hexadecimal) beyond 32 bits is out of range, a number with a fraction not whole.
std::string int_text_reason(IntField field, std::string_view text, IntLimits limits, std::string_view unit) {
  const std::string_view t = field == IntField::Integer ? text : trim(text);
  if (field == IntField::Hex && (t.starts_with("0x") || t.starts_with("0X"))) {
    std::string_view digits = t.substr(2);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Called after parsing failed, so a text made wholly of hex digits can only have been too
    // large: "0x1FFFFFFFF" gets the range, "0x1G" gets "not a number".
    const bool hex_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return hex_digit(c) >= 0;
    });
    return hex_digits ? range_reason(limits.min, limits.max, k_int_min, k_int_max, unit, print_int)
                      : "not a number";
  }
  const std::optional<double> v = parse_f64(t);
  if (!v || !std::isfinite(*v)) return "not a number";
  // The spelling counts as well as the value: "2.0" is refused here although its value is whole.
  if (*v != std::trunc(*v) || t.find_first_of(".eE") != std::string_view::npos) return "not a whole number";
  return range_reason(limits.min, limits.max, k_int_min, k_int_max, unit, print_int);
}

}  // namespace

Result<std::int32_t> int_from_text(IntField field, std::string_view text, IntLimits limits, std::string_view unit) {
  std::optional<std::int32_t> value;
  switch (field) {
    case IntField::Integer: value = parse_decimal(text); break;
    case IntField::Dec: value = parse_decimal(trim(text)); break;
    case IntField::Hex: value = parse_hex(trim(text)); break;
  }
  if (!value) return fail(int_text_reason(field, text, limits, unit));
  if (*value < limits.min || *value > limits.max)
    return fail(range_reason(limits.min, limits.max, k_int_min, k_int_max, unit, print_int));
  return *value;
}

Result<float> float_from_text(std::string_view text, FloatLimits limits, std::string_view unit) {
  const std::optional<float> value = parse_f32(text);
  // NaN must go first, since it compares false with everything. Infinity is tested before the
  // limits so that it gets its own reason instead of a range.
  if (!value || std::isnan(*value)) return fail("not a number");
  if (std::isinf(*value)) return fail("must be a finite number");
  if (*value == 0) {
    // A number too close to 0 for a float would silently become 0.
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    // A nonzero digit before the exponent shows that the typed number was not 0: "1e-50" is
    // refused, while "0e5" and "-0.0" go on to the limits.
    if (mantissa.find_first_of("123456789") != std::string_view::npos)
      return fail("rounds to 0; the smallest number above 0 is " +
                  print_float(std::numeric_limits<float>::denorm_min()));
  }
  if (!(*value >= limits.min && *value <= limits.max))
    return fail(range_reason(limits.min, limits.max, -k_float_max, k_float_max, unit, print_float));
  return *value;
}

std::string refusal_note(std::string_view reason, std::string_view kept_text, std::string_view unit) {
  return std::string(reason) + "\nkept " + with_unit_text(std::string(kept_text), unit);
}

std::string float_field_text(float value) { return format_compact(value); }

std::string format_hex_field(std::int32_t value) { return format_hex(static_cast<std::uint32_t>(value), 8); }

// The strict comparison comes before the addition, so the step cannot overflow even at the type's
// extremes. Only the side stepped towards is tested: 300 with a maximum of 255 cannot go up, but
// goes down to 299.
std::optional<std::int32_t> stepped(std::int32_t value, bool up, IntLimits limits) {
  if (up) return value < limits.max ? std::optional(value + 1) : std::nullopt;
  return value > limits.min ? std::optional(value - 1) : std::nullopt;
}

// Works on the unsigned pattern so that bit 31 can be shifted and flipped: 0 with bit 31 gives
// -2147483648. A `bit` outside 0 to 31 would make the shift undefined.
std::int32_t with_bit_flipped(std::int32_t value, int bit) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) ^ (1u << bit));
}

}  // namespace qv
