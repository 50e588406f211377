// The matrix types and the complex and precision helpers shared by the cluster_*.h
// headers, private to analysis/eigenvalue_clusters.cpp.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>

#include <Eigen/Core>

#include "analysis/eigenvalue_clusters.h"

namespace qv::clusters {

template <typename S>
using Matrix = SchurMatrix<S>;
template <typename S>
using RowMatrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The math of every precision: std's for the built-in types, Quad's and DoubleQuad's
// own (found by argument) for theirs.
using std::abs;
using std::hypot;
using std::sqrt;

using Index = Eigen::Index;

inline std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// a·b + sum of complex numbers, written out: std::complex's product guards against
// infinities at a cost the decoupling's and the bounds' recurrences pay n³ times.
template <typename S>
inline void multiply_add(std::complex<S>& sum, const std::complex<S>& a, const std::complex<S>& b) {
  sum = {sum.real() + (a.real() * b.real() - a.imag() * b.imag()),
         sum.imag() + (a.real() * b.imag() + a.imag() * b.real())};
}

// |re + i·im| as a double for the bounds, formed in long double, whose range is
// quadruple precision's: a value below double's range stays above 0.
template <typename T>
double magnitude(const T& re, const T& im) {
  const double r = std::abs(static_cast<double>(re)), i = std::abs(static_cast<double>(im));
  if (r < 1e150 && i < 1e150 && (r > 1e-150 || i > 1e-150)) return std::sqrt(r * r + i * i) * (1 + 4e-16);
  const long double m = std::hypot(static_cast<long double>(re), static_cast<long double>(im));
  if (m > 0 && m < std::numeric_limits<double>::denorm_min()) return std::numeric_limits<double>::denorm_min();
  return static_cast<double>(m);
}
template <typename S>
double magnitude(const std::complex<S>& z) {
  return magnitude(z.real(), z.imag());
}

}  // namespace qv::clusters
