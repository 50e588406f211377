// RK4 steps of a generated chain of about 2,000 catalogue blocks, against a loop
// written by hand over plain arrays that computes the same arithmetic (the phases,
// the stage evaluations, the commits and the probe samples).
//
// The chain (bench::lag_chain): a Constant, then 400 groups of five blocks
//   Gain ×2 → Adder → FirstOrderLowPass (τ 0.05) → Integrator → Gain ×−2
// with a scope every 100 blocks on the Integrator of its group.
//
// Every timed run starts from initialize() and takes the same number of steps on
// both sides, so both follow the same trajectory. Both sides run on one core and take
// the fastest of their warm runs.
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalogue_model.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int kGroups = 400;
constexpr int kGroupsPerScope = 20;  // one scope per 100 blocks
constexpr int kStepsPerRun = 200;
constexpr float kDt = 0.001f;
constexpr float kTau = 0.05f;

Simulation chain() { return bench::lag_chain(kGroups, kGroupsPerScope, kDt); }

void start_run(Simulation& sim) {
  for (auto& [id, series] : sim.traces) series.clear();
  sim.initialize();
}

// ---- The same model by hand -------------------------------------------------------------

struct HandModel {
  // Per group: states, and the outputs a stage evaluation produces.
  std::vector<float> lag_state, int_state;
  std::vector<float> gain_a, sum, lag_out, int_out, gain_b, gain_b_committed;
  std::vector<float> k[4][2];  // stage derivatives of the lag and integrator states
  std::vector<float> stage_lag, stage_int;
  std::vector<std::vector<std::pair<double, double>>> traces;
  std::uint64_t step_count = 0;

  HandModel() {
    for (auto* v : {&lag_state, &int_state, &gain_a, &sum, &lag_out, &int_out, &gain_b, &gain_b_committed, &stage_lag,
                    &stage_int})
      v->assign(kGroups, 0.0f);
    for (auto& stage : k)
      for (auto& v : stage) v.assign(kGroups, 0.0f);
    traces.resize(kGroups / kGroupsPerScope);
  }

  // One evaluation at the given states; the derivatives land in `d`.
  void evaluate(const std::vector<float>& xl, const std::vector<float>& xi, std::vector<float> (&d)[2]) {
    float in = 1.0f;  // the Constant
    for (int g = 0; g < kGroups; ++g) {
      gain_a[g] = in * 2.0f;
      sum[g] = gain_a[g] + gain_b_committed[g];
      lag_out[g] = xl[g];
      int_out[g] = xi[g];
      gain_b[g] = int_out[g] * -2.0f;
      in = int_out[g];
    }
    for (int g = 0; g < kGroups; ++g) {
      d[0][g] = (sum[g] - xl[g]) / kTau;
      d[1][g] = lag_out[g];
    }
  }

  void start() {
    for (auto& t : traces) t.clear();
    step_count = 0;
    std::fill(lag_state.begin(), lag_state.end(), 0.0f);
    std::fill(int_state.begin(), int_state.end(), 0.0f);
    std::fill(gain_b_committed.begin(), gain_b_committed.end(), 0.0f);
    evaluate(lag_state, int_state, k[0]);
    gain_b_committed = gain_b;
  }

  void step() {
    const float t = static_cast<float>(static_cast<double>(step_count) * static_cast<double>(kDt));
    evaluate(lag_state, int_state, k[0]);
    // Committed before the stages, which read the committed value.
    std::copy(gain_b.begin(), gain_b.end(), gain_b_committed.begin());
    for (std::size_t s = 0; s < traces.size(); ++s)
      traces[s].emplace_back(t, static_cast<double>(int_out[(s + 1) * kGroupsPerScope - 1]));
    const float half = kDt * 0.5f;
    const float factors[3] = {half, half, kDt};
    for (int stage = 1; stage < 4; ++stage) {
      for (int g = 0; g < kGroups; ++g) {
        stage_lag[g] = lag_state[g] + factors[stage - 1] * k[stage - 1][0][g];
        stage_int[g] = int_state[g] + factors[stage - 1] * k[stage - 1][1][g];
      }
      evaluate(stage_lag, stage_int, k[stage]);
    }
    const float sixth = kDt / 6.0f;
    for (int v = 0; v < 2; ++v) {
      std::vector<float>& x = v == 0 ? lag_state : int_state;
      const auto &a = k[0][v], &b = k[1][v], &c = k[2][v], &d = k[3][v];
      for (int g = 0; g < kGroups; ++g) x[g] = x[g] + sixth * (((a[g] + (b[g] + b[g])) + (c[g] + c[g])) + d[g]);
    }
    ++step_count;
  }
};

// Both sides must compute the same bits; checked once before timing.
bool same_results() {
  Simulation sim = chain();
  HandModel hand;
  start_run(sim);
  hand.start();
  for (int s = 0; s < kStepsPerRun; ++s) {
    sim.step();
    hand.step();
  }
  for (int g = 0; g < kGroups; ++g)
    if (std::memcmp(&sim.areas.state_float[2 * g], &hand.lag_state[g], sizeof(float)) != 0 ||
        std::memcmp(&sim.areas.state_float[2 * g + 1], &hand.int_state[g], sizeof(float)) != 0)
      return false;
  std::size_t scope = 0;
  for (const ScopeProbe& p : sim.probes) {
    const auto& samples = sim.traces.at(p.block_id).at(p.name);
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (samples[i].time != hand.traces[scope][i].first || samples[i].value != hand.traces[scope][i].second)
        return false;
    ++scope;
  }
  return scope == hand.traces.size();
}

void BM_SimulationRk4(benchmark::State& state) {
  Simulation sim = chain();
  for (auto _ : state) {
    start_run(sim);
    for (int s = 0; s < kStepsPerRun; ++s) sim.step();
    benchmark::DoNotOptimize(sim.areas.state_float.data());
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kStepsPerRun, benchmark::Counter::kIsRate);
  state.counters["blocks"] = static_cast<double>(sim.blocks.size());
}
BENCHMARK(BM_SimulationRk4)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

void BM_HandWrittenRk4(benchmark::State& state) {
  HandModel hand;
  for (auto _ : state) {
    hand.start();
    for (int s = 0; s < kStepsPerRun; ++s) hand.step();
    benchmark::DoNotOptimize(hand.lag_state.data());
    benchmark::ClobberMemory();
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kStepsPerRun, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandWrittenRk4)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_SimulationRk4"), bench::warm("BM_HandWrittenRk4"), 2.0);

}  // namespace

int main(int argc, char** argv) {
  qv::bench::stay_on_this_core();
  const bool agree = same_results();
  std::printf("simulation and hand-written loop agree to the bit: %s\n", agree ? "yes" : "NO");
  std::set<std::string> failures;
  if (!agree) failures.insert("the simulation and the hand-written loop do not agree to the bit");
  return qv::bench::run_with_ratios(argc, argv, failures);
}
