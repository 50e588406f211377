// Frequency response: the errors, the grid, an integrator loop against k/(jω), a PI
// loop held at large operating points against its exact margins, a loop through a
// unit delay opened before and after the delay against the closed form
// k/(jω) · (1 − jωT/2)/(1 + jωT/2), and twenty lags in series against their product,
// swept over their own range and over chosen ranges that miss a crossover.
#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;

Result<BodeResponse> bode(Simulation& sim, std::optional<std::uint64_t> probe = std::nullopt, double freq_min = 0.01,
                          double freq_max = 100.0, unsigned per_decade = 40, bool negative_feedback = true) {
  return compute_frequency_response(sim, sim.snapshot(), probe, FrequencyRange{freq_min, freq_max}, per_decade, true,
                                    negative_feedback, 0.01);
}

// r − y → Gain k → Integrator → FrequencyProbe (5) → y.
Simulation integrator_loop(float k) {
  return ModelBuilder()
      .add(1, "Constant")
      .add(3, "Integrator", {}, {{"in", {4, "out"}}})
      .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(4, "Gain", {{"gain", f32(k)}}, {{"in", {2, "out"}}})
      .build();
}

TEST(FrequencyResponse, ErrorsComeInTheirOrder) {
  Simulation none = ModelBuilder().add(1, "Constant").add(2, "Integrator", {}, {{"in", {1, "out"}}}).build();
  EXPECT_EQ(bode(none).error(), "No FrequencyProbe block found in the model.");

  Simulation sim = integrator_loop(2.0f);
  EXPECT_EQ(bode(sim, 0x77770A0Bull).error(), "Selected FrequencyProbe 0A0B not found in engine.");
  const std::string range = "Invalid frequency range: require 0 < freq_min < freq_max (Hz).";
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> bad_ranges[] = {{1, 1}, {0, 10}, {-1, 10}, {10, 1}, {std::nan(""), 10}, {1, inf}};
  for (const auto& [lo, hi] : bad_ranges) EXPECT_EQ(bode(sim, std::nullopt, lo, hi).error(), range) << lo << " " << hi;

  // Two probes, only one of them in a loop: still one must be chosen.
  Simulation two = ModelBuilder()
                       .add(1, "Constant")
                       .add(3, "Integrator", {}, {{"in", {5, "out"}}})
                       .add(5, "FrequencyProbe", {}, {{"in", {3, "out"}}})
                       .add(6, "FrequencyProbe", {}, {{"in", {1, "out"}}})
                       .build();
  EXPECT_EQ(bode(two).error(), "Multiple FrequencyProbe blocks found — select one to break the loop at.");
  EXPECT_TRUE(bode(two, 5));

  Simulation stateless =
      ModelBuilder().add(1, "Constant").add(5, "FrequencyProbe", {}, {{"in", {1, "out"}}}).build();
  EXPECT_EQ(bode(stateless).error(),
            "Model has no continuous states to linearize — add a dynamic block (e.g. an Integrator) in the loop.");
}

// A probe whose input reads a Logic signal reads 0: every |L| is 0.
TEST(FrequencyResponse, AProbeOnALogicSignalHasNoFiniteSamples) {
  Simulation sim = ModelBuilder()
                       .add(1, "LogicConstant")
                       .add(2, "Integrator", {}, {{"in", {5, "out"}}})
                       .add(5, "FrequencyProbe", {}, {{"in", {1, "out"}}})
                       .build();
  EXPECT_EQ(bode(sim).error(), "Frequency response produced no finite samples.");
}

TEST(FrequencyResponse, GridSizes) {
  struct Case {
    double freq_min, freq_max;
    unsigned per_decade;
    std::size_t count;
  };
  const Case cases[] = {{0.01, 100, 40, 161}, {1, 1.5, 0, 2}, {1, 1.5, 1, 2}, {1, 1.5, 5, 2}, {1, 1.5, 6, 3}};
  Simulation sim = integrator_loop(1.0f);
  for (const Case& c : cases) {
    const Result<BodeResponse> r = bode(sim, std::nullopt, c.freq_min, c.freq_max, c.per_decade);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->samples.size(), c.count) << c.freq_max << " Hz at " << c.per_decade << " per decade";
    EXPECT_NEAR(r->samples.front().omega, 2 * std::numbers::pi * c.freq_min, 1e-12);
    EXPECT_NEAR(r->samples.back().omega, 2 * std::numbers::pi * c.freq_max, 1e-9);
  }
}

// L = k/(jω) with negative feedback: −20 dB per decade, −90°, crossover at k with a
// phase margin of 90 and no phase crossover; with positive feedback +90° and −90.
TEST(FrequencyResponse, IntegratorLoopIsKOverJOmega) {
  const float k = 5.0f;
  for (bool negative : {true, false}) {
    Simulation sim = integrator_loop(k);
    sim.step();
    const SimulationSnapshot start = sim.snapshot();
    const Result<BodeResponse> r = bode(sim, std::nullopt, 0.01, 100, 40, negative);
    ASSERT_TRUE(r) << r.error();
    for (const BodeSample& s : r->samples) {
      EXPECT_NEAR(s.magnitude_db, 20 * std::log10(k / s.omega), 1e-3) << s.omega;
      EXPECT_NEAR(s.phase_deg, negative ? -90 : 90, 1e-6) << s.omega;
    }
    ASSERT_TRUE(r->gain_crossover && r->phase_margin);
    EXPECT_NEAR(*r->gain_crossover, k, 1e-3 * k);
    EXPECT_NEAR(*r->phase_margin, negative ? 90 : -90, 1e-6);
    EXPECT_FALSE(r->phase_crossover);
    EXPECT_FALSE(r->gain_margin);
    EXPECT_EQ(sim.snapshot(), start);
    EXPECT_FALSE(sim.loop_break);
  }
}

// A PI controller (Kp 1, Ki 4) on a first-order lag (τ 0.5), held at r = y = level:
// L = (jω + 4) / (jω · (0.5·jω + 1)) crosses 0 dB at ω = √8 with a phase margin of
// 180 − 90 − atan(0.5·√8) + atan(√8 / 4) = 70.53°, wherever the loop is held. The
// injection at the probe is sized by the signal through it, which f32 would otherwise
// round the nudge into.
TEST(FrequencyResponse, MarginsDoNotDependOnTheOperatingPoint) {
  const double crossover = std::sqrt(8.0);
  const double margin = 90 - std::atan(0.5 * crossover) * 180 / std::numbers::pi +
                        std::atan(crossover / 4) * 180 / std::numbers::pi;
  for (const float level : {1.0f, 1e4f, 1e5f, 1e6f}) {
    SCOPED_TRACE(level);
    Simulation sim = ModelBuilder()
                         .add(1, "Constant", {{"value", f32(level)}})
                         .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {8, "out"}}})
                         .add(3, "Gain", {{"gain", f32(1.0f)}}, {{"in", {2, "out"}}})
                         .add(4, "Gain", {{"gain", f32(4.0f)}}, {{"in", {2, "out"}}})
                         .add(5, "Integrator", {{"initial_value", f32(level)}}, {{"in", {4, "out"}}})
                         .add(6, "Adder", {}, {{"a", {3, "out"}}, {"b", {5, "out"}}})
                         .add(7, "FrequencyProbe", {}, {{"in", {6, "out"}}})
                         .add(8, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}, {"initial_value", f32(level)}},
                              {{"in", {7, "out"}}})
                         .build(0.001f);
    sim.step();
    const Result<BodeResponse> r = compute_frequency_response(sim, sim.snapshot(), std::nullopt,
                                                              FrequencyRange{0.01, 100}, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->gain_crossover && r->phase_margin);
    EXPECT_NEAR(*r->gain_crossover, crossover, 2e-3 * crossover);
    EXPECT_NEAR(*r->phase_margin, margin, 0.05);
  }
}

// r − y → Integrator → Gain k → probe A → UnitDelay → probe B → y. Opened at either
// probe the loop is k/(jω) with the Padé delay: crossover at k, phase margin
// 90 − 2·atan(kT/2)°, phase crossover at 2/T with gain margin 20·log10(2/(kT)) dB.
TEST(FrequencyResponse, ALoopThroughADelayHasTheSameMarginsWhereverItIsOpened) {
  const float k = 10.0f, dt = 0.01f;
  const std::uint64_t before_delay = 5, after_delay = 7;
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(3, "Integrator", {}, {{"in", {2, "out"}}})
                       .add(6, "UnitDelay", {}, {{"in", {before_delay, "out"}}})
                       .add(after_delay, "FrequencyProbe", {}, {{"in", {6, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {after_delay, "out"}}})
                       .add(4, "Gain", {{"gain", f32(k)}}, {{"in", {3, "out"}}})
                       .add(before_delay, "FrequencyProbe", {}, {{"in", {4, "out"}}})
                       .build(dt);
  const double t = static_cast<double>(dt), kk = static_cast<double>(k);
  const double margin = 90 - 2 * std::atan(kk * t / 2) * 180 / std::numbers::pi;
  std::vector<BodeResponse> responses;
  for (std::uint64_t probe : {before_delay, after_delay}) {
    const Result<BodeResponse> r = bode(sim, probe);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->gain_crossover && r->phase_crossover) << probe;
    EXPECT_NEAR(*r->gain_crossover, kk, 2e-3 * kk) << probe;
    EXPECT_NEAR(*r->phase_margin, margin, 0.05) << probe;
    EXPECT_NEAR(*r->phase_crossover, 2 / t, 0.01 * 2 / t) << probe;
    EXPECT_NEAR(*r->gain_margin, 20 * std::log10(2 / (kk * t)), 0.05) << probe;
    responses.push_back(*r);
  }
  ASSERT_EQ(responses[0].samples.size(), responses[1].samples.size());
  for (std::size_t i = 0; i < responses[0].samples.size(); ++i) {
    EXPECT_NEAR(responses[0].samples[i].magnitude_db, responses[1].samples[i].magnitude_db, 1e-3);
    EXPECT_NEAR(responses[0].samples[i].phase_deg, responses[1].samples[i].phase_deg, 1e-3);
  }
}

// Without a chosen range the sweep spans a decade beyond the loop's corners and beyond
// a crossover past them: an integrator loop k/(jω) has no corner and is swept a decade
// either side of k; with a lag 1/(1 + jωτ) after it the crossover of k/(jω·(1 + jωτ)),
// ω² = (√(1 + 4k²τ²) − 1)/(2τ²), lies far below the corner 1/τ, or just inside the
// decade beyond it, which would leave it at the end of the sweep.
TEST(FrequencyResponse, TheLoopsOwnRangeHoldsACrossoverPastItsCorners) {
  struct Case {
    float k, tau;  // tau 0: no lag
    double lo, hi;  // the span expected, rad/s
  };
  const Case cases[] = {
      {1e-3f, 0, 1e-4, 1e-2}, {5, 0, 0.5, 50}, {5e4f, 0, 5e3, 5e5}, {1e-3f, 1, 1e-4, 10}, {1e4f, 1e-2f, 10, 9.95e3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << ", tau " << c.tau);
    ModelBuilder model;
    model.add(1, "Constant").add(3, "Integrator", {}, {{"in", {4, "out"}}});
    if (c.tau > 0) model.add(6, "FirstOrderLowPass", {{"time_constant", f32(c.tau)}}, {{"in", {3, "out"}}});
    model.add(5, "FrequencyProbe", {}, {{"in", {c.tau > 0 ? 6u : 3u, "out"}}})
        .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
        .add(4, "Gain", {{"gain", f32(c.k)}}, {{"in", {2, "out"}}});
    Simulation sim = model.build();
    const Result<BodeResponse> r =
        compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    const double k = static_cast<double>(c.k), tau = static_cast<double>(c.tau);
    const double crossover =
        tau > 0 ? std::sqrt((std::sqrt(1 + 4 * k * k * tau * tau) - 1) / (2 * tau * tau)) : k;
    EXPECT_NEAR(r->samples.front().omega, c.lo, 0.01 * c.lo);
    EXPECT_NEAR(r->samples.back().omega, c.hi, 0.01 * c.hi);
    ASSERT_TRUE(r->gain_crossover && r->phase_margin);
    EXPECT_NEAR(*r->gain_crossover, crossover, 1e-3 * crossover);
    EXPECT_NEAR(*r->phase_margin, 90 - std::atan(crossover * tau) * 180 / std::numbers::pi, 0.05);
  }
}

// r − y → GainProbe K → twenty FirstOrderLowPass lags (τ log-spaced from 1e-3 to 1e2 s)
// → FrequencyProbe (5) → y: L(jω) = K / Π (1 + jωτᵢ).
class TwentyLags : public ::testing::Test {
 protected:
  static constexpr double k_gain = 1.2;
  static constexpr std::size_t k_lags = 20;

  void SetUp() override {
    ModelBuilder model;
    model.add(1, "Constant")
        .add(5, "FrequencyProbe", {}, {{"in", {100 + k_lags - 1, "out"}}})
        .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
        .add(3, "GainProbe", {{"gain", f32(static_cast<float>(k_gain))}}, {{"in", {2, "out"}}});
    for (std::size_t i = 0; i < k_lags; ++i) {
      const float tau = std::pow(10.0f, -3.0f + 5.0f * static_cast<float>(i) / (k_lags - 1));
      taus.push_back(static_cast<double>(tau));
      model.add(100 + i, "FirstOrderLowPass", {{"time_constant", f32(tau)}},
                {{"in", {i == 0 ? 3 : 100 + i - 1, "out"}}});
    }
    sim = model.build();
  }

  double magnitude_db(double omega) const {
    double db = 20 * std::log10(k_gain);
    for (double tau : taus) db -= 10 * std::log10(1 + omega * tau * omega * tau);
    return db;
  }
  double phase_deg(double omega) const {
    double phase = 0;
    for (double tau : taus) phase -= std::atan(omega * tau);
    return phase * 180 / std::numbers::pi;
  }
  // Both fall with ω: bisection in log ω for where f turns negative.
  static double falling_root(const std::function<double(double)>& f) {
    double lo = 1e-6, hi = 1e3;
    for (int i = 0; i < 200; ++i) {
      const double mid = std::sqrt(lo * hi);
      (f(mid) > 0 ? lo : hi) = mid;
    }
    return lo;
  }
  double gain_crossover() const {
    return falling_root([this](double w) { return magnitude_db(w); });
  }
  double phase_crossover() const {
    return falling_root([this](double w) { return phase_deg(w) + 180; });
  }

  // Every sample on the exact curve, the phase the loop's own (not wrapped).
  void expect_exact_samples(const BodeResponse& r) const {
    for (const BodeSample& s : r.samples) {
      EXPECT_NEAR(s.magnitude_db, magnitude_db(s.omega), 1e-3) << s.omega;
      EXPECT_NEAR(s.phase_deg, phase_deg(s.omega), 1e-3) << s.omega;
    }
  }

  Result<BodeResponse> response(std::optional<FrequencyRange> range) {
    return compute_frequency_response(sim, sim.snapshot(), std::nullopt, range, 40, true, true, 0.01);
  }

  std::vector<double> taus;
  Simulation sim;
};

TEST_F(TwentyLags, TheLoopsOwnRangeHoldsBothCrossoversWithTheirExactMargins) {
  // The closed forms agree with the figures they are known by.
  ASSERT_NEAR(gain_crossover(), 0.0053, 5e-5);
  ASSERT_NEAR(180 + phase_deg(gain_crossover()), 116.0, 0.05);
  ASSERT_NEAR(phase_crossover(), 0.0197, 5e-5);
  ASSERT_NEAR(-magnitude_db(phase_crossover()), 10.51, 0.005);

  const Result<BodeResponse> r = response(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // A decade beyond the slowest and the fastest pole: 1e-3 to 1e4 rad/s.
  EXPECT_NEAR(r->samples.front().omega, 0.1 / taus.back(), 1e-4 * 0.1 / taus.back());
  EXPECT_NEAR(r->samples.back().omega, 10 / taus.front(), 1e-4 * 10 / taus.front());
  expect_exact_samples(*r);
  ASSERT_TRUE(r->gain_crossover && r->phase_margin && r->phase_crossover && r->gain_margin);
  EXPECT_NEAR(*r->gain_crossover, gain_crossover(), 1e-3 * gain_crossover());
  EXPECT_NEAR(*r->phase_margin, 180 + phase_deg(gain_crossover()), 0.05);
  EXPECT_NEAR(*r->phase_crossover, phase_crossover(), 1e-3 * phase_crossover());
  EXPECT_NEAR(*r->gain_margin, -magnitude_db(phase_crossover()), 0.005);
  EXPECT_FALSE(r->missed_gain_crossover || r->missed_phase_crossover);
}

// A chosen range is swept as chosen; a first crossover outside it takes the place of its
// margin, which the crossings inside the range (the phase's −540° for one) would give
// wrongly.
TEST_F(TwentyLags, AChosenRangeThatMissesACrossoverSaysSoInPlaceOfItsMargin) {
  struct Case {
    FrequencyRange hz;
    bool gain_inside, phase_inside;
  };
  const Case cases[] = {
      {{0.01, 100}, false, false},  // the default figures, chosen
      {{1e-4, 1e-3}, true, false},
      {{1e-3, 1}, false, true},
      {{1e-4, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz.min_hz << " to " << c.hz.max_hz << " Hz");
    const Result<BodeResponse> r = response(c.hz);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->samples.front().omega, 2 * std::numbers::pi * c.hz.min_hz, 1e-9);
    EXPECT_NEAR(r->samples.back().omega, 2 * std::numbers::pi * c.hz.max_hz, 1e-6);
    expect_exact_samples(*r);
    if (c.gain_inside) {
      ASSERT_TRUE(r->gain_crossover && r->phase_margin);
      EXPECT_NEAR(*r->phase_margin, 180 + phase_deg(gain_crossover()), 0.05);
      EXPECT_FALSE(r->missed_gain_crossover);
    } else {
      EXPECT_FALSE(r->gain_crossover || r->phase_margin);
      ASSERT_TRUE(r->missed_gain_crossover);
      EXPECT_NEAR(*r->missed_gain_crossover, gain_crossover(), 1e-3 * gain_crossover());
    }
    if (c.phase_inside) {
      ASSERT_TRUE(r->phase_crossover && r->gain_margin);
      EXPECT_NEAR(*r->gain_margin, -magnitude_db(phase_crossover()), 0.005);
      EXPECT_FALSE(r->missed_phase_crossover);
    } else {
      EXPECT_FALSE(r->phase_crossover || r->gain_margin);
      ASSERT_TRUE(r->missed_phase_crossover);
      EXPECT_NEAR(*r->missed_phase_crossover, phase_crossover(), 1e-3 * phase_crossover());
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Step (0 → `final_value` at 1 s) → Subtractor → {GainProbe 3 ‖ Gain 4 → Integrator
// (Limit) [−1, 2]} → Adder → Saturation [−1, 1.5] → lag τ = 1, fed back through a
// FrequencyProbe: L = (3 + 4/s)/(s + 1), closed-loop poles at −2 twice, PM 84.6° at
// 3.1075 rad/s while nothing clips. A step to 1 drives the Saturation into its upper limit
// for a while; a step to 0.3 never does.
struct ClippedMotorLoop {
  Simulation sim;
  std::vector<SimulationSnapshot> snapshots;  // every 0.1 s, from 0

  explicit ClippedMotorLoop(float final_value) {
    sim = ModelBuilder()
              .add(1, "StepSource", {{"final_value", f32(final_value)}})
              .add(7, "FirstOrderLowPass", {}, {{"in", {6, "out"}}})
              .add(8, "FrequencyProbe", {}, {{"in", {7, "out"}}})
              .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {8, "out"}}})
              .add(3, "GainProbe", {{"gain", f32(3)}}, {{"in", {2, "out"}}})
              .add(4, "Gain", {{"gain", f32(4)}}, {{"in", {2, "out"}}})
              .add(9, "IntegratorLimited", {{"lower_limit", f32(-1)}, {"upper_limit", f32(2)}}, {{"in", {4, "out"}}})
              .add(5, "Adder", {}, {{"a", {3, "out"}}, {"b", {9, "out"}}})
              .add(6, "Saturation", {{"lower_limit", f32(-1)}, {"upper_limit", f32(1.5f)}}, {{"in", {5, "out"}}})
              .build(0.001f);
    for (int k = 0; k <= 5000; ++k) {
      if (k % 100 == 0) snapshots.push_back(sim.snapshot());
      sim.step();
    }
  }

  Result<BodeResponse> at(double t) {
    const SimulationSnapshot& s = snapshots[static_cast<std::size_t>(std::lround(t * 10))];
    EXPECT_NEAR(s.time, t, 1e-6);
    return compute_frequency_response(sim, s, std::nullopt, std::nullopt, 40, true, true, 0.01);
  }
};

// Every time of the run gives the margins of the loop at that time: once the Saturation
// has let go, those of the loop that never clipped; while it clips, the loop is open and
// the message says which block opens it.
TEST(FrequencyResponse, AfterASaturationClippedTheMarginsAreThoseOfTheLoopAtThatTime) {
  ClippedMotorLoop clipped(1.0f), calm(0.3f);
  const Result<BodeResponse> calm_end = calm.at(5.0);
  ASSERT_TRUE(calm_end) << calm_end.error();
  ASSERT_TRUE(calm_end->phase_margin);
  // (3jω + 4)/(jω(jω + 1)) crosses 0 dB where ω⁴ − 8ω² − 16 = 0.
  const double crossover = std::sqrt(4 + std::sqrt(32.0));
  const double exact_pm = 180 + (std::atan2(3 * crossover, 4) - std::numbers::pi / 2 - std::atan(crossover)) * 180 / std::numbers::pi;
  EXPECT_NEAR(*calm_end->phase_margin, exact_pm, 0.05);
  EXPECT_NEAR(*calm_end->gain_crossover, crossover, 1e-5 * crossover);
  for (double t : {0.0, 1.5, 3.0}) {
    const Result<BodeResponse> r = calm.at(t);
    ASSERT_TRUE(r) << t << ": " << r.error();
    EXPECT_NEAR(*r->phase_margin, exact_pm, 0.05) << t;
  }

  ASSERT_GT(clipped.snapshots[15].work_float.size(), 0u);
  const Result<BodeResponse> clipping = clipped.at(1.5);
  ASSERT_FALSE(clipping);
  EXPECT_EQ(clipping.error(), "The loop is open at t = 1.50 s: block 0006 is at its upper limit");

  const Result<BodeResponse> end = clipped.at(5.0);
  ASSERT_TRUE(end) << end.error();
  ASSERT_TRUE(end->phase_margin);
  EXPECT_NEAR(*end->phase_margin, *calm_end->phase_margin, 1e-6);
  EXPECT_NEAR(*end->gain_crossover, *calm_end->gain_crossover, 1e-9 * crossover);
  EXPECT_EQ(end->gain_crossovers.size(), 1u);
  EXPECT_FALSE(end->phase_crossover);

  const Result<PoleSet> poles = poles_at_snapshot(clipped.sim, clipped.snapshots[50], true, false, 0.01, 0.0);
  ASSERT_TRUE(poles) << poles.error();
  for (const Pole& p : poles->poles) EXPECT_NEAR(p.re, -2.0, 1e-3);
}

// A loop whose gain is zero at the analysis time names the blocks on its path that pass
// no small change of their input on, whatever their type, and no block off the loop: a
// Step r (0 → 10 at 0.05 s) − y → FrequencyProbe → the blocks of the case → y, beside a
// Constant 5 → Saturation [−1, 1] → Scope that sits at its limit throughout.
TEST(FrequencyResponse, AnOpenLoopNamesTheBlocksOnItsPathThatPassNothing) {
  const auto code = [](std::string text) {
    return test::generic("Code", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                         {{"evaluate", std::move(text)}});
  };
  struct Case {
    const char* label;
    // Adds the loop after r: the Subtractor (3), the probe (4) and the blocks between
    // the probe and y; returns y's block.
    std::function<std::uint64_t(ModelBuilder&)> loop;
    std::string names;
  };
  const auto through_integrator = [](std::function<void(ModelBuilder&)> blocks) {
    return [blocks](ModelBuilder& b) {
      b.add(2, "Integrator", {}, {{"in", {0x20, "out"}}});
      b.add(3, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {2, "out"}}});
      b.add(4, "FrequencyProbe", {}, {{"in", {3, "out"}}});
      blocks(b);
      return std::uint64_t{2};
    };
  };
  const Case cases[] = {
      {"Gain of 0", through_integrator([](ModelBuilder& b) {
         b.add(0x20, "Gain", {{"gain", f32(0)}}, {{"in", {4, "out"}}});
       }),
       "block 0020 has a small-signal gain of 0"},
      {"Rate Limiter", through_integrator([](ModelBuilder& b) {
         b.add(0x20, "RateLimiter", {}, {{"in", {4, "out"}}});
       }),
       "block 0020 has a small-signal gain of 0"},
      {"Saturation Dynamic", through_integrator([](ModelBuilder& b) {
         b.add(0x21, "Constant", {{"value", f32(-1)}});
         b.add(0x22, "Constant", {{"value", f32(1)}});
         b.add(0x20, "SaturationDynamic", {}, {{"in", {4, "out"}}, {"lo", {0x21, "out"}}, {"hi", {0x22, "out"}}});
       }),
       "block 0020 has a small-signal gain of 0"},
      {"Saturation", through_integrator([](ModelBuilder& b) {
         b.add(0x20, "Saturation", {}, {{"in", {4, "out"}}});
       }),
       "block 0020 is at its upper limit"},
      {"block code at a clamp", through_integrator([&code](ModelBuilder& b) {
         b.add(0x20, code("out = clamp(in, -2.0, 2.0);"), {{"in", {4, "out"}}});
       }),
       "block 0020 has a small-signal gain of 0"},
      {"block code inside its dead zone", through_integrator([&code](ModelBuilder& b) {
         b.add(0x20, code("out = if abs(in) < 20.0 { 0.0 } else { in };"), {{"in", {4, "out"}}});
       }),
       "block 0020 has a small-signal gain of 0"},
      {"a Gain of 0 before a Saturation held at its lower limit", through_integrator([](ModelBuilder& b) {
         b.add(0x23, "Gain", {{"gain", f32(0)}}, {{"in", {4, "out"}}});
         b.add(0x20, "Saturation", {{"lower_limit", f32(0.5f)}}, {{"in", {0x23, "out"}}});
       }),
       "block 0023 has a small-signal gain of 0, block 0020 is at its lower limit"},
      {"Integrator (Limit)",
       [](ModelBuilder& b) {
         b.add(0x20, "IntegratorLimited", {}, {{"in", {4, "out"}}});
         b.add(3, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {0x20, "out"}}});
         b.add(4, "FrequencyProbe", {}, {{"in", {3, "out"}}});
         return std::uint64_t{0x20};
       },
       "block 0020 is at its upper limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ModelBuilder b;
    b.add(1, "StepSource", {{"step_time", f32(0.05f)}, {"initial_value", f32(0)}, {"final_value", f32(10)}});
    b.add(0x30, "Constant", {{"value", f32(5)}});
    b.add(0x31, "Saturation", {}, {{"in", {0x30, "out"}}});
    b.add(0x32, "Scope", {}, {{"in", {0x31, "out"}}});
    c.loop(b);
    Simulation sim = b.build();
    std::vector<SimulationSnapshot> snapshots;
    for (int k = 0; k <= 300; ++k) {
      snapshots.push_back(sim.snapshot());
      sim.step();
    }
    const Result<BodeResponse> r =
        compute_frequency_response(sim, snapshots[300], std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The loop is open at t = 0.30 s: " + c.names);
  }
}

}  // namespace
}  // namespace qv
