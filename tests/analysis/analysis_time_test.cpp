// The analyses at a time of a run are those of the loop at that time: a Multiplier scales
// the loop L = 2g/(s(0.5s + 1)) by a source g that changes during the run (a step, a
// sine), and the margins, poles and root locus at each snapshot are checked against the
// closed forms for the g of that time; a reference step that drives a Saturation into its
// limit opens the loop at the step where it acts.
#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;

constexpr std::uint64_t kFrequencyProbe = 4, kGainProbe = 6;
constexpr float kDt = 0.01f;

// r − y → FrequencyProbe → Multiplier(·, g) → GainProbe 2 → 1/s → 1/(0.5s + 1) → y,
// RK4 at dt 0.01, with a snapshot before every step.
struct GainScheduledLoop {
  Simulation sim;
  std::vector<SimulationSnapshot> snapshots;

  GainScheduledLoop(std::string_view source, const ParameterValues& parameters, int steps)
      : sim(ModelBuilder()
                .add(1, "Constant")
                .add(2, source, parameters)
                .add(8, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {7, "out"}}})
                .add(7, "Integrator", {}, {{"in", {kGainProbe, "out"}}})
                .add(3, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {8, "out"}}})
                .add(kFrequencyProbe, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                .add(5, "Multiplier", {}, {{"a", {kFrequencyProbe, "out"}}, {"b", {2, "out"}}})
                .add(kGainProbe, "GainProbe", {{"gain", f32(2.0f)}}, {{"in", {5, "out"}}})
                .sheet_parameter(kGainProbe, "k_min", ParameterValue::float_value(0.1f))
                .sheet_parameter(kGainProbe, "k_max", ParameterValue::float_value(10.0f))
                .build(kDt, IntegrationMethod::RK4)) {
    for (int k = 0; k < steps; ++k) {
      snapshots.push_back(sim.snapshot());
      sim.step();
    }
  }

  const SimulationSnapshot& at(double t) const {
    const SimulationSnapshot& s = snapshots.at(static_cast<std::size_t>(std::lround(t / kDt)));
    EXPECT_NEAR(s.time, t, 1e-6);
    return s;
  }
};

// The closed forms for a gain g: |L(jω)| = 1 where ω² = 2(√(1 + 4g²) − 1), PM = 90° −
// atan(ω/2), and the closed loop s² + 2s + 4g = 0 has the poles −1 ± j√(4g − 1).
void expect_loop_of_gain(GainScheduledLoop& loop, double t, double g) {
  SCOPED_TRACE(testing::Message() << "t = " << t << ", g = " << g);
  const SimulationSnapshot& s = loop.at(t);
  const double crossover = std::sqrt(2 * (std::sqrt(1 + 4 * g * g) - 1));
  const double margin = 90 - std::atan(crossover / 2) * 180 / std::numbers::pi;
  const Result<BodeResponse> r =
      compute_frequency_response(loop.sim, s, kFrequencyProbe, std::nullopt, 40, true, true, 0.01);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->gain_crossover && r->phase_margin);
  EXPECT_NEAR(*r->gain_crossover, crossover, 1e-6 * crossover);
  EXPECT_NEAR(*r->phase_margin, margin, 1e-4);
  EXPECT_FALSE(r->phase_crossover);

  const Result<PoleSet> poles = poles_at_snapshot(loop.sim, s, true, false, 0.01, 0.0);
  ASSERT_TRUE(poles) << poles.error();
  ASSERT_EQ(poles->poles.size(), 2u);
  const double im = std::sqrt(4 * g - 1);
  for (const Pole& p : poles->poles) {
    EXPECT_NEAR(p.re, -1, 1e-6);
    EXPECT_NEAR(std::abs(p.im), im, 1e-6 * im);
  }
  EXPECT_EQ(poles->time, s.time);

  // Over the GainProbe's K: s² + 2s + 2Kg = 0, with K as the probe's memory holds it.
  const Result<RootLocus> locus =
      compute_root_locus(loop.sim, s, kGainProbe, 9, true, false, 0.01, -100.0);
  ASSERT_TRUE(locus) << locus.error();
  ASSERT_GE(locus->gains.size(), 9u);
  for (std::size_t j = 0; j < locus->gains.size(); ++j) {
    const double k = static_cast<double>(static_cast<float>(locus->gains[j]));
    ASSERT_EQ(locus->pole_sets[j].size(), 2u) << "K = " << k;
    for (const Pole& p : locus->pole_sets[j]) {
      const std::complex<double> z(p.re, p.im);
      EXPECT_LT(std::abs(z * z + 2.0 * z + 2 * k * g), 1e-6 * (1 + 2 * k * g)) << "K = " << k << ": " << z;
    }
  }
}

// g steps from 1 to 4 at 1.975 s: the snapshot at 1.98 s is the first with g = 4.
TEST(AnalysisTime, AGainStepIsSeenAtTheStepWhereItActs) {
  GainScheduledLoop loop("StepSource",
                         {{"step_time", f32(1.975f)}, {"initial_value", f32(1.0f)}, {"final_value", f32(4.0f)}}, 300);
  for (double t : {0.0, 1.0, 1.96, 1.97}) expect_loop_of_gain(loop, t, 1.0);
  for (double t : {1.98, 1.99, 2.5}) expect_loop_of_gain(loop, t, 4.0);
}

// g = 2 + sin(2π·0.1·t): at each time the margins and poles of that time's g, where g
// changes fastest as well (near 0 and 5 s) as where it stands still (2.5 s).
TEST(AnalysisTime, AGainThatMovesIsSeenAtEachTime) {
  GainScheduledLoop loop("SineSource", {{"frequency", f32(0.1f)}, {"amplitude", f32(1.0f)}, {"bias", f32(2.0f)}},
                         520);
  for (int k : {0, 1, 2, 100, 250, 400, 499, 500, 510}) {
    const double t = static_cast<double>(static_cast<float>(k * static_cast<double>(kDt)));
    const double time = static_cast<double>(k) * static_cast<double>(kDt);
    expect_loop_of_gain(loop, time, 2 + std::sin(2 * std::numbers::pi * 0.1 * t));
  }
}

// A reference that steps from 0 to 10 at 1.975 s drives the Saturation [−1, 1] after the
// probe of r − y → FrequencyProbe → Saturation → 1/s → y into its limit in the step of
// 1.98 s: the loop opened there passes that step's signal, and is open; a step earlier it
// is 1/s, crossing 0 dB at 1 rad/s with a phase margin of 90°.
TEST(AnalysisTime, AReferenceStepThatClipsTheLoopIsSeenAtTheStepWhereItActs) {
  Simulation sim = ModelBuilder()
                       .add(1, "StepSource",
                            {{"step_time", f32(1.975f)}, {"initial_value", f32(0)}, {"final_value", f32(10)}})
                       .add(2, "Integrator", {}, {{"in", {6, "out"}}})
                       .add(3, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {2, "out"}}})
                       .add(kFrequencyProbe, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                       .add(6, "Saturation", {}, {{"in", {kFrequencyProbe, "out"}}})
                       .build(kDt, IntegrationMethod::RK4);
  std::vector<SimulationSnapshot> snapshots;
  for (int k = 0; k <= 200; ++k) {
    snapshots.push_back(sim.snapshot());
    sim.step();
  }
  const Result<BodeResponse> before =
      compute_frequency_response(sim, snapshots[197], std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(before->gain_crossover && before->phase_margin);
  EXPECT_NEAR(*before->gain_crossover, 1.0, 1e-6);
  EXPECT_NEAR(*before->phase_margin, 90.0, 1e-4);

  const Result<BodeResponse> at_step =
      compute_frequency_response(sim, snapshots[198], std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_FALSE(at_step);
  EXPECT_EQ(at_step.error(), "The loop is open at t = 1.98 s: block 0006 is at its upper limit");
}

}  // namespace
}  // namespace qv
