// Blocks that keep time switch when the simulation's time reaches theirs, however long
// the run: they read t or count steps, and never add dt up, which drifts in f32 (a Step
// of 50 s at dt 0.001 switched sixteen samples late that way).
#include <functional>

#include <gtest/gtest.h>

#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;

struct TimingCase {
  const char* what;
  float dt;
  std::function<void(ModelBuilder&)> model;  // the watched block has id 9
  std::size_t from;                          // the sample whose value the change leaves
  std::size_t change;                        // the first sample after `from` that differs
  std::size_t slack = 0;                     // samples either way (a boundary of t + dt)
};

TEST(TimingBlocks, SwitchWhenTheTimeComes) {
  const auto step_at_1s = [](ModelBuilder& m) { m.add(1, "LogicStep", {{"step_time", f32(1.0f)}}); };
  const TimingCase cases[] = {
      {"Step at 1 s, dt 0.01", 0.01f,
       [](ModelBuilder& m) { m.add(9, "StepSource", {{"step_time", f32(1.0f)}}); }, 0, 100},
      {"Step at 50 s, dt 0.001", 0.001f,
       [](ModelBuilder& m) { m.add(9, "StepSource", {{"step_time", f32(50.0f)}}); }, 0, 50000},
      {"Logic step at 50 s", 0.001f, [](ModelBuilder& m) { m.add(9, "LogicStep", {{"step_time", f32(50.0f)}}); }, 0,
       50000},
      {"Logic pulse at 50 s", 0.001f, [](ModelBuilder& m) { m.add(9, "LogicPulse", {{"pulse_time", f32(50.0f)}}); },
       0, 50000},
      // The debounce's output follows its update, one step after the input changed.
      {"Debounce of 50 s after a step at 1 s", 0.001f,
       [&](ModelBuilder& m) {
         step_at_1s(m);
         m.add(9, "Debounce", {{"time", f32(50.0f)}}, {{"in", {1, "out"}}});
       },
       0, 51001},
      {"Pick-up delay of 50 s after a step at 1 s", 0.001f,
       [&](ModelBuilder& m) {
         step_at_1s(m);
         m.add(9, "PickUpDropOutDelay", {{"pickup_time", f32(50.0f)}}, {{"in", {1, "out"}}});
       },
       0, 51000},
      {"Square wave of 1 s, 50th period", 0.001f,
       [](ModelBuilder& m) { m.add(9, "SquareSource", {{"period", f32(1.0f)}, {"on_time", f32(0.5f)}}); }, 49000,
       49500},
      {"Clock of 1 s, 50th period", 0.001f,
       [](ModelBuilder& m) { m.add(9, "ClockGen", {{"period", f32(1.0f)}, {"duty_cycle", f32(0.5f)}}); }, 49100,
       49500, 1},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ModelBuilder m;
    c.model(m);
    Simulation sim = m.build(c.dt);
    for (std::size_t k = 0; k <= c.change + c.slack; ++k) sim.step();
    const TraceSeries& out = sim.traces.at(9).at("y0");
    std::size_t change = c.from + 1;
    while (change < out.size() && out[change].value == out[c.from].value) ++change;
    EXPECT_GE(change + c.slack, c.change);
    EXPECT_LE(change, c.change + c.slack);
  }
}

// The interval timer measures in steps: a start at 1 s and a stop at 51 s read 50 s.
TEST(TimingBlocks, IntervalTimerMeasuresWithoutDrift) {
  ModelBuilder m;
  m.add(1, "LogicPulse", {{"pulse_time", f32(1.0f)}})
      .add(2, "LogicPulse", {{"pulse_time", f32(51.0f)}})
      .add(9, "IntervalTimer", {}, {{"start", {1, "out"}}, {"stop", {2, "out"}}});
  Simulation sim = m.build(0.001f);
  for (int k = 0; k < 51100; ++k) sim.step();
  EXPECT_EQ(sim.traces.at(9).at("y0").back().value, static_cast<double>(50000.0f * 0.001f));
}

}  // namespace
}  // namespace qv
