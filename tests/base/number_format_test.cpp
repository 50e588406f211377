/*
 * Holds the number formatters and the two float parsers to exact results, from tables of inputs
 * and expected outputs. The formatters differ in when they turn to an exponent, whether they keep
 * trailing zeros, how they round, and what they make of NaN, infinity and negative zero; the
 * tables place values on both sides of those changes. The parsers accept or refuse a text as a
 * whole, and the compact form is also read back to prove that it keeps the float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "base/number_format.h"

namespace qv {
namespace {

TEST(NumberFormat, PositionalFloat) {
  // The digits are the shortest that identify the float, and zeros fill the rest up to the point:
  // 3.4028235e38 prints as 34028235 followed by zeros, not as its exact integer value.
  const std::pair<float, const char*> cases[] = {
      {2.0f, "2"},          {0.5f, "0.5"},  {-0.0f, "-0"},          {0.01f, "0.01"},
      {1e-7f, "0.0000001"}, {1e10f, "10000000000"}, {3.4028235e38f, "340282350000000000000000000000000000000"},
      {NAN, "NaN"},         {INFINITY, "inf"}, {-INFINITY, "-inf"}, {123.456f, "123.456"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_positional(v), text) << text;
}

TEST(NumberFormat, PositionalShiftedMovesThePointOfTheShortestDigits) {
  // The second number moves the decimal point, to the right when positive: 0.0003f by 3 is 0.3,
  // and -2.5f by -2 is -0.025. Scaling the float itself could add rounding digits to the text.
  const std::tuple<float, int, const char*> cases[] = {
      {0.0001f, 3, "0.1"}, {0.0003f, 3, "0.3"}, {0.001f, 3, "1"},    {1e-5f, 3, "0.01"},  {0.0f, 3, "0"},
      {-0.0f, 3, "-0"},    {-2.5f, -2, "-0.025"}, {12.5f, 3, "12500"}, {NAN, 3, "NaN"}, {-INFINITY, 3, "-inf"},
  };
  for (auto [v, shift, text] : cases) EXPECT_EQ(format_positional_shifted(v, shift), text) << text;
}

TEST(NumberFormat, JsonNumber) {
  // The switch to an exponent lies between 1e-5 and 1e-6 at the small end and between 1e15 and
  // 1e16 at the large one. A positive exponent carries a plus sign, and infinity, which JSON
  // cannot write, becomes null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"}, {1.0, "1.0"},       {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"}, {1.25e-7, "1.25e-7"}, {123.5, "123.5"},          {1e38, "1e+38"},
      {static_cast<double>(0.01f), "0.009999999776482582"},
      {static_cast<double>(1e38f), "9.999999680285692e+37"},
      {INFINITY, "null"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_json_number(v), text) << text;
}

TEST(NumberFormat, DecimalPointAndFixed) {
  EXPECT_EQ(format_with_decimal_point(5.0), "5.0");
  EXPECT_EQ(format_with_decimal_point(1.5), "1.5");
  EXPECT_EQ(format_fixed(0.5, 6), "0.500000");
  EXPECT_EQ(format_fixed(-1.0, 6), "-1.000000");
  EXPECT_EQ(format_fixed(0.0078125, 6), "0.007812");  // half to even on the exact value
}

TEST(NumberFormat, Exponent) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {1e38, "1.000e38"},       {-0.0025, "-2.500e-3"}, {0.0, "0.000e0"},   {12345.0, "1.234e4"},  // half to even
      {1e-300, "1.000e-300"},   {NAN, "NaN"},           {INFINITY, "inf"},  {-INFINITY, "-inf"},
      {static_cast<double>(3.4028235e38f), "3.403e38"},
  };
  // The 3 counts digits after the point, not significant ones: -0.0025 gives -2.500e-3.
  for (auto [v, text] : cases) EXPECT_EQ(format_exponent(v, 3), text) << text;
}

TEST(NumberFormat, PdfNumber) {
  // Four decimals at most are kept, and trailing zeros are dropped. Rounding can carry into the
  // whole part: 9.99996 becomes 10.0000 and is written 10. A tie goes to the even digit, so
  // 0.03125 gives 0.0312 and 0.09375 gives 0.0938. NaN and infinity are written as 0.
  const struct {
    const char* label;
    float value;
    const char* expected;
  } cases[] = {
      {"whole", 1.0f, "1"},
      {"half", 0.5f, "0.5"},
      {"mm to pt", 2.83465f, "2.8347"},
      {"page height", 841.89105f, "841.8911"},
      {"page width", 1190.553f, "1190.553"},
      {"rounds to zero", 0.00001f, "0"},
      {"negative rounds to zero", -0.00001f, "-0"},
      {"negative zero", -0.0f, "0"},
      {"zero", 0.0f, "0"},
      {"negative", -12.25f, "-12.25"},
      {"zeros inside the fraction", 1.05f, "1.05"},
      {"smallest fraction", 0.0001f, "0.0001"},
      {"tie to even down", 0.03125f, "0.0312"},
      {"tie to even up", 0.09375f, "0.0938"},
      {"carry into whole", 9.99996f, "10"},
      {"beyond 64-bit ten-thousandths", 1e20f, "100000002004087734272"},
      {"largest float", -3.4028235e38f, "-340282346638528859811704183484516925440"},
      {"not a number", NAN, "0"},
      {"infinite", -INFINITY, "0"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_pdf_number(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.expected) << c.label;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(NumberFormat, ParseF32) {
  // In the case ending in e+10 the digits alone lie below the float range, but the exponent brings
  // the value back to 1e-42, a subnormal that must not turn into zero.
  const struct {
    const char* text;
    std::optional<float> expected;
  } cases[] = {
      {"1", 1.0f},        {"-2.5", -2.5f},   {"+3", 3.0f},    {"1.", 1.0f},     {".5", 0.5f},
      {"1e3", 1000.0f},   {"1E+3", 1000.0f}, {"2e-3", 0.002f}, {"1e-40", 1e-40f}, {"1e50", INFINITY},
      {"inf", INFINITY},  {"-Infinity", -INFINITY}, {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt}, {"true", std::nullopt},
      // Out of range: the first significant digit decides between underflow and overflow,
      // wherever the point and the exponent put it.
      {"1e-50", 0.0f}, {"-1e-50", -0.0f}, {"1e-99999999999999999999", 0.0f}, {"1e99999999999999999999", INFINITY},
      {"0.00000000000000000000000000000000000000000000000000000000001", 0.0f},
      {"0.0000000000000000000000000000000000000000000000000001e+10", 1e-42f},
      {"100000000000000000000000000000000000000000000000e-5", INFINITY},
      {"1000000000000000000000000000000000000000000000.0", INFINITY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_f32(c.text), c.expected) << c.text;
    if (c.expected) {
      // Zero and negative zero compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*parse_f32(c.text)), std::signbit(*c.expected)) << c.text;
    }
  }
  // NaN does not equal itself, so it cannot stand in the table.
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
}

TEST(NumberFormat, ParseF64KeepsDoublePrecision) {
  // Read by way of a float, 0.1 would come back slightly larger and 1e300 as infinity.
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"0.001000", 0.001}, {"0.1", 0.1}, {"1e300", 1e300}, {"1e400", INFINITY}, {"-1e-400", -0.0},
      {"1.0e", std::nullopt}, {"0.001 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(NumberFormat, DebugForm) {
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1.0"}, {0.5, "0.5"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {-0.0, "-0.0"},
      {123456.0, "123456.0"}, {NAN, "NaN"}, {-INFINITY, "-inf"},
  };
  for (auto [v, text] : doubles) EXPECT_EQ(format_debug(v), text) << text;
  // The float overload looks for the shortest digits of a float; widened to double first, 0.1f
  // would print as 0.10000000149011612.
  EXPECT_EQ(format_debug(0.1f), "0.1");
  EXPECT_EQ(format_debug(3.0f), "3.0");
}

// Fields and axes: positional where that stays short, an exponent where it would not,
// and a text the float parser reads back as the same float.
TEST(NumberFormat, CompactForm) {
  // At the large end the exponent starts with 1e7, 9999999 still being positional; at the small
  // end 0.0001 is positional and 0.00009 is not.
  const std::pair<float, const char*> floats[] = {
      {1e13f, "1e13"},      {1e38f, "1e38"},        {-2.5e38f, "-2.5e38"}, {9999999.0f, "9999999"},
      {1e7f, "1e7"},        {0.0001f, "0.0001"},    {0.00009f, "9e-5"},    {1e-9f, "1e-9"},
      {0.01f, "0.01"},      {100.0f, "100"},        {0.0f, "0"},           {-0.0f, "-0"},
      {NAN, "NaN"},         {INFINITY, "inf"},
  };
  for (auto [v, text] : floats) {
    EXPECT_EQ(format_compact(v), text) << text;
    if (std::isfinite(v)) {
      EXPECT_EQ(parse_f32(format_compact(v)), v) << text;
    }
  }
  EXPECT_EQ(format_compact(0.1), "0.1");
  EXPECT_EQ(format_compact(12345678.0), "1.2345678e7");
}

TEST(NumberFormat, SignificantDigits) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {3.16227766, 3, "3.16"}, {1000, 3, "1000"}, {0.1, 3, "0.1"}, {0.0123456, 2, "0.012"},
      {-2.5e8, 3, "-2.5e8"},   {0, 3, "0"},       {999.6, 3, "1000"}, {NAN, 3, "NaN"},
  };
  // The digits are a maximum here, unlike in format_digits: 0.1 at three digits stays 0.1, without
  // trailing zeros.
  for (const auto& c : cases) EXPECT_EQ(format_significant(c.value, c.digits), c.text) << c.value;
}

// A figure known to so many digits shows those, trailing zeros included, and no others:
// positional while that form needs no zero beyond them, an exponent where it would.
TEST(NumberFormat, HeldDigits) {
  // The form is chosen after rounding: at four digits 9999.6 becomes 10000, whose fifth digit is
  // not known, so it is written 1.000e4, while 1234.4 stays 1234. A tie goes to the even digit, so
  // 2.5 at one digit is 2.
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {9.76, 4, "9.760"},        {0.65874, 4, "0.6587"},     {1234.4, 4, "1234"},     {9999.6, 4, "1.000e4"},
      {1.0000005e6, 4, "1.000e6"}, {1e7, 4, "1.000e7"},      {3333000, 4, "3.333e6"}, {-3.333e7, 4, "-3.333e7"},
      {0.00012345, 3, "0.000123"}, {0.000012345, 3, "1.23e-5"}, {10, 4, "10.00"},    {0, 3, "0.00"},
      {1e-300, 2, "1.0e-300"},   {2.5, 1, "2"},              {0.004, 1, "0.004"},     {5000, 1, "5e3"},
      {NAN, 3, "NaN"},           {-INFINITY, 3, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_digits(c.value, c.digits), c.text) << c.value;
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(NumberFormat, Hex) {
  // The optional second argument is the least number of digits, the 0x not counted.
  EXPECT_EQ(format_hex(0xE0042000), "0xE0042000");
  EXPECT_EQ(format_hex(0), "0x0");
  EXPECT_EQ(format_hex(0x413, 3), "0x413");
  EXPECT_EQ(format_hex(0x42A, 8), "0x0000042A");
  EXPECT_EQ(format_hex(0x1234, 3), "0x1234") << "padding never cuts digits";
  EXPECT_EQ(format_hex(0xFFFF'FFFF'FFFF'FFFF), "0xFFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace qv
