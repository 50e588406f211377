// The root locus that the Poles pane draws for a stiff loop of 32 and of 64 states
// (bench::stiff_chain with filters of T = 1e-3 and a GainProbe in place of its gain: 25
// gains from 0.1 to 10, over which no real pole turns complex), against the poles of the
// same loop at the same snapshot, which the pane asks for first. Double does not hold
// this loop's poles (its chain of like lags is far from normal), so the pane solves them
// in long double and then in quadruple precision, with their bounds; the locus solves
// its middle gain in quadruple precision and double-double, and the others, once the
// two agree to a hundredth of what the plot draws, in double-double alone, without
// bounds. At 32 states they agree amply (to 1e-9 of each pole's size) and no other gain
// is looked at; at 64 states they do not, and the two end gains are settled as the
// middle one was.
//
// Aim: the locus within three times the poles' time. The gains are solved side by side
// on the cores but one, which the window keeps, so the figure depends on how many are
// free: on two cores the 25 gains are solved one after another against the poles' one
// solve (about 2.3 to 2.6 there). The loops of T = 1e-7, whose poles move with the last
// digits of their quadruple-precision entries, are solved in double-quadruple precision
// at every gain, as the pane solves their poles: some 0.25 s a gain at 32 states.
#include <cstdint>

#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "catalogue_model.h"
#include "ratio.h"

namespace {

using namespace qv;

// The GainProbe of bench::stiff_chain without a FrequencyProbe.
constexpr std::uint64_t kGainProbe = 3;

// At rest: a step of 1 ms would take the filters' poles at −1000 beyond any integrator.
Simulation stiff_loop(std::int64_t states) {
  return bench::stiff_chain(false, true, static_cast<std::uint64_t>(states), 1e-3f);
}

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

QV_RATIO(bench::warm("BM_StiffChainRootLocus/32"), bench::warm("BM_StiffChainPolesFirst/32"), 3.0);
QV_RATIO(bench::warm("BM_StiffChainRootLocus/64"), bench::warm("BM_StiffChainPolesFirst/64"), 3.0);

}  // namespace

QV_BENCH_MAIN()
