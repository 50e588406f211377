// The root locus that the Poles pane draws for a stiff loop of 32 states
// (bench::stiff_chain with a GainProbe in place of its gain: 25 gains from 0.1 to 10 and
// 55 refinement gains where real poles turn complex, each solved in quadruple
// precision), against the poles of the same loop at the same snapshot, which the pane
// asks for first (in double-quadruple precision).
//
// Aim: the locus follows the poles in no more time than they took, so that a user who
// stops scrubbing at a time sees both within twice the poles' time. The gains' models
// are solved side by side on the cores, so the figure depends on how many are free: on
// a machine whose cores are busy with other work it rises towards the sum of the gains'
// solves, some five times the poles' time.
#include <cstdint>

#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "catalogue_model.h"
#include "ratio.h"

namespace {

using namespace qv;

// The GainProbe of bench::stiff_chain without a FrequencyProbe.
constexpr std::uint64_t kGainProbe = 3;

// At rest: a step of 1 ms would take the filters' poles at −1e7 beyond any integrator.
Simulation stiff_loop() { return bench::stiff_chain(false, true); }

void BM_StiffChainRootLocus(benchmark::State& state) {
  Simulation sim = stiff_loop();
  const SimulationSnapshot snapshot = sim.snapshot();
  std::size_t gains = 0;
  for (auto _ : state) {
    Result<RootLocus> r = compute_root_locus(sim, snapshot, kGainProbe, 25, true, true, 0.01, -100.0);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    gains = r->gains.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["gains"] = static_cast<double>(gains);
}
// First, before the reference keeps this thread on one core.
BENCHMARK(BM_StiffChainRootLocus)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<3>);

void BM_StiffChainPolesFirst(benchmark::State& state) {
  bench::stay_on_this_core();
  Simulation sim = stiff_loop();
  const SimulationSnapshot snapshot = sim.snapshot();
  for (auto _ : state) {
    Result<PoleSet> p = poles_at_snapshot(sim, snapshot, true, true, 0.01, -100.0);
    if (!p) {
      state.SkipWithError(p.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StiffChainPolesFirst)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<3>);

QV_RATIO(bench::warm("BM_StiffChainRootLocus"), bench::warm("BM_StiffChainPolesFirst"), 1.0);

}  // namespace

QV_BENCH_MAIN()
