/*
 * Pins down how a Value converts between Float, Bool, Q31 and Integer, how the arithmetic helpers
 * behave at the limits of 32 bits, and how values are written as text. Most checks are tables of a
 * label, an input and the exact result, compared in a loop that names the failing row. Q31 stores
 * a fraction as a 32-bit integer scaled by 2^31, so its range runs from -1.0 up to just under 1.0.
 * Many rows sit on those two ends, where saturating, wrapping and rounding give different answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/arithmetic.h"
#include "lang/value.h"
#include "lang/lang_test_util.h"

namespace qv {
namespace {

using namespace qv::test;
constexpr std::int32_t kMax = 2147483647;
// Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign would
// apply after the literal had taken a wider type.
constexpr std::int32_t kMin = -2147483647 - 1;
// NaN compares unequal to itself, so the tests below examine it through isnan, signbit, truth or
// text and never expect it with EXPECT_EQ.
const float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Float to Q31 multiplies by 2^31 and saturates: 0.5 gives 1073741824, -1.0 gives exactly kMin,
// and 1.0 would give 2^31, one more than fits, so it becomes kMax. Float to integer drops the
// fraction, so -2.7 gives -2. Between Q31 and Integer the raw number passes unchanged, which is
// why Integer 1 becomes the tiny Q31 raw 1, yet reads as 1.0 when converted to float.
TEST(Value, ConversionsAtTheEdges) {
  struct {
    const char* label;
    Value v;
    float to_float;
    std::int32_t to_q31, to_integer;
    bool truth;
  } cases[] = {
      {"float 1.0 saturates to the largest Q31", F(1.0f), 1.0f, kMax, 1, true},
      {"float -1.0 is exactly the smallest Q31", F(-1.0f), -1.0f, kMin, -1, true},
      {"float 2.0", F(2.0f), 2.0f, kMax, 2, true},
      {"float -3.5", F(-3.5f), -3.5f, kMin, -3, true},
      {"float 0.5", F(0.5f), 0.5f, 1073741824, 0, true},
      {"float -2.7 truncates toward zero", F(-2.7f), -2.7f, kMin, -2, true},
      {"float 3e10 saturates the integer", F(3.0e10f), 3.0e10f, kMax, kMax, true},
      {"float -3e10", F(-3.0e10f), -3.0e10f, kMin, kMin, true},
      {"float 1e-10 truncates to Q31 0", F(1e-10f), 1e-10f, 0, 0, true},
      {"float -0.0 is false", F(-0.0f), -0.0f, 0, 0, false},
      {"float +inf", F(kInf), kInf, kMax, kMax, true},
      {"float -inf", F(-kInf), -kInf, kMin, kMin, true},
      {"float just below 2^31", F(2147483520.0f), 2147483520.0f, kMax, 2147483520, true},
      {"bool true", B(true), 1.0f, kMax, 1, true},
      {"bool false", B(false), 0.0f, 0, 0, false},
      {"Q31 -1.0 to float", Q(kMin), -1.0f, kMin, kMin, true},
      {"Q31 largest rounds to 1.0", Q(kMax), 1.0f, kMax, kMax, true},
      {"Q31 raw 5 to integer keeps the raw value", Q(5), 5 * 0x1p-31f, 5, 5, true},
      {"Q31 raw 1 is true", Q(1), 0x1p-31f, 1, 1, true},
      {"integer 1 to Q31 is raw 1, not 1.0", I(1), 1.0f, 1, 1, true},
      {"integer 16777217 rounds to the nearest float", I(16777217), 16777216.0f, 16777217, 16777217, true},
      {"integer 0 is false", I(0), 0.0f, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An exact comparison, with no tolerance. It cannot tell -0.0 from 0.0, since the two compare
    // equal.
    EXPECT_EQ(c.v.to_float(), c.to_float);
    EXPECT_EQ(c.v.to_q31(), c.to_q31);
    EXPECT_EQ(c.v.to_integer(), c.to_integer);
    EXPECT_EQ(c.v.truth(), c.truth);
  }
  // NaN: zero in both integer forms, true as a condition.
  EXPECT_EQ(F(kQuietNaN).to_q31(), 0);
  EXPECT_EQ(F(kQuietNaN).to_integer(), 0);
  EXPECT_TRUE(F(kQuietNaN).truth());
  // The sign of a NaN makes no difference to its truth.
  EXPECT_TRUE(F(-kQuietNaN).truth());
}

// Multiplication keeps the 64-bit product shifted right by 31, which rounds down: -1 * 1 gives -1,
// not 0. Division scales the dividend by 2^31 and truncates, so -1 / kMax gives -1 where rounding
// down would give -2. It clamps where multiplication wraps: 0.5 / 0.5 is 2^31 and becomes kMax. A
// zero divisor gives kMax whatever the sign of the dividend. Shift counts are clamped to 0 through
// 31, so 40 acts as 31 and -3 as 0.
TEST(Value, Q31ArithmeticSaturatesAndWrapsAtTheEdges) {
  using namespace qv::arith;
  struct {
    const char* label;
    std::int32_t got, want;
  } cases[] = {
      {"add_sat max + 1", q31_add_sat(kMax, 1), kMax},
      {"add_sat min + -1", q31_add_sat(kMin, -1), kMin},
      {"add_sat min + min", q31_add_sat(kMin, kMin), kMin},
      {"add_wrap max + 1", q31_add_wrap(kMax, 1), kMin},
      {"add_wrap min + min", q31_add_wrap(kMin, kMin), 0},
      {"sub_sat min - 1", q31_sub_sat(kMin, 1), kMin},
      {"sub_sat max - -1", q31_sub_sat(kMax, -1), kMax},
      {"sub_sat 0 - min", q31_sub_sat(0, kMin), kMax},
      {"sub_wrap min - 1", q31_sub_wrap(kMin, 1), kMax},
      {"sub_wrap 0 - min", q31_sub_wrap(0, kMin), kMin},
      {"mul -1.0 * -1.0 wraps to -1.0", q31_mul(kMin, kMin), kMin},
      {"mul 0.5 * 0.5", q31_mul(1 << 30, 1 << 30), 1 << 29},
      {"mul -1 * 1 rounds toward -inf", q31_mul(-1, 1), -1},
      {"mul max * max", q31_mul(kMax, kMax), 2147483646},
      {"mul min * max", q31_mul(kMin, kMax), -2147483647},
      {"div by 0", q31_div(12345, 0), kMax},
      {"div min by 0", q31_div(kMin, 0), kMax},
      {"div 0.5 / -1.0", q31_div(1 << 30, kMin), -(1 << 30)},
      {"div 0.5 / 0.5 clamps to max", q31_div(1 << 30, 1 << 30), kMax},
      {"div -0.5 / 0.5 is exactly -1.0", q31_div(-(1 << 30), 1 << 30), kMin},
      {"div -1.0 / -1.0 clamps", q31_div(kMin, kMin), kMax},
      {"div min / 1 clamps", q31_div(kMin, 1), kMin},
      {"div 1 / max truncates", q31_div(1, kMax), 1},
      {"div -1 / max truncates toward zero", q31_div(-1, kMax), -1},
      {"shl 1 by 40 shifts by 31", integer_shl(1, 40), kMin},
      {"shl 1 by -3 shifts by 0", integer_shl(1, -3), 1},
      {"shl 3 by 31 drops bits", integer_shl(3, 31), kMin},
      {"shr -8 by 1 is arithmetic", integer_shr(-8, 1), -4},
      {"shr min by 99", integer_shr(kMin, 99), -1},
      {"integer add wraps", integer_add(kMax, 1), kMin},
      {"integer sub wraps", integer_sub(kMin, 1), kMax},
      {"integer neg of min", integer_neg(kMin), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.label;
}

// With one NaN operand, min and max return the other one. The remainder takes the sign of the
// dividend, so -7 mod 3 is -1 and not 2.
TEST(Value, FloatRulesThatDifferFromPlainOperators) {
  using namespace qv::arith;
  EXPECT_EQ(float_min(kQuietNaN, 2.0f), 2.0f);
  EXPECT_EQ(float_max(2.0f, kQuietNaN), 2.0f);
  // The zeros are compared by sign bit because EXPECT_EQ treats them as equal. Both argument
  // orders are tried for min, since a plain less-than would return whichever zero its operand
  // order favours.
  EXPECT_TRUE(std::signbit(float_min(0.0f, -0.0f)));
  EXPECT_TRUE(std::signbit(float_min(-0.0f, 0.0f)));
  EXPECT_FALSE(std::signbit(float_max(-0.0f, 0.0f)));
  EXPECT_EQ(float_mod(-7.0f, 3.0f), -1.0f);
  EXPECT_TRUE(std::isnan(float_mod(1.0f, 0.0f)));
  // Negation flips the sign bit, even of a zero or a NaN. Computing 0 - x instead would give +0.0
  // here.
  EXPECT_TRUE(std::signbit(float_neg(0.0f)));
  EXPECT_TRUE(std::signbit(float_neg(kQuietNaN)));
}

// Digits are the shortest that read back as the same float, so 0.1f is not printed with the extra
// digits of its double value. The rows place the change of notation between 0.0001 and 1e-5 at the
// small end and between 1e15 and 1e16 at the large end. Whole numbers gain a ".0" in plain
// notation but not before an exponent.
TEST(Value, TextForm) {
  const struct {
    Value v;
    const char* text;
  } cases[] = {
      {F(1.5f), "Float(1.5)"},
      {F(1.0f), "Float(1.0)"},
      {F(-0.0f), "Float(-0.0)"},
      {F(0.1f), "Float(0.1)"},
      {F(123456.0f), "Float(123456.0)"},
      {F(0.0001f), "Float(0.0001)"},
      {F(1e-5f), "Float(1e-5)"},
      {F(1.5e-7f), "Float(1.5e-7)"},
      {F(1e15f), "Float(1000000000000000.0)"},
      {F(1e16f), "Float(1e16)"},
      {F(3.4028235e38f), "Float(3.4028235e38)"},
      {F(kQuietNaN), "Float(NaN)"},
      {F(kInf), "Float(inf)"},
      {F(-kInf), "Float(-inf)"},
      {B(true), "Bool(true)"},
      {Q(1073741824), "Q31(1073741824)"},
      {Q(kMin), "Q31(-2147483648)"},
      {I(-3), "Integer(-3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.text(), c.text);
  EXPECT_EQ(float_text(2.5), "2.5");
  // 1e300 is beyond the range of a float, so this holds only while float_text works in double
  // precision.
  EXPECT_EQ(float_text(1e300), "1e300");
  EXPECT_EQ(Value(), F(0.0f)) << "an all-zero value is Float(0.0)";
}

}  // namespace
}  // namespace qv
