// The poles of a generated model with 200 float states (linearisation and eigenvalues)
// against Eigen's EigenSolver, eigenvalues only, on the same 200 × 200 matrix.
//
// The model: a Constant into a Subtractor, then 200 first-order lags (τ from 0.05 to
// 0.25 s) joined by gains of 1.1, the last lag fed back into the Subtractor through a
// gain of 0.5: one ring of lags closed through gains, a full-rank non-symmetric matrix.
#include <cstdlib>

#include <Eigen/Eigenvalues>

#include "catalogue_model.h"
#include "ratio.h"
#include "simulation/jacobian.h"

namespace {

using namespace qv;

constexpr int kLags = 200;

using bench::catalogue_block;

Simulation ring_of_lags() {
  bench::CatalogueModel model;
  const std::uint64_t constant = model.add(catalogue_block("Constant"), {});
  const std::uint64_t feedback_id = 2 + 2 * kLags;  // the last block added
  std::uint64_t previous = model.add(catalogue_block("Subtractor"), {{"a", constant}, {"b", feedback_id}});
  for (int i = 0; i < kLags; ++i) {
    const float tau = 0.05f + 0.001f * static_cast<float>(i);
    const std::uint64_t lag = model.add(
        catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(tau)}}), {{"in", previous}});
    const float gain = i + 1 < kLags ? 1.1f : 0.5f;
    previous = model.add(catalogue_block("Gain", {{"gain", Value::float_value(gain)}}), {{"in", lag}});
  }
  if (previous != feedback_id) std::abort();
  Simulation sim = model.build(IntegrationMethod::RK4, std::set<std::uint64_t>{}, 0.001f);
  sim.initialize();
  for (int s = 0; s < 10; ++s) sim.step();
  return sim;
}

void BM_PolesAtSnapshot(benchmark::State& state) {
  Simulation sim = ring_of_lags();
  const SimulationSnapshot snapshot = sim.snapshot();
  for (auto _ : state) {
    Result<PoleSet> p = poles_at_snapshot(sim, snapshot, true, true, 0.01, -100.0);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.counters["states"] = static_cast<double>(sim.sizes.state_float);
}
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

QV_RATIO("BM_PolesAtSnapshot", "BM_EigenSolverAlone", 2.0);

}  // namespace

QV_BENCH_MAIN()
