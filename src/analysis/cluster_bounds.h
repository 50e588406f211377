// The bounds on H, what the block-diagonalised form leaves out: by norms in double,
// entry by entry from the residual with the Schur vectors in the wider precisions.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "analysis/cluster_arithmetic.h"
#include "analysis/cluster_form.h"
#include "analysis/cluster_scales.h"
#include "analysis/eigenvalue_bounds.h"

namespace qv::clusters {

// The bounds on H stand for it with this margin: they leave out terms of the second
// order in the rounding (y standing for x⁻¹ below, the rounding of the bounds' own sums).
constexpr double kBoundMargin = 2;
// Clusters up to this size are also tried corrected by their residual (ComponentwiseBounds).
constexpr std::size_t kCorrectedClusters = 64;

// A bound that came out NaN (a vector through a division by nothing) is none.
inline double bound_of(double b) { return std::isnan(b) ? std::numeric_limits<double>::infinity() : b; }

// In double, by norms: the Schur form is exact for a block within about n·u·‖block‖ of
// the given one, and with the entries' own error (`entry_error` of each) the
// perturbation P of the triangular form has ‖P‖ ≤ (entry_error + n·u)·‖block‖; the
// recurrence for v and d leaves u·v − v·d within n·u·(|u|·|v| + |v|·|d|). So
// ‖H_IJ‖ ≤ β·‖w_I‖·‖v_J‖ with w_I the rows of w of cluster I, v_J the columns of v of J,
// each scaled as its cluster is: a bound of rank one.
class NormwiseBounds {
 public:
  NormwiseBounds(const Matrix<double>& block, const TriangularForm<double>& form, double entry_error)
      : form_(form),
        block_norm_(block.norm()),
        entry_error_(entry_error),
        row_(at(form.size())),
        column_(at(form.size())) {}

  ClusterCoupling operator()(const Decoupling<double>& dc, const Partition& part, const std::vector<bool>& changed) {
    const Index n = form_.size();
    const double u = static_cast<double>(n) * kUnitRoundoff<double>;
    const double beta = kBoundMargin * ((entry_error_ + u) * block_norm_ + u * (form_.u().norm() + dc.norm()));
    std::vector<std::complex<double>> left;
    for (Index i = 0; i < n; ++i)
      if (changed[at(i)]) {
        dc.left_row(i, left);
        double sum = 0;
        for (const std::complex<double>& e : left) sum += std::norm(e);
        row_[at(i)] = sum;
        column_[at(i)] = dc.v.col(i).squaredNorm();
      }
    const std::vector<Matrix<double>> parts = nilpotent_parts(dc, part);
    const std::vector<double> scales =
        cluster_scales(part, parts, [&](const std::vector<std::size_t>& members, const std::vector<double>& s) {
          double rows = 0, columns = 0;
          for (std::size_t a = 0; a < members.size(); ++a) {
            rows += row_[members[a]] / (s[a] * s[a]);
            columns += column_[members[a]] * s[a] * s[a];
          }
          return beta * std::sqrt(rows) * std::sqrt(columns);
        });
    ClusterCoupling out{{}, part.cluster, scaled_powers(part, parts, scales), {}, {}, {}};
    out.rows.assign(part.count(), 0.0);
    out.columns.assign(part.count(), 0.0);
    for (Index i = 0; i < n; ++i) {
      const std::size_t k = at(i);
      out.centres.push_back(form_.u()(i, i));
      out.rows[part.cluster[k]] += row_[k] / (scales[k] * scales[k]);
      out.columns[part.cluster[k]] += column_[k] * scales[k] * scales[k];
    }
    for (double& r : out.rows) r = bound_of(beta * std::sqrt(r));
    for (double& c : out.columns) c = bound_of(std::sqrt(c));
    return out;
  }

 private:
  const TriangularForm<double>& form_;
  double block_norm_, entry_error_;
  std::vector<double> row_, column_;  // ‖w_i‖², ‖v_i‖²
};

// The precision a residual of a solve in S is summed in: quadruple, or S where wider.
template <typename S>
using Summed = std::conditional_t<std::is_same_v<S, DoubleQuad>, DoubleQuad, Quad>;

// In long double, Quad or DoubleQuad, with the Schur vectors: x = z·v spans the
// clusters' invariant subspaces of the block a, y = w·zᴴ their left ones (y·x = I but
// for the orthogonality of z, a few units of S's last place). Their residual
// R = a·x − x·d, summed in quadruple precision (double-quadruple for a DoubleQuad solve),
// measures the solve's own error, and with the entries' (at most η of each)
//   |H| ≤ |y|·(|R| + (γ + η)·|a|·|x| + γ·|x|·|d|),  γ the rounding of the sum,
// entry by entry, which keeps a stiff loop's graded matrix from the norm of its largest
// entries. A single eigenvalue takes y·R itself as a correction to its centre (its
// two-sided Rayleigh quotient), leaving only that sum's rounding in its own bound.
// Columns of x and R and rows of y follow those of v and w that a round changes.
template <typename S>
class ComponentwiseBounds {
 public:
  using C = std::complex<S>;
  using Q = Summed<S>;

  ComponentwiseBounds(const Matrix<S>& a, const TriangularForm<S>& form, double entry_error)
      : form_(form),
        entry_error_(entry_error),
        n_(form.size()),
        x_(n_, n_),
        y_(n_, n_),
        residual_re_(n_, n_),
        residual_im_(n_, n_),
        ax_(n_, n_),
        ay_(n_, n_),
        ar_(n_, n_),
        ad_(Matrix<double>::Zero(n_, n_)),
        corrections_(at(n_)),
        corrected_(at(n_), false),
        corrected_clusters_(at(n_)) {
    aa_ = Matrix<double>(n_, n_);
    row_starts_.push_back(0);
    for (Index r = 0; r < n_; ++r) {
      for (Index c = 0; c < n_; ++c) {
        aa_(r, c) = magnitude(a(r, c), S(0));
        if (a(r, c) != S(0)) entries_.push_back({c, Q(a(r, c))});
      }
      row_starts_.push_back(entries_.size());
    }
  }

  ClusterCoupling operator()(const Decoupling<S>& dc, const Partition& part, const std::vector<bool>& changed) {
    const auto cluster = [&](Index i) { return part.cluster[at(i)]; };
    for (Index c = 0; c < n_; ++c)
      if (changed[at(c)]) form_.to_block(dc.v, c, x_);
    std::vector<C> left;
    for (Index r = 0; r < n_; ++r)
      if (changed[at(r)]) {
        dc.left_row(r, left);
        form_.from_block(left, r, y_);
      }
    for (Index c = 0; c < n_; ++c) {
      if (!changed[at(c)]) continue;
      for (Index r = 0; r < n_; ++r) {
        Q re = 0, im = 0;
        for (std::size_t k = row_starts_[at(r)]; k < row_starts_[at(r) + 1]; ++k) {
          const Entry& e = entries_[k];
          re += e.value * Q(x_(e.column, c).real());
          im += e.value * Q(x_(e.column, c).imag());
        }
        for (std::size_t member : part.members[cluster(c)]) {
          const auto m = static_cast<Index>(member);
          if (m > c) break;
          const C xm = x_(r, m), dm = dc.d(m, c);
          re -= Q(xm.real()) * Q(dm.real()) - Q(xm.imag()) * Q(dm.imag());
          im -= Q(xm.real()) * Q(dm.imag()) + Q(xm.imag()) * Q(dm.real());
        }
        residual_re_(r, c) = re;
        residual_im_(r, c) = im;
        ax_(r, c) = magnitude(x_(r, c));
        ar_(r, c) = magnitude(re, im);
        ad_(r, c) = magnitude(dc.d(r, c));
      }
    }
    for (Index r = 0; r < n_; ++r)
      if (changed[at(r)])
        for (Index c = 0; c < n_; ++c) ay_(r, c) = magnitude(y_(r, c));

    const double gamma = static_cast<double>(n_ + 2) * static_cast<double>(kUnitRoundoff<Q>);
    const Matrix<double> rounding = (gamma + entry_error_) * (aa_ * ax_) + gamma * (ax_ * ad_);
    // |y|·|R| is the solve's error, known but for the rounding of its sum; |y|·rounding
    // the rest.
    const Matrix<double> solved = ay_ * ar_, rest = ay_ * rounding;
    Matrix<double> h = solved + rest;

    std::vector<std::complex<double>> centres;
    for (Index k = 0; k < n_; ++k) {
      C centre = form_.u()(k, k);
      if (part.members[cluster(k)].size() == 1) {
        if (changed[at(k)]) corrected_[at(k)] = correct(k);
        if (corrected_[at(k)]) {
          centre += corrections_[at(k)].value;
          h(k, k) = rest(k, k) + gamma * corrections_[at(k)].summed_size;
        }
      }
      centres.emplace_back(static_cast<double>(centre.real()), static_cast<double>(centre.imag()));
    }
    const std::vector<Matrix<double>> parts = nilpotent_parts(dc, part);
    const auto block_norm = [&](const std::vector<std::size_t>& members, const std::vector<double>& s) {
      double sum = 0;
      for (std::size_t a = 0; a < members.size(); ++a)
        for (std::size_t b = 0; b < members.size(); ++b) {
          const double v = h(static_cast<Index>(members[a]), static_cast<Index>(members[b])) * s[b] / s[a];
          sum += v * v;
        }
      return kBoundMargin * std::sqrt(sum);
    };
    std::vector<double> scales = cluster_scales(part, parts, block_norm);
    std::vector<std::vector<double>> powers = scaled_powers(part, parts, scales);
    // A cluster may do better corrected as a single eigenvalue is: its block of d with
    // y·R added, whose Schur form (in long double) gives its centres and its strictly
    // upper part, with only the rounding left in its bound. The smaller radius is kept.
    std::vector<std::optional<Corrected>> corrected(part.count());
    for (std::size_t i = 0; i < part.count(); ++i) {
      const std::vector<std::size_t>& members = part.members[i];
      if (members.size() < 2 || members.size() > kCorrectedClusters) continue;
      std::vector<double> own_scales(members.size());
      for (std::size_t a = 0; a < members.size(); ++a) own_scales[a] = scales[members[a]];
      const double scaled = henrici_radius(block_norm(members, own_scales), powers[i]);
      // A cluster whose members the round left alone keeps its vectors and residual, and
      // so its corrected block.
      std::optional<Corrected>& kept = corrected_clusters_[members.front()];
      if (!kept || changed[members.front()]) kept = corrected_cluster(dc, members, rest, solved, gamma);
      const Corrected& c = *kept;
      if (henrici_radius(c.epsilon, c.powers) < scaled) {
        for (std::size_t a = 0; a < members.size(); ++a) {
          scales[members[a]] = 1;
          centres[members[a]] = c.centres[a];
        }
        powers[i] = c.powers;
        corrected[i] = c;
      }
    }
    // Each entry of the bound on |H|, at the clusters' scales, adds to the Frobenius
    // norm of its cluster block.
    const auto p = static_cast<Index>(part.count());
    Matrix<double> blocks = Matrix<double>::Zero(p, p);
    for (Index r = 0; r < n_; ++r)
      for (Index c = 0; c < n_; ++c) {
        const double e = h(r, c) * scales[at(c)] / scales[at(r)];
        blocks(static_cast<Index>(cluster(r)), static_cast<Index>(cluster(c))) += e * e;
      }
    ClusterCoupling out{std::move(centres), part.cluster, std::move(powers), {}, {}, {}};
    for (Index a = 0; a < p; ++a)
      for (Index b = 0; b < p; ++b)
        out.coupling.push_back(a == b && corrected[at(a)] ? corrected[at(a)]->epsilon
                                                          : bound_of(kBoundMargin * std::sqrt(blocks(a, b))));
    return out;
  }

 private:
  // A cluster's block corrected: its centres and the powers of its strictly upper part,
  // from the Schur form of d_I + y_I·R_I, and the bound on what that leaves of H_II.
  struct Corrected {
    std::vector<std::complex<double>> centres;
    std::vector<double> powers;
    double epsilon = 0;
  };

  Corrected corrected_cluster(const Decoupling<S>& dc, const std::vector<std::size_t>& members,
                              const Matrix<double>& rest, const Matrix<double>& solved, double gamma) const {
    using L = std::complex<long double>;
    const auto k = static_cast<Index>(members.size());
    Matrix<C> block(k, k);
    Matrix<L> narrow(k, k);
    double kept = 0, block_size = 0;
    for (Index a = 0; a < k; ++a)
      for (Index b = 0; b < k; ++b) {
        const auto r = static_cast<Index>(members[at(a)]), c = static_cast<Index>(members[at(b)]);
        Q re = 0, im = 0;
        for (Index m = 0; m < n_; ++m) {
          const C ym = y_(r, m);
          re += Q(ym.real()) * residual_re_(m, c) - Q(ym.imag()) * residual_im_(m, c);
          im += Q(ym.real()) * residual_im_(m, c) + Q(ym.imag()) * residual_re_(m, c);
        }
        const C d = dc.d(r, c);
        block(a, b) = {d.real() + S(re), d.imag() + S(im)};
        narrow(a, b) = {static_cast<long double>(block(a, b).real()), static_cast<long double>(block(a, b).imag())};
        const double e = rest(r, c) + gamma * solved(r, c);
        kept += e * e;
        const double size = magnitude(block(a, b));
        block_size += size * size;
      }
    const Eigen::ComplexSchur<Matrix<L>> schur(narrow);
    Corrected out;
    if (schur.info() != Eigen::Success) {
      out.epsilon = std::numeric_limits<double>::infinity();
      out.centres.assign(at(k), {0.0, 0.0});
      out.powers.assign(at(k - 1), 0.0);
      return out;
    }
    const Matrix<L>& t = schur.matrixT();
    const Matrix<L>& z = schur.matrixU();
    // What the long double Schur form leaves: block − z·t·zᴴ, formed in S, which holds
    // each long double product exactly.
    Matrix<C> zt = Matrix<C>::Zero(k, k);
    for (Index a = 0; a < k; ++a)
      for (Index m = 0; m < k; ++m) {
        const C za{S(z(a, m).real()), S(z(a, m).imag())};
        for (Index l = m; l < k; ++l) multiply_add(zt(a, l), za, C{S(t(m, l).real()), S(t(m, l).imag())});
      }
    double left = 0, t_size = 0;
    for (Index a = 0; a < k; ++a)
      for (Index b = 0; b < k; ++b) {
        C sum = block(a, b);
        for (Index l = 0; l < k; ++l) multiply_add(sum, -zt(a, l), C{S(z(b, l).real()), S(-z(b, l).imag())});
        const double e = magnitude(sum);
        left += e * e;
        const double size = static_cast<double>(std::abs(t(a, b)));
        t_size += size * size;
      }
    Matrix<double> upper = Matrix<double>::Zero(k, k);
    for (Index a = 0; a < k; ++a) {
      out.centres.emplace_back(static_cast<double>(t(a, a).real()), static_cast<double>(t(a, a).imag()));
      for (Index b = a + 1; b < k; ++b) upper(a, b) = static_cast<double>(std::abs(t(a, b)));
    }
    out.powers = nilpotent_powers(upper, 12);
    // The sums' rounding in S and the block's rounding to long double: some units of
    // their last places.
    const double rounding = 4 * static_cast<double>(k) * static_cast<double>(kUnitRoundoff<long double>) *
                            (std::sqrt(block_size) + std::sqrt(t_size));
    out.epsilon = bound_of(kBoundMargin * std::sqrt(kept) + std::sqrt(left) + rounding);
    return out;
  }

  struct Correction {
    C value;

    double summed_size = 0;  // Σ |y_k,r|·|R_r,k|, whose rounding the sum leaves
  };

  // y_k·R_k for the single eigenvalue k; none where it is a sizeable part of the distance
  // to the nearest other (the vectors of a cluster not yet joined), which the bound then
  // keeps.
  bool correct(Index k) {
    Q re = 0, im = 0;
    double summed_size = 0;
    for (Index r = 0; r < n_; ++r) {
      const C yr = y_(k, r);
      const Q er = residual_re_(r, k), ei = residual_im_(r, k);
      re += Q(yr.real()) * er - Q(yr.imag()) * ei;
      im += Q(yr.real()) * ei + Q(yr.imag()) * er;
      summed_size += ay_(k, r) * ar_(r, k);
    }
    const C correction{S(re), S(im)};
    const C lambda = form_.u()(k, k);
    S nearest = std::numeric_limits<S>::infinity();
    for (Index i = 0; i < n_; ++i)
      if (i != k) nearest = std::min(nearest, S(abs(form_.u()(i, i) - lambda)));
    corrections_[at(k)] = {correction, summed_size};
    return abs(correction) <= nearest / 4;
  }

  // The block's entries that are not zero, row by row (a loop's matrix is sparse: each
  // block's states read few others), in the precision the residual is summed in.
  struct Entry {
    Index column;
    Q value;
  };
  std::vector<Entry> entries_;
  std::vector<std::size_t> row_starts_;
  const TriangularForm<S>& form_;
  double entry_error_;
  Index n_;
  Matrix<C> x_, y_;
  Matrix<Q> residual_re_, residual_im_;
  Matrix<double> aa_, ax_, ay_, ar_, ad_;
  std::vector<Correction> corrections_;
  std::vector<bool> corrected_;
  // Per cluster, by its first member: its corrected block as last formed.
  std::vector<std::optional<Corrected>> corrected_clusters_;
};

}  // namespace qv::clusters
