// The eigenvalues alone, as the root locus solves its gains: in quadruple precision and
// rounded to double-double.
#include "analysis/eigenvalues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace qv {
namespace {

using Complex = std::complex<double>;

struct ExactCase {
  std::string label;
  std::size_t n;
  std::vector<Quad> rows;  // row-major
  std::vector<Complex> exact;
};

std::vector<ExactCase> exact_cases() {
  std::vector<ExactCase> cases;
  // A cyclic shift: every eigenvalue of the same size, on which the shifted iteration
  // stalls until its exceptional shift.
  cases.push_back({"cyclic shift", 4, {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, -1, {0, 1}, {0, -1}}});
  // The companion matrix of (s + 1)(s + 2)(s + 3)(s + 4)(s + 5).
  cases.push_back({"companion", 5,
                   {-15, -85, -225, -274, -120, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
                   {-1, -2, -3, -4, -5}});
  // Six lags 2/(s + 2) in a ring with gain −1: (s + 2)⁶ + 2⁶ = 0, a far from normal matrix.
  ExactCase ring{"ring of lags", 6, std::vector<Quad>(36, Quad(0)), {}};
  for (std::size_t i = 0; i < 6; ++i) {
    ring.rows[i * 6 + i] = -2;
    if (i > 0) ring.rows[i * 6 + i - 1] = 2;
    const double angle = std::numbers::pi * static_cast<double>(2 * i + 1) / 6;
    ring.exact.push_back(Complex(-2, 0) + 2.0 * std::polar(1.0, angle));
  }
  ring.rows[5] = -2;
  cases.push_back(ring);
  cases.push_back({"a real pair", 2, {1, 2, 3, 4}, {(5 + std::sqrt(33.0)) / 2, (5 - std::sqrt(33.0)) / 2}});
  cases.push_back({"a complex pair", 2, {0, -4, 1, 0}, {{0, 2}, {0, -2}}});
  cases.push_back({"zero", 3, std::vector<Quad>(9, Quad(0)), {0, 0, 0}});
  return cases;
}

// Each eigenvalue pairs with a different exact one within `relative` of its size (of 1
// below 1).
void expect_each_exact(const std::vector<Pole>& got, std::vector<Complex> exact, double relative) {
  ASSERT_EQ(got.size(), exact.size());
  for (const Pole& p : got) {
    const Complex v(p.re, p.im);
    auto nearest = exact.begin();
    for (auto e = exact.begin(); e != exact.end(); ++e)
      if (std::abs(*e - v) < std::abs(*nearest - v)) nearest = e;
    EXPECT_LE(std::abs(*nearest - v), relative * std::max(1.0, std::abs(*nearest))) << p.re << " + " << p.im << "j";
    exact.erase(nearest);
  }
}

TEST(UnboundedEigenvalues, FindEveryEigenvalueInQuadAndDoubleDouble) {
  for (const ExactCase& c : exact_cases()) {
    SCOPED_TRACE(c.label);
    const Result<std::vector<Pole>> quad = unbounded_eigenvalues(c.rows, c.n);
    ASSERT_TRUE(quad) << quad.error();
    expect_each_exact(*quad, c.exact, 4e-15);
    const Result<std::vector<Pole>> rounded = double_double_eigenvalues(c.rows, c.n);
    ASSERT_TRUE(rounded) << rounded.error();
    expect_each_exact(*rounded, c.exact, 4e-15);
  }
}

}  // namespace
}  // namespace qv
