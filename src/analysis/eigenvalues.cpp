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

  const E radix = 2, half = E(0.5);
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
      // Halving is exact: a product by ½, which a double-double spares a division.
      E f = 1, g = r * half;
      while (c < g && std::max({f, c, ca}) < large2 && std::min({r, g, ra}) > small2) {
        f *= radix, c *= radix, ca *= radix, r *= half, g *= half, ra *= half;
      }
      g = c * half;
      while (g >= r && std::max(r, ra) < large2 && std::min({f, c, g, ca}) > small2) {
        f *= half, c *= half, g *= half, ca *= half, r *= radix, ra *= radix;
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

// The eigenvalues alone of `block`: reduced to Hessenberg form, then taken by Francis's
// double-shift QR iteration on the window not yet deflated, bottom up. The entries of
// the Schur form right of the window and above it, which only the Schur vectors and the
// bounds need, are never updated: some half of the work of the full Schur form. A
// complex pair comes as two entries, positive imaginary part first.
template <typename S>
Result<std::vector<Pole>> window_eigenvalues(const Matrix<S>& block) {
  using std::abs;
  using std::sqrt;
  const Eigen::Index n = block.rows();
  Matrix<S> h = Eigen::HessenbergDecomposition<Matrix<S>>(block).matrixH();
  const S eps = std::numeric_limits<S>::epsilon();
  S norm(0);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = std::max<Eigen::Index>(i - 1, 0); j < n; ++j) norm += abs(h(i, j));
  std::vector<Pole> out;
  out.reserve(static_cast<std::size_t>(n));
  const double unbounded = std::numeric_limits<double>::infinity();
  const auto found = [&](const S& re, const S& im) {
    out.push_back({static_cast<double>(re), static_cast<double>(im), unbounded});
  };
  // As Eigen's RealSchur: at most 40 iterations per row in all.
  const long limit = 40 * static_cast<long>(n);
  long iterations = 0;
  int its = 0;  // since the last deflation
  S shifted(0);  // the exceptional shifts taken off the diagonal so far
  for (Eigen::Index hi = n - 1; hi >= 0;) {
    // The window [lo, hi]: h(lo, lo − 1) negligible beside its neighbours.
    Eigen::Index lo = hi;
    for (; lo > 0; --lo) {
      S s = abs(h(lo - 1, lo - 1)) + abs(h(lo, lo));
      if (s == S(0)) s = norm;
      if (abs(h(lo, lo - 1)) <= eps * s) {
        h(lo, lo - 1) = S(0);
        break;
      }
    }
    S x = h(hi, hi);
    if (lo == hi) {
      found(x + shifted, S(0));
      hi -= 1;
      its = 0;
      continue;
    }
    S y = h(hi - 1, hi - 1), w = h(hi, hi - 1) * h(hi - 1, hi);
    if (lo == hi - 1) {
      const S p = (y - x) / S(2), q = p * p + w, z = sqrt(abs(q));
      if (q >= S(0)) {
        const S root = p < S(0) ? p - z : p + z;  // the larger, without cancellation
        found(x + shifted + root, S(0));
        found(root != S(0) ? x + shifted - w / root : x + shifted + root, S(0));
      } else {
        found(x + shifted + p, z);
        found(x + shifted + p, -z);
      }
      hi -= 2;
      its = 0;
      continue;
    }
    if (++iterations > limit) return fail("Eigenvalue computation did not converge.");
    if (its == 10 || its == 20) {
      // An exceptional shift, where the iteration stalls.
      shifted += x;
      for (Eigen::Index i = 0; i <= hi; ++i) h(i, i) -= x;
      const S s = abs(h(hi, hi - 1)) + abs(h(hi - 1, hi - 2));
      x = y = S(0.75) * s;
      w = S(-0.4375) * s * s;
    }
    ++its;
    // The first column of the double shift's product, started where two consecutive
    // subdiagonal entries are small enough to split the window there.
    Eigen::Index m = hi - 2;
    S p, q, r;
    for (;; --m) {
      const S z = h(m, m), rx = x - z, sy = y - z;
      p = (rx * sy - w) / h(m + 1, m) + h(m, m + 1);
      q = h(m + 1, m + 1) - z - rx - sy;
      r = h(m + 2, m + 1);
      const S over = S(1) / (abs(p) + abs(q) + abs(r));
      p *= over;
      q *= over;
      r *= over;
      if (m == lo) break;
      const S u = abs(h(m, m - 1)) * (abs(q) + abs(r));
      const S v = abs(p) * (abs(h(m - 1, m - 1)) + abs(z) + abs(h(m + 1, m + 1)));
      if (u <= eps * v) break;
    }
    for (Eigen::Index i = m + 2; i <= hi; ++i) {
      h(i, i - 2) = S(0);
      if (i != m + 2) h(i, i - 3) = S(0);
    }
    // The bulge chased down the window by 3×3 reflections.
    for (Eigen::Index k = m; k < hi; ++k) {
      const bool last = k == hi - 1;
      S scale(0);
      if (k != m) {
        p = h(k, k - 1);
        q = h(k + 1, k - 1);
        r = last ? S(0) : h(k + 2, k - 1);
        scale = abs(p) + abs(q) + abs(r);
        if (scale != S(0)) {
          const S inverse = S(1) / scale;
          p *= inverse;
          q *= inverse;
          r *= inverse;
        }
      }
      S s = sqrt(p * p + q * q + r * r);
      if (p < S(0)) s = -s;
      if (s == S(0)) continue;
      if (k == m) {
        if (lo != m) h(k, k - 1) = -h(k, k - 1);
      } else {
        h(k, k - 1) = -s * scale;
      }
      p += s;
      // Products by reciprocals: a double-double's quotient costs several products.
      const S over_s = S(1) / s, over_p = S(1) / p;
      const S vx = p * over_s, vy = q * over_s, vz = r * over_s;
      q *= over_p;
      r *= over_p;
      for (Eigen::Index j = k; j <= hi; ++j) {
        S t = h(k, j) + q * h(k + 1, j);
        if (!last) {
          t += r * h(k + 2, j);
          h(k + 2, j) -= t * vz;
        }
        h(k + 1, j) -= t * vy;
        h(k, j) -= t * vx;
      }
      for (Eigen::Index i = lo, top = std::min(hi, k + 3); i <= top; ++i) {
        S t = vx * h(i, k) + vy * h(i, k + 1);
        if (!last) {
          t += vz * h(i, k + 2);
          h(i, k + 2) -= t * r;
        }
        h(i, k + 1) -= t * q;
        h(i, k) -= t;
      }
    }
  }
  return out;
}

// The eigenvalues of the balanced matrix, the isolated ones read off the diagonal and
// the others from the real Schur form of the block between them, in S, with
// `entry_error` the relative accuracy of the entries: bounded by norms in double, by
// the Schur vectors' residual in long double, Quad or DoubleQuad (`refined`); or, not
// `bounded`, the eigenvalues alone (at compile time, so that a precision never bounded
// links no bounds).
template <typename S, bool bounded = true, typename E>
Result<std::vector<Pole>> solve(const Balanced<E>& balanced, double entry_error, bool refined) {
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
    if constexpr (!bounded) {
      const Result<std::vector<Pole>> poles = window_eigenvalues<S>(block);
      if (!poles) return poles.failure();
      out.insert(out.end(), poles->begin(), poles->end());
    } else {
      const Eigen::RealSchur<Matrix<S>> schur(block, refined);
      if (schur.info() != Eigen::Success) return fail("Eigenvalue computation did not converge.");
      const std::vector<Pole> poles =
          clustered_eigenvalues<S>(block, schur.matrixT(), refined ? &schur.matrixU() : nullptr, entry_error);
      out.insert(out.end(), poles.begin(), poles.end());
    }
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

Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Wide> data, std::size_t n, bool wide_solve) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Wide>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  // Rounding to double moves each entry by up to u relative, besides its own error.
  Result<std::vector<Pole>> fast = solve<double>(*matrix, kUnitRoundoff<double> + kEntryAccuracy<Wide>, false);
  if (!wide_solve || n > kWideSolveLimit || (fast && all_held(*fast))) return fast;
  Result<std::vector<Pole>> wide = solve<long double>(*matrix, kEntryAccuracy<Wide>, true);
  return wide ? wide : fast;
}

Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Quad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Quad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<Quad>(*matrix, kEntryAccuracy<Quad>, true);
}

Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const Wide> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Wide>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<long double, false>(*matrix, kEntryAccuracy<Wide>, true);
}

Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const Quad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<Quad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<Quad, false>(*matrix, kEntryAccuracy<Quad>, true);
}

Result<std::vector<Pole>> double_double_eigenvalues(std::span<const Quad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  std::vector<DoubleDouble> rounded;
  rounded.reserve(data.size());
  for (Quad v : data) rounded.emplace_back(v);
  // Entries beyond double's range come out infinite and fail here.
  const Result<Balanced<DoubleDouble>> matrix = balanced<DoubleDouble>(rounded, n);
  if (!matrix) return matrix.failure();
  return solve<DoubleDouble, false>(*matrix, kEntryAccuracy<Quad> + 0x1p-106, true);
}

Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const DoubleQuad> data, std::size_t n) {
  if (n == 0) return std::vector<Pole>{};
  const Result<Balanced<DoubleQuad>> matrix = balanced(data, n);
  if (!matrix) return matrix.failure();
  return solve<DoubleQuad, false>(*matrix, kEntryAccuracy<DoubleQuad>, true);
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
