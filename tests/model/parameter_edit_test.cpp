#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/parameter_edit.h"

namespace qv {
namespace {

constexpr std::int32_t k_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t k_max = std::numeric_limits<std::int32_t>::max();
constexpr float k_fmax = 3.4028235e38f;
constexpr IntLimits k_any{k_min, k_max};
constexpr FloatLimits k_any_float{-k_fmax, k_fmax};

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

TEST(ParameterEdit, AcceptedIntegerTexts) {
  const IntLimits byte{k_min, 255};
  const struct {
    const char* label;
    IntField field;
    const char* text;
    IntLimits limits;
    std::int32_t value;
  } cases[] = {
      {"300 with max 255", IntField::Integer, "300", byte, 255},
      {"negative", IntField::Integer, "-5", k_any, -5},
      {"plus sign", IntField::Integer, "+42", k_any, 42},
      {"leading zeros", IntField::Integer, "007", k_any, 7},
      {"lowest", IntField::Integer, "-2147483648", k_any, k_min},
      {"Dec: 300 with max 255", IntField::Dec, "300", byte, 255},
      {"Dec: blanks trimmed", IntField::Dec, " 5\t", k_any, 5},
      {"Hex: all ones is -1", IntField::Hex, "0xFFFFFFFF", k_any, -1},
      {"Hex: all ones clamped to min 0", IntField::Hex, "0xFFFFFFFF", {0, k_max}, 0},
      {"Hex: upper-case prefix, plus, lower-case digits", IntField::Hex, "0X+ff", k_any, 255},
      {"Hex: leading zeros", IntField::Hex, "0x000000010", k_any, 16},
      {"Hex: trimmed", IntField::Hex, " 0x10 ", k_any, 16},
      {"Hex: decimal without prefix", IntField::Hex, "-42", k_any, -42},
  };
  for (const auto& c : cases) EXPECT_EQ(int_from_text(c.field, c.text, c.limits), c.value) << c.label;
}

TEST(ParameterEdit, RejectedIntegerTexts) {
  const struct {
    const char* label;
    IntField field;
    const char* text;
  } cases[] = {
      {"letters after digits", IntField::Integer, "12a"},
      {"leading blank", IntField::Integer, " 5"},
      {"trailing blank", IntField::Integer, "5 "},
      {"empty", IntField::Integer, ""},
      {"sign alone", IntField::Integer, "-"},
      {"two signs", IntField::Integer, "+-1"},
      {"beyond 32 bits", IntField::Integer, "2147483648"},
      {"below 32 bits", IntField::Integer, "-2147483649"},
      {"fraction", IntField::Integer, "1.0"},
      {"Dec: letters", IntField::Dec, "12a"},
      {"Dec: blanks only", IntField::Dec, "  "},
      {"Dec: hexadecimal", IntField::Dec, "0x10"},
      {"Hex: digits without prefix", IntField::Hex, "FF"},
      {"Hex: beyond 32 bits", IntField::Hex, "0x1FFFFFFFF"},
      {"Hex: prefix alone", IntField::Hex, "0x"},
      {"Hex: minus after the prefix", IntField::Hex, "0x-1"},
      {"Hex: not a digit", IntField::Hex, "0x1G"},
      {"Hex: minus before the prefix", IntField::Hex, "-0x1"},
  };
  for (const auto& c : cases) EXPECT_FALSE(int_from_text(c.field, c.text, k_any)) << c.label;
}

TEST(ParameterEdit, FloatTexts) {
  const FloatLimits only_max{-k_fmax, 10};
  const struct {
    const char* label;
    const char* text;
    FloatLimits limits;
    float value;
  } accepted[] = {
      {"whole", "100", k_any_float, 100},
      {"fraction", "0.01", k_any_float, 0.01f},
      {"exponent", "-2.5e3", k_any_float, -2500},
      {"beyond the largest float", "5e38", k_any_float, k_fmax},
      {"minus infinity", "-inf", k_any_float, -k_fmax},
      {"only max: above", "20", only_max, 10},
      {"only max: far below", "-1e39", only_max, -k_fmax},
  };
  for (const auto& c : accepted) EXPECT_EQ(float_from_text(c.text, c.limits), c.value) << c.label;
  const std::optional<float> nan = float_from_text("nan", {0, 1});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  for (const char* rejected : {" 5", "5 ", "", "1,5", "0x10", "12a"})
    EXPECT_FALSE(float_from_text(rejected, k_any_float)) << '"' << rejected << '"';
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
  EXPECT_FALSE(stepped(k_max, true, k_any));
  EXPECT_FALSE(stepped(k_min, false, k_any));
  EXPECT_EQ(stepped(9, false, l), 8) << "a value beyond max still steps down";

  const std::int32_t bit31 = with_bit_flipped(0, 31);
  EXPECT_EQ(bit31, k_min);
  EXPECT_EQ(format_hex_field(bit31), "0x80000000");
  EXPECT_EQ(ParameterValue::int_value(bit31).fmt(), "-2147483648");
  EXPECT_EQ(with_bit_flipped(bit31, 31), 0);
  EXPECT_EQ(with_bit_flipped(5, 0), 4);
}

}  // namespace
}  // namespace qv
