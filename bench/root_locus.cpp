// The root locus that the Poles pane draws for a stiff loop of 32 states
// (bench::stiff_chain with a GainProbe in place of its gain: 25 gains from 0.1 to 10 and
// 55 refinement gains where real poles turn complex, each solved in quadruple
// precision), against the poles of the same loop at the same snapshot, which the pane
// asks for first (in double-quadruple precision); and the same at 64 states, whose poles
// the pane solves in quadruple precision, as the locus does each gain.
//
// Aim: the locus follows the poles in no more time than they took, so that a user who
// stops scrubbing at a time sees both within twice the poles' time. The gains' models
// are solved side by side on the cores but one, which the window keeps, so the figure
// depends on how many are free: on two cores the gains are solved one after another.
// At 32 states the middle gain tells that long double falls short, and every other gain
// goes straight to its quadruple solve, against the poles' double-quadruple one; at 64
// states the poles take one quadruple solve with its bounds, the locus eighty without,
// each some sixth of it: still far above the aim (about 12 on two cores, 5 on eight).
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
Simulation stiff_loop(std::int64_t states) { return bench::stiff_chain(false, true, static_cast<std::uint64_t>(states)); }

void BM_StiffChainRootLocus(benchmark::State& state) {
  Simulation sim = stiff_loop(state.range(0));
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
BENCHMARK(BM_StiffChainRootLocus)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<3>);

void BM_StiffChainPolesFirst(benchmark::State& state) {
  bench::stay_on_this_core();
  Simulation sim = stiff_loop(state.range(0));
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
BENCHMARK(BM_StiffChainPolesFirst)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs_of<3>);

QV_RATIO(bench::warm("BM_StiffChainRootLocus/32"), bench::warm("BM_StiffChainPolesFirst/32"), 1.0);
QV_RATIO(bench::warm("BM_StiffChainRootLocus/64"), bench::warm("BM_StiffChainPolesFirst/64"), 1.0);

}  // namespace

QV_BENCH_MAIN()
