// Loops through block code that carries a float memory from step to step (a discrete low
// pass, a discrete PI) and through a Sample & Hold: margins and poles against the loop's
// bilinear equivalent, each discrete part H(z) taken at z = (2 + sT)/(2 − sT), worked out
// here and evaluated with mpmath (40 digits) from the blocks' f32 parameters and T =
// f32(0.001):
//   low pass    y = x + α(u − x), x⁺ = y:        H = αz/(z − 1 + α)
//   PI          y = kp·e + a, a⁺ = a + ki·T·e:    H = kp + ki·T/(z − 1) = kp − ki·T/2 + ki/s
//   Sample Hold y = x, x⁺ = u (trigger true):    H = 1/z = (2 − sT)/(2 + sT)
//   delayed low pass  y = x, x⁺ = x + α(u − x):  H = α/(z − 1 + α) = α(2 − sT)/(2α + (2 − α)T·s)
// The closed loop's poles are the roots of the numerator of 1 + L(s) written out in each
// test (mpmath's polyroots), the crossovers the roots of |L(jω)| = 1 and Im L(jω) = 0
// (findroot). A memory or output carried by the pre-step or the update-output is the
// same loop as its post-step form, whose trace it follows sample for sample. A value that
// is no float (a Q1.31 filter, an integer counter) is held, and the analyses say so.
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {
namespace carried {

using test::f32;
using test::ModelBuilder;

constexpr double kDelta = 0.01;

std::unique_ptr<SimBlock> sections(CodeSections sections, ParameterValues parameters) {
  return test::generic("Code", {{"in", SignalType::Float}}, {{"out", SignalType::Float}}, std::move(sections),
                       std::move(parameters));
}

std::unique_ptr<SimBlock> code(std::string evaluate, std::string post_step, ParameterValues parameters) {
  return sections({{"evaluate", std::move(evaluate)}, {"post_step", std::move(post_step)}}, std::move(parameters));
}

// y = x + α(u − x), x⁺ = y.
std::unique_ptr<SimBlock> low_pass(float alpha) {
  return code("out = x + alpha * (in - x);", "x = x + alpha * (in - x);", {{"alpha", f32(alpha)}});
}

struct Expected {
  std::optional<Crossover> gain, phase;  // the headline margins
  std::vector<std::complex<double>> poles;
};

Result<BodeResponse> bode(Simulation& sim) {
  return compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, kDelta);
}

void expect_loop(Simulation& sim, const Expected& e) {
  const Result<BodeResponse> r = bode(sim);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gain_crossover.has_value(), e.gain.has_value());
  if (e.gain) {
    EXPECT_NEAR(*r->gain_crossover, e.gain->omega, 1e-5 * e.gain->omega);
    EXPECT_NEAR(*r->phase_margin, e.gain->margin, 0.05);
  }
  ASSERT_EQ(r->phase_crossover.has_value(), e.phase.has_value());
  if (e.phase) {
    EXPECT_NEAR(*r->phase_crossover, e.phase->omega, 1e-5 * e.phase->omega);
    EXPECT_NEAR(*r->gain_margin, e.phase->margin, 0.05);
  }
  EXPECT_FALSE(r->held_memory_note) << *r->held_memory_note;

  const Result<PoleSet> p = poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -100.0);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), e.poles.size());
  std::vector<bool> matched(e.poles.size(), false);
  for (const Pole& pole : p->poles) {
    const std::complex<double> z(pole.re, pole.im);
    bool found = false;
    for (std::size_t i = 0; i < e.poles.size() && !found; ++i)
      if (!matched[i] && std::abs(z - e.poles[i]) <= 1e-6 * std::abs(e.poles[i])) matched[i] = found = true;
    EXPECT_TRUE(found) << "pole " << pole.re << " " << pole.im;
  }
}

// r − y → GainProbe K → low pass (α 0.2) → 1/(s(1 + 0.01s)(1 + 0.002s)) → y, K = 100:
//   1 + L = 0:  s(1 + t1·s)(1 + t2·s)(2α + (2 − α)T·s) + Kα(2 + T·s) = 0.
// Holding the filter's memory leaves a gain α: crossover 20 rad/s, PM about 70°.
TEST(DiscreteMemory, ALowPassInBlockCodeIsItsBilinearEquivalent) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(5, "FrequencyProbe", {}, {{"in", {13, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(4, "GainProbe", {{"gain", f32(100)}}, {{"in", {2, "out"}}})
                       .add(10, low_pass(0.2f), {{"in", {4, "out"}}})
                       .add(11, "Integrator", {}, {{"in", {10, "out"}}})
                       .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.01f)}}, {{"in", {11, "out"}}})
                       .add(13, "FirstOrderLowPass", {{"time_constant", f32(0.002f)}}, {{"in", {12, "out"}}})
                       .build(0.001f);
  expect_loop(sim, {Crossover{75.0090719991, 28.0911997076}, Crossover{122.6948312, 7.15851539132},
                    {{-482.439719413031, 0}, {-300.708692840189, 0}, {-19.5368907898812, 85.3067738477398},
                     {-19.5368907898812, -85.3067738477398}}});
}

// r − y → PI (kp 2, ki 100) → 1/((1 + 0.05s)(1 + 0.005s)) → y:
//   1 + L = 0:  s(1 + t1·s)(1 + t2·s) + (kp − ki·T/2)·s + ki = 0.
// Holding the sum leaves kp alone: crossover near 37 rad/s, PM over 100°.
TEST(DiscreteMemory, APiInBlockCodeIsItsBilinearEquivalent) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(5, "FrequencyProbe", {}, {{"in", {13, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(10,
                            code("out = kp * in + x;", "x = x + ki * dt * in;", {{"kp", f32(2)}, {"ki", f32(100)}}),
                            {{"in", {2, "out"}}})
                       .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.05f)}}, {{"in", {10, "out"}}})
                       .add(13, "FirstOrderLowPass", {{"time_constant", f32(0.005f)}}, {{"in", {12, "out"}}})
                       .build(0.001f);
  expect_loop(sim, {Crossover{50.2240910497, 52.0194030156}, std::nullopt,
                    {{-162.544006780365, 0}, {-28.7279986959799, 40.4422321304077},
                     {-28.7279986959799, -40.4422321304077}}});
}

// The output of the block added `index`-th after each of `steps` steps.
std::vector<float> trace(Simulation& sim, std::size_t index, int steps) {
  std::vector<float> out;
  for (int k = 0; k < steps; ++k) {
    sim.step();
    out.push_back(sim.areas.work_float.at(sim.layouts.at(index).float_work_base).to_float());
  }
  return out;
}

// Step at 5 ms → r − y → PI → Gain 5 → 1/((1 + 0.1s)(1 + 0.02s)) → y.
Simulation pi_loop(std::unique_ptr<SimBlock> pi) {
  return ModelBuilder()
      .add(1, "StepSource", {{"step_time", f32(0.005f)}})
      .add(5, "FrequencyProbe", {}, {{"in", {13, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(10, std::move(pi), {{"in", {2, "out"}}})
      .add(11, "Gain", {{"gain", f32(5)}}, {{"in", {10, "out"}}})
      .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.1f)}}, {{"in", {11, "out"}}})
      .add(13, "FirstOrderLowPass", {{"time_constant", f32(0.02f)}}, {{"in", {12, "out"}}})
      .build(0.001f);
}

// A PI whose integral the pre-step updates runs sample for sample as the post-step one
// does, and is the same loop (kp 2, ki 20, K 5, t1 0.1, t2 0.02):
//   1 + L = 0:  s(1 + t1·s)(1 + t2·s) + K·((kp − ki·T/2)·s + ki) = 0.
// Held, the sum leaves kp alone: PM 48.06° at 61.98 rad/s with two poles.
TEST(DiscreteMemory, APiUpdatedInThePreStepIsItsBilinearEquivalent) {
  const ParameterValues gains = {{"kp", f32(2)}, {"ki", f32(20)}};
  Simulation post = pi_loop(code("out = kp * in + x;", "x = x + ki * dt * in;", gains));
  Simulation pre = pi_loop(sections({{"evaluate", "out = kp * in + x;"}, {"pre_step", "x = x + ki * dt * in;"}}, gains));
  EXPECT_EQ(trace(pre, 6, 300), trace(post, 6, 300));
  expect_loop(pre, {Crossover{62.2915942163980, 38.7081406820518}, std::nullopt,
                    {{-10.0546643835488, 0}, {-24.9726682925134, 65.9483303888034},
                     {-24.9726682925134, -65.9483303888034}}});
}

// Step at 5 ms → r − y → Gain 100 → `filter` → 1/s → 1/(1 + 0.01s) → y.
Simulation low_pass_loop(std::unique_ptr<SimBlock> filter) {
  return ModelBuilder()
      .add(1, "StepSource", {{"step_time", f32(0.005f)}})
      .add(5, "FrequencyProbe", {}, {{"in", {13, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(4, "Gain", {{"gain", f32(100)}}, {{"in", {2, "out"}}})
      .add(10, std::move(filter), {{"in", {4, "out"}}})
      .add(11, "Integrator", {}, {{"in", {10, "out"}}})
      .add(13, "FirstOrderLowPass", {{"time_constant", f32(0.01f)}}, {{"in", {11, "out"}}})
      .build(0.001f);
}

// A low pass y = x, x⁺ = x + α(u − x) (α 0.2), H = α/(z − 1 + α), whatever section
// carries it: a memory the post-step or the pre-step writes, a memory and the output
// both written in update_output, or the output alone. Each runs sample for sample as the
// post-step form does, and is the same loop:
//   1 + L = 0:  s(1 + τs)(2α + (2 − α)T·s) + Kα(2 − sT) = 0.
// Held, the filter would leave the loop open (a gain of 0).
TEST(DiscreteMemory, ALowPassCarriedByAnySectionIsItsBilinearEquivalent) {
  const struct {
    const char* name;
    CodeSections code;
  } forms[] = {
      {"post_step", {{"evaluate", "out = x;"}, {"post_step", "x = x + alpha * (in - x);"}}},
      {"pre_step", {{"evaluate", "out = x;"}, {"pre_step", "x = x + alpha * (in - x);"}}},
      {"update_output with a memory", {{"update_output", "x = x + alpha * (in - x); out = x;"}}},
      {"update_output alone", {{"update_output", "out = out + alpha * (in - out);"}}},
  };
  const ParameterValues alpha = {{"alpha", f32(0.2f)}};
  Simulation reference = low_pass_loop(sections(forms[0].code, alpha));
  const std::vector<float> expected = trace(reference, 6, 300);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    Simulation sim = low_pass_loop(sections(form.code, alpha));
    EXPECT_EQ(trace(sim, 6, 300), expected);
    expect_loop(sim, {Crossover{75.5816383407546, 31.9691287332347}, Crossover{138.342891861459, 8.86563398405921},
                      {{-274.828048685652, 0}, {-23.6970844480273, 86.7427928354737},
                       {-23.6970844480273, -86.7427928354737}}});
  }
}

// r − y → Gain 10 → Sample & Hold (trigger true) → 1/s → y: a delay of one step,
//   1 + L = 0:  T·s² + (2 − kT)·s + 2k = 0,
// crossover k, PM 90° − 2·atan(kT/2), GM 20·log10(2/(kT)) at 2/T.
TEST(DiscreteMemory, ATriggeredSampleHoldIsADelayOfOneStep) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(7, "LogicConstant")
                       .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(4, "Gain", {{"gain", f32(10)}}, {{"in", {2, "out"}}})
                       .add(6, "SampleHold", {}, {{"in", {4, "out"}}, {"trigger", {7, "out"}}})
                       .add(3, "Integrator", {}, {{"in", {6, "out"}}})
                       .build(0.001f);
  expect_loop(sim, {Crossover{10, 89.4270469522}, Crossover{1999.99990501, 46.0205995007},
                    {{-1979.8983769251, 0}, {-10.1015280799978, 0}}});
}

// The same loop with the trigger false: the Sample & Hold keeps its memory as it is, so
// the loop is open there and the integrator integrates what it holds. The memory's next
// value is its own: a pole at 0 (z = 1) beside the integrator's, named as the held logic
// and integer memories are.
TEST(DiscreteMemory, ASampleHoldNotTriggeredIsNamedForItsPoleAtZero) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(7, "LogicConstant", {{"value", Value::bool_value(false)}})
                       .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                       .add(4, "Gain", {{"gain", f32(10)}}, {{"in", {2, "out"}}})
                       .add(6, "SampleHold", {}, {{"in", {4, "out"}}, {"trigger", {7, "out"}}})
                       .add(3, "Integrator", {}, {{"in", {6, "out"}}})
                       .build(0.001f);
  const Result<PoleSet> p = poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -100);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 2u);
  for (const Pole& pole : p->poles) EXPECT_EQ(std::hypot(pole.re, pole.im), 0.0);
  ASSERT_TRUE(p->held_memory_note);
  EXPECT_EQ(*p->held_memory_note, "block 0006 holds its float memory x as it is: the poles show it as a pole at 0");
}

// A speed loop around an inner current loop, the measured speed through the low pass
// (α 0.2) of the firmware: PI (0.5 + 2/s) → r − i → 5 → 1/(1 + 0.002s) → i → 10/(1 +
// 0.5s) → low pass → y:
//   1 + L = 0:  s(te·s + 1 + Kc)(1 + tm·s)(2α + (2 − α)T·s) + (Kp·s + Ki)·Kc·Km·α(2 + T·s) = 0.
// Held, the filter is a gain of 0.2: PM 70.6° at 2.47 rad/s where the loop has 76.3° at
// 8.91 rad/s.
TEST(DiscreteMemory, ACascadeWithAFilteredFeedbackShowsItsTrueMargin) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(10, low_pass(0.2f), {{"in", {21, "out"}}})
                       .add(11, "FrequencyProbe", {}, {{"in", {10, "out"}}})
                       .add(12, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {11, "out"}}})
                       .add(13, "Gain", {{"gain", f32(0.5f)}}, {{"in", {12, "out"}}})
                       .add(14, "Gain", {{"gain", f32(2)}}, {{"in", {12, "out"}}})
                       .add(15, "Integrator", {}, {{"in", {14, "out"}}})
                       .add(16, "Adder", {}, {{"a", {13, "out"}}, {"b", {15, "out"}}})
                       .add(17, "Subtractor", {}, {{"a", {16, "out"}}, {"b", {19, "out"}}})
                       .add(18, "Gain", {{"gain", f32(5)}}, {{"in", {17, "out"}}})
                       .add(19, "FirstOrderLowPass", {{"time_constant", f32(0.002f)}}, {{"in", {18, "out"}}})
                       .add(20, "Gain", {{"gain", f32(10)}}, {{"in", {19, "out"}}})
                       .add(21, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {20, "out"}}})
                       .build(0.001f);
  expect_loop(sim, {Crossover{8.90615332806, 76.2604191554}, std::nullopt,
                    {{-2999.66678060099, 0}, {-213.9787057491, 0}, {-5.28829325204633, 2.57978588546703},
                     {-5.28829325204633, -2.57978588546703}}});
}

// A loop of memories alone, without float states: r − y → Gain 2 → x⁺ = 0.9x + 0.1u, y = x
// (run first, as a block without feedthrough is): the closed loop's λ = 0.9 − 0.1·2 maps
// to 2(λ − 1)/((λ + 1)T), and L = 0.2/(z − 0.9).
TEST(DiscreteMemory, ALoopOfMemoriesAloneHasItsPoleAndMargins) {
  Simulation sim =
      ModelBuilder()
          .add(1, "Constant")
          .add(6,
               test::generic("Code", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                             {{"evaluate", "out = x;"}, {"post_step", "x = 0.9 * x + 0.1 * in;"}}, {}, false),
               {{"in", {4, "out"}}})
          .add(5, "FrequencyProbe", {}, {{"in", {6, "out"}}})
          .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
          .add(4, "Gain", {{"gain", f32(2)}}, {{"in", {2, "out"}}})
          .build(0.001f);
  expect_loop(sim, {Crossover{183.339682127, 114.624325961}, std::nullopt, {{-352.941196830782, 0}}});
}

// A memory written by the step but never read before it is written again is no state: a
// scratch value adds no pole. Memories the step leaves alone (the probes') are none either.
TEST(DiscreteMemory, ScratchMemoryAddsNoPole) {
  Simulation sim =
      ModelBuilder()
          .add(1, "Constant")
          .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
          .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
          .add(4, "GainProbe", {{"gain", f32(3)}}, {{"in", {2, "out"}}})
          .add(6, code("out = in;", "x = in * 2.0; x2 = x + 1.0;", {}), {{"in", {4, "out"}}})
          .add(3, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {6, "out"}}})
          .build(0.001f);
  const Result<PoleSet> p = poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -100.0);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 1u);
  EXPECT_NEAR(p->poles[0].re, -(1 + 3) / static_cast<double>(0.5f), 1e-9);
}

// A Q1.31 filter keeps its memory in Q1.31: no slope runs through it, so the margins are
// those of the filter held (a gain of α), and the response names it.
TEST(DiscreteMemory, AQ31FilterIsNamedAsHeld) {
  Simulation sim =
      ModelBuilder()
          .add(1, "Constant")
          .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
          .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
          .add(4, "Gain", {{"gain", f32(10)}}, {{"in", {2, "out"}}})
          .add(0x10,
               code("out = float(q) + alpha * (in - float(q));", "q = q31(float(q) + alpha * (in - float(q)));",
                    {{"alpha", f32(0.2f)}}),
               {{"in", {4, "out"}}})
          .add(3, "Integrator", {}, {{"in", {0x10, "out"}}})
          .build(0.001f);
  const Result<BodeResponse> r = bode(sim);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->held_memory_note);
  EXPECT_EQ(*r->held_memory_note, "block 0010 holds its Q1.31 memory q fixed: the margins leave out its dynamics");
  // k·α/s: crossover at 2 rad/s, PM 90°.
  ASSERT_TRUE(r->gain_crossover);
  EXPECT_NEAR(*r->gain_crossover, 10 * static_cast<double>(0.2f), 1e-5);
}

// A block whose output is only a Q1.31 or integer memory that the linearisation holds
// opens the loop: the message names the block, the memory and why, and the poles say
// which memory they leave out.
TEST(DiscreteMemory, AHeldMemoryThatOpensTheLoopIsNamed) {
  const struct {
    const char* name;
    CodeSections code;
    std::string held;
  } cases[] = {
      {"Q1.31 accumulator",
       {{"evaluate", "out = float(q);"}, {"post_step", "q = q31(float(q) + 0.01 * in);"}},
       "its Q1.31 memory q"},
      {"integer counter",
       {{"evaluate", "out = float(n);"}, {"post_step", "n = if in > 0.0 { n + 1 } else { n };"}},
       "its integer memory n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Logic Pulse beside the loop holds a logic memory that follows time alone: unnamed.
    Simulation sim = ModelBuilder()
                         .add(1, "Constant")
                         .add(7, "LogicPulse")
                         .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                         .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
                         .add(4, "Gain", {{"gain", f32(10)}}, {{"in", {2, "out"}}})
                         .add(0x10, sections(c.code, {}), {{"in", {4, "out"}}})
                         .add(3, "Integrator", {}, {{"in", {0x10, "out"}}})
                         .build(0.001f);
    for (int k = 0; k < 100; ++k) sim.step();
    const Result<BodeResponse> r = bode(sim);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The loop is open at t = 0.10 s: block 0010 holds " + c.held +
                             " fixed, so it passes no small change on");
    const Result<PoleSet> p = poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -100.0);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->held_memory_note);
    EXPECT_EQ(*p->held_memory_note, "block 0010 holds " + c.held + " fixed: the poles leave out its dynamics");
  }
}

}  // namespace carried
}  // namespace
}  // namespace qv
