// f32 values in generated Rust: the caller's finite form, Rust's constants otherwise.
#include <gtest/gtest.h>

#include <limits>

#include "lang/rust_literal.h"

namespace qv {
namespace {

// Checks float_literal over a table of values, decimal counts and suffixes, comparing the whole
// text. A finite value takes its shortest form or a fixed number of decimals and then the caller's
// suffix, so 3.3f at 6 decimals gives 3.300000. NaN and the infinities become Rust constants
// whatever the decimals or suffix: nan with "_f32" gives plain f32::NAN.
TEST(RustLiteral, FiniteFormsAndNonFiniteConstants) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* label;
    float value;
    int decimals;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"shortest with suffix", 1e-5f, k_shortest_decimals, "f32", "1e-5f32"},
      {"shortest plain", 100.0f, k_shortest_decimals, "", "100.0"},
      {"large plain", 2.5e16f, k_shortest_decimals, "", "2.5e16"},
      {"six decimals", 3.3f, 6, "", "3.300000"},
      {"six decimals suffixed", 0.5f, 6, "_f32", "0.500000_f32"},
      {"one decimal", 96.0f, 1, "", "96.0"},
      {"NaN drops the suffix", nan, 6, "_f32", "f32::NAN"},
      {"infinity", inf, k_shortest_decimals, "", "f32::INFINITY"},
      {"minus infinity", -inf, 6, "", "f32::NEG_INFINITY"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_literal(c.value, c.decimals, c.suffix), c.expected) << c.label;
}

}  // namespace
}  // namespace qv
