/*
 * Builds the message text of values: Value::text puts the payload in parentheses after its kind's
 * name, and floats take the same format_debug form as float_text gives.
 */
#include "lang/value.h"

#include <cmath>

#include "base/number_format.h"

namespace qv {

std::string float_text(float value) { return format_debug(value); }
std::string float_text(double value) { return format_debug(value); }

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
  switch (kind()) {
    case Kind::Float: payload = float_text(as_float()); break;
    case Kind::Bool: payload = as_bool() ? "true" : "false"; break;
    // Both kinds print the raw 32-bit integer, so a Q31 of one half reads 1073741824, not 0.5.
    case Kind::Q31:
    case Kind::Integer: payload = std::to_string(as_integer()); break;
  }
  return std::string(kind_name(kind())) + "(" + payload + ")";
}

}  // namespace qv
