#include "analysis/double_quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace qv {
namespace {

// A number given as the sum of non-overlapping doubles (mpmath at 400 bits, each the
// rest rounded to double): 265 bits, beyond what a DoubleQuad holds.
DoubleQuad sum_of(std::initializer_list<double> parts) {
  DoubleQuad total = 0;
  for (double p : parts) total += DoubleQuad(p);
  return total;
}

// |got − want| within 2⁻²¹⁶ of |want|: a few units of the last place of the pair, some
// 2¹⁰⁰ times below what a Quad alone keeps.
void expect_close(const DoubleQuad& got, const DoubleQuad& want, const std::string& what) {
  const double relative = static_cast<double>(fabs(got - want) / fabs(want));
  EXPECT_LE(relative, std::ldexp(1.0, -216)) << what << ": " << relative;
}

TEST(DoubleQuad, OperationsKeepTwiceTheDigitsOfAQuad) {
  // The derivative filter's coefficient 1/T² − 1/T⁴ with T the f32 nearest 1e-7.
  const DoubleQuad t(1e-7f);
  const DoubleQuad t2 = t * t;
  expect_close(DoubleQuad(1) / t2 - DoubleQuad(1) / (t2 * t2),
               sum_of({-0x1.027e722738730p+93, -0x1.c789caee58afdp+37, -0x1.a7515bf520c9dp-19,
                       0x1.c38c502323dfcp-73, -0x1.316489ba547bbp-130}),
               "1/T² − 1/T⁴");
  expect_close(DoubleQuad(1) / DoubleQuad(3),
               sum_of({0x1.5555555555555p-2, 0x1.5555555555555p-56, 0x1.5555555555555p-110,
                       0x1.5555555555555p-164, 0x1.5555555555555p-218}),
               "1/3");
  expect_close(DoubleQuad(1e40) / DoubleQuad(7),
               sum_of({0x1.0caf3659434f1p+130, -0x1.b6db6db6db6dbp+76, -0x1.b6db6db6db6dbp+22,
                       -0x1.b6db6db6db6dbp-32, -0x1.b6db6db6db6dbp-86}),
               "1e40/7");
  const DoubleQuad root2 = sum_of({0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54, 0x1.57d3e3adec175p-108,
                                   0x1.2775099da2f59p-164, 0x1.60cce64552bf2p-221});
  expect_close(sqrt(DoubleQuad(2)), root2, "√2");
  expect_close(hypot(DoubleQuad(1), DoubleQuad(1)), root2, "hypot(1, 1)");
  const double tiny = std::ldexp(1.0, -1000);
  expect_close(hypot(DoubleQuad(3 * tiny), DoubleQuad(4 * tiny)), DoubleQuad(5 * tiny), "hypot(3, 4)·2⁻¹⁰⁰⁰");
}

TEST(DoubleQuad, FloorSeesTheLowHalf) {
  const DoubleQuad below_three = DoubleQuad(3) - DoubleQuad(std::ldexp(1.0, -200));
  EXPECT_EQ(floor(below_three), DoubleQuad(2));
  EXPECT_EQ(trunc(-below_three), DoubleQuad(-2));
  EXPECT_EQ(floor(DoubleQuad(std::ldexp(1.0, 120)) + DoubleQuad(0.5)), DoubleQuad(std::ldexp(1.0, 120)));
  EXPECT_EQ(floor(DoubleQuad(2.5)), DoubleQuad(2));
}

TEST(DoubleQuad, FunctionsKeptToQuadPrecisionAreCounted) {
  const std::size_t before = DoubleQuad::quad_function_calls();
  (void)(sqrt(DoubleQuad(2)) + hypot(DoubleQuad(1), DoubleQuad(2)) + floor(DoubleQuad(0.5)));
  EXPECT_EQ(DoubleQuad::quad_function_calls(), before);
  (void)sin(DoubleQuad(1));
  (void)pow(DoubleQuad(2), DoubleQuad(0.3));
  EXPECT_EQ(DoubleQuad::quad_function_calls(), before + 2);
}

TEST(DoubleQuad, InfinitiesAndNaNsPassThrough) {
  const DoubleQuad inf = std::numeric_limits<DoubleQuad>::infinity();
  EXPECT_TRUE(isinf(inf + DoubleQuad(1)));
  EXPECT_TRUE(isinf(inf * DoubleQuad(2)));
  EXPECT_TRUE(isnan(inf - inf));
  EXPECT_TRUE(isinf(DoubleQuad(1) / DoubleQuad(0)));
  EXPECT_TRUE(isnan(sqrt(DoubleQuad(-1))));
  EXPECT_EQ(DoubleQuad(0) / DoubleQuad(5), DoubleQuad(0));
}

}  // namespace
}  // namespace qv
