// Linearisation by forward differences, the Padé assembly of unit delays, and
// eigenvalues from the real Schur form.
#include "simulation/jacobian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "model/ids.h"
#include "simulation/linearisation.h"

namespace qv {
namespace {

// Entries of I + D carry the f32 rounding of the measured differences divided by δ
// (about 1e-5 for unit-sized memories at δ = 0.01): a smaller pivot is a pole at
// z = −1, which the Padé map sends to infinity.
constexpr double kDelayLoopPivot = 1e-4;

template <class T>
void copy_into(const std::vector<T>& from, std::vector<T>& to) {
  std::copy(from.begin(), from.end(), to.begin());
}

// (I + d)⁻¹, exactly the identity when no delay memory feeds another delay.
Result<Eigen::MatrixXd> invert_delay_loop(const Eigen::MatrixXd& d) {
  const Eigen::Index nz = d.rows();
  if ((d.array() == 0.0).all()) return Eigen::MatrixXd(Eigen::MatrixXd::Identity(nz, nz));
  if (!d.allFinite()) return Eigen::MatrixXd(Eigen::MatrixXd::Constant(nz, nz, std::nan("")));
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(Eigen::MatrixXd::Identity(nz, nz) + d);
  const Eigen::VectorXd pivots = lu.matrixLU().diagonal().cwiseAbs();
  if (pivots.minCoeff() <= kDelayLoopPivot * std::max(1.0, pivots.maxCoeff()))
    return fail("Linearisation failed: a unit-delay loop has a pole at z = −1.");
  return Eigen::MatrixXd(lu.inverse());
}

// A matrix balanced as LAPACK's dgebal balances it before its eigenvalue routines:
// rows and columns that isolate an eigenvalue are moved to the ends, where their
// eigenvalues are diagonal entries, and the block [low, high] between them is scaled by
// powers of 2 until its rows and columns have like norms. Both are similarity
// transforms without rounding, and they spare the QR iteration the badly scaled and
// triangular parts on which it loses accuracy (a cascade of lags is triangular).
struct Balanced {
  Eigen::MatrixXd matrix;
  Eigen::Index low = 0, high = -1;  // an empty block when high < low
};

Balanced balance(Eigen::MatrixXd a) {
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
      if (i != j && a(j, i) != 0.0) return false;
    return true;
  };
  // A column whose entries in rows low … high are zero but for the diagonal goes to the left.
  const auto column_isolates = [&](Eigen::Index j) {
    for (Eigen::Index i = low; i <= high; ++i)
      if (i != j && a(i, j) != 0.0) return false;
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

  constexpr double radix = 2;
  const double small1 = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  const double large1 = 1 / small1, small2 = small1 * radix, large2 = 1 / small2;
  std::vector<double> scale(static_cast<std::size_t>(n), 1.0);
  for (bool scaled = true; scaled && low <= high;) {
    scaled = false;
    const Eigen::Index size = high - low + 1;
    for (Eigen::Index i = low; i <= high; ++i) {
      double c = a.col(i).segment(low, size).norm();
      double r = a.row(i).segment(low, size).norm();
      double ca = a.col(i).head(high + 1).cwiseAbs().maxCoeff();
      double ra = a.row(i).tail(n - low).cwiseAbs().maxCoeff();
      if (c == 0.0 || r == 0.0) continue;
      const double sum = c + r;
      double f = 1, g = r / radix;
      while (c < g && std::max({f, c, ca}) < large2 && std::min({r, g, ra}) > small2) {
        f *= radix, c *= radix, ca *= radix, r /= radix, g /= radix, ra /= radix;
      }
      g = c / radix;
      while (g >= r && std::max(r, ra) < large2 && std::min({f, c, g, ca}) > small2) {
        f /= radix, c /= radix, g /= radix, ca /= radix, r *= radix, ra *= radix;
      }
      double& s = scale[static_cast<std::size_t>(i)];
      if (c + r >= 0.95 * sum) continue;
      if (f < 1 && s < 1 && f * s <= small1) continue;
      if (f > 1 && s > 1 && s >= large1 / f) continue;
      s *= f;
      scaled = true;
      a.row(i).tail(n - low) *= 1 / f;
      a.col(i).head(high + 1) *= f;
    }
  }
  return {std::move(a), low, high};
}

// The Jacobian from the measured blocks; products summed over ascending indices.
Jacobian assemble(const LinearModel& m, double step) {
  const std::size_t nx = static_cast<std::size_t>(m.a.rows()), nz = static_cast<std::size_t>(m.d.rows());
  const std::size_t n = nx + nz;
  Jacobian j{std::vector<double>(n * n, 0.0), n};
  const auto at = [&](std::size_t r, std::size_t c) -> double& { return j.data[r * n + c]; };
  const Eigen::MatrixXd& big_m = m.delay_inverse;
  // M·c and b·M
  Eigen::MatrixXd mc = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(nz), static_cast<Eigen::Index>(nx));
  Eigen::MatrixXd bm = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(nx), static_cast<Eigen::Index>(nz));
  for (Eigen::Index l = 0; l < mc.rows(); ++l)
    for (Eigen::Index c = 0; c < mc.cols(); ++c)
      for (Eigen::Index q = 0; q < big_m.cols(); ++q) mc(l, c) += big_m(l, q) * m.c(q, c);
  for (Eigen::Index r = 0; r < bm.rows(); ++r)
    for (Eigen::Index l = 0; l < bm.cols(); ++l)
      for (Eigen::Index q = 0; q < big_m.rows(); ++q) bm(r, l) += m.b(r, q) * big_m(q, l);

  for (std::size_t r = 0; r < nx; ++r) {
    const auto ri = static_cast<Eigen::Index>(r);
    for (std::size_t c = 0; c < nx; ++c) {
      const auto ci = static_cast<Eigen::Index>(c);
      double product = 0.0;
      for (Eigen::Index l = 0; l < m.b.cols(); ++l) product += m.b(ri, l) * mc(l, ci);
      at(r, c) = m.a(ri, ci) - product;
    }
    for (std::size_t l = 0; l < nz; ++l) at(r, nx + l) = 4.0 * bm(ri, static_cast<Eigen::Index>(l));
  }
  for (std::size_t l = 0; l < nz; ++l) {
    const auto li = static_cast<Eigen::Index>(l);
    for (std::size_t c = 0; c < nx; ++c) at(nx + l, c) = mc(li, static_cast<Eigen::Index>(c)) / step;
    for (std::size_t q = 0; q < nz; ++q)
      at(nx + l, nx + q) = ((l == q ? 2.0 : 0.0) - 4.0 * big_m(li, static_cast<Eigen::Index>(q))) / step;
  }
  return j;
}

}  // namespace

// ---- Perturbed runs ----------------------------------------------------------------------

PerturbedRuns::PerturbedRuns(Simulation& s, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                             double delta)
    : sim(s),
      snapshot_(snapshot),
      lock_logic_memory_(lock_logic_memory),
      delta_(delta),
      t_(static_cast<float>(snapshot.time)) {}

void PerturbedRuns::restore() { sim.restore_snapshot(snapshot_); }

double PerturbedRuns::nudge(float& x, double size) const {
  // A NaN x or size keeps the step δ: max(1, NaN) is 1.
  const double step = delta_ * std::max({1.0, static_cast<double>(std::fabs(x)), std::fabs(size)});
  x = x + static_cast<float>(step);
  return step;
}

double PerturbedRuns::nudge_state(std::size_t j) { return nudge(sim.areas.state_float[j]); }

double PerturbedRuns::nudge_memory(std::size_t slot) { return nudge_memory(slot, 0.0); }

double PerturbedRuns::nudge_memory(std::size_t slot, double signal) {
  if (slot >= sim.areas.memory_float.size()) invariant_failure("linearisation: a probe or delay slot outside memory");
  return nudge(sim.areas.memory_float[slot], signal);
}

std::vector<float> PerturbedRuns::derivatives(bool perturbed) {
  std::vector<float> f = sim.evaluate_derivatives(t_);
  if (perturbed) lock();
  return f;
}

void PerturbedRuns::discrete_step(bool perturbed) {
  sim.discrete_step_at(t_);
  if (perturbed) lock();
}

double PerturbedRuns::rate_change(float now, float base, double step) { return static_cast<double>(now - base) / step; }

double PerturbedRuns::value_change(double now, double base, double step) { return (now - base) / step; }

std::vector<double> PerturbedRuns::delay_memories() const {
  std::vector<double> z;
  z.reserve(sim.unit_delay_slots.size());
  for (std::size_t slot : sim.unit_delay_slots) z.push_back(static_cast<double>(sim.areas.memory_float[slot]));
  return z;
}

void PerturbedRuns::lock() {
  if (!lock_logic_memory_) return;
  copy_into(snapshot_.memory_logic, sim.areas.memory_logic);
  copy_into(snapshot_.work_logic, sim.areas.work_logic);
  copy_into(snapshot_.commit_logic, sim.areas.commit_logic);
}

// ---- Linearisation -----------------------------------------------------------------------

Result<LinearModel> measure_linear_model(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                         double delta) {
  const std::size_t nx = sim.sizes.state_float, nz = sim.unit_delay_slots.size();
  const auto nxi = static_cast<Eigen::Index>(nx), nzi = static_cast<Eigen::Index>(nz);
  LinearModel m{Eigen::MatrixXd::Zero(nxi, nxi), Eigen::MatrixXd::Zero(nxi, nzi), Eigen::MatrixXd::Zero(nzi, nxi),
                Eigen::MatrixXd::Zero(nzi, nzi),  Eigen::MatrixXd::Identity(nzi, nzi), Jacobian{}};
  if (nx + nz == 0) return m;
  for (std::size_t slot : sim.unit_delay_slots)
    if (slot >= sim.areas.memory_float.size()) invariant_failure("linearisation: a unit-delay slot outside memory");

  PerturbedRuns runs(sim, snapshot, lock_logic_memory, delta);
  runs.restore();
  const std::vector<float> f0 = runs.derivatives(false);
  if (f0.size() < nx) invariant_failure("linearisation: fewer derivatives than float states");
  runs.restore();
  runs.discrete_step(false);
  const std::vector<double> z0 = runs.delay_memories();

  // One column per nudged value: its effect on the rates and on the delays' next values.
  const auto measure_column = [&](auto nudge, Eigen::MatrixXd& on_rates, Eigen::MatrixXd& on_delays, Eigen::Index col) {
    runs.restore();
    double step = nudge();
    const std::vector<float> f1 = runs.derivatives(true);
    for (std::size_t k = 0; k < nx; ++k)
      on_rates(static_cast<Eigen::Index>(k), col) = PerturbedRuns::rate_change(f1[k], f0[k], step);
    runs.restore();
    step = nudge();
    runs.discrete_step(true);
    const std::vector<double> z1 = runs.delay_memories();
    for (std::size_t l = 0; l < nz; ++l)
      on_delays(static_cast<Eigen::Index>(l), col) = PerturbedRuns::value_change(z1[l], z0[l], step);
  };
  for (std::size_t j = 0; j < nx; ++j)
    measure_column([&] { return runs.nudge_state(j); }, m.a, m.c, static_cast<Eigen::Index>(j));
  for (std::size_t l = 0; l < nz; ++l)
    measure_column([&] { return runs.nudge_memory(sim.unit_delay_slots[l]); }, m.b, m.d, static_cast<Eigen::Index>(l));
  runs.restore();

  Result<Eigen::MatrixXd> inverse = invert_delay_loop(m.d);
  if (!inverse) return inverse.failure();
  m.delay_inverse = std::move(*inverse);
  m.jacobian = assemble(m, static_cast<double>(sim.dt));
  return m;
}

Result<Jacobian> compute_jacobian(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  double delta) {
  Result<LinearModel> m = measure_linear_model(sim, snapshot, lock_logic_memory, delta);
  if (!m) return m.failure();
  return std::move(m->jacobian);
}

// ---- Eigenvalues ---------------------------------------------------------------------------

Result<std::vector<Pole>> eigenvalues(std::span<const double> data, std::size_t n) {
  std::vector<Pole> out;
  if (n == 0) return out;
  if (data.size() != n * n) invariant_failure("eigenvalues: the matrix data is not n·n long");
  if (!std::all_of(data.begin(), data.end(), [](double v) { return std::isfinite(v); }))
    return fail("Linearisation produced non-finite values.");

  const auto size = static_cast<Eigen::Index>(n);
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> matrix(data.data(),
                                                                                                        size, size);
  const Balanced balanced = balance(matrix);
  const Eigen::MatrixXd& a = balanced.matrix;
  const Eigen::Index low = balanced.low, high = balanced.high;
  out.reserve(n);
  for (Eigen::Index m = 0; m < low; ++m) out.push_back({a(m, m), 0.0});
  if (low <= high) {
    // Without the Schur vectors, as the eigenvalues alone need; Eigen bounds the
    // iterations (40 per row) and reports when it runs out.
    const Eigen::Index rows = high - low + 1;
    const Eigen::RealSchur<Eigen::MatrixXd> schur(a.block(low, low, rows, rows), false);
    if (schur.info() != Eigen::Success) return fail("Eigenvalue computation did not converge.");

    // Along the quasi-triangular diagonal: a zero below the diagonal ends a 1×1 block,
    // anything else starts a 2×2 block holding a complex pair.
    const Eigen::MatrixXd& s = schur.matrixT();
    Eigen::Index m = 0;
    while (m < rows) {
      if (m + 1 == rows || s(m + 1, m) == 0.0) {
        out.push_back({s(m, m), 0.0});
        m += 1;
        continue;
      }
      const double h = (s(m, m) + s(m + 1, m + 1)) / 2;
      const double v = (s(m, m) - s(m + 1, m + 1)) / 2;
      const double d = s(m + 1, m) * s(m, m + 1) + v * v;
      const double im = std::sqrt(-d);
      out.push_back({h, im});
      out.push_back({h, -im});
      m += 2;
    }
  }
  for (Eigen::Index m = high + 1; m < size; ++m) out.push_back({a(m, m), 0.0});
  return out;
}

Result<PoleSet> poles_at_snapshot(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  bool filter_fast_poles, double delta, double fast_pole_threshold) {
  Result<Jacobian> j = compute_jacobian(sim, snapshot, lock_logic_memory, delta);
  if (!j) return j.failure();
  Result<std::vector<Pole>> poles = eigenvalues(j->data, j->n);
  if (!poles) return poles.failure();
  if (filter_fast_poles)
    std::erase_if(*poles, [&](const Pole& p) { return !(p.re >= fast_pole_threshold); });
  return PoleSet{std::move(*poles), snapshot.time};
}

}  // namespace qv
