#include "analysis/eigenvalue_clusters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <limits>
#include <type_traits>
#include <vector>

#include <Eigen/Eigenvalues>

#include "analysis/eigenvalue_bounds.h"
#include "model/ids.h"

namespace qv {
namespace {

template <typename S>
using Matrix = SchurMatrix<S>;
template <typename S>
using RowMatrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The math of every precision: std's for the built-in types, Quad's and DoubleQuad's
// own (found by argument) for theirs.
using std::abs;
using std::hypot;
using std::sqrt;

// The bounds on H stand for it with this margin: they leave out terms of the second
// order in the rounding (y standing for x⁻¹ below, the rounding of the bounds' own sums).
constexpr double kBoundMargin = 2;
// Clusters are joined until each stands apart from the others; a cluster still meeting
// others after this many rounds is left unresolved.
constexpr int kJoiningRounds = 12;
// Each round joins the clusters that meet within this many times the distance of the
// nearest two that do: a cluster that eigenvalues far away meet only through the
// ill-conditioned vectors of a crowd near them may stand apart once that crowd is one.
constexpr double kNearestJoins = 1000;
// Clusters up to this size are graded (cluster_scales); a larger one, made of
// eigenvalues that the solve could not set apart, keeps its basis.
constexpr Eigen::Index kScaledClusters = 16;
// Clusters up to this size are also tried corrected by their residual (ComponentwiseBounds).
constexpr std::size_t kCorrectedClusters = 64;

using Index = Eigen::Index;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// a·b + sum of complex numbers, written out: std::complex's product guards against
// infinities at a cost the recurrences below pay n³ times.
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

// A bound that came out NaN (a vector through a division by nothing) is none.
double bound_of(double b) { return std::isnan(b) ? std::numeric_limits<double>::infinity() : b; }

// Along the quasi-triangular diagonal: a zero below the diagonal ends a 1×1 block,
// anything else starts a 2×2 block holding a complex pair, positive imaginary part
// first. (A 2×2 block with real eigenvalues, which the iteration splits, gives both.)
template <typename S>
std::vector<std::complex<S>> diagonal_eigenvalues(const Matrix<S>& t) {
  std::vector<std::complex<S>> out;
  const Index rows = t.rows();
  for (Index m = 0; m < rows;) {
    if (m + 1 == rows || t(m + 1, m) == S(0)) {
      out.emplace_back(t(m, m), S(0));
      m += 1;
      continue;
    }
    const S h = (t(m, m) + t(m + 1, m + 1)) / 2;
    const S v = (t(m, m) - t(m + 1, m + 1)) / 2;
    const S d = t(m + 1, m) * t(m, m + 1) + v * v;
    if (d < 0) {
      const S im = sqrt(-d);
      out.emplace_back(h, im);
      out.emplace_back(h, -im);
    } else {
      out.emplace_back(h + sqrt(d), S(0));
      out.emplace_back(h - sqrt(d), S(0));
    }
    m += 2;
  }
  return out;
}

// The quasi-triangular Schur form t of a block, made triangular: each 2×2 block is
// turned by a unitary rotation G onto its first eigenvector. With the Schur vectors q,
// block = z·u·zᴴ with z = q·(the rotations).
template <typename S>
class TriangularForm {
 public:
  using C = std::complex<S>;

  TriangularForm(const Matrix<S>& t, const Matrix<S>* q)
      : n_(t.rows()), u_(t.template cast<C>()), pairs_(at(n_), false) {
    const std::vector<C> values = diagonal_eigenvalues(t);
    if (q) q_ = *q;
    for (Index m = 0; m + 1 < n_; ++m) {
      if (t(m + 1, m) == S(0)) continue;
      const C first = values[at(m)], second = values[at(m + 1)];
      C v0 = first - t(m + 1, m + 1), v1 = t(m + 1, m);
      const S length = hypot(abs(v0), abs(v1));
      v0 /= length;
      v1 /= length;
      // G = [[v0, −conj(v1)], [v1, conj(v0)]]: rows m, m + 1 times Gᴴ, columns times G.
      for (Index j = m; j < n_; ++j) {
        const C a = u_(m, j), b = u_(m + 1, j);
        u_(m, j) = std::conj(v0) * a + std::conj(v1) * b;
        u_(m + 1, j) = -v1 * a + v0 * b;
      }
      for (Index i = 0; i < m + 2; ++i) {
        const C a = u_(i, m), b = u_(i, m + 1);
        u_(i, m) = a * v0 + b * v1;
        u_(i, m + 1) = -a * std::conj(v1) + b * std::conj(v0);
      }
      rotations_.push_back({m, v0, v1});
      u_(m + 1, m) = C(0);
      u_(m, m) = first;
      u_(m + 1, m + 1) = second;
      pairs_[at(m + 1)] = first.imag() != S(0) && second == std::conj(first);
      ++m;
    }
  }

  Index size() const { return n_; }
  // The second of a complex pair, the conjugate of the eigenvalue before it.
  bool second_of_pair(Index k) const { return pairs_[at(k)]; }
  const Matrix<C>& u() const { return u_; }

  // Column c of z·a into column c of x: a's rows rotated, then times q.
  void to_block(const Matrix<C>& a, Index c, Matrix<C>& x) const {
    std::vector<C> column(at(n_));
    for (Index i = 0; i < n_; ++i) column[at(i)] = a(i, c);
    for (const Rotation& g : rotations_) {
      const C p = column[at(g.m)], r = column[at(g.m + 1)];
      column[at(g.m)] = g.v0 * p - std::conj(g.v1) * r;
      column[at(g.m + 1)] = g.v1 * p + std::conj(g.v0) * r;
    }
    x.col(c).setZero();
    for (Index m = 0; m < n_; ++m) {
      const S re = column[at(m)].real(), im = column[at(m)].imag();
      if (re == S(0) && im == S(0)) continue;
      for (Index i = 0; i < n_; ++i) x(i, c) = {x(i, c).real() + q_(i, m) * re, x(i, c).imag() + q_(i, m) * im};
    }
  }
  // b·zᴴ into row r of y, b a row (n entries): b's entries rotated, then times qᵀ.
  void from_block(std::vector<C> row, Index r, Matrix<C>& y) const {
    for (const Rotation& g : rotations_) {
      const C p = row[at(g.m)], s = row[at(g.m + 1)];
      row[at(g.m)] = p * std::conj(g.v0) - s * g.v1;
      row[at(g.m + 1)] = p * std::conj(g.v1) + s * g.v0;
    }
    // w is upper triangular: its row r starts at r, or at r − 1 once rotated.
    Index first = 0;
    while (first < n_ && row[at(first)] == C(0)) ++first;
    for (Index i = 0; i < n_; ++i) {
      C sum(0);
      for (Index m = first; m < n_; ++m)
        sum = {sum.real() + q_(i, m) * row[at(m)].real(), sum.imag() + q_(i, m) * row[at(m)].imag()};
      y(r, i) = sum;
    }
  }

 private:
  // Columns m and m + 1 of z are those of q times [[v0, −conj(v1)], [v1, conj(v0)]].
  struct Rotation {
    Index m;
    C v0, v1;
  };

  Index n_;
  Matrix<C> u_;
  Matrix<S> q_;
  std::vector<Rotation> rotations_;
  std::vector<bool> pairs_;
};

// Eigenvalues grouped into clusters: cluster[i] of each, members of each (ascending).
struct Partition {
  std::vector<std::size_t> cluster;
  std::vector<std::vector<std::size_t>> members;

  explicit Partition(std::vector<std::size_t> of) : cluster(std::move(of)) {
    // Numbered in the order of their first members.
    std::vector<std::size_t> number(cluster.size(), cluster.size());
    for (std::size_t& c : cluster) {
      if (number[c] == cluster.size()) {
        number[c] = members.size();
        members.emplace_back();
      }
      c = number[c];
    }
    for (std::size_t i = 0; i < cluster.size(); ++i) members[cluster[i]].push_back(i);
  }
  std::size_t count() const { return members.size(); }
};

// The triangular form u block-diagonalised by clusters: u·v = v·d with v unit upper
// triangular and the identity within each cluster, d nonzero only within clusters (its
// diagonal u's, kept as one block per cluster), and w = v⁻¹, row by row on demand. A
// cluster need not be contiguous: the recurrence runs along u's order, each entry of v
// dividing by the distance of two eigenvalues of different clusters. A column of v and
// d depends on its own cluster alone, and the rows of w of a cluster span its left
// invariant subspace whatever the others are: a round that joins clusters recomputes
// their columns and rows only.
template <typename S>
class Decoupling {
 public:
  using C = std::complex<S>;

  explicit Decoupling(const TriangularForm<S>& form) : form_(form) {}

  // `changed`: the eigenvalues whose cluster changed since the last update (all at first).
  void update(const Partition& part, const std::vector<bool>& changed) {
    const Matrix<C>& u = form_.u();
    const Index n = u.rows();
    if (v.rows() != n) v.setIdentity(n, n);
    part_ = &part;
    // One cluster of all: nothing to decouple, and d is u.
    whole_ = part.count() == 1;
    if (whole_) {
      v.setIdentity(n, n);
      blocks_.clear();
      old_cluster_.clear();
      return;
    }
    position_.assign(at(n), 0);
    for (const std::vector<std::size_t>& members : part.members)
      for (std::size_t a = 0; a < members.size(); ++a) position_[members[a]] = static_cast<Index>(a);
    // The blocks of clusters that did not change come from the last round's numbering.
    std::vector<Matrix<C>> blocks(part.count());
    for (std::size_t i = 0; i < part.count(); ++i) {
      const std::vector<std::size_t>& members = part.members[i];
      if (!changed[members[0]] && members[0] < old_cluster_.size()) {
        blocks[i] = std::move(blocks_[old_cluster_[members[0]]]);
        continue;
      }
      const auto k = static_cast<Index>(members.size());
      blocks[i] = Matrix<C>::Zero(k, k);
      for (Index a = 0; a < k; ++a) {
        const auto m = static_cast<Index>(members[at(a)]);
        blocks[i](a, a) = u(m, m);
      }
    }
    blocks_ = std::move(blocks);
    old_cluster_ = part.cluster;
    const auto cluster = [&](Index i) { return part.cluster[at(i)]; };
    std::vector<C> sums(at(n));
    for (Index c = 0; c < n; ++c) {
      if (!changed[at(c)]) continue;
      v.col(c).setZero();
      v(c, c) = C(1);
      const std::vector<std::size_t>& own = part.members[cluster(c)];
      Matrix<C>& block = blocks_[cluster(c)];
      // sums[r] gathers Σ_{m>r} u(r, m)·v(m, c), a column of u added as each v(m, c) is known.
      for (Index r = 0; r < c; ++r) sums[at(r)] = u(r, c);
      for (Index r = c - 1; r >= 0; --r) {
        const C sum = sums[at(r)];
        if (cluster(r) == cluster(c)) {
          block(position_[at(r)], position_[at(c)]) = sum;
          continue;
        }
        C within(0);
        if (own.size() > 1)
          for (std::size_t m : own) {
            const auto i = static_cast<Index>(m);
            if (i > r && i < c) multiply_add(within, v(r, i), block(position_[m], position_[at(c)]));
          }
        const C value = (within - sum) / (u(r, r) - u(c, c));
        v(r, c) = value;
        for (Index i = 0; i < r; ++i) multiply_add(sums[at(i)], u(i, r), value);
      }
    }
  }

  // d(r, c): 0 between clusters.
  C d(Index r, Index c) const {
    if (whole_) return r <= c ? form_.u()(r, c) : C(0);
    const std::size_t own = part_->cluster[at(c)];
    if (part_->cluster[at(r)] != own) return C(0);
    return blocks_[own](position_[at(r)], position_[at(c)]);
  }
  // ‖d‖_F.
  double norm() const {
    if (whole_) return static_cast<double>(form_.u().norm());
    double sum = 0;
    for (const Matrix<C>& b : blocks_) sum += static_cast<double>(b.squaredNorm());
    return std::sqrt(sum);
  }
  // Row r of w = v⁻¹ into `row` (n entries, 0 before r): w_r·v = e_r, forward along v's
  // columns.
  void left_row(Index r, std::vector<C>& row) const {
    const Index n = v.rows();
    row.assign(at(n), C(0));
    row[at(r)] = C(1);
    for (Index c = r + 1; c < n; ++c) {
      // Four sums in turn, so that the additions do not wait on each other.
      C sums[4] = {C(0), C(0), C(0), C(0)};
      const C* column = &v(0, c);
      Index m = r;
      for (; m + 3 < c; m += 4)
        for (int j = 0; j < 4; ++j) multiply_add(sums[j], row[at(m + j)], column[m + j]);
      for (; m < c; ++m) multiply_add(sums[0], row[at(m)], column[m]);
      row[at(c)] = -((sums[0] + sums[1]) + (sums[2] + sums[3]));
    }
  }

  Matrix<C> v;

 private:
  const TriangularForm<S>& form_;
  const Partition* part_ = nullptr;
  std::vector<Index> position_;          // of each eigenvalue within its cluster
  std::vector<Matrix<C>> blocks_;        // of d, per cluster
  std::vector<std::size_t> old_cluster_;  // the last round's cluster of each eigenvalue
  bool whole_ = false;
};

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
std::vector<double> nilpotent_powers(const Matrix<double>& n, Index exact) {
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
std::vector<std::vector<double>> scaled_powers(const Partition& part, const std::vector<Matrix<double>>& parts,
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

// The eigenvalues of the triangular form, each with a bound from the region of its
// cluster: the distance to the farthest of the cluster's eigenvalues plus the radius of
// their discs, so that every eigenvalue the region holds lies within it. Clusters start
// as single eigenvalues; `coupling` bounds H for a partition.
template <typename S, typename Coupling>
std::vector<Pole> bounded_by_clusters(const TriangularForm<S>& form, Coupling& coupling) {
  const Index n = form.size();
  // Eigenvalues that the solve gives as one (to a few units of its last place) start as
  // one cluster: the recurrence for v would divide by nothing.
  std::vector<std::size_t> of(at(n));
  std::vector<S> sizes(at(n));
  for (Index i = 0; i < n; ++i) sizes[at(i)] = abs(form.u()(i, i));
  for (Index i = 0; i < n; ++i) {
    of[at(i)] = at(i);
    const std::complex<S> lambda = form.u()(i, i);
    for (Index j = 0; j < i; ++j) {
      const std::complex<S> other = form.u()(j, j);
      const S tolerance = S(16 * n) * kUnitRoundoff<S> * std::max(sizes[at(i)], sizes[at(j)]);
      if (abs(lambda.real() - other.real()) > tolerance || abs(lambda.imag() - other.imag()) > tolerance) continue;
      if (abs(lambda - other) <= tolerance) {
        of[at(i)] = of[at(j)];
        break;
      }
    }
  }
  Partition part(of);
  std::vector<bool> changed(at(n), true);
  Decoupling<S> dc(form);
  ClusterCoupling c;
  ClusterRegions regions;
  for (int round = 0;; ++round) {
    dc.update(part, changed);
    c = coupling(dc, part, changed);
    regions = cluster_regions(c);

    // Union–find over the clusters, each root its smallest.
    std::vector<std::size_t> root(part.count());
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = i;
    const auto find = [&](std::size_t i) {
      while (root[i] != i) i = root[i] = root[root[i]];
      return i;
    };
    bool joined = false;
    const auto join = [&](std::size_t i, std::size_t j) {
      const std::size_t a = find(i), b = find(j);
      if (a != b) root[std::max(a, b)] = std::min(a, b), joined = true;
    };
    double nearest_meeting = std::numeric_limits<double>::infinity();
    for (const std::vector<ClusterRegions::Meeting>& meets : regions.meets)
      for (const ClusterRegions::Meeting& m : meets) nearest_meeting = std::min(nearest_meeting, m.distance);
    for (std::size_t i = 0; i < part.count(); ++i)
      for (const ClusterRegions::Meeting& m : regions.meets[i])
        if (!(m.distance > kNearestJoins * nearest_meeting)) join(i, m.other);
    // Clusters that fail only through others, with none of those joined: each joins the
    // nearest, so that every round joins some.
    if (!joined)
      for (std::size_t i = 0; i < part.count(); ++i) {
        if (!std::isinf(regions.radius[i])) continue;
        std::size_t nearest = i;
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t a : part.members[i])
          for (std::size_t b = 0; b < c.centres.size(); ++b)
            if (part.cluster[b] != i && std::abs(c.centres[a] - c.centres[b]) < least)
              least = std::abs(c.centres[a] - c.centres[b]), nearest = part.cluster[b];
        if (nearest != i) join(i, nearest);
      }
    if (!joined || round + 1 == kJoiningRounds) break;
    // The eigenvalues of the clusters that took in others change; the rest keep theirs.
    std::vector<std::size_t> parts(part.count(), 0);
    for (std::size_t i = 0; i < part.count(); ++i) ++parts[find(i)];
    for (std::size_t i = 0; i < of.size(); ++i) {
      of[i] = find(part.cluster[i]);
      changed[i] = parts[of[i]] > 1;
    }
    part = Partition(of);
    of = part.cluster;
  }

  std::vector<Pole> out;
  for (Index k = 0; k < n; ++k) {
    const std::size_t own = part.cluster[at(k)];
    const std::complex<double> centre = c.centres[at(k)];
    double spread = 0;
    for (std::size_t m : part.members[own]) spread = std::max(spread, std::abs(centre - c.centres[m]));
    double error = regions.radius[own] + spread + 2 * kUnitRoundoff<double> * std::abs(centre);
    if (std::isnan(error)) error = std::numeric_limits<double>::infinity();
    Pole pole{centre.real(), centre.imag(), error};
    // The exact eigenvalues come in conjugate pairs: a real one of the Schur form stays
    // real, and the second of a pair is the first's conjugate, each with the tighter of
    // the two bounds moved over.
    if (form.u()(k, k).imag() == S(0)) {
      pole.error += std::abs(pole.im);
      pole.im = 0;
    } else if (form.second_of_pair(k)) {
      Pole& first = out.back();
      const double moved = pole.error + std::abs(std::complex<double>(first.re, first.im) - std::conj(centre));
      first.error = std::min(first.error, moved);
      pole = {first.re, -first.im, first.error};
    }
    out.push_back(pole);
  }
  return out;
}

}  // namespace

template <typename S>
std::vector<Pole> clustered_eigenvalues(const SchurMatrix<S>& block, const SchurMatrix<S>& t, const SchurMatrix<S>* q,
                                        double entry_error) {
  const TriangularForm<S> form(t, q);
  if constexpr (std::is_same_v<S, double>) {
    if (!q) {
      NormwiseBounds coupling(block, form, entry_error);
      return bounded_by_clusters(form, coupling);
    }
  }
  if (!q) invariant_failure("clustered_eigenvalues: a wide solve needs its Schur vectors");
  ComponentwiseBounds<S> coupling(block, form, entry_error);
  return bounded_by_clusters(form, coupling);
}

template <typename S>
std::vector<Pole> schur_eigenvalues(const SchurMatrix<S>& t) {
  std::vector<Pole> out;
  for (const std::complex<S>& v : diagonal_eigenvalues(t))
    out.push_back({static_cast<double>(v.real()), static_cast<double>(v.imag()), std::numeric_limits<double>::infinity()});
  return out;
}

template std::vector<Pole> schur_eigenvalues(const SchurMatrix<double>&);
template std::vector<Pole> schur_eigenvalues(const SchurMatrix<long double>&);
template std::vector<Pole> schur_eigenvalues(const SchurMatrix<Quad>&);
template std::vector<Pole> schur_eigenvalues(const SchurMatrix<DoubleQuad>&);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<double>&, const SchurMatrix<double>&,
                                                 const SchurMatrix<double>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<long double>&, const SchurMatrix<long double>&,
                                                 const SchurMatrix<long double>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<Quad>&, const SchurMatrix<Quad>&,
                                                 const SchurMatrix<Quad>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<DoubleQuad>&, const SchurMatrix<DoubleQuad>&,
                                                 const SchurMatrix<DoubleQuad>*, double);

}  // namespace qv
