// The scaling of each cluster's basis: the moduli of its strictly upper part, their
// powers, and the grading that shows them at their true size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "analysis/cluster_arithmetic.h"
#include "analysis/cluster_form.h"
#include "analysis/eigenvalue_bounds.h"

namespace qv::clusters {

// Clusters up to this size are graded (cluster_scales); a larger one, made of
// eigenvalues that the solve could not set apart, keeps its basis.
constexpr Eigen::Index kScaledClusters = 16;

// |N_I| of each cluster: the moduli of its block of d, strictly upper.
template <typename S>
std::vector<Matrix<double>> nilpotent_parts(const Decoupling<S>& dc, const Partition& part) {
  std::vector<Matrix<double>> out;
  for (const std::vector<std::size_t>& members : part.members) {
    const auto k = static_cast<Index>(members.size());
    Matrix<double> n = Matrix<double>::Zero(k, k);
    for (Index a = 0; a < k; ++a)
      for (Index b = a + 1; b < k; ++b)
        n(a, b) = magnitude(dc.d(static_cast<Index>(members[at(a)]), static_cast<Index>(members[at(b)])));
    out.push_back(std::move(n));
  }
  return out;
}

// ‖|N|^m‖_F for m = 1 … k − 1, exactly up to `exact` (and within a budget of work) and
// by ‖|N|^(m−1)‖·‖|N|‖ beyond.
inline std::vector<double> nilpotent_powers(const Matrix<double>& n, Index exact) {
  const Index k = n.rows();
  std::vector<double> out;
  if (k > 1) out.push_back(n.norm());
  Matrix<double> power;
  for (Index m = 2; m < k; ++m) {
    if (m > exact || static_cast<double>(k) * static_cast<double>(k) * static_cast<double>(k * m) > 4e6) {
      out.push_back(out.back() * out.front());
      continue;
    }
    power = m == 2 ? (n * n).eval() : (power * n).eval();
    out.push_back(power.norm());
  }
  return out;
}

// Scales s within each cluster, for the similarity diag(1/s)·D_I·diag(s): a cluster of
// eigenvalues that nearly coincide comes out of the Schur form with a strictly upper
// part N_I of entries far beyond its size (a chain of stiff lags), which only a grading
// of its basis shows at its true size. Tried: N_I's first superdiagonal made 1, then
// graded by t^a, t from 10^-20 to 10^20; kept, the scales whose discs are least, with
// `own(members, s)` bounding the cluster's diagonal block of H at those scales.
template <typename Own>
std::vector<double> cluster_scales(const Partition& part, const std::vector<Matrix<double>>& parts, Own&& own) {
  std::vector<double> out(part.cluster.size(), 1.0);
  for (std::size_t i = 0; i < part.count(); ++i) {
    const std::vector<std::size_t>& members = part.members[i];
    const Matrix<double>& n = parts[i];
    const auto k = static_cast<Index>(members.size());
    if (k == 1 || k > kScaledClusters) continue;
    std::vector<double> base(members.size(), 1.0), s(members.size());
    for (Index a = 0; a + 1 < k; ++a) {
      const double step = n(a, a + 1);
      base[at(a + 1)] = base[at(a)] / (step > 0 && std::isfinite(step) ? std::clamp(step, 1e-30, 1e30) : 1.0);
    }
    const auto radius = [&](const std::vector<double>& scales) {
      Matrix<double> scaled(k, k);
      for (Index a = 0; a < k; ++a)
        for (Index b = 0; b < k; ++b) scaled(a, b) = n(a, b) * scales[at(b)] / scales[at(a)];
      return henrici_radius(own(members, scales), nilpotent_powers(scaled, 4));
    };
    std::vector<double> best(members.size(), 1.0);
    double least = radius(best);
    constexpr int kSteps = 80;
    for (int step = 0; step <= kSteps; ++step) {
      const double t = std::pow(10.0, -20.0 + 40.0 * step / kSteps);
      bool usable = true;
      for (std::size_t a = 0; a < s.size(); ++a) {
        s[a] = base[a] * std::pow(t, static_cast<double>(a));
        usable = usable && s[a] > 1e-150 && s[a] < 1e150;
      }
      if (!usable) continue;
      if (const double r = radius(s); r < least) least = r, best = s;
    }
    for (std::size_t a = 0; a < members.size(); ++a) out[members[a]] = best[a];
  }
  return out;
}

// The powers of each cluster's |N| at the scales.
inline std::vector<std::vector<double>> scaled_powers(const Partition& part, const std::vector<Matrix<double>>& parts,
                                               const std::vector<double>& scales) {
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i < part.count(); ++i) {
    const std::vector<std::size_t>& members = part.members[i];
    if (static_cast<Index>(members.size()) > kScaledClusters) {
      out.push_back(nilpotent_powers(parts[i], 12));
      continue;
    }
    Matrix<double> n = parts[i];
    for (Index a = 0; a < n.rows(); ++a)
      for (Index b = 0; b < n.cols(); ++b) n(a, b) *= scales[members[at(b)]] / scales[members[at(a)]];
    out.push_back(nilpotent_powers(n, 12));
  }
  return out;
}

}  // namespace qv::clusters
