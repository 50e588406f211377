// The triangular form of a Schur form, its eigenvalues' partition into clusters, and
// the form block-diagonalised by those clusters.
#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "analysis/cluster_arithmetic.h"

namespace qv::clusters {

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

}  // namespace qv::clusters
