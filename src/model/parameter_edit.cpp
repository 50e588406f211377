#include "model/parameter_edit.h"

#include <algorithm>
#include <limits>

#include "base/number_format.h"
#include "base/text.h"

namespace qv {

namespace {

constexpr std::int32_t k_int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t k_int_max = std::numeric_limits<std::int32_t>::max();
constexpr float k_float_max = std::numeric_limits<float>::max();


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
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  const auto magnitude = unsigned_digits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  const auto m = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -m : m);
}

std::optional<std::int32_t> parse_hex(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return parse_decimal(text);
  text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto bits = unsigned_digits(text, 16, 0xFFFFFFFFull);
  if (!bits) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
}

}  // namespace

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

std::optional<std::int32_t> int_from_text(IntField field, std::string_view text, IntLimits limits) {
  std::optional<std::int32_t> value;
  switch (field) {
    case IntField::Integer: value = parse_decimal(text); break;
    case IntField::Dec: value = parse_decimal(trim(text)); break;
    case IntField::Hex: value = parse_hex(trim(text)); break;
  }
  if (!value) return std::nullopt;
  return std::clamp(*value, limits.min, limits.max);
}

std::optional<float> float_from_text(std::string_view text, FloatLimits limits) {
  const std::optional<float> value = parse_f32(text);
  if (!value) return std::nullopt;
  if (*value != *value) return value;  // NaN stays NaN
  return std::clamp(*value, limits.min, limits.max);
}

std::string format_hex_field(std::int32_t value) { return format_hex(static_cast<std::uint32_t>(value), 8); }

std::optional<std::int32_t> stepped(std::int32_t value, bool up, IntLimits limits) {
  if (up) return value < limits.max ? std::optional(value + 1) : std::nullopt;
  return value > limits.min ? std::optional(value - 1) : std::nullopt;
}

std::int32_t with_bit_flipped(std::int32_t value, int bit) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) ^ (1u << bit));
}

}  // namespace qv
