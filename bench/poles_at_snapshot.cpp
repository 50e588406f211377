// The poles of a generated model with 200 float states (linearisation and eigenvalues)
// against Eigen's EigenSolver, eigenvalues only, on the same 200 × 200 matrix.
//
// The model: a Constant into a Subtractor, then 200 first-order lags (τ from 0.05 to
// 0.25 s) joined by gains of 1.1, the last lag fed back into the Subtractor through a
// gain of 0.5: one ring of lags closed through gains, a full-rank non-symmetric matrix.
// The blocks run gains first (they read the lags' outputs, which are their states),
// then the Subtractor, then the lags, so that one evaluation carries a change of any
// state all the way round the ring: J(0, 199) is not zero.
//
// And the poles of a stiff loop of 32 states (bench::stiff_chain), solved in
// double-quadruple precision, against the same EigenSolver run.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Eigen/Eigenvalues>

#include "analysis/poles.h"
#include "catalogue_model.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int kLags = 200;

using bench::catalogue_block;

Simulation ring_of_lags() {
  bench::CatalogueModel model;
  const std::uint64_t constant = model.add(catalogue_block("Constant"), {});
  const std::uint64_t first_gain = constant + 1, subtractor = first_gain + kLags, first_lag = subtractor + 1;
  for (int i = 0; i < kLags; ++i) {
    const float gain = i + 1 < kLags ? 1.1f : 0.5f;
    model.add(catalogue_block("Gain", {{"gain", Value::float_value(gain)}}), {{"in", first_lag + i}});
  }
  model.add(catalogue_block("Subtractor"), {{"a", constant}, {"b", subtractor - 1}});
  for (int i = 0; i < kLags; ++i) {
    const float tau = 0.05f + 0.001f * static_cast<float>(i);
    model.add(catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(tau)}}),
              {{"in", i == 0 ? subtractor : first_gain + i - 1}});
  }
  if (model.next_id() != first_lag + kLags) std::abort();
  Simulation sim = model.build(IntegrationMethod::RK4, std::set<std::uint64_t>{}, 0.001f);
  sim.initialize();
  for (int s = 0; s < 10; ++s) sim.step();
  return sim;
}

// The poles of `sim` at its snapshot, as the Poles pane asks for them.
void poles_of(benchmark::State& state, Simulation sim) {
  const SimulationSnapshot snapshot = sim.snapshot();
  for (auto _ : state) {
    Result<PoleSet> p = poles_at_snapshot(sim, snapshot, true, true, 0.01, -100.0);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.counters["states"] = static_cast<double>(sim.sizes.state_float);
}

// The stiff loop of bench::stiff_chain: its long double entries leave the slow poles
// short of six digits, and so do its quadruple ones, so they are measured and solved
// again in double-quadruple precision: a soft-float Schur form some thirty times slower
// than Eigen's double solve of the 200-state ring.
void BM_StiffChainPoles(benchmark::State& state) { poles_of(state, bench::stiff_chain(false)); }
BENCHMARK(BM_StiffChainPoles)->Unit(benchmark::kMillisecond);

// Why the Jacobian is not the closed ring described above, if it is not.
std::string ring_fault() {
  Simulation sim = ring_of_lags();
  const Result<Jacobian> j = compute_jacobian(sim, sim.snapshot(), true, 0.01);
  if (!j) return j.error();
  if (j->n != kLags) return "the model has " + std::to_string(j->n) + " states";
  for (std::size_t i = 0; i < j->n; ++i)
    if (j->data[i * j->n + (i + j->n - 1) % j->n] == 0.0) return "the ring is open at lag " + std::to_string(i);
  return {};
}

void BM_PolesAtSnapshot(benchmark::State& state) { poles_of(state, ring_of_lags()); }
BENCHMARK(BM_PolesAtSnapshot)->Unit(benchmark::kMillisecond);

void BM_EigenSolverAlone(benchmark::State& state) {
  Simulation sim = ring_of_lags();
  const Result<Jacobian> j = compute_jacobian(sim, sim.snapshot(), true, 0.01);
  const auto n = static_cast<Eigen::Index>(j->n);
  const Eigen::MatrixXd m = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      j->data.data(), n, n);
  for (auto _ : state) {
    const Eigen::EigenSolver<Eigen::MatrixXd> solver(m, false);
    benchmark::DoNotOptimize(solver.eigenvalues().data());
  }
}
BENCHMARK(BM_EigenSolverAlone)->Unit(benchmark::kMillisecond);

// The linearisation, the Schur form, and the bounds: each eigenvalue's cluster's right and
// left invariant subspaces, two triangular recurrences of n³/6 complex operations each
// (some 0.2 of the EigenSolver's time at 200 states), which make every bound hold,
// however the eigenvalues crowd.
QV_RATIO("BM_PolesAtSnapshot", "BM_EigenSolverAlone", 2.5);
// A stiff loop of 32 states in double-quadruple precision against double's 200 states.
QV_RATIO("BM_StiffChainPoles", "BM_EigenSolverAlone", 40);

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> failures;
  if (const std::string fault = ring_fault(); !fault.empty()) failures.insert(fault);
  return bench::run_with_ratios(argc, argv, failures);
}
