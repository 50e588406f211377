// Eigenvalues from the real Schur form of the balanced matrix, with the bounds their
// conditions give.
#include "simulation/eigenvalues.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>
#include <vector>

#include <Eigen/Eigenvalues>

#include "model/ids.h"
#include "simulation/quad_matrix.h"

namespace qv {
namespace {

template <typename S>
using Matrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;

template <typename S>
constexpr S kUnitRoundoff = std::numeric_limits<S>::epsilon() / 2;
template <>
constexpr DoubleQuad kUnitRoundoff<DoubleQuad> = DoubleQuad(Quad(0x1p-111L) * Quad(0x1p-110L));

// The math of every precision: std's for the built-in types, Quad's own (found by
// argument) for Quad.
using std::abs;
using std::hypot;
using std::isnan;
using std::sqrt;

// How closely wide runs compute the entries: each is a few operations on the blocks'
// parameters and signals, each rounded to the precision E of the runs.
template <typename E>
constexpr double kEntryAccuracy = 8 * static_cast<double>(kUnitRoundoff<E>);

// Row norms of a balanced block spread wider than this make it graded.
constexpr double kGradedSpread = 100;

// A first-order bound is an estimate, exact as the perturbation goes to zero; it stands
// for a bound with this margin.
constexpr double kBoundMargin = 2;
// Eigenvalues whose bounds come closer than this many times their sum are one cluster.
constexpr double kSeparation = 2;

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

// Along the quasi-triangular diagonal: a zero below the diagonal ends a 1×1 block,
// anything else starts a 2×2 block holding a complex pair, positive imaginary part
// first. (A 2×2 block with real eigenvalues, which the iteration splits, gives both.)
template <typename S>
std::vector<std::complex<S>> diagonal_eigenvalues(const Matrix<S>& t) {
  std::vector<std::complex<S>> out;
  const Eigen::Index rows = t.rows();
  for (Eigen::Index m = 0; m < rows;) {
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
// turned by a unitary rotation onto its first eigenvector. With the Schur vectors q it
// keeps z = q·(the rotations), so that block = z·u·zᴴ.
template <typename S>
class TriangularForm {
 public:
  using C = std::complex<S>;

  TriangularForm(const Matrix<S>& t, const std::vector<C>& values, const Matrix<S>* q)
      : n_(t.rows()), u_(t.template cast<C>()), pairs_(static_cast<std::size_t>(n_), false) {
    if (q) z_ = q->template cast<C>();
    for (Eigen::Index m = 0; m + 1 < n_; ++m) {
      if (t(m + 1, m) == S(0)) continue;
      const C first = values[static_cast<std::size_t>(m)], second = values[static_cast<std::size_t>(m + 1)];
      C v0 = first - t(m + 1, m + 1), v1 = t(m + 1, m);
      const S length = hypot(abs(v0), abs(v1));
      v0 /= length;
      v1 /= length;
      // G = [[v0, −conj(v1)], [v1, conj(v0)]]: rows m, m + 1 times Gᴴ, columns times G.
      for (Eigen::Index j = m; j < n_; ++j) {
        const C a = u_(m, j), b = u_(m + 1, j);
        u_(m, j) = std::conj(v0) * a + std::conj(v1) * b;
        u_(m + 1, j) = -v1 * a + v0 * b;
      }
      const auto rotate_columns = [&](Matrix<C>& w, Eigen::Index rows) {
        for (Eigen::Index i = 0; i < rows; ++i) {
          const C a = w(i, m), b = w(i, m + 1);
          w(i, m) = a * v0 + b * v1;
          w(i, m + 1) = -a * std::conj(v1) + b * std::conj(v0);
        }
      };
      rotate_columns(u_, m + 2);
      if (q) rotate_columns(z_, n_);
      u_(m + 1, m) = C(0);
      u_(m, m) = first;
      u_(m + 1, m + 1) = second;
      pairs_[static_cast<std::size_t>(m + 1)] = first.imag() != S(0) && second == std::conj(first);
      ++m;
    }
    rows_ = u_.transpose();
  }

  Eigen::Index size() const { return n_; }
  // The second of a complex pair, whose eigenvectors are the conjugates of the first's.
  bool second_of_pair(Eigen::Index k) const { return pairs_[static_cast<std::size_t>(k)]; }
  C value(Eigen::Index k) const { return u_(k, k); }

  // The right eigenvector x (entries 0 … k) and the left one y, as a row with y·u = λ·y
  // (entries k … n − 1), of the k-th eigenvalue, both 1 in place k, so that y·x = 1. A
  // near-repeated eigenvalue, whose substitution divides by almost nothing, divides by
  // √u·|λ| at least (the size of the two eigenvalues, not of the matrix: a stiff loop's
  // slow poles lie 1e14 below its largest entries): a defective pair moves by about
  // √u, and its bound then overlaps its partner's, which leaves both unresolved.
  void eigenvectors(Eigen::Index k, std::vector<C>& x, std::vector<C>& y) const {
    const auto at = [](std::vector<C>& v, Eigen::Index i) -> C& { return v[static_cast<std::size_t>(i)]; };
    const C lambda = u_(k, k);
    const S least = std::max(sqrt(kUnitRoundoff<S>) * abs(lambda), std::numeric_limits<S>::min());
    const auto solved = [&](C sum, C pivot) {
      return -sum / (abs(pivot.real()) + abs(pivot.imag()) < least ? C(least) : pivot);
    };
    at(x, k) = at(y, k) = C(1);
    for (Eigen::Index j = k - 1; j >= 0; --j) {
      C sum(0);
      for (Eigen::Index i = j + 1; i <= k; ++i) sum += rows_(i, j) * at(x, i);
      at(x, j) = solved(sum, u_(j, j) - lambda);
    }
    for (Eigen::Index j = k + 1; j < n_; ++j) {
      C sum(0);
      for (Eigen::Index i = k; i < j; ++i) sum += at(y, i) * u_(i, j);
      at(y, j) = solved(sum, u_(j, j) - lambda);
    }
  }

  // x and y of the k-th eigenvalue in the block's own basis: z·x and y·zᴴ.
  void block_eigenvectors(Eigen::Index k, std::vector<C>& x, std::vector<C>& y) const {
    std::vector<C> tx(static_cast<std::size_t>(n_)), ty(static_cast<std::size_t>(n_));
    eigenvectors(k, tx, ty);
    for (Eigen::Index r = 0; r < n_; ++r) {
      C xr(0), yr(0);
      for (Eigen::Index i = 0; i <= k; ++i) xr += z_(r, i) * tx[static_cast<std::size_t>(i)];
      for (Eigen::Index i = k; i < n_; ++i) yr += ty[static_cast<std::size_t>(i)] * std::conj(z_(r, i));
      x[static_cast<std::size_t>(r)] = xr;
      y[static_cast<std::size_t>(r)] = yr;
    }
  }

 private:
  Eigen::Index n_;
  Matrix<C> u_, rows_, z_;  // rows_: u's rows, contiguous
  std::vector<bool> pairs_;
};

// ‖x‖‖y‖/|yᴴx| of each eigenvalue of the form, times ‖block‖ (Frobenius): to first
// order |δλ| ≤ this times the relative size of a perturbation of the block.
std::vector<double> normwise_amplifications(const TriangularForm<double>& form, double norm) {
  const Eigen::Index n = form.size();
  std::vector<double> out(static_cast<std::size_t>(n));
  std::vector<std::complex<double>> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (Eigen::Index k = 0; k < n; ++k) {
    if (form.second_of_pair(k)) {
      out[static_cast<std::size_t>(k)] = out[static_cast<std::size_t>(k - 1)];
      continue;
    }
    form.eigenvectors(k, x, y);
    double xx = 0, yy = 0;
    for (Eigen::Index i = 0; i <= k; ++i) xx += std::norm(x[static_cast<std::size_t>(i)]);
    for (Eigen::Index i = k; i < n; ++i) yy += std::norm(y[static_cast<std::size_t>(i)]);
    const double a = norm * std::sqrt(xx * yy);
    out[static_cast<std::size_t>(k)] = std::isnan(a) ? std::numeric_limits<double>::infinity() : a;
  }
  return out;
}

// The precision a residual of a solve in S is summed in: quadruple, or S where wider.
template <typename S>
using Summed = std::conditional_t<std::is_same_v<S, DoubleQuad>, DoubleQuad, Quad>;

template <typename S>
struct SummedComplex {
  Summed<S> re = 0, im = 0;
};

// y·(block·x − λ·x), summed in quadruple precision (double-quadruple for a DoubleQuad
// solve): the products of long double values are then all but exact, those of the
// others rounded once each.
template <typename S>
std::complex<S> residual(const Matrix<S>& block, std::complex<S> lambda, const std::vector<std::complex<S>>& x,
                         const std::vector<std::complex<S>>& y) {
  using Q = Summed<S>;
  const Eigen::Index n = block.rows();
  const Q lr = Q(lambda.real()), li = Q(lambda.imag());
  SummedComplex<S> total;
  for (Eigen::Index r = 0; r < n; ++r) {
    const std::complex<S> xr = x[static_cast<std::size_t>(r)];
    SummedComplex<S> sum{-(lr * Q(xr.real()) - li * Q(xr.imag())), -(lr * Q(xr.imag()) + li * Q(xr.real()))};
    for (Eigen::Index c = 0; c < n; ++c) {
      const Q b = Q(block(r, c));
      sum.re += b * Q(x[static_cast<std::size_t>(c)].real());
      sum.im += b * Q(x[static_cast<std::size_t>(c)].imag());
    }
    const Q yr = Q(y[static_cast<std::size_t>(r)].real()), yi = Q(y[static_cast<std::size_t>(r)].imag());
    total.re += yr * sum.re - yi * sum.im;
    total.im += yr * sum.im + yi * sum.re;
  }
  return {S(total.re), S(total.im)};
}

// The eigenvalues of the block from its Schur form in S (long double or Quad), each
// corrected by the two-sided Rayleigh quotient of its eigenvectors, whose residual is
// summed in quadruple precision: λ + y·(A·x − λ·x)/(y·x) is the eigenvalue to second
// order in the vectors' errors, so the correction measures the solve's own error, and
// stands for it. The entries' errors, at most η of each, move an eigenvalue by at most
// η·|y|ᵀ|A||x|/|y·x| to first order (its componentwise condition); the residual's own
// rounding, about (n + 2)·u of quadruple precision of each of its terms, is bounded
// the same way.
template <typename S>
void refined_eigenvalues(const Matrix<S>& block, const Matrix<S>& t, const Matrix<S>& q,
                         const std::vector<std::complex<S>>& values, double entry_error, std::vector<Pole>& out) {
  using C = std::complex<S>;
  const TriangularForm<S> form(t, values, &q);
  const Eigen::Index n = form.size();
  const Matrix<S> magnitudes = block.cwiseAbs();
  const double summed = static_cast<double>(n + 2) * static_cast<double>(kUnitRoundoff<Summed<S>>);
  std::vector<C> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  Eigen::Matrix<S, Eigen::Dynamic, 1> right(n), left(n);
  for (Eigen::Index k = 0; k < n; ++k) {
    if (form.second_of_pair(k)) {
      const Pole first = out.back();
      out.push_back({first.re, -first.im, first.error});
      continue;
    }
    form.block_eigenvectors(k, x, y);
    C yx(0);
    for (Eigen::Index i = 0; i < n; ++i) {
      yx += y[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
      right(i) = abs(x[static_cast<std::size_t>(i)]);
      left(i) = abs(y[static_cast<std::size_t>(i)]);
    }
    const C lambda = form.value(k);
    C correction = residual(block, lambda, x, y) / yx;
    if (lambda.imag() == S(0)) correction.imag(0);
    const C refined = lambda + correction;
    const double size_of_yx = static_cast<double>(abs(yx));
    const double condition = static_cast<double>(left.dot(magnitudes * right)) / size_of_yx;
    const double rounding = summed * (condition + static_cast<double>(abs(lambda)) *
                                                      static_cast<double>(left.dot(right)) / size_of_yx);
    const double error =
        kBoundMargin * (entry_error * condition + rounding + static_cast<double>(abs(correction))) +
        2 * kUnitRoundoff<double> * static_cast<double>(abs(refined));
    out.push_back({static_cast<double>(refined.real()), static_cast<double>(refined.imag()),
                   std::isnan(error) ? std::numeric_limits<double>::infinity() : error});
  }
}

// A first-order bound holds while the perturbation leaves each eigenvalue apart from
// the others: once the disks of two bounds meet, the two may merge and split again in
// any direction (a cluster of k moves with the k-th root of the perturbation), which no
// first-order term sees. Both are then unresolved: their bounds become infinite. A
// complex pair whose disks reach the real axis meet each other.
void unresolve_overlaps(std::span<Pole> poles) {
  std::vector<char> unresolved(poles.size(), 0);
  for (std::size_t i = 0; i < poles.size(); ++i)
    for (std::size_t j = i + 1; j < poles.size(); ++j) {
      const double apart = std::hypot(poles[i].re - poles[j].re, poles[i].im - poles[j].im);
      if (!(apart > kSeparation * (poles[i].error + poles[j].error))) unresolved[i] = unresolved[j] = 1;
    }
  for (std::size_t i = 0; i < poles.size(); ++i)
    if (unresolved[i]) poles[i].error = std::numeric_limits<double>::infinity();
}

// The eigenvalues of the balanced matrix, the isolated ones read off the diagonal and
// the others from the real Schur form of the block between them, in S, with
// `entry_error` the relative accuracy of the entries. In double, the Schur form is exact
// for a block within about n·u·‖block‖ of the given one, which bounds the errors by the
// norm; in long double or Quad (`refined`), with the Schur vectors, each eigenvalue is
// corrected and bounded from its own eigenvectors.
template <typename S, typename E>
Result<std::vector<Pole>> solve(const Balanced<E>& balanced, double entry_error, bool refined) {
  const Matrix<S> a = balanced.matrix.template cast<S>();
  const Eigen::Index n = a.rows(), low = balanced.low, high = balanced.high;
  std::vector<Pole> out;
  out.reserve(static_cast<std::size_t>(n));
  const auto isolated = [&](Eigen::Index m) {
    const double v = static_cast<double>(a(m, m));
    out.push_back({v, 0.0, (entry_error + kUnitRoundoff<double>) * std::abs(v)});
  };
  for (Eigen::Index m = 0; m < low; ++m) isolated(m);
  const std::size_t first_of_block = out.size();
  if (low <= high) {
    // Eigen bounds the iterations (40 per row) and reports when it runs out.
    const Eigen::Index rows = high - low + 1;
    const Matrix<S> block = a.block(low, low, rows, rows);
    const Eigen::RealSchur<Matrix<S>> schur(block, refined);
    if (schur.info() != Eigen::Success) return fail("Eigenvalue computation did not converge.");
    const Matrix<S>& t = schur.matrixT();
    const std::vector<std::complex<S>> values = diagonal_eigenvalues(t);
    if constexpr (!std::is_same_v<S, double>) {
      refined_eigenvalues(block, t, schur.matrixU(), values, entry_error, out);
    } else {
      const std::vector<double> amplified =
          normwise_amplifications(TriangularForm<double>(t, values, nullptr), block.norm());
      const double perturbation = entry_error + static_cast<double>(rows) * kUnitRoundoff<double>;
      for (std::size_t k = 0; k < values.size(); ++k) {
        out.push_back({values[k].real(), values[k].imag(), kBoundMargin * perturbation * amplified[k]});
      }
    }
  }
  // Isolated eigenvalues are diagonal entries, exact whatever lies near them.
  unresolve_overlaps(std::span<Pole>(out).subspan(first_of_block));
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
