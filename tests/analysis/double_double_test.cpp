#include "analysis/double_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace qv {
namespace {

// A number given as the sum of non-overlapping doubles (mpmath at 400 bits, each the
// rest rounded to double): 212 bits, beyond what a DoubleDouble holds.
Quad exact_sum(std::initializer_list<double> parts) {
  Quad total = 0;
  for (double p : parts) total += Quad(p);
  return total;
}

// |got − want| within 2⁻¹⁰² of |want|: a few units of the last place of the pair.
void expect_pair_close(const DoubleDouble& got, const Quad& want, const std::string& what) {
  const double relative = static_cast<double>(fabs(Quad(got) - want) / fabs(want));
  EXPECT_LE(relative, std::ldexp(1.0, -102)) << what << ": " << relative;
}

TEST(DoubleDouble, OperationsKeepTwiceTheDigitsOfADouble) {
  // A derivative filter's coefficient 1/T² − 1/T⁴ with T the f32 nearest 1e-3.
  const DoubleDouble t(1e-3f);
  const DoubleDouble t2 = t * t;
  expect_pair_close(DoubleDouble(1) / t2 - DoubleDouble(1) / (t2 * t2),
               exact_sum({-0x1.d1a925cf349ffp+39, 0x1.756ace13046afp-15, 0x1.c0955d2ff72edp-75}), "1/T² − 1/T⁴");
  expect_pair_close(DoubleDouble(1) / DoubleDouble(3), exact_sum({0x1.5555555555555p-2, 0x1.5555555555555p-56, 0x1.5555555555555p-110}),
               "1/3");
  expect_pair_close(DoubleDouble(1e20) / DoubleDouble(7),
               exact_sum({0x1.8c821ae865725p+63, -0x1.b6db6db6db6dbp+9, -0x1.b6db6db6db6dbp-45}), "1e20/7");
  // Near the top of double's range the product's low half comes from the fused
  // multiply-add, the split's scaling would overflow.
  expect_pair_close(DoubleDouble(1e308) / DoubleDouble(7),
               exact_sum({0x1.457f1bd9fc0b7p+1020, -0x1.2492492492492p+965, -0x1.2492492492492p+911}), "1e308/7");
  const Quad root2 = exact_sum({0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54, 0x1.57d3e3adec175p-108});
  expect_pair_close(sqrt(DoubleDouble(2)), root2, "√2");
  expect_pair_close(hypot(DoubleDouble(1), DoubleDouble(1)), root2, "hypot(1, 1)");
  const double tiny = std::ldexp(1.0, -900);
  expect_pair_close(hypot(DoubleDouble(3 * tiny), DoubleDouble(4 * tiny)), Quad(5 * tiny), "hypot(3, 4)·2⁻⁹⁰⁰");
}

TEST(DoubleDouble, ConversionsKeepWhatThePairHolds) {
  // long double's 64 bits split exactly; a Quad's 113 round to 106.
  const long double wide = 1.0L + 0x1p-60L;
  EXPECT_EQ(static_cast<long double>(DoubleDouble(wide)), wide);
  const Quad third = Quad(1) / Quad(3);
  EXPECT_LE(static_cast<double>(fabs(Quad(DoubleDouble(third)) - third) / third), std::ldexp(1.0, -106));
  EXPECT_TRUE(isinf(DoubleDouble(Quad(1e300) * Quad(1e300))));
}

TEST(DoubleDouble, InfinitiesAndNaNsPassThrough) {
  const DoubleDouble inf = std::numeric_limits<DoubleDouble>::infinity();
  EXPECT_TRUE(isinf(inf + DoubleDouble(1)));
  EXPECT_TRUE(isinf(inf * DoubleDouble(2)));
  EXPECT_TRUE(isnan(inf - inf));
  EXPECT_TRUE(isinf(DoubleDouble(1) / DoubleDouble(0)));
  EXPECT_TRUE(isnan(sqrt(DoubleDouble(-1))));
  EXPECT_EQ(DoubleDouble(0) / DoubleDouble(5), DoubleDouble(0));
}

}  // namespace
}  // namespace qv
