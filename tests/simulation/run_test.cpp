// The step loop: phase times, the three integrators against hand-computed f32
// recurrences, Q31 state updates, probe sampling, snapshots and the partial steps
// used by linearisation.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using ST = SignalType;
using test::flat_sheet;
using test::generic;
using Blocks = std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>>;

// Same bits (so a NaN or a last-digit difference cannot hide).
::testing::AssertionResult same_bits(float a, float b) {
  // Comparing bytes lets equal NaNs match, and tells 0.0 from -0.0, which == would treat as equal.
  if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " differ in their bits";
}

// Returns the values of one series and drops their times. The at() calls throw if the block or the
// signal has no trace, so a missing probe fails the test instead of giving an empty list.
std::vector<double> series(const Simulation& sim, std::uint64_t id, const char* name = "y0") {
  std::vector<double> out;
  for (const TraceSample& s : sim.traces.at(id).at(name)) out.push_back(s.value);
  return out;
}

TEST(SimulationRun, PhasesSeeTheTimesOfTheirStep) {
  Blocks blocks;
  // Each program stores the t it was given in an output of its own, so the three work slots show
  // afterwards which time each phase saw.
  blocks.emplace_back(1, generic("Clock", {}, {{"pre", ST::Float}, {"upd", ST::Float}, {"post", ST::Float}},
                                 {{"pre_step", "pre = t;"}, {"update_output", "upd = t;"}, {"post_step", "post = t;"}}));
  const float dt = 0.001f;
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks), IntegrationMethod::Euler, dt);
  sim.initialize();
  for (int k = 0; k < 3; ++k) sim.step();
  // A snapshot keeps the product in double precision.
  const SimulationSnapshot snap = sim.snapshot();
  EXPECT_EQ(snap.time, 3.0 * static_cast<double>(dt));
  // Guards the choice of dt: the exact product needs more bits than an f32 holds, so a snapshot
  // that had rounded the time to f32 would fail the check above.
  EXPECT_NE(snap.time, static_cast<double>(static_cast<float>(3.0 * static_cast<double>(dt))));
  EXPECT_EQ(snap.work_float, sim.areas.work_float);

  sim.step();
  // Three steps are done, so the fourth starts at 3 * dt, rounded to f32 once after the product is
  // formed in double.
  const float t3 = static_cast<float>(3.0 * static_cast<double>(dt));
  EXPECT_TRUE(same_bits(sim.areas.work_float[0].as_float(), t3));
  // update_output sees the end of the step, formed by an f32 addition to the start time; the other
  // two phases see the start.
  EXPECT_TRUE(same_bits(sim.areas.work_float[1].as_float(), t3 + dt));
  EXPECT_TRUE(same_bits(sim.areas.work_float[2].as_float(), t3));
  // Each sample is stamped with the step's own time; the pre-step output of step k
  // is sampled in step k.
  const auto& pre = sim.traces.at(1).at("y0");
  // Four calls of step give four samples; initialize adds none.
  ASSERT_EQ(pre.size(), 4u);
  EXPECT_EQ(pre[0].time, 0.0);
  EXPECT_EQ(pre[3].time, static_cast<double>(t3));
  EXPECT_EQ(pre[3].value, static_cast<double>(t3));
}

// Constant → FirstOrderLowPass from the catalogue, the lag's output probed.
Simulation first_order_lag(IntegrationMethod method, float dt, float tau) {
  Blocks blocks;
  blocks.emplace_back(1, test::catalogue_block("Constant", {{"value", Value::float_value(1.0f)}}));
  blocks.emplace_back(2, test::catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(tau)}}));
  const Sheet sheet = flat_sheet({{1, "", {}}, {2, "lag", {{"in", {1, "out"}}}}});
  // Just block 2 is in the set, so the tests read its trace by that id.
  return test::simulate(sheet, std::move(blocks), method, dt, std::set<std::uint64_t>{2});
}

// The lag's state after `steps` steps by the written formulas, in f32.
std::vector<float> lag_by_hand(IntegrationMethod method, float dt, float tau, int steps) {
  // Returns steps + 1 values: entry 0 is the initial state and entry k the state after k steps.
  // The formulas must keep their f32 types and grouping, since the callers compare bits.
  const float u = 1.0f;
  const auto f = [&](float x) { return (u - x) / tau; };
  std::vector<float> xs{0.0f};
  // previous starts at zero, so the first Tustin step averages the derivative with 0. With dt 0.01
  // and tau 0.3 the derivative is about 3.33, giving x of about 0.0167 where Euler gives 0.0333.
  float x = 0.0f, previous = 0.0f;
  for (int k = 0; k < steps; ++k) {
    const float k1 = f(x);
    switch (method) {
      case IntegrationMethod::Euler: x = x + dt * k1; break;
      case IntegrationMethod::Tustin:
        x = x + (dt * 0.5f) * (k1 + previous);
        // Stored after x has used the older value; swapping the two lines would average k1 with
        // itself and turn the method into Euler.
        previous = k1;
        break;
      case IntegrationMethod::RK4: {
        const float k2 = f(x + (dt * 0.5f) * k1);
        const float k3 = f(x + (dt * 0.5f) * k2);
        const float k4 = f(x + dt * k3);
        // The parentheses fix the order of the additions. Floating-point addition is not
        // associative, so another grouping could change the last bit and fail the comparison.
        x = x + (dt / 6.0f) * (((k1 + (k2 + k2)) + (k3 + k3)) + k4);
        break;
      }
    }
    xs.push_back(x);
  }
  return xs;
}

TEST(SimulationRun, FirstOrderLagMatchesTheHandRecurrenceToTheBit) {
  const float dt = 0.01f, tau = 0.3f;
  for (IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin}) {
    Simulation sim = first_order_lag(method, dt, tau);
    sim.initialize();
    for (int k = 0; k < 200; ++k) sim.step();
    const std::vector<float> expected = lag_by_hand(method, dt, tau, 200);
    const std::vector<double> sampled = series(sim, 2);
    ASSERT_EQ(sampled.size(), 200u);
    // Sample k is compared with entry k, the state before step k has moved it. The state after the
    // last step is never sampled, so it is checked on the area itself below.
    for (std::size_t k = 0; k < sampled.size(); ++k)
      ASSERT_TRUE(same_bits(static_cast<float>(sampled[k]), expected[k]))
          << integration_method_name(method) << " sample " << k;
    EXPECT_TRUE(same_bits(sim.areas.state_float[0], expected[200])) << integration_method_name(method);
    EXPECT_EQ(sim.probes[0].label, "lag");
  }
}

// Several states: the integrator works on groups of them at once, and on the rest one
// by one; every state must still follow its own recurrence to the bit.
TEST(SimulationRun, ManyLagsMatchTheirHandRecurrencesToTheBit) {
  const float dt = 0.01f;
  // Seven is odd, so groups of two or of four states leave a remainder and both ways of
  // integrating get exercised.
  constexpr std::size_t kLags = 7;
  for (IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin}) {
    Blocks blocks;
    std::vector<test::FlatBlock> flat{{1, "", {}}};
    blocks.emplace_back(1, test::catalogue_block("Constant", {{"value", Value::float_value(1.0f)}}));
    for (std::size_t i = 0; i < kLags; ++i) {
      // Each lag has its own time constant, from 0.1 up to about 0.52, so states that were swapped
      // or skipped would miss their expected values.
      const float tau = 0.1f + 0.07f * static_cast<float>(i);
      blocks.emplace_back(2 + i,
                          test::catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(tau)}}));
      flat.push_back({2 + i, "", {{"in", {1, "out"}}}});
    }
    // The probe set is empty because the test reads the final states straight from the area.
    Simulation sim = test::simulate(flat_sheet(flat), std::move(blocks), method, dt, std::set<std::uint64_t>{});
    sim.initialize();
    for (int k = 0; k < 100; ++k) sim.step();
    ASSERT_EQ(sim.areas.state_float.size(), kLags);
    for (std::size_t i = 0; i < kLags; ++i) {
      // Must be the same f32 expression as in the setup loop; a tau differing in its last bit
      // could give a different recurrence.
      const float tau = 0.1f + 0.07f * static_cast<float>(i);
      EXPECT_TRUE(same_bits(sim.areas.state_float[i], lag_by_hand(method, dt, tau, 100).back()))
          << integration_method_name(method) << " lag " << i;
    }
  }
}

TEST(SimulationRun, Rk4FollowsTheExactLagResponse) {
  const float dt = 0.001f, tau = 0.3f;
  Simulation sim = first_order_lag(IntegrationMethod::RK4, dt, tau);
  sim.initialize();
  // Samples are taken before the state moves, so 1001 steps are needed for the last sample to lie
  // at t = 1.
  for (int k = 0; k <= 1000; ++k) sim.step();
  double worst = 0;
  for (const TraceSample& s : sim.traces.at(2).at("y0"))
    worst = std::max(worst, std::abs(s.value - (1.0 - std::exp(-s.time / tau))));
  // The bound leaves room for f32 rounding built up over the run; unlike the tests above, this one
  // compares with the exact solution and not with the same recurrence.
  EXPECT_LT(worst, 1e-6);
}

// An integrator of a constant derivative c, given as a parameter.
Simulation ramp(IntegrationMethod method, float dt, float c) {
  Blocks blocks;
  // The derivative does not depend on the state, so the expected values of each method can be
  // written down directly.
  blocks.emplace_back(1, generic("Ramp", {}, {{"out", ST::Float}}, {{"evaluate", "ds = c; out = s;"}},
                                 {{"c", Value::float_value(c)}}, false));
  return test::simulate(flat_sheet({}), std::move(blocks), method, dt);
}

TEST(SimulationRun, TustinStartsWithHalfAnEulerStep) {
  const float dt = 0.1f, c = 2.0f;
  Simulation sim = ramp(IntegrationMethod::Tustin, dt, c);
  sim.initialize();
  sim.step();
  // The previous derivative is still 0, so the step is 0.05 * (2 + 0) = 0.1, half of Euler's 0.2.
  const float x1 = 0.0f + (dt * 0.5f) * (c + 0.0f);
  EXPECT_TRUE(same_bits(sim.areas.state_float[0], x1));
  EXPECT_EQ(sim.prev_d_state_float, (std::vector<float>{c}));
  sim.step();
  // Both derivatives are now 2, which adds 0.05 * 4 = 0.2 and brings the state to about 0.3.
  EXPECT_TRUE(same_bits(sim.areas.state_float[0], x1 + (dt * 0.5f) * (c + c)));
  EXPECT_NEAR(sim.areas.state_float[0], 3 * dt * c / 2, 1e-6);

  // Re-initialising keeps the previous derivative.
  sim.initialize();
  sim.step();
  // The state starts from 0 again but the stored derivative is still 2, so this first step gives
  // 0.2 and not the 0.1 of a fresh simulation.
  EXPECT_TRUE(same_bits(sim.areas.state_float[0], (dt * 0.5f) * (c + c)));
}

TEST(SimulationRun, WithoutFloatStatesNothingIsIntegrated) {
  Blocks blocks;
  blocks.emplace_back(1, generic("Count", {}, {{"out", ST::Float}}, {{"update_output", "out = out + 1.0;"}}));
  // Tustin is the method that keeps a previous derivative, so it is the one to show that this
  // buffer stays empty without float states.
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks), IntegrationMethod::Tustin);
  sim.initialize();
  for (int k = 0; k < 3; ++k) sim.step();
  EXPECT_TRUE(sim.prev_d_state_float.empty());
  // The sample is taken before update_output raises the count, so the first one is 0 and the third
  // is 2.
  EXPECT_EQ(series(sim, 1), (std::vector<double>{0, 1, 2}));
}

// A Q31 block whose saturating and wrapping states start at `start` and move by the
// raw derivative `d` per second.
Simulation q31_ramp(std::int32_t start, std::int32_t d, float dt) {
  Blocks blocks;
  // Both states get the same start and the same derivative, so any difference after a step comes
  // from how each handles overflow.
  blocks.emplace_back(1, generic("Q", {}, {{"sat", ST::Q31}, {"wrap", ST::Q31}},
                                 {{"initialization", "qs_s = start; qs_w = start;"},
                                  {"evaluate", "sat = qs_s; wrap = qs_w; dqs_s = d; dqs_w = d;"}},
                                 {{"start", Value::q31_value(start)}, {"d", Value::q31_value(d)}}));
  return test::simulate(flat_sheet({}), std::move(blocks), IntegrationMethod::RK4, dt);
}

TEST(SimulationRun, Q31StatesSaturateWrapAndTruncate) {
  const struct {
    const char* label;
    std::int32_t start, d;
    float dt;
    // Expected raw values. In the first row 2147482648 + 2147483647 passes the top: the saturating
    // state stops at 2147483647 and the wrapping one loses 2^32, giving -1001. In the second the
    // wrapping sum -4294967295 gains 2^32 and becomes 1. In the fourth, 1000 * 0.0015 = 1.5 adds
    // just 1.
    std::int32_t saturating, wrapping;
  } rows[] = {
      {"saturates at the top", 2147483647 - 999, 2147483647, 1.0f, 2147483647, -2147483647 - 1 + 2147483647 - 1000},
      {"saturates at the bottom", -2147483647, -2147483647 - 1, 1.0f, -2147483647 - 1, 1},
      {"−0.5 truncates to 0", 5, -1, 0.5f, 5, 5},
      {"increment truncated toward zero", 0, 1000, 0.0015f, 1, 1},
      {"wraps past the top", 2147483647, 1, 1.0f, 2147483647, -2147483647 - 1},
  };
  for (const auto& row : rows) {
    Simulation sim = q31_ramp(row.start, row.d, row.dt);
    sim.initialize();
    // Checks the start value first, so a later mismatch must come from the step and not from the
    // initialization program.
    ASSERT_EQ(sim.areas.state_q31_sat, (std::vector<std::int32_t>{row.start})) << row.label;
    sim.step();
    EXPECT_EQ(sim.areas.state_q31_sat[0], row.saturating) << row.label;
    EXPECT_EQ(sim.areas.state_q31_wrap[0], row.wrapping) << row.label;
  }
}

TEST(SimulationRun, ProbesSampleTheFirstEvaluationOfEachStepByType) {
  Blocks blocks;
  // The last three outputs are declared Any and take a value of another type each, so their probes
  // must convert by the type of the value found, not by the declared one.
  blocks.emplace_back(1, generic("Kinds", {},
                                 {{"i", ST::Integer}, {"flag", ST::Logic}, {"half", ST::Q31}, {"f", ST::Float},
                                  {"any_q31", ST::Any}, {"any_int", ST::Any}, {"any_bool", ST::Any}},
                                 {{"evaluate",
                                   "i = -7; flag = true; half = 1073741824; f = t + 0.25; any_q31 = half; "
                                   "any_int = i; any_bool = flag;"}}));
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks));
  sim.initialize();
  sim.step();
  std::vector<double> first;
  for (const char* name : {"y0", "y1", "y2", "y3", "y4", "y5", "y6"}) first.push_back(series(sim, 1, name).at(0));
  // Logic true reads as 1, and a Q31 is scaled by 2^31, so 1073741824 gives 0.5. The value 0.25
  // shows that t was 0 at the first evaluation.
  EXPECT_EQ(first, (std::vector<double>{-7.0, 1.0, 0.5, 0.25, 0.5, -7.0, 1.0}));
  EXPECT_EQ(sim.traces.at(1).at("y0").at(0).time, 0.0);

  ScopeProbe outside = sim.probes[0];
  // Moves a copy of the probe beyond the slots in use; reading it must give 0.0 and not fail.
  outside.slot = 5;
  EXPECT_EQ(sim.probe_value(outside), 0.0);

  sim.traces.clear();  // nothing is sampled without trace entries
  sim.step();
  EXPECT_TRUE(sim.traces.empty());
}

// The probes of a run share one time axis; a series an earlier run left keeps its
// samples and takes the new run's after them, as its pairs.
TEST(SimulationRun, ARunRecordsOnOneAxisAndAStaleSeriesGetsAppended) {
  Blocks blocks;
  blocks.emplace_back(1, generic("Two", {}, {{"a", ST::Float}, {"b", ST::Integer}},
                                 {{"evaluate", "a = t * 2.0; b = 3;"}}));
  const float dt = 0.25f;
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks), IntegrationMethod::Euler, dt);
  sim.initialize();
  for (int k = 0; k < 3; ++k) sim.step();
  // These references are used again after the second initialize, so the test also relies on the
  // trace entries staying in place across runs.
  const TraceSeries& a = sim.traces.at(1).at("y0");
  const TraceSeries& b = sim.traces.at(1).at("y1");
  ASSERT_TRUE(a.axis());
  EXPECT_EQ(a.axis(), b.axis());
  EXPECT_EQ(a, (std::vector<TraceSample>{{0, 0}, {0.25, 0.5}, {0.5, 1}}));
  EXPECT_EQ(b, (std::vector<TraceSample>{{0, 3}, {0.25, 3}, {0.5, 3}}));

  sim.initialize();
  sim.step();
  // The second run starts at time 0 again, so after an append the times in one series no longer
  // rise throughout. Code reading a trace cannot take them as sorted.
  EXPECT_EQ(a, (std::vector<TraceSample>{{0, 0}, {0.25, 0.5}, {0.5, 1}, {0, 0}}));
  EXPECT_EQ(series(sim, 1, "y1"), (std::vector<double>{3, 3, 3, 3}));

  // Empties the series but keeps their map entries, because a signal without an entry would not be
  // sampled at all.
  for (auto& [id, signals] : sim.traces) signals.clear();
  sim.initialize();
  sim.step();
  EXPECT_TRUE(sim.traces.at(1).at("y0").axis()) << "emptied series are recorded again";
  EXPECT_EQ(sim.traces.at(1).at("y0"), (std::vector<TraceSample>{{0, 0}}));
}

// Constant 1 → Adder → UnitDelay, the delay feeding the adder back: a counter.
Simulation counter() {
  Blocks blocks;
  blocks.emplace_back(1, test::catalogue_block("Constant"));
  // The delay comes before the adder in this list. The adder reads the delay's output and the
  // delay takes the sum back for the next step, so the loop always passes through stored memory.
  blocks.emplace_back(3, test::catalogue_block("UnitDelay"));
  blocks.emplace_back(2, test::catalogue_block("Adder"));
  const Sheet sheet =
      flat_sheet({{1, "", {}}, {2, "", {{"a", {3, "out"}}, {"b", {1, "out"}}}}, {3, "", {{"in", {2, "out"}}}}});
  return test::simulate(sheet, std::move(blocks));
}

TEST(SimulationRun, DiscreteStepAtAdvancesUnitDelaysOnly) {
  Simulation sim = counter();
  ASSERT_EQ(sim.unit_delay_slots.size(), 1u);
  // The slot number is looked up and not assumed, since placement decides where the delay's memory
  // lies.
  const std::size_t delay = sim.unit_delay_slots[0];
  sim.initialize();
  sim.step();
  sim.step();
  // Each step stores the old count plus 1, so two steps take the memory from 0 to 2.
  EXPECT_EQ(sim.areas.memory_float[delay], 2.0f);
  // A full copy, to compare with the traces after the partial steps.
  const ScopeTraces traces = sim.traces;

  sim.discrete_step_at(0.5f);
  // Repeating the same time still advances the delay: two calls add 2, whatever time is passed.
  sim.discrete_step_at(0.5f);
  EXPECT_EQ(sim.areas.memory_float[delay], 4.0f);
  // Partial steps leave the step count and the traces alone, so they do not move the simulation's
  // own clock.
  EXPECT_EQ(sim.step_count, 2u);
  EXPECT_EQ(sim.traces, traces);

  sim.step();
  // The next full step samples the delay before updating it and so shows 4, the count the partial
  // steps left behind.
  EXPECT_EQ(series(sim, 3).back(), 4.0);
}

TEST(SimulationRun, EvaluateDerivativesReadsTheLiveStatesAndTheLoopBreak) {
  Blocks blocks;
  blocks.emplace_back(1, test::catalogue_block("Constant", {{"value", Value::float_value(3.0f)}}));
  blocks.emplace_back(2, test::catalogue_block("Integrator"));
  Simulation sim = test::simulate(flat_sheet({{2, "", {{"in", {1, "out"}}}}}), std::move(blocks));
  sim.initialize();
  // The integrator's derivative is its input, so the constant 3 comes back unchanged.
  EXPECT_EQ(sim.evaluate_derivatives(0.0f), (std::vector<float>{3.0f}));

  sim.loop_break = WorkFloatOverride{0, 99};  // the constant's output reads a memory slot that does not exist
  // A missing memory slot reads as 0, and that value replaces the constant's output on its way to
  // the integrator.
  EXPECT_EQ(sim.evaluate_derivatives(0.0f), (std::vector<float>{0.0f}));
  sim.loop_break.reset();
  // Removing the override restores the result without a new initialize, so the override must leave
  // nothing behind in the simulation.
  EXPECT_EQ(sim.evaluate_derivatives(0.0f), (std::vector<float>{3.0f}));
}

TEST(SimulationRun, AProgramErrorIsKeptForTheCaller) {
  Blocks blocks;
  blocks.emplace_back(1, generic("Bad", {}, {{"out", ST::Integer}}, {{"evaluate", "out = n * 2;"}}));
  blocks.emplace_back(2, generic("Good", {}, {{"out", ST::Float}}, {{"evaluate", "out = 1.5;"}}));
  Simulation sim = test::simulate(flat_sheet({}), std::move(blocks));
  sim.initialize();
  // The error is already there after initialize, before any step. An ASSERT is needed because the
  // next line dereferences it.
  ASSERT_TRUE(sim.program_error);
  const ProgramError& e = *sim.program_error;
  // rfind with start position 0 can match at the beginning only, so this is a prefix test.
  EXPECT_EQ(e.stop.message.rfind("Strict Type Error", 0), 0u) << e.stop.message;
  EXPECT_EQ(e.stop.block, 0u);  // Bad, `evaluate` line 1, in the first evaluation
  EXPECT_EQ(e.stop.line, 1u);
  EXPECT_EQ(e.phase, ProgramPhase::Evaluate);
  EXPECT_EQ(e.time, 0.0f);
  sim.step();
  // Stepping after the error still records one sample, but it holds the initial 0.0 and not 1.5,
  // because Good never ran.
  EXPECT_EQ(series(sim, 2), (std::vector<double>{0.0}));  // the run stopped before the second block
}

TEST(SimulationRunDeath, AreasOfTheWrongSizeStopTheProgram) {
  Simulation sim = counter();
  // One extra slot makes the area disagree with the compiled layout. EXPECT_DEATH runs the call in
  // a child process, so the abort does not end the test run.
  sim.areas.work_float.push_back(Value());
  EXPECT_DEATH(sim.initialize(), "sizes");
}

// A block whose evaluation writes a float memory: that write lands in a private copy.
TEST(SimulationRun, EvaluationWritesBeyondWorkAreDiscarded) {
  for (IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4}) {
    auto b = std::make_unique<test::DecoratedBlock>(test::make_generic(
        "Leaky", {}, {{"out", ST::Float}}, {{"evaluate", "ds = 1.0; out = s + x;"}}, {}, false));
    // The statement is added after the block's own program and writes 100 to float memory slot 0
    // on each evaluation. RK4 evaluates several times per step, so both methods are tried.
    b->extra_evaluate.push_back(
        Statement::assign(StatementKind::AssignFloatMemory, 0, Expr::constant(Value::float_value(100.0f))));
    Blocks blocks;
    blocks.emplace_back(1, std::move(b));
    Simulation sim = test::simulate(flat_sheet({}), std::move(blocks), method, 0.5f);
    sim.initialize();
    sim.step();
    sim.step();
    EXPECT_EQ(sim.areas.memory_float, (std::vector<float>{0.0f})) << integration_method_name(method);
    // A derivative of 1 over two steps of 0.5 gives exactly 1.0 with either method.
    EXPECT_EQ(sim.areas.state_float, (std::vector<float>{1.0f})) << integration_method_name(method);
    // The second sample is the state 0.5 alone. Had the 100 outlived the first step, it would show
    // up in the memory check above.
    EXPECT_EQ(series(sim, 1), (std::vector<double>{0.0, 0.5})) << integration_method_name(method);
  }
}

}  // namespace
}  // namespace qv
