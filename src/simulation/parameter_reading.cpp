/*
 * Reads typed values out of a parameter map, each reader starting from one lookup by name and
 * returning an empty result when the entry is absent or of a type it does not accept. The integer
 * readers also convert: text goes through the literal parser, floats through truncation and
 * saturation.
 */
#include "simulation/parameter_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/text.h"

namespace qv {

// The pointer refers to the value inside the map, so it is good only while that entry exists.
const ParameterValue* find_parameter(const ParameterMap& parameters, std::string_view name) {
  const auto it = parameters.find(std::string(name));
  return it == parameters.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> parse_int_literal(std::string_view text) {
  std::string_view s = trim(text);
  const bool signed_at_start = !s.empty() && s.front() == '+';
  if (signed_at_start) s.remove_prefix(1);
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    // A second sign is not accepted: "0x+1F" gives 31, while in "+0x+1F" the inner plus stays in
    // the text and fails as a digit.
    if (!signed_at_start && !s.empty() && s.front() == '+') s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
    // Checking after each digit keeps value below 2³² before the next multiplication, so the
    // 64-bit product cannot overflow however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint8_t> parameter_as_u8(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  std::optional<std::uint32_t> value;
  // A negative Int turns into a large u32 and is refused below: -1 becomes 4294967295, which is
  // above 255.
  if (p && p->is_int()) value = static_cast<std::uint32_t>(p->as_int());
  if (p && p->is_string()) value = parse_int_literal(p->as_string());
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::int64_t> parameter_as_number(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  if (p && p->is_int()) return p->as_int();
  if (!p || !p->is_float()) return std::nullopt;
  const double f = std::trunc(static_cast<double>(p->as_float()));
  // NaN and values outside the range must be caught before the cast, which is undefined for them.
  // The bounds are compared as ±2⁶³ because a double holds these exactly, while INT64_MAX has no
  // exact double.
  if (std::isnan(f)) return 0;
  if (f <= -0x1p63) return INT64_MIN;
  if (f >= 0x1p63) return INT64_MAX;
  return static_cast<std::int64_t>(f);
}

std::optional<std::uint32_t> parameter_as_u32(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  // Ints return here and wrap, whereas Floats go on to be clamped: Int -1 gives 4294967295, Float
  // -1.5 is truncated to -1 and gives 0.
  if (p && p->is_int()) return static_cast<std::uint32_t>(p->as_int());
  const std::optional<std::int64_t> n = parameter_as_number(parameters, name);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, 0, UINT32_MAX));
}

std::optional<float> parameter_as_float(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  // An Int is not converted: a parameter stored as Int 3 gives no value here.
  if (!p || !p->is_float()) return std::nullopt;
  return p->as_float();
}

std::optional<std::string> parameter_as_text(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  if (!p || !p->is_string()) return std::nullopt;
  return p->as_string();
}

std::optional<bool> parameter_as_bool(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* p = find_parameter(parameters, name);
  if (!p || !p->is_bool()) return std::nullopt;
  return p->as_bool();
}

}  // namespace qv
