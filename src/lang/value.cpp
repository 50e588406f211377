#include "lang/value.h"

#include <cmath>

#include "base/number_format.h"

namespace qv {
namespace {

template <class F>
std::string number_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const ShortestDigits d = shortest_digits(value);
  std::string s = d.negative ? "-" : "";
  const F magnitude = std::fabs(value);
  const bool exponent_form = magnitude != 0 && (magnitude >= F(1e16) || magnitude < F(1e-4));
  if (exponent_form) {
    s += d.digits[0];
    if (d.digits.size() > 1) s += "." + d.digits.substr(1);
    s += "e" + std::to_string(d.point - 1);
    return s;
  }
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-d.point), '0');
    s += d.digits;
  } else if (d.point >= n) {
    s += d.digits;
    s.append(static_cast<std::size_t>(d.point - n), '0');
    s += ".0";
  } else {
    s += d.digits.substr(0, static_cast<std::size_t>(d.point));
    s += ".";
    s += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return s;
}

}  // namespace

std::string float_text(float value) { return number_text(value); }
std::string float_text(double value) { return number_text(value); }

std::string_view kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Float: return "Float";
    case Value::Kind::Bool: return "Bool";
    case Value::Kind::Q31: return "Q31";
    case Value::Kind::Integer: return "Integer";
  }
  return "?";
}

std::string Value::text() const {
  std::string payload;
  switch (kind_) {
    case Kind::Float: payload = float_text(as_float()); break;
    case Kind::Bool: payload = as_bool() ? "true" : "false"; break;
    case Kind::Q31:
    case Kind::Integer: payload = std::to_string(as_integer()); break;
  }
  return std::string(kind_name(kind_)) + "(" + payload + ")";
}

}  // namespace qv
