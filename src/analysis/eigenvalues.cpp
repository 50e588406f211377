// Eigenvalues from the real Schur form of the balanced matrix, with the bounds that the
// regions of their clusters give (analysis/eigenvalue_bounds.h).
#include "analysis/eigenvalues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include <Eigen/Eigenvalues>

#include "model/ids.h"
#include "analysis/eigenvalue_clusters.h"
#include "analysis/quad_matrix.h"

namespace qv {
namespace {

template <typename S>
using Matrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;


// How closely wide runs compute the entries: each is a few operations on the blocks'
// parameters and signals, each rounded to the precision E of the runs.
template <typename E>
constexpr double kEntryAccuracy = 8 * static_cast<double>(kUnitRoundoff<E>);

// Row norms of a balanced block spread wider than this make it graded.
constexpr double kGradedSpread = 100;

// A matrix balanced as LAPACK's dgebal balances it before its eigenvalue routines:
// rows and columns that isolate an eigenvalue are moved to the ends, where their
// eigenvalues are diagonal entries, and the block [low, high] between them is scaled by
// powers of 2 until its rows and columns have like norms; then that block is graded,
// its rows and columns ordered by falling norm. All are similarity transforms without
// rounding, and they spare the QR iteration the badly scaled, triangular and upward
// graded parts on which it loses accuracy (a cascade of lags is triangular).
template <typename E>
struct Balanced {
  Matrix<E> matrix;
  Eigen::Index low = 0, high = -1;  // an empty block when high < low
};

// The scaling keeps within double's range, so that the balanced matrix rounds to double.
template <typename E>
Balanced<E> balance(Matrix<E> a) {
  const Eigen::Index n = a.rows();
  Eigen::Index low = 0, high = n - 1;
  const auto exchange = [&](Eigen::Index j, Eigen::Index m) {
    if (j == m) return;
    a.row(j).swap(a.row(m));
    a.col(j).swap(a.col(m));
  };
  // A row whose entries in columns 0 … high are zero but for the diagonal goes to the bottom.
  const auto row_isolates = [&](Eigen::Index j) {
    for (Eigen::Index i = 0; i <= high; ++i)
      if (i != j && a(j, i) != 0) return false;
    return true;
  };
  // A column whose entries in rows low … high are zero but for the diagonal goes to the left.
  const auto column_isolates = [&](Eigen::Index j) {
    for (Eigen::Index i = low; i <= high; ++i)
      if (i != j && a(i, j) != 0) return false;
    return true;
  };
  for (bool moved = true; moved && high > 0;) {
    moved = false;
    for (Eigen::Index j = high; j >= 0; --j)
      if (row_isolates(j)) {
        exchange(j, high--);
        moved = true;
        break;
      }
  }
  for (bool moved = true; moved;) {
    moved = false;
    for (Eigen::Index j = low; j <= high; ++j)
      if (column_isolates(j)) {
        exchange(j, low++);
        moved = true;
        break;
      }
  }

  const E radix = 2;
  const E small1 = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  const E large1 = E(1) / small1, small2 = small1 * radix, large2 = E(1) / small2;
  std::vector<E> scale(static_cast<std::size_t>(n), E(1));
  for (bool scaled = true; scaled && low <= high;) {
    scaled = false;
    const Eigen::Index size = high - low + 1;
    for (Eigen::Index i = low; i <= high; ++i) {
      E c = a.col(i).segment(low, size).norm();
      E r = a.row(i).segment(low, size).norm();
      E ca = a.col(i).head(high + 1).cwiseAbs().maxCoeff();
      E ra = a.row(i).tail(n - low).cwiseAbs().maxCoeff();
      if (c == E(0) || r == E(0)) continue;
      const E sum = c + r;
      E f = 1, g = r / radix;
      while (c < g && std::max({f, c, ca}) < large2 && std::min({r, g, ra}) > small2) {
        f *= radix, c *= radix, ca *= radix, r /= radix, g /= radix, ra /= radix;
      }
      g = c / radix;
      while (g >= r && std::max(r, ra) < large2 && std::min({f, c, g, ca}) > small2) {
        f /= radix, c /= radix, g /= radix, ca /= radix, r *= radix, ra *= radix;
      }
      E& s = scale[static_cast<std::size_t>(i)];
      if (c + r >= E(0.95) * sum) continue;
      if (f < E(1) && s < E(1) && f * s <= small1) continue;
      if (f > E(1) && s > E(1) && s >= large1 / f) continue;
      s *= f;
      scaled = true;
      a.row(i).tail(n - low) *= E(1) / f;
      a.col(i).head(high + 1) *= f;
    }
  }
  // Graded: the QR iteration keeps the small entries of a matrix whose entries fall from
  // the top left to the bottom right, and loses them the other way round, where a stiff
  // loop whose fast states come last gets its slow poles wrong by a third. Rows of like
  // norms keep their order, which for a chain or a ring is nearly Hessenberg already.
  if (low < high) {
    std::vector<Eigen::Index> order;
    std::vector<E> weight(static_cast<std::size_t>(n), E(0));
    E least = std::numeric_limits<E>::infinity(), most = 0;
    for (Eigen::Index i = low; i <= high; ++i) {
      order.push_back(i);
      const E w = a.row(i).segment(low, high - low + 1).norm();
      weight[static_cast<std::size_t>(i)] = w;
      least = std::min(least, w);
      most = std::max(most, w);
    }
    if (most <= E(kGradedSpread) * least) return {std::move(a), low, high};
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index x, Eigen::Index y) {
      return weight[static_cast<std::size_t>(x)] > weight[static_cast<std::size_t>(y)];
    });
    Eigen::PermutationMatrix<Eigen::Dynamic> to(n);
    to.setIdentity();
    for (std::size_t r = 0; r < order.size(); ++r) to.indices()[order[r]] = low + static_cast<Eigen::Index>(r);
    a = to * a * to.transpose();
  }
  return {std::move(a), low, high};
}

// The eigenvalues of the balanced matrix, the isolated ones read off the diagonal and
// the others from the real Schur form of the block between them, in S, with
// `entry_error` the relative accuracy of the entries: bounded by norms in double, by
// the Schur vectors' residual in long double, Quad or DoubleQuad (`refined`).
template <typename S, typename E>
Result<std::vector<Pole>> solve(const Balanced<E>& balanced, double entry_error, bool refined, bool bounded = true) {
  const Matrix<S> a = balanced.matrix.template cast<S>();
  const Eigen::Index n = a.rows(), low = balanced.low, high = balanced.high;
  std::vector<Pole> out;
  out.reserve(static_cast<std::size_t>(n));
  // Isolated eigenvalues are diagonal entries, exact whatever lies near them.
  const auto isolated = [&](Eigen::Index m) {
    const double v = static_cast<double>(a(m, m));
    out.push_back({v, 0.0, (entry_error + kUnitRoundoff<double>) * std::abs(v)});
  };
  for (Eigen::Index m = 0; m < low; ++m) isolated(m);
  if (low <= high) {
    // Eigen bounds the iterations (40 per row) and reports when it runs out.
    const Eigen::Index rows = high - low + 1;
    const Matrix<S> block = a.block(low, low, rows, rows);
    const Eigen::RealSchur<Matrix<S>> schur(block, refined && bounded);
    if (schur.info() != Eigen::Success) return fail("Eigenvalue computation did not converge.");
    const std::vector<Pole> poles =
        !bounded ? schur_eigenvalues<S>(schur.matrixT())
                 : clustered_eigenvalues<S>(block, schur.matrixT(), refined ? &schur.matrixU() : nullptr, entry_error);
    out.insert(out.end(), poles.begin(), poles.end());
  }
  for (Eigen::Index m = high + 1; m < n; ++m) isolated(m);
  return out;
}

template <typename E>
bool all_finite(std::span<const E> data) {
  using std::isfinite;
  return std::all_of(data.begin(), data.end(), [](const E& v) { return isfinite(v); });
}

// The row-major n×n `data`, balanced; fails on a non-finite entry.
template <typename E>
Result<Balanced<E>> balanced(std::span<const E> data, std::size_t n) {
  if (data.size() != n * n) invariant_failure("eigenvalues: the matrix data is not n·n long");
  if (!all_finite(data)) return fail("Linearisation produced non-finite values.");
  const auto size = static_cast<Eigen::Index>(n);
  return balance<E>(Eigen::Map<const Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(data.data(),
                                                                                                       size, size));
}

}  // namespace

bool all_held(std::span<const Pole> poles) {
  for (const Pole& p : poles)
    if (!(p.error <= kHeldRelative * std::max(1.0, std::hypot(p.re, p.im)))) return false;
  return true;
}

Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Wide> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Wide>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  // Rounding to double moves each entry by up to u relative, besides its own error.
  Result<std::vector<Pole>> fast = solve<double>(*matrix, kUnitRoundoff<double> + kEntryAccuracy<Wide>, false);
  if (n > kWideSolveLimit || (fast && all_held(*fast))) return fast;
  Result<std::vector<Pole>> wide = solve<long double>(*matrix, kEntryAccuracy<Wide>, true);
  return wide ? wide : fast;
}

Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Quad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Quad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<Quad>(*matrix, kEntryAccuracy<Quad>, true);
}

Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const Quad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Quad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<Quad>(*matrix, kEntryAccuracy<Quad>, true, false);
}

Result<std::vector<Pole>> bounded_eigenvalues(std::span<const DoubleQuad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<DoubleQuad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<DoubleQuad>(*matrix, kEntryAccuracy<DoubleQuad>, true);
}

Result<std::vector<Pole>> eigenvalues(std::span<const double> data, std::size_t n) {
  const std::vector<Wide> wide(data.begin(), data.end());
  return bounded_eigenvalues(wide, n);
}

}  // namespace qv
