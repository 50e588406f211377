// Float states that the block code writes in its step, and inputs that the simulation
// reads a step late: the analyses take each as the step carries it and name the block.
// Expected values from the loop's exact model, worked out here and evaluated with mpmath
// (50 digits) from the blocks' f32 parameters and T = f32(0.001); each discrete part is
// taken at z = (2 + sT)/(2 − sT) as the linearisation takes every carried value:
//   integrator       ṡ = k·in, out = s (k 1), with r − y → Gain 5 → it → 1/(1 + τs), τ 0.1
//   held in reset    s⁺ = 0: a constant, the loop open; the lag's pole −1/τ alone
//   blended          s⁺ = (1 − b)·s' (b 0.5), s' as the step integrates it (below)
//   read a step late u⁺ = u: H = 1/z = (2 − sT)/(2 + sT), a Padé delay of one step
// The closed loop's poles are the roots of the numerator of 1 + L(s) written out in each
// test (mpmath's polyroots), its verdict Routh's on that polynomial, the crossovers the
// roots of |L(jω)| = 1 and Im L(jω) = 0 (findroot).
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {
namespace stepped {

using test::f32;
using test::ModelBuilder;

constexpr double kDelta = 0.01;

Result<BodeResponse> bode(Simulation& sim) {
  return compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, kDelta);
}

Result<PoleSet> poles(Simulation& sim) { return poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -1e9); }

// Every expected pole matched by one found, each within 1e-7 of its size.
void expect_poles(const PoleSet& p, const std::vector<std::complex<double>>& expected) {
  ASSERT_EQ(p.poles.size(), expected.size());
  std::vector<bool> matched(expected.size(), false);
  for (const Pole& pole : p.poles) {
    const std::complex<double> z(pole.re, pole.im);
    bool found = false;
    for (std::size_t i = 0; i < expected.size() && !found; ++i)
      if (!matched[i] && std::abs(z - expected[i]) <= 1e-7 * std::abs(expected[i])) matched[i] = found = true;
    EXPECT_TRUE(found) << "pole " << pole.re << " " << pole.im;
  }
}

void expect_crossover(const std::optional<double>& omega, const std::optional<double>& margin, double expected_omega,
                      double expected_margin) {
  ASSERT_TRUE(omega && margin);
  EXPECT_NEAR(*omega, expected_omega, 1e-6 * expected_omega);
  EXPECT_NEAR(*margin, expected_margin, 1e-5);
}

// The output of the block added `index`-th after each of `steps` more steps.
std::vector<float> trace(Simulation& sim, std::size_t index, int steps) {
  std::vector<float> out;
  for (int k = 0; k < steps; ++k) {
    sim.step();
    out.push_back(sim.areas.work_float.at(sim.layouts.at(index).float_work_base).to_float());
  }
  return out;
}

// ---- States the step writes ---------------------------------------------------------------

// An integrator written in block code, ṡ = k·in, out = s, with the step's `sections`.
std::unique_ptr<SimBlock> integrator(CodeSections sections) {
  sections.insert({"evaluate", "ds = k * in; out = s;"});
  return test::generic("Integ", {{"in", SignalType::Float}, {"r", SignalType::Logic}}, {{"out", SignalType::Float}},
                       std::move(sections), {{"k", f32(1)}, {"b", f32(0.5f)}});
}

// 1 − y → Gain 5 → the integrator (r from `logic`) → 1/(1 + 0.1s) → y, RK4, dt 1 ms.
Simulation integrator_loop(CodeSections sections, std::unique_ptr<SimBlock> logic) {
  return ModelBuilder()
      .add(1, "Constant")
      .add(7, std::move(logic))
      .add(5, "FrequencyProbe", {}, {{"in", {12, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(4, "Gain", {{"gain", f32(5)}}, {{"in", {2, "out"}}})
      .add(10, integrator(std::move(sections)), {{"in", {4, "out"}}, {"r", {7, "out"}}})
      .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.1f)}}, {{"in", {10, "out"}}})
      .build(0.001f, IntegrationMethod::RK4);
}

std::unique_ptr<SimBlock> held_true() { return test::catalogue_block("LogicConstant"); }

// The loop as a continuous integrator gives it, r false: L = 5k/(s(1 + τs)),
//   1 + L = 0:  τs² + s + 5k = 0,
// PM 65.5302° at 4.55090 rad/s and the poles −5 ± 5j.
void expect_working_integrator(Simulation& sim) {
  const Result<BodeResponse> r = bode(sim);
  ASSERT_TRUE(r) << r.error();
  expect_crossover(r->gain_crossover, r->phase_margin, 4.55089859569119, 65.5301992045559);
  EXPECT_FALSE(r->phase_crossover);
  EXPECT_FALSE(r->held_memory_note) << *r->held_memory_note;
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  expect_poles(*p, {{-4.99999992549420, 5.0}, {-4.99999992549420, -5.0}});
  EXPECT_FALSE(p->held_memory_note) << *p->held_memory_note;
}

// The loop with the integrator held in reset: s is 0 at every sample, so the lag sees
// a constant and the loop is open; the poles are the lag's −1/τ alone.
void expect_held_in_reset(Simulation& sim, const std::string& time) {
  const Result<BodeResponse> r = bode(sim);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The loop is open at t = " + time +
                           " s: block 000A writes its state s in its step, so it passes no small change on");
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  expect_poles(*p, {{-1 / static_cast<double>(0.1f), 0}});
  ASSERT_TRUE(p->held_memory_note);
  EXPECT_EQ(*p->held_memory_note, "block 000A writes its state s in its step: the poles take it as the step carries it");
}

// An integrator held in reset by a logic input that stays true, the reset written in any
// section of the step: the simulation's state is 0 after every step and its loop does not
// track; the analyses show the loop open, not the margins of the integrator at work.
TEST(SteppedState, AnIntegratorHeldInResetOpensTheLoop) {
  const char* const reset = "s = if r { 0.0 } else { s };";
  for (const char* section : {"post_step", "update_output", "pre_step"}) {
    SCOPED_TRACE(section);
    Simulation sim = integrator_loop({{section, reset}}, held_true());
    const std::vector<float> y = trace(sim, 6, 300);
    EXPECT_LT(std::abs(y.back()), 0.01f);
    // The pre-step resets it as the next step begins.
    if (std::string(section) != "pre_step") {
      EXPECT_EQ(sim.areas.state_float.at(0), 0.0f);
    }
    expect_held_in_reset(sim, "0.30");
  }
}

// The reset made true at 0.5 s by a logic step: before it the integrator works and the
// analyses show its loop; after it the loop is open.
TEST(SteppedState, AResetThatComesLaterOpensTheLoopOnlyThen) {
  for (const char* section : {"post_step", "update_output", "pre_step"}) {
    SCOPED_TRACE(section);
    Simulation sim = integrator_loop({{section, "s = if r { 0.0 } else { s };"}},
                                     test::catalogue_block("LogicStep", {{"step_time", f32(0.5f)}}));
    (void)trace(sim, 6, 200);
    {
      SCOPED_TRACE("t = 0.2 s");
      expect_working_integrator(sim);
    }
    (void)trace(sim, 6, 600);
    {
      SCOPED_TRACE("t = 0.8 s");
      expect_held_in_reset(sim, "0.80");
    }
  }
}

// An integral blended with 0 every step, s = s − b·s (b 0.5): the step keeps half of
// the integrated state, W = 1 − b, and the poles are those of that write following the
// loop's own flow over a step, ln(eig(diag(W, 1)·e^(AT)))/T with A the loop without it
// (mpmath's expm and eig at 50 digits): −693.071039958699 and −10.0761075295114. RK4's
// step, diag(W, 1)·R(AT), gives −693.071039958695 and −10.0761075297238. The margins
// take the write as the rate ln(W)/T = −693.147: L = 5/((s − ln(W)/T)(1 + τs)), whose
// gain stays below 1 and whose phase never reaches −180°: no crossover. The simulation
// does not track (y stays near 0.007).
TEST(SteppedState, AStateBlendedEveryStepHasThePolesOfTheStepItTakes) {
  for (const char* section : {"post_step", "update_output", "pre_step"}) {
    SCOPED_TRACE(section);
    Simulation sim = integrator_loop({{section, "s = s - b * s;"}}, held_true());
    const std::vector<float> y = trace(sim, 6, 500);
    EXPECT_LT(std::abs(y.back()), 0.01f);
    const Result<BodeResponse> r = bode(sim);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->gain_crossover);
    EXPECT_FALSE(r->missed_gain_crossover);
    EXPECT_FALSE(r->phase_crossover);
    EXPECT_FALSE(r->missed_phase_crossover);
    ASSERT_TRUE(r->held_memory_note);
    EXPECT_EQ(*r->held_memory_note,
              "block 000A writes its state s in its step: the margins take it as the step carries it");
    const Result<PoleSet> p = poles(sim);
    ASSERT_TRUE(p) << p.error();
    expect_poles(*p, {{-693.071039958699, 0}, {-10.0761075295114, 0}});
    ASSERT_TRUE(p->held_memory_note);
    EXPECT_EQ(*p->held_memory_note, "block 000A writes its state s in its step: the poles take it as the step carries it");
  }
}

// A state the step writes only as its own value, or to the same value with every slope
// kept (a reset whose condition is false), stays a continuous state: no note.
TEST(SteppedState, AStateTheStepLeavesAsItIntegratesItStaysContinuous) {
  for (const char* code : {"s = if r { 0.0 } else { s };", "s = s * 1.0;", "s = s;"}) {
    SCOPED_TRACE(code);
    Simulation sim =
        integrator_loop({{"post_step", code}}, test::catalogue_block("LogicConstant", {{"value", Value::bool_value(false)}}));
    (void)trace(sim, 6, 100);
    expect_working_integrator(sim);
  }
}

// ---- Inputs read a step late ----------------------------------------------------------------

// A block type that declares no direct feedthrough, out = kp·in (kp 2): it runs before
// its driver, so its evaluate reads the value the step before committed.
std::unique_ptr<SimBlock> late_gain() {
  return test::generic("LateGain", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                       {{"evaluate", "out = kp * in;"}}, {{"kp", f32(2)}}, false);
}

// 1 − y → K 30 → the late gain → 1/s → 1/(1 + 0.02s) → y, in the order the execution
// order gives it: the blocks without direct feedthrough first. The simulation closes the
// loop through a delay of one step and tracks:
//   L = 60·(2 − sT)/((2 + sT)·s·(1 + τs)),
//   1 + L = 0:  s(1 + τs)(2 + sT) + 60(2 − sT) = 0,
// 2e-5·s³ + 0.041·s² + 1.94·s + 120 (Routh: 0.041·1.94 > 2e-5·120, stable), poles
// −2003.07 and −23.4651 ± 49.4448j; PM 45.6278° at 44.7214 rad/s (without the delay
// 48.19°), GM 24.5436 dB at 222.222 rad/s.
TEST(LateInput, ABlockDeclaringNoFeedthroughThatReadsItsInputIsADelayOfOneStep) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(10, late_gain(), {{"in", {4, "out"}}})
                       .add(11, "Integrator", {}, {{"in", {10, "out"}}})
                       .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.02f)}}, {{"in", {11, "out"}}})
                       .add(5, "FrequencyProbe", {}, {{"in", {12, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(4, "Gain", {{"gain", f32(30)}}, {{"in", {2, "out"}}})
                       .build(0.001f, IntegrationMethod::RK4);
  const std::vector<float> y = trace(sim, 3, 2000);
  EXPECT_NEAR(y.back(), 1.0f, 1e-3f);

  const Result<BodeResponse> r = bode(sim);
  ASSERT_TRUE(r) << r.error();
  expect_crossover(r->gain_crossover, r->phase_margin, 44.7213598575651, 45.6277671786770);
  expect_crossover(r->phase_crossover, r->gain_margin, 222.222219332440, 24.5435512571783);
  ASSERT_TRUE(r->held_memory_note);
  EXPECT_EQ(*r->held_memory_note,
            "block 000A declares no direct feedthrough but its evaluate reads its input in: the margins take in a "
            "step late, the simulation (RK4) a stage late");
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  expect_poles(*p, {{-2003.06963814571, 0}, {-23.4651339884912, 49.4448178330235},
                    {-23.4651339884912, -49.4448178330235}});
  for (const Pole& pole : p->poles) EXPECT_LT(pole.re, 0);
  ASSERT_TRUE(p->held_memory_note);
  EXPECT_EQ(*p->held_memory_note,
            "block 000A declares no direct feedthrough but its evaluate reads its input in: the poles take in a "
            "step late, the simulation (RK4) a stage late");
}

// Two such blocks in series, the second before the first in the order: the second reads
// the first's output before the evaluation computes it, and the first reads K's before it
// does, so the loop runs through two delays of one step, each a value the step carries:
//   L = 60·((2 − sT)/(2 + sT))²/(s(1 + τs)),
//   1 + L = 0:  s(1 + τs)(2 + sT)² + 60(2 − sT)² = 0,
// poles −21.8714446766735 ± 50.0317342282356j and −2003.12846088722 ± 110.676088065716j
// (mpmath's polyroots at 50 digits), PM 43.0658488125721° at 44.7213598575651 rad/s, GM
// 18.5741190622793 dB at 155.688281949804 rad/s (findroot).
TEST(LateInput, TwoBlocksReadingLateInSeriesAreTwoDelays) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(10, late_gain(), {{"in", {9, "out"}}})
                       .add(9,
                            test::generic("LateCopy", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                                          {{"evaluate", "out = in;"}}, {}, false),
                            {{"in", {4, "out"}}})
                       .add(11, "Integrator", {}, {{"in", {10, "out"}}})
                       .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.02f)}}, {{"in", {11, "out"}}})
                       .add(5, "FrequencyProbe", {}, {{"in", {12, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(4, "Gain", {{"gain", f32(30)}}, {{"in", {2, "out"}}})
                       .build(0.001f, IntegrationMethod::RK4);
  const std::vector<float> y = trace(sim, 4, 2000);
  EXPECT_NEAR(y.back(), 1.0f, 1e-3f);

  const Result<BodeResponse> r = bode(sim);
  ASSERT_TRUE(r) << r.error();
  expect_crossover(r->gain_crossover, r->phase_margin, 44.7213598575651, 43.0658488125721);
  expect_crossover(r->phase_crossover, r->gain_margin, 155.688281949804, 18.5741190622793);
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  expect_poles(*p, {{-21.8714446766735, 50.0317342282356}, {-21.8714446766735, -50.0317342282356},
                    {-2003.12846088722, 110.676088065716}, {-2003.12846088722, -110.676088065716}});
  ASSERT_TRUE(p->held_memory_note);
  EXPECT_EQ(*p->held_memory_note,
            "block 000A declares no direct feedthrough but its evaluate reads its input in: the poles take in a step "
            "late, the simulation (RK4) a stage late, block 0009 declares no direct feedthrough but its evaluate reads "
            "its input in: the poles take in a step late, the simulation (RK4) a stage late");
}

// An algebraic loop closed through such a block (kp 1) and a Gain 0.5: the simulation
// rings toward 1/3, g⁺ = 0.5·(1 − g), a mode at z = −0.5 per step; the poles show it,
// at 2(z − 1)/((z + 1)T) = −6/T, and name the block.
TEST(LateInput, ALoopOfLateInputsAloneShowsTheModeItRingsWith) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(10,
                            test::generic("LateGain", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                                          {{"evaluate", "out = kp * in;"}}, {{"kp", f32(1)}}, false),
                            {{"in", {2, "out"}}})
                       .add(4, "Gain", {{"gain", f32(0.5f)}}, {{"in", {10, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {4, "out"}}})
                       .build(0.001f, IntegrationMethod::RK4);
  const std::vector<float> g = trace(sim, 2, 40);
  EXPECT_EQ(g[0], 0.5f);
  EXPECT_EQ(g[1], 0.25f);
  EXPECT_EQ(g[2], 0.375f);
  EXPECT_NEAR(g.back(), 1.0f / 3, 1e-6f);

  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  expect_poles(*p, {{-5999.99971501531, 0}});
  ASSERT_TRUE(p->held_memory_note);
  EXPECT_EQ(*p->held_memory_note,
            "block 000A declares no direct feedthrough but its evaluate reads its input in: the poles take in a "
            "step late, the simulation (RK4) a stage late");
}

}  // namespace stepped
}  // namespace
}  // namespace qv
