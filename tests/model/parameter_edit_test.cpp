/*
 * Checks the path a typed parameter value takes: the limits are derived from the declaration, the
 * text is parsed against them, and the outcome is either a number or a reason to show the user.
 * Integer fields follow one of three sets of parsing rules, float fields a single one, and a
 * refusal is worded by the limits that are really set. The later tests cover the way back, from
 * stored value to shown text, and the edits made without typing, by stepping and by flipping bits.
 * The tests share just the constants and small helpers at the top, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/parameter_edit.h"

namespace qv {
namespace {

constexpr std::int32_t k_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t k_max = std::numeric_limits<std::int32_t>::max();
// The largest finite float. It stands for a missing float limit, so infinity lies outside even an
// unlimited field.
constexpr float k_fmax = 3.4028235e38f;
// The full 32-bit range stands for a missing limit. A bound equal to the end of the range is
// treated as not set when a refusal is worded.
constexpr IntLimits k_any{k_min, k_max};
constexpr FloatLimits k_any_float{-k_fmax, k_fmax};

// Fills in just the name and the two limits. The limits keep the kind they are given, int or
// float, because the kind decides which field type they apply to.
Parameter limited(std::optional<ParameterValue> min, std::optional<ParameterValue> max) {
  Parameter p;
  p.name = "value";
  p.min = std::move(min);
  p.max = std::move(max);
  return p;
}

TEST(ParameterEdit, LimitsFromTheDeclaration) {
  const auto i = ParameterValue::int_value;
  const auto f = ParameterValue::float_value;
  // Each declaration is read by both limit functions, so a case also proves that a limit of one
  // kind leaves the other field type alone. With a float min of 1 and an int max of 5, the int
  // field gets the lowest int up to 5 and the float field 1 up to the largest float. A min above
  // its max would refuse any entry, so such a pair is dropped entirely.
  const struct {
    const char* label;
    Parameter p;
    IntLimits ints;
    FloatLimits floats;
  } cases[] = {
      {"none", limited(std::nullopt, std::nullopt), k_any, k_any_float},
      {"min only", limited(i(0), std::nullopt), {0, k_max}, k_any_float},
      {"max only", limited(std::nullopt, f(10)), k_any, {-k_fmax, 10}},
      {"both", limited(i(-3), i(255)), {-3, 255}, k_any_float},
      {"mixed kinds: each field takes its own", limited(f(1), i(5)), {k_min, 5}, {1, k_fmax}},
      {"min above max limits nothing", limited(i(10), i(1)), k_any, k_any_float},
      {"float min above max", limited(f(2), f(1)), k_any, k_any_float},
  };
  for (const auto& c : cases) {
    const IntLimits ints = int_limits(c.p);
    const FloatLimits floats = float_limits(c.p);
    EXPECT_EQ(ints.min, c.ints.min) << c.label;
    EXPECT_EQ(ints.max, c.ints.max) << c.label;
    EXPECT_EQ(floats.min, c.floats.min) << c.label;
    EXPECT_EQ(floats.max, c.floats.max) << c.label;
  }
}

// A refused text's reason, or "" for an accepted one.
template <class T>
std::string reason_of(const Result<T>& r) {
  // An accepted text gives an empty string, which equals none of the expected reasons, so a text
  // that is wrongly accepted shows up as a mismatch.
  return r ? std::string() : r.error();
}

TEST(ParameterEdit, AcceptedIntegerTexts) {
  // Despite its name it has no lower bound here, which lets the Dec case accept -3. The next test
  // uses the same name for 0 to 255.
  const IntLimits byte{k_min, 255};
  const struct {
    const char* label;
    // Selects the parsing rules. Dec and Hex trim blanks around the text, while Integer refuses
    // them, as the next test shows.
    IntField field;
    const char* text;
    IntLimits limits;
    std::int32_t value;
  } cases[] = {
      {"255 with max 255", IntField::Integer, "255", byte, 255},
      {"negative", IntField::Integer, "-5", k_any, -5},
      {"plus sign", IntField::Integer, "+42", k_any, 42},
      {"leading zeros", IntField::Integer, "007", k_any, 7},
      {"lowest", IntField::Integer, "-2147483648", k_any, k_min},
      {"Dec: -3 with max 255", IntField::Dec, "-3", byte, -3},
      {"Dec: blanks trimmed", IntField::Dec, " 5\t", k_any, 5},
      {"Hex: all ones is -1", IntField::Hex, "0xFFFFFFFF", k_any, -1},
      {"Hex: upper-case prefix, plus, lower-case digits", IntField::Hex, "0X+ff", k_any, 255},
      {"Hex: leading zeros", IntField::Hex, "0x000000010", k_any, 16},
      {"Hex: trimmed", IntField::Hex, " 0x10 ", k_any, 16},
      {"Hex: decimal without prefix", IntField::Hex, "-42", k_any, -42},
  };
  for (const auto& c : cases) {
    const Result<std::int32_t> r = int_from_text(c.field, c.text, c.limits);
    // Stops before the result is dereferenced, which is valid for an accepted text only.
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(*r, c.value) << c.label;
  }
}

TEST(ParameterEdit, RefusedIntegerTextsSayWhy) {
  const IntLimits byte{0, 255};
  const struct {
    const char* label;
    IntField field;
    const char* text;
    IntLimits limits;
    const char* reason;
  } cases[] = {
      {"letters after digits", IntField::Integer, "12a", k_any, "not a number"},
      {"leading blank", IntField::Integer, " 5", k_any, "not a number"},
      {"trailing blank", IntField::Integer, "5 ", k_any, "not a number"},
      {"empty", IntField::Integer, "", k_any, "not a number"},
      {"sign alone", IntField::Integer, "-", k_any, "not a number"},
      {"two signs", IntField::Integer, "+-1", k_any, "not a number"},
      {"beyond 32 bits", IntField::Integer, "2147483648", k_any, "must be -2147483648 to 2147483647"},
      {"below 32 bits", IntField::Integer, "-2147483649", k_any, "must be -2147483648 to 2147483647"},
      {"fraction", IntField::Integer, "1.5", k_any, "not a whole number"},
      {"whole number written with a point", IntField::Integer, "1.0", k_any, "not a whole number"},
      {"above the max", IntField::Integer, "300", byte, "must be 0 to 255"},
      {"below the min", IntField::Integer, "-1", {0, k_max}, "must be at least 0"},
      {"above a max alone", IntField::Integer, "300", {k_min, 255}, "must be at most 255"},
      {"Dec: letters", IntField::Dec, "12a", k_any, "not a number"},
      {"Dec: blanks only", IntField::Dec, "  ", k_any, "not a number"},
      {"Dec: hexadecimal", IntField::Dec, "0x10", k_any, "not a number"},
      {"Dec: above the max", IntField::Dec, " 300 ", byte, "must be 0 to 255"},
      {"Hex: digits without prefix", IntField::Hex, "FF", k_any, "not a number"},
      {"Hex: beyond 32 bits", IntField::Hex, "0x1FFFFFFFF", k_any, "must be -2147483648 to 2147483647"},
      {"Hex: all ones below min 0", IntField::Hex, "0xFFFFFFFF", {0, k_max}, "must be at least 0"},
      {"Hex: prefix alone", IntField::Hex, "0x", k_any, "not a number"},
      {"Hex: minus after the prefix", IntField::Hex, "0x-1", k_any, "not a number"},
      {"Hex: not a digit", IntField::Hex, "0x1G", k_any, "not a number"},
      {"Hex: minus before the prefix", IntField::Hex, "-0x1", k_any, "not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(int_from_text(c.field, c.text, c.limits)), c.reason) << c.label;
  EXPECT_EQ(reason_of(int_from_text(IntField::Integer, "9", {1, 8}, "bits")), "must be 1 to 8 bits")
      << "the unit follows the range";
}

TEST(ParameterEdit, FloatTexts) {
  const FloatLimits only_max{-k_fmax, 10};
  // A time step that must stay above 0, so zero, negative and tiny entries are all refused by the
  // same range.
  const FloatLimits step{0.001f, 1};
  const struct {
    const char* label;
    const char* text;
    FloatLimits limits;
    float value;
  } accepted[] = {
      {"whole", "100", k_any_float, 100},
      {"fraction", "0.01", k_any_float, 0.01f},
      {"exponent", "-2.5e3", k_any_float, -2500},
      {"the largest float", "3.4028235e38", k_any_float, k_fmax},
      {"only max: at it", "10", only_max, 10},
      {"only max: far below", "-1e38", only_max, -1e38f},
      {"at the min", "0.001", step, 0.001f},
      {"the smallest float above 0", "1e-45", k_any_float, std::numeric_limits<float>::denorm_min()},
      {"zero with an exponent", "0.000e-99", k_any_float, 0},
  };
  for (const auto& c : accepted) {
    const Result<float> r = float_from_text(c.text, c.limits);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    // Compared exactly, so the parser must round to the very float the compiler makes of the same
    // literal.
    EXPECT_EQ(*r, c.value) << c.label;
  }
  const struct {
    const char* label;
    const char* text;
    FloatLimits limits;
    const char* reason;
  } refused[] = {
      {"letters", "abc", k_any_float, "not a number"},
      {"leading blank", " 5", k_any_float, "not a number"},
      {"trailing blank", "5 ", k_any_float, "not a number"},
      {"empty", "", k_any_float, "not a number"},
      {"comma", "1,5", k_any_float, "not a number"},
      {"hexadecimal", "0x10", k_any_float, "not a number"},
      {"digits then letters", "12a", k_any_float, "not a number"},
      {"nan", "nan", k_any_float, "not a number"},
      {"infinity", "-inf", k_any_float, "must be a finite number"},
      {"beyond the largest float", "5e38", k_any_float, "must be a finite number"},
      {"zero time step", "0", step, "must be 0.001 to 1"},
      {"negative time step", "-0.01", step, "must be 0.001 to 1"},
      {"tiny time step", "1e-9", step, "must be 0.001 to 1"},
      {"above a max alone", "20", only_max, "must be at most 10"},
      {"below a min alone", "-1", {0, k_fmax}, "must be at least 0"},
      {"a huge min prints compact", "1", {1e13f, k_fmax}, "must be at least 1e13"},
      // A number that would silently become 0.
      {"too close to 0", "1e-50", k_any_float, "rounds to 0; the smallest number above 0 is 1e-45"},
      {"too close to 0, negative", "-7e-51", k_any_float,
       "rounds to 0; the smallest number above 0 is 1e-45"},
  };
  for (const auto& c : refused) EXPECT_EQ(reason_of(float_from_text(c.text, c.limits)), c.reason) << c.label;
  EXPECT_EQ(reason_of(float_from_text("0", step, "s")), "must be 0.001 to 1 s");
  // The note puts the refusal on its first line and the value that stays in force on its second;
  // the unit is left out when none is given.
  EXPECT_EQ(refusal_note("not a number", "0.01", "s"), "not a number\nkept 0.01 s");
  EXPECT_EQ(refusal_note("not a number", "3"), "not a number\nkept 3");
}

TEST(ParameterEdit, ShownTexts) {
  const struct {
    const char* label;
    std::string shown;
    const char* text;
  } cases[] = {
      {"float whole", ParameterValue::float_value(100).fmt(), "100"},
      {"float fraction", ParameterValue::float_value(0.01f).fmt(), "0.01"},
      {"float small, no exponent", ParameterValue::float_value(1e-7f).fmt(), "0.0000001"},
      {"float field: a huge threshold fits", float_field_text(1e38f), "1e38"},
      {"float field: 1e13", float_field_text(1e13f), "1e13"},
      {"float field: a step", float_field_text(0.001f), "0.001"},
      {"float field: tiny", float_field_text(1e-7f), "1e-7"},
      {"Q31 half", ParameterValue::q31_value(1073741824).fmt(), "0.500000"},
      {"Q31 lowest", ParameterValue::q31_value(k_min).fmt(), "-1.000000"},
      {"hex of -1", format_hex_field(-1), "0xFFFFFFFF"},
      {"hex of 255", format_hex_field(255), "0x000000FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.text) << c.label;
}

TEST(ParameterEdit, StepperAndBitCells) {
  const IntLimits l{0, 5};
  EXPECT_EQ(stepped(3, true, l), 4);
  EXPECT_EQ(stepped(3, false, l), 2);
  EXPECT_FALSE(stepped(5, true, l)) << "+ at max";
  EXPECT_FALSE(stepped(0, false, l)) << "- at min";
  // The limit must be tested before the step is taken: adding 1 to the largest int overflows,
  // which is undefined for signed numbers.
  EXPECT_FALSE(stepped(k_max, true, k_any));
  EXPECT_FALSE(stepped(k_min, false, k_any));
  // Only the limit in the direction of the step counts. 8 is still above the max of 5, but
  // refusing it would leave the user stuck at 9.
  EXPECT_EQ(stepped(9, false, l), 8) << "a value beyond max still steps down";

  // Bit 31 is the sign bit, so setting it in 0 gives the lowest int. The same bits then read
  // 0x80000000 in hex and -2147483648 in decimal, and a second flip restores 0.
  const std::int32_t bit31 = with_bit_flipped(0, 31);
  EXPECT_EQ(bit31, k_min);
  EXPECT_EQ(format_hex_field(bit31), "0x80000000");
  EXPECT_EQ(ParameterValue::int_value(bit31).fmt(), "-2147483648");
  EXPECT_EQ(with_bit_flipped(bit31, 31), 0);
  EXPECT_EQ(with_bit_flipped(5, 0), 4);
}

}  // namespace
}  // namespace qv
