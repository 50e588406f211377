// The rules of the parameter value editors, free of the GUI: the limits a parameter
// declares, the texts its number fields accept, and the steps of the stepper and the
// bit cells. The texts the fields show come from ParameterValue::fmt (decimal, the
// shortest float without exponent, Q31 with six decimals) and format_hex_field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/parameter.h"

namespace qv {

struct IntLimits {
  std::int32_t min, max;
};
struct FloatLimits {
  float min, max;
};

// ---- Limits ----
// The parameter's `min` and `max` where they are values of the field's kind, the
// kind's whole range for the side that is absent or of another kind. A declaration
// whose `min` lies above its `max` limits nothing.
IntLimits int_limits(const Parameter& p);
FloatLimits float_limits(const Parameter& p);

// ---- Typed texts ----
// The number fields of an Int value:
//   Integer: the whole text: an optional + or -, then decimal digits, within 32 bits;
//   Dec:     the same, trimmed of white space;
//   Hex:     trimmed; "0x" or "0X", an optional +, then hexadecimal digits whose value
//            fits in 32 bits, read as that bit pattern; without the prefix as Dec.
enum class IntField { Integer, Dec, Hex };
// The value that `text` typed into `field` gives, clamped to `limits`; none when the
// text is not accepted.
std::optional<std::int32_t> int_from_text(IntField field, std::string_view text, IntLimits limits);
// The float field: the whole text as a decimal float (optional sign, fraction and
// exponent; "inf" and "nan"), clamped to `limits`; none when not accepted.
std::optional<float> float_from_text(std::string_view text, FloatLimits limits);
// "0x" and exactly eight upper-case hexadecimal digits of the bit pattern (-1 → "0xFFFFFFFF").
std::string format_hex_field(std::int32_t value);

// ---- Clicks ----
// The stepper: `value` one up (`up`) or down; none at the limit.
std::optional<std::int32_t> stepped(std::int32_t value, bool up, IntLimits limits);
// A bit cell: `value` with bit `bit` (0 to 31) flipped, whatever the limits.
std::int32_t with_bit_flipped(std::int32_t value, int bit);

}  // namespace qv
