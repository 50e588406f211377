#include "analysis/loop_response.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "analysis/linearisation.h"

namespace qv {
namespace {

using Complex = std::complex<double>;

// The unit roundoff of each precision: half the distance from 1 to the next value.
template <class S>
constexpr double kUnit = static_cast<double>(std::numeric_limits<S>::epsilon()) / 2;
template <>
constexpr double kUnit<DoubleQuad> = 0x1p-221;

// How closely wide runs compute the entries: each is a few operations on the blocks'
// parameters and signals, each rounded to the precision of the runs.
template <class S>
constexpr double kEntryAccuracy = 8 * kUnit<S>;

// Opens the loop at a probe for as long as it lives.
class LoopOpening {
 public:
  LoopOpening(Simulation& sim, const FrequencyProbeSite& site) : sim_(sim), saved_(sim.loop_break) {
    sim.loop_break = WorkFloatOverride{site.float_work_base, site.float_memory_base};
  }
  ~LoopOpening() { sim_.loop_break = saved_; }
  LoopOpening(const LoopOpening&) = delete;
  LoopOpening& operator=(const LoopOpening&) = delete;

 private:
  Simulation& sim_;
  std::optional<WorkFloatOverride> saved_;
};

// The loop opened at `site`, measured in S.
template <class S>
Result<LoopMatrices<S>> measure_open_loop(Simulation& sim, const SimulationSnapshot& snapshot,
                                          const FrequencyProbeSite& site, bool lock_logic_memory, double delta) {
  const LoopOpening opening(sim, site);
  Result<BasicLinearModel<S>> model = measure_linear_model<S>(sim, snapshot, lock_logic_memory, delta, &site);
  if (!model) return model.failure();
  const BasicLinearModel<S>& m = *model;
  const auto nx = static_cast<std::size_t>(m.a.rows()), nz = static_cast<std::size_t>(m.d.rows());

  // H·M and M·E
  const BasicWideMatrix<S>& big_m = m.delay_inverse;
  std::vector<S> hm(nz, S(0)), me(nz, S(0));
  for (std::size_t l = 0; l < nz; ++l)
    for (std::size_t q = 0; q < nz; ++q) {
      hm[l] += m.h[q] * big_m(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(l));
      me[l] += big_m(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(q)) * m.e[q];
    }
  const S step = std::abs(sim.dt) < 1e-12f ? S(1e-12L) : S(sim.dt);

  LoopMatrices<S> loop{m.jacobian, std::vector<S>(nx + nz, S(0)), std::vector<S>(nx + nz, S(0)), S(0)};
  for (std::size_t k = 0; k < nx; ++k) {
    S through_delays = 0, fed_back = 0;
    for (std::size_t l = 0; l < nz; ++l) {
      through_delays += m.b(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l)) * me[l];
      fed_back += hm[l] * m.c(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(k));
    }
    loop.column[k] = m.f[k] - through_delays;
    loop.row[k] = m.g[k] - fed_back;
  }
  for (std::size_t l = 0; l < nz; ++l) {
    loop.column[nx + l] = me[l] / step;
    loop.row[nx + l] = S(4) * hm[l];
    loop.direct -= hm[l] * m.e[l];
  }
  return loop;
}

template <class T>
T pivot_size(std::complex<T> v) {
  using std::abs;
  return abs(v.real()) + abs(v.imag());
}
// Of the leading halves: as good a choice of pivot, for a fraction of the cost.
Quad pivot_size(std::complex<DoubleQuad> v) { return fabs(v.real().hi()) + fabs(v.imag().hi()); }

template <class T>
bool is_zero(std::complex<T> v) {
  return v.real() == T(0) && v.imag() == T(0);
}
// A double-quadruple value is 0 exactly when its leading half is.
bool is_zero(std::complex<DoubleQuad> v) { return v.real().hi() == Quad(0) && v.imag().hi() == Quad(0); }

// |re| + |im|, at least |v|, in double.
template <class T>
double magnitude(std::complex<T> v) {
  using std::abs;
  return static_cast<double>(abs(v.real())) + static_cast<double>(abs(v.imag()));
}

// A nonzero entry of |J|.
struct Entry {
  std::size_t row, column;
  double size;
};

// M = jωI − J solved for x = M⁻¹·column and y = row·M⁻¹ by LU with partial pivoting:
// the pivot is the entry at or below the diagonal with the largest |re| + |im|, the first
// on ties. The multipliers stay below the diagonal, rows swapped whole, so that
// P·M = L·U with P the swaps in order; each row is divided by its pivot as a product with
// the pivot's reciprocal. A stiff loop's matrix is sparse (a cascade is nearly
// triangular), and every loop passes over its zeros.
template <class S>
class CheckedSolve {
 public:
  using C = std::complex<S>;

  // row·x + direct with dL/dω = −j·y·x and the bound; none where a column has no pivot.
  std::optional<LoopValue> operator()(const LoopMatrices<S>& loop, const std::vector<Entry>& j_sizes,
                                      double entry_accuracy, double omega) {
    const std::size_t n = loop.column.size();
    lu_.resize(n * n), x_.resize(n), y_.resize(n), inverse_.resize(n), pivots_.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) lu_[r * n + c] = C(-loop.jacobian[r * n + c]);
      lu_[r * n + r] += C(S(0), S(omega));
    }
    if (!factor(n)) return std::nullopt;

    // x: the swaps, L, then U.
    for (std::size_t r = 0; r < n; ++r) x_[r] = C(loop.column[r]);
    for (std::size_t k = 0; k < n; ++k) std::swap(x_[k], x_[pivots_[k]]);
    for (std::size_t k = 0; k < n; ++k) {
      if (is_zero(x_[k])) continue;
      for (std::size_t r = k + 1; r < n; ++r)
        if (!is_zero(lu_[r * n + k])) x_[r] -= lu_[r * n + k] * x_[k];
    }
    for (std::size_t i = n; i-- > 0;) {
      C sum = x_[i];
      for (std::size_t c = i + 1; c < n; ++c)
        if (!is_zero(lu_[i * n + c]) && !is_zero(x_[c])) sum -= lu_[i * n + c] * x_[c];
      x_[i] = sum * inverse_[i];
    }
    // y: z·U = row, w·L = z, y = w·P.
    for (std::size_t c = 0; c < n; ++c) {
      C sum = C(loop.row[c]);
      for (std::size_t i = 0; i < c; ++i)
        if (!is_zero(lu_[i * n + c]) && !is_zero(y_[i])) sum -= y_[i] * lu_[i * n + c];
      y_[c] = sum * inverse_[c];
    }
    for (std::size_t c = n; c-- > 0;)
      for (std::size_t i = c + 1; i < n; ++i)
        if (!is_zero(lu_[i * n + c]) && !is_zero(y_[i])) y_[c] -= y_[i] * lu_[i * n + c];
    for (std::size_t k = n; k-- > 0;) std::swap(y_[k], y_[pivots_[k]]);

    C h = C(loop.direct), turn = C(0);
    for (std::size_t i = 0; i < n; ++i)
      if (!is_zero(x_[i])) h += C(loop.row[i]) * x_[i], turn += y_[i] * x_[i];
    const auto narrow = [](C v) { return Complex(static_cast<double>(v.real()), static_cast<double>(v.imag())); };
    return LoopValue{narrow(h), narrow(turn) * Complex(0, -1), bound(loop, j_sizes, entry_accuracy, n)};
  }

 private:
  bool factor(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t pivot = k;
      auto largest = pivot_size(lu_[k * n + k]);
      for (std::size_t r = k + 1; r < n; ++r)
        if (!is_zero(lu_[r * n + k]))
          if (const auto size = pivot_size(lu_[r * n + k]); size > largest) pivot = r, largest = size;
      pivots_[k] = pivot;
      if (is_zero(lu_[pivot * n + k])) return false;
      if (pivot != k)
        std::swap_ranges(lu_.begin() + static_cast<std::ptrdiff_t>(k * n),
                         lu_.begin() + static_cast<std::ptrdiff_t>(k * n + n),
                         lu_.begin() + static_cast<std::ptrdiff_t>(pivot * n));
      inverse_[k] = C(S(1)) / lu_[k * n + k];
      for (std::size_t r = k + 1; r < n; ++r) {
        if (is_zero(lu_[r * n + k])) continue;
        const C factor = lu_[r * n + k] * inverse_[k];
        for (std::size_t c = k + 1; c < n; ++c)
          if (!is_zero(lu_[k * n + c])) lu_[r * n + c] -= factor * lu_[k * n + c];
        lu_[r * n + k] = factor;
      }
    }
    return true;
  }

  // |δL| ≤ accuracy·(|y|·|J|·|x| + |y|·|column| + |row|·|x| + |direct|) for the entries'
  // rounding, and γ·|y|·Pᵀ·|L̂|·|Û|·|x| for the solve's, with γ of 3m + 2 units for inner
  // products of at most m nonzero terms (Higham, Theorem 9.4, with the zeros left out),
  // four times over for complex arithmetic; |row|·|x| once more for the final sum.
  double bound(const LoopMatrices<S>& loop, const std::vector<Entry>& j_sizes, double entry_accuracy,
               std::size_t n) {
    ax_.resize(n), ay_.resize(n), v_.resize(n);
    for (std::size_t i = 0; i < n; ++i) ax_[i] = magnitude(x_[i]), ay_[i] = magnitude(y_[i]);
    double entries = std::abs(static_cast<double>(loop.direct)), summed = 0;
    for (const Entry& e : j_sizes) entries += ay_[e.row] * e.size * ax_[e.column];
    for (std::size_t i = 0; i < n; ++i) {
      entries += ay_[i] * std::abs(static_cast<double>(loop.column[i]));
      summed += std::abs(static_cast<double>(loop.row[i])) * ax_[i];
    }
    entries += summed;
    // |Û|·|x|, then |L̂| times it, read against P·|y|.
    std::size_t terms = 1;
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t c = i; c < n; ++c)
        if (!is_zero(lu_[i * n + c])) sum += magnitude(lu_[i * n + c]) * ax_[c], ++count;
      v_[i] = sum;
      terms = std::max(terms, count);
    }
    for (std::size_t k = 0; k < n; ++k) std::swap(ay_[k], ay_[pivots_[k]]);
    double solve = 0;
    for (std::size_t r = 0; r < n; ++r) {
      double sum = v_[r];
      std::size_t count = 1;
      for (std::size_t k = 0; k < r; ++k)
        if (!is_zero(lu_[r * n + k])) sum += magnitude(lu_[r * n + k]) * v_[k], ++count;
      solve += ay_[r] * sum;
      terms = std::max(terms, count);
    }
    const double gamma = 4 * static_cast<double>(3 * terms + 2) * kUnit<S>;
    return entry_accuracy * entries + gamma * (solve + summed);
  }

  std::vector<C> lu_, x_, y_, inverse_;
  std::vector<std::size_t> pivots_;
  std::vector<double> ax_, ay_, v_;
};

// Powers of two e_i that balance the loop's augmented matrix [[J, column], [row, ·]]
// (the last index the loop's input and output), as Parlett and Reinsch balance a matrix
// for its eigenvalues: each index scaled until its row and column sums (the diagonal
// left out) lie within a factor of 2. The similarity D⁻¹·J·D with D = diag(2^e), the
// column D⁻¹·column and the row row·D give the same L(jω) and the same bounds without
// rounding, while the pivots of the solve follow the loop's own order instead of the
// rows of largest entries, which would fill a stiff cascade in.
std::vector<int> balancing_exponents(const Jacobian& narrow, const LoopMatrices<Wide>& loop) {
  const std::size_t n = narrow.n, size = n + 1;
  std::vector<double> a(size * size, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c)
      if (r != c) a[r * size + c] = std::abs(narrow.data[r * n + c]);
    a[r * size + n] = std::abs(static_cast<double>(loop.column[r]));
    a[n * size + r] = std::abs(static_cast<double>(loop.row[r]));
  }
  std::vector<int> exponents(size, 0);
  for (int pass = 0; pass < 100; ++pass) {
    bool done = true;
    for (std::size_t i = 0; i < size; ++i) {
      double column = 0, row = 0;
      for (std::size_t j = 0; j < size; ++j) column += a[j * size + i], row += a[i * size + j];
      if (column == 0 || row == 0 || !std::isfinite(column + row)) continue;
      const double sum = column + row;
      int shift = 0;
      while (column < row / 2 && shift < 64) ++shift, column *= 4;
      while (column > row * 2 && shift > -64) --shift, column /= 4;
      if (shift == 0 || !((column + row) * std::ldexp(1.0, -shift) < 0.95 * sum)) continue;
      if (std::abs(exponents[i] + shift) > 400) continue;
      done = false;
      exponents[i] += shift;
      for (std::size_t j = 0; j < size; ++j) {
        a[i * size + j] = std::ldexp(a[i * size + j], -shift);
        a[j * size + i] = std::ldexp(a[j * size + i], shift);
      }
    }
    if (done) break;
  }
  return exponents;
}

// The loop in S scaled by `exponents` (balancing_exponents).
template <class S>
LoopMatrices<S> balanced(LoopMatrices<S> loop, const std::vector<int>& exponents) {
  const std::size_t n = loop.column.size();
  const int outer = exponents[n];
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) loop.jacobian[r * n + c] *= S(std::ldexp(1.0, exponents[c] - exponents[r]));
    loop.column[r] *= S(std::ldexp(1.0, outer - exponents[r]));
    loop.row[r] *= S(std::ldexp(1.0, exponents[r] - outer));
  }
  return loop;
}

template <class S>
struct Rung {
  LoopMatrices<S> loop;
  CheckedSolve<S> solve;
};

// The loop measured in S and balanced, when it comes out with the states of the long
// double one; none otherwise, or when a double-quadruple run met a function that
// precision computes only to quadruple (its entries would be no better than those).
template <class S>
std::optional<Rung<S>> measured_rung(Simulation& sim, const SimulationSnapshot& snapshot,
                                     const FrequencyProbeSite& site, bool lock_logic_memory, double delta,
                                     const std::vector<int>& exponents) {
  const std::size_t calls = DoubleQuad::quad_function_calls();
  Result<LoopMatrices<S>> loop = measure_open_loop<S>(sim, snapshot, site, lock_logic_memory, delta);
  if (!loop || loop->column.size() + 1 != exponents.size() || DoubleQuad::quad_function_calls() != calls)
    return std::nullopt;
  return Rung<S>{balanced(std::move(*loop), exponents), {}};
}

// Solves M·x = rhs in double (m and rhs overwritten, rhs becomes x), pivoting as the
// checked solve does; false when back substitution meets a zero diagonal entry.
bool solve_in_place(std::vector<Complex>& m, std::vector<Complex>& rhs, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (pivot_size(m[r * n + k]) > pivot_size(m[pivot * n + k])) pivot = r;
    if (pivot_size(m[pivot * n + k]) == 0) continue;
    if (pivot != k) {
      std::swap_ranges(m.begin() + static_cast<std::ptrdiff_t>(k * n),
                       m.begin() + static_cast<std::ptrdiff_t>(k * n + n),
                       m.begin() + static_cast<std::ptrdiff_t>(pivot * n));
      std::swap(rhs[k], rhs[pivot]);
    }
    const Complex diagonal = m[k * n + k];
    for (std::size_t r = k + 1; r < n; ++r) {
      const Complex factor = m[r * n + k] / diagonal;
      if (factor == Complex(0)) continue;
      for (std::size_t c = k + 1; c < n; ++c) m[r * n + c] -= factor * m[k * n + c];
      m[r * n + k] = Complex(0);
      rhs[r] -= factor * rhs[k];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    Complex sum = rhs[i];
    for (std::size_t c = i + 1; c < n; ++c) sum -= m[i * n + c] * rhs[c];
    if (m[i * n + i] == Complex(0)) return false;
    rhs[i] = sum / m[i * n + i];
  }
  return true;
}

bool within(const LoopValue& v, double relative) { return v.error <= relative * std::abs(v.value); }

// v's bound relative to |v| (0 for an exact 0).
double relative_bound(const LoopValue& v) {
  return v.error == 0 ? 0 : v.error / std::abs(v.value);
}

}  // namespace

// The precisions measured so far, each tried in turn where the one before does not hold
// a value.
struct LoopResponse::Precisions {
  // Loops whose entries double holds: solved in double, without a bound.
  bool plain = false;
  std::vector<Complex> m, x;
  std::vector<double> column, row;

  std::vector<int> exponents;
  std::vector<Entry> j_sizes;  // of the balanced J
  Rung<Wide> wide;
  std::optional<Rung<Quad>> quad;
  std::optional<Rung<DoubleQuad>> double_quad;
  bool quad_tried = false, double_quad_tried = false;
  // The relative bounds of the samples taken, by frequency.
  std::unordered_map<double, double> sample_errors;
};

LoopResponse::LoopResponse(Simulation& sim, const SimulationSnapshot& snapshot, const FrequencyProbeSite& site,
                           bool lock_logic_memory, double delta, bool negative_feedback, LoopMatrices<Wide> wide)
    : sim_(&sim),
      snapshot_(&snapshot),
      site_(&site),
      lock_logic_memory_(lock_logic_memory),
      delta_(delta),
      negative_(negative_feedback),
      wide_(std::move(wide)),
      precisions_(std::make_unique<Precisions>()) {
  const std::size_t n = wide_.column.size();
  narrow_.n = n;
  for (Wide v : wide_.jacobian) narrow_.data.push_back(static_cast<double>(v));
  Wide largest = std::abs(wide_.direct);
  for (const std::vector<Wide>* entries : {&wide_.jacobian, &wide_.column, &wide_.row})
    for (Wide v : *entries) largest = std::max(largest, std::abs(v));

  Precisions& p = *precisions_;
  p.plain = largest <= kWideEntries;
  if (p.plain) {
    p.m.resize(n * n), p.x.resize(n);
    p.column.assign(wide_.column.begin(), wide_.column.end());
    p.row.assign(wide_.row.begin(), wide_.row.end());
    return;
  }
  p.exponents = balancing_exponents(narrow_, wide_);
  p.wide.loop = balanced(wide_, p.exponents);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c)
      if (p.wide.loop.jacobian[r * n + c] != 0)
        p.j_sizes.push_back({r, c, std::abs(static_cast<double>(p.wide.loop.jacobian[r * n + c]))});
}

LoopResponse::LoopResponse(LoopResponse&&) noexcept = default;
LoopResponse::~LoopResponse() = default;

Result<LoopResponse> LoopResponse::measure(Simulation& sim, const SimulationSnapshot& snapshot,
                                           const FrequencyProbeSite& site, bool lock_logic_memory, double delta,
                                           bool negative_feedback) {
  Result<LoopMatrices<Wide>> wide = measure_open_loop<Wide>(sim, snapshot, site, lock_logic_memory, delta);
  if (!wide) return wide.failure();
  return LoopResponse(sim, snapshot, site, lock_logic_memory, delta, negative_feedback, std::move(*wide));
}

bool LoopResponse::limited_by_size() const {
  return !precisions_->plain && narrow_.n > kDoubleQuadResponseLimit;
}

std::optional<LoopValue> LoopResponse::evaluate(double omega, double aim, double need) {
  std::optional<LoopValue> v = bounded_value(omega, aim);
  if (!v) return std::nullopt;
  // A value that is not finite is no sample at all, whatever its precision.
  if (v->error != 0 && !within(*v, need) && std::isfinite(std::abs(v->value)) && !at_a_zero(*v, omega)) {
    if (within(*v, kResolvedHeld)) coarsest_ = std::max(coarsest_, relative_bound(*v));
    else unheld_ = true;
  }
  if (negative_) {
    v->value = -v->value;
    if (v->slope) *v->slope = -*v->slope;
  }
  return v;
}

// How far either side of a value whose bound reaches 0 L must be held for that value to
// be a zero of L: a zero on the axis moves L from 0 linearly, which a precision that holds
// L anywhere near holds this close, while a loop beyond the precision is held nowhere.
constexpr double kBesideZero = 1e-7;

bool LoopResponse::at_a_zero(const LoopValue& v, double omega) {
  if (!v.reaches_zero()) return false;
  for (double side : {1 - kBesideZero, 1 + kBesideZero}) {
    const std::optional<LoopValue> beside = bounded_value(omega * side, kSampleHeld);
    if (!beside || beside->reaches_zero() || !within(*beside, kSampleHeld)) return false;
  }
  return true;
}

std::optional<LoopValue> LoopResponse::bounded_value(double omega, double aim) {
  Precisions& p = *precisions_;
  const std::size_t n = narrow_.n;
  if (p.plain) {
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) p.m[r * n + c] = -narrow_.data[r * n + c];
      p.m[r * n + r] += Complex(0.0, omega);
      p.x[r] = p.column[r];
    }
    if (!solve_in_place(p.m, p.x, n)) return std::nullopt;
    Complex h = 0.0;
    for (std::size_t i = 0; i < n; ++i) h += p.row[i] * p.x[i];
    h += static_cast<double>(wide_.direct);
    return LoopValue{h, std::nullopt, 0.0};
  }

  std::optional<LoopValue> best;
  const auto held = [&](std::optional<LoopValue> v) {
    if (v && (!best || v->error * std::abs(best->value) < best->error * std::abs(v->value))) best = v;
    return best && within(*best, aim);
  };
  if (held(p.wide.solve(p.wide.loop, p.j_sizes, kEntryAccuracy<Wide>, omega))) return best;
  // The bounds of one loop at one frequency scale with the unit of the precision: where
  // long double's says quadruple would fall short too, the solve goes straight on.
  const bool quad_short = best && relative_bound(*best) * (kUnit<Quad> / kUnit<Wide>) > 10 * aim &&
                          n <= kDoubleQuadResponseLimit;
  if (!quad_short && n <= kQuadResponseLimit) {
    if (!p.quad_tried) {
      p.quad_tried = true;
      p.quad = measured_rung<Quad>(*sim_, *snapshot_, *site_, lock_logic_memory_, delta_, p.exponents);
    }
    if (p.quad && held(p.quad->solve(p.quad->loop, p.j_sizes, kEntryAccuracy<Quad>, omega))) return best;
  }
  if (n <= kDoubleQuadResponseLimit) {
    if (!p.double_quad_tried) {
      p.double_quad_tried = true;
      p.double_quad = measured_rung<DoubleQuad>(*sim_, *snapshot_, *site_, lock_logic_memory_, delta_, p.exponents);
    }
    if (p.double_quad) held(p.double_quad->solve(p.double_quad->loop, p.j_sizes, kEntryAccuracy<DoubleQuad>, omega));
  }
  return best;
}

std::optional<Complex> LoopResponse::at(double omega) {
  const std::optional<LoopValue> v = evaluate(omega, kSampleHeld, kSampleHeld);
  return v ? std::optional(v->value) : std::nullopt;
}

std::optional<BodeSample> LoopResponse::sample(double omega) {
  const std::optional<LoopValue> v = evaluate(omega, kSampleHeld, kSampleHeld);
  if (!v) return std::nullopt;
  const Complex l = v->value;
  const double magnitude = std::hypot(l.real(), l.imag());
  if (!std::isfinite(magnitude) || magnitude == 0.0 || v->reaches_zero()) return std::nullopt;
  if (!precisions_->plain) precisions_->sample_errors[omega] = relative_bound(*v);
  constexpr double kDegreesPerRadian = 57.29577951308232;
  return BodeSample{omega, 20.0 * std::log10(magnitude), std::atan2(l.imag(), l.real()) * kDegreesPerRadian};
}

std::optional<double> LoopResponse::magnitude_db(double omega) {
  const std::optional<BodeSample> s = sample(omega);
  return s ? std::optional(s->magnitude_db) : std::nullopt;
}

double LoopResponse::relative_error(double omega) const {
  if (precisions_->sample_errors.empty()) return 0.0;
  const auto it = precisions_->sample_errors.find(omega);
  return it == precisions_->sample_errors.end() ? 0.0 : it->second;
}

}  // namespace qv
