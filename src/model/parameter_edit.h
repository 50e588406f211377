// The rules of the parameter value editors, free of the GUI: the limits a parameter
// declares, the texts its number fields accept or refuse and why, and the steps of the stepper and the
// bit cells. The texts the fields show come from ParameterValue::fmt (decimal, the
// shortest float without exponent, Q31 with six decimals) and format_hex_field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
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
// A text typed into a number field gives a value within the limits, or is refused with
// the reason shown beside the field: "not a number", "not a whole number", or the
// allowed range with the parameter's unit ("must be 0.001 to 1 s", "must be at
// least 0", "must be at most 255", "must be a finite number"). Limits print in the
// compact number form.
//
// The number fields of an Int value:
//   Integer: the whole text: an optional + or -, then decimal digits, within 32 bits;
//   Dec:     the same, trimmed of white space;
//   Hex:     trimmed; "0x" or "0X", an optional +, then hexadecimal digits whose value
//            fits in 32 bits, read as that bit pattern; without the prefix as Dec.
// A whole number beyond 32 bits is out of range; one with a fraction is not whole.
enum class IntField { Integer, Dec, Hex };
Result<std::int32_t> int_from_text(IntField field, std::string_view text, IntLimits limits,
                                   std::string_view unit = {});
// The float field: the whole text as a decimal float (optional sign, fraction and
// exponent). NaN is not a number; infinities, and numbers beyond the largest float,
// lie outside every range; a number other than 0 that would round to 0 (1e-50) is
// refused: "rounds to 0; the smallest number above 0 is 1e-45".
Result<float> float_from_text(std::string_view text, FloatLimits limits, std::string_view unit = {});
// What a field says beside itself after refusing a text: the reason, and on a line of
// its own the value that stays ("not a number\nkept 0.01 s").
std::string refusal_note(std::string_view reason, std::string_view kept_text, std::string_view unit = {});
// The text a float field shows: the compact number form (0.01, 100, 1e38).
std::string float_field_text(float value);
// "0x" and exactly eight upper-case hexadecimal digits of the bit pattern (-1 → "0xFFFFFFFF").
std::string format_hex_field(std::int32_t value);

// ---- Clicks ----
// The stepper: `value` one up (`up`) or down; none at the limit.
std::optional<std::int32_t> stepped(std::int32_t value, bool up, IntLimits limits);
// A bit cell: `value` with bit `bit` (0 to 31) flipped, whatever the limits.
std::int32_t with_bit_flipped(std::int32_t value, int bit);

}  // namespace qv
