// The step loop of the Simulate action (run_simulation, with its divergence check
// after every step) against the same steps without the check, on a chain of 30,000
// blocks with a scope every 100 blocks (bench::lag_chain): 1,001 RK4 steps, the run of
// one simulated second at dt 0.001. The check must cost under 5 % of the run.
#include <algorithm>

#include "catalogue_model.h"
#include "ratio.h"
#include "simulation/simulation_run.h"

namespace {

using namespace qv;

constexpr int kGroups = 6000;
constexpr int kGroupsPerScope = 20;
constexpr float kDt = 0.001f;
const std::uint64_t kSteps = run_steps(1.0f, kDt);

Simulation& chain() {
  static Simulation sim = bench::lag_chain(kGroups, kGroupsPerScope, kDt);
  return sim;
}

// What run_simulation does without the divergence check, its traces given room for the
// whole run after the first step as it gives them.
void plain_steps(Simulation& sim) {
  sim.initialize();
  std::fill(sim.areas.commit_float.begin(), sim.areas.commit_float.end(), Value::float_value(0.0f));
  std::fill(sim.areas.commit_logic.begin(), sim.areas.commit_logic.end(), 0);
  std::fill(sim.areas.commit_integer.begin(), sim.areas.commit_integer.end(), 0);
  for (std::uint64_t k = 0; k < kSteps; ++k) {
    sim.step();
    if (k == 0) sim.reserve_samples(kSteps - 1);
  }
}

// Times `run` on the chain, each time from empty traces (emptied untimed).
template <class Run>
void time_runs(benchmark::State& state, Run run) {
  Simulation& sim = chain();
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& [id, series] : sim.traces) series.clear();
    state.ResumeTiming();
    run(sim);
    if (sim.step_count != kSteps) state.SkipWithError("the run stopped early");
  }
  state.counters["blocks"] = static_cast<double>(sim.blocks.size());
}

void BM_RunSimulation(benchmark::State& state) {
  time_runs(state, [](Simulation& sim) { benchmark::DoNotOptimize(run_simulation(sim, kSteps, std::nullopt)); });
}
void BM_StepsWithoutCheck(benchmark::State& state) { time_runs(state, plain_steps); }

// Eight runs a side: the difference sought is a few per cent.
BENCHMARK(BM_RunSimulation)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<8>);
BENCHMARK(BM_StepsWithoutCheck)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<8>);

QV_RATIO(bench::warm("BM_RunSimulation"), bench::warm("BM_StepsWithoutCheck"), 1.05);

}  // namespace

QV_BENCH_MAIN()
