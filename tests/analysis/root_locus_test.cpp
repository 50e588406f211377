// Root locus: the gain grid, the refinement where real poles turn complex, the errors,
// and the matching of poles into branches.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "analysis/eigenvalues.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;
constexpr std::uint64_t kProbe = 3;

Result<RootLocus> locus(Simulation& sim, unsigned samples, std::optional<std::uint64_t> probe = kProbe) {
  return compute_root_locus(sim, sim.snapshot(), probe, samples, true, true, 0.01, -100.0);
}

// r − y → GainProbe K → Integrator → y: one closed-loop pole at −K.
Simulation integrator_loop(float k_min, float k_max, std::unique_ptr<SimBlock> probe = nullptr) {
  ModelBuilder b;
  b.add(1, "Constant").add(4, "Integrator", {}, {{"in", {kProbe, "out"}}});
  b.add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {4, "out"}}});
  if (probe)
    b.add(kProbe, std::move(probe), {{"in", {2, "out"}}});
  else
    b.add(kProbe, "GainProbe", {}, {{"in", {2, "out"}}});
  b.sheet_parameter(kProbe, "k_min", ParameterValue::float_value(k_min));
  b.sheet_parameter(kProbe, "k_max", ParameterValue::float_value(k_max));
  return b.build();
}

// r − y → GainProbe K → 1/(s + 1) → 1/s → y: s² + s + K, real poles up to K = 1/4.
Simulation lag_integrator_loop() {
  ModelBuilder b;
  b.add(1, "Constant")
      .add(5, "Integrator", {}, {{"in", {4, "out"}}})
      .add(4, "FirstOrderLowPass", {}, {{"in", {kProbe, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(kProbe, "GainProbe", {}, {{"in", {2, "out"}}});
  return b.build();
}

TEST(RootLocus, ErrorsNameTheMissingProbe) {
  Simulation without = ModelBuilder().add(1, "Constant").add(2, "Integrator", {}, {{"in", {1, "out"}}}).build();
  EXPECT_EQ(locus(without, 5).error(), "No GainProbe block found in the model.");
  Simulation sim = integrator_loop(0.1f, 10.0f);
  EXPECT_EQ(locus(sim, 5, std::nullopt).error(), "No Gain Probe selected for sweeping.");
  EXPECT_EQ(locus(sim, 5, 0x1234ABCDull).error(), "Selected Gain Probe with ID ABCD not found in engine.");
}

TEST(RootLocus, GainsAreLogSpacedWithUnchangedEnds) {
  struct Case {
    const char* label;
    float k_min, k_max;
    unsigned samples;
    std::vector<double> gains;
  };
  const double lo = 1e-6, tenth = static_cast<double>(0.1f);
  const std::vector<Case> cases = {
      {"no samples", 0.1f, 10.0f, 0, {}},
      {"one sample at k_min", 0.5f, 10.0f, 1, {0.5}},
      {"decades", 0.1f, 10.0f, 3, {tenth, std::exp((std::log(tenth) + std::log(10.0)) / 2), 10.0}},
      {"k_min 0 starts the log scale at 1e-6", 0.0f, 10.0f, 3, {0.0, std::exp((std::log(lo) + std::log(10.0)) / 2), 10}},
      {"k_max below k_min",
       2.0f,
       1.0f,
       3,
       {2.0, std::exp((std::log(2.0) + std::log(2.0 + lo)) / 2), 1.0}},
  };
  for (const Case& c : cases) {
    Simulation sim = integrator_loop(c.k_min, c.k_max);
    const SimulationSnapshot start = sim.snapshot();
    const Result<RootLocus> r = locus(sim, c.samples);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    ASSERT_EQ(r->gains.size(), c.gains.size()) << c.label;
    ASSERT_EQ(r->pole_sets.size(), c.gains.size()) << c.label;
    for (std::size_t j = 0; j < c.gains.size(); ++j) {
      EXPECT_NEAR(r->gains[j], c.gains[j], 1e-12 * c.gains[j]) << c.label << " sample " << j;
      // One pole at −K, K as written into the f32 memory.
      ASSERT_EQ(r->pole_sets[j].size(), 1u) << c.label;
      const double k = static_cast<float>(c.gains[j]);
      EXPECT_NEAR(r->pole_sets[j][0].re, -k, 1e-4 * std::max(1.0, k)) << c.label;
    }
    // The gain memory holds the probe's own value again.
    EXPECT_EQ(sim.snapshot(), start) << c.label;
  }
}

// A probe with two gain memories: both take every K (with only one written, the
// pole would be −(K + 1)/2).
TEST(RootLocus, EveryMemoryOfTheProbeTakesTheGain) {
  auto probe = std::make_unique<GenericBlock>(
      test::make_generic("GainProbe", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                         {{"initialization", "x = 1.0; x2 = 1.0;"}, {"evaluate", "out = in * (x + x2) * 0.5;"}}));
  Simulation sim = integrator_loop(2.0f, 4.0f, std::move(probe));
  ASSERT_EQ(sim.gain_probes.size(), 2u);
  const Result<RootLocus> r = locus(sim, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(r->pole_sets[0][0].re, -2.0, 1e-4);
  EXPECT_NEAR(r->pole_sets[1][0].re, -4.0, 1e-4);
}

// K/(s(s + 1)) from 0.1 to 10 (the probe's defaults): five gains between the two
// samples around the break-away gain 1/4, ascending and closing in on it.
TEST(RootLocus, BreakAwayGetsFiveRefinedGainsInItsGap) {
  Simulation sim = lag_integrator_loop();
  const unsigned samples = 9;
  const Result<RootLocus> r = locus(sim, samples);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gains.size(), samples + 5u);

  // Samples are 10^(−1 + j/4): 0.1, 0.178, 0.316, …; the gap is (0.178, 0.316).
  const double lo = std::log(0.1);  // no k_min on the sheet: the default
  const auto sample = [&](int j) { return std::exp(lo + (std::log(10.0) - lo) * j / 8.0); };
  EXPECT_NEAR(r->gains[1], sample(1), 1e-12);
  EXPECT_NEAR(r->gains[7], sample(2), 1e-12);
  double closest = 1.0;
  for (std::size_t j = 2; j < 7; ++j) {
    EXPECT_LT(r->gains[j - 1], r->gains[j]);
    EXPECT_LT(r->gains[j], r->gains[7]);
    closest = std::min(closest, std::abs(std::log(r->gains[j] / 0.25)));
    // Real poles below the break-away gain, a complex pair above it.
    const bool complex = std::abs(r->pole_sets[j][0].im) >= 1e-4;
    EXPECT_EQ(complex, r->gains[j] > 0.25) << r->gains[j];
  }
  EXPECT_LE(closest, std::log(sample(2) / sample(1)) / 32);
  // Along a branch the poles move a little per gain; above the break-away gain the
  // pair keeps its order, positive imaginary part first on branch 0.
  EXPECT_GT(r->pole_sets.back()[0].im, 0);
  EXPECT_NEAR(r->pole_sets.back()[0].re, -0.5, 1e-3);
}

// The gains' models are solved side by side on the cores; each gain keeps the poles of
// its own model, as poles_at_snapshot gives them there (without double-quadruple
// precision), the refined gains' among them.
TEST(RootLocus, EachGainHasThePolesOfItsOwnModel) {
  Simulation sim = lag_integrator_loop();
  const SimulationSnapshot start = sim.snapshot();
  const Result<RootLocus> r = locus(sim, 9);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gains.size(), 14u);
  const auto by_value = [](const Pole& a, const Pole& b) { return std::tie(a.re, a.im, a.error) < std::tie(b.re, b.im, b.error); };
  for (std::size_t k = 0; k < r->gains.size(); ++k) {
    sim.restore_snapshot(start);
    sim.areas.memory_float[sim.gain_probes[0].slot] = static_cast<float>(r->gains[k]);
    const Result<PoleSet> own = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, -100.0, false);
    ASSERT_TRUE(own) << own.error();
    std::vector<Pole> expected = own->poles, got = r->pole_sets[k];
    std::sort(expected.begin(), expected.end(), by_value);
    std::sort(got.begin(), got.end(), by_value);
    EXPECT_EQ(got, expected) << "gain " << k << ", K = " << r->gains[k];
  }
}

// A sweep asked to stop measures no gain, says so, and leaves the snapshot's arrays.
TEST(RootLocus, AStoppedSweepEndsWithoutALocus) {
  Simulation sim = lag_integrator_loop();
  const SimulationSnapshot start = sim.snapshot();
  const std::atomic<bool> stop{true};
  const Result<RootLocus> r = compute_root_locus(sim, start, kProbe, 25, true, true, 0.01, -100.0, &stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRootLocusStopped);
  EXPECT_EQ(sim.snapshot(), start);
}

TEST(TrackPoleBranches, MatchesNearestThenImprovesPairwise) {
  std::vector<std::vector<Pole>> sets = {
      {{0, 0}, {1.5, 0}},
      // Greedy would give 0 → 1 and 1.5 → −2 (13.25); exchanging gives 4.25.
      {{1, 0}, {-2, 0}},
      // Another length: left as it is, and the next list is matched to it.
      {{5, 0}, {6, 0}, {7, 0}},
      {{7.1, 0}, {5.1, 1}, {6.1, -1}},
      {},
  };
  track_pole_branches(sets);
  EXPECT_EQ(sets[1], (std::vector<Pole>{{-2, 0}, {1, 0}}));
  EXPECT_EQ(sets[2], (std::vector<Pole>{{5, 0}, {6, 0}, {7, 0}}));
  EXPECT_EQ(sets[3], (std::vector<Pole>{{5.1, 1}, {6.1, -1}, {7.1, 0}}));
  EXPECT_TRUE(sets[4].empty());
}

// r − y → GainProbe K → `filters` derivative filters (s + 1)²/(Ts + 1)² (their f32
// coefficients) in cascade → 1/s → lags of τ = 0.5 s up to `states` states → y. A chain
// of like lags is far from normal: its poles move with the last digits of the entries.
Simulation filtered_lag_chain(int states, int filters, float t) {
  ModelBuilder m;
  const std::uint64_t first = 100;
  const int lags = states - 2 * filters - 1;
  const std::uint64_t integrator = first + static_cast<std::uint64_t>(filters);
  const std::uint64_t last = integrator + static_cast<std::uint64_t>(lags);
  m.add(1, "Constant", {{"value", f32(0)}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {last, "out"}}})
      .add(kProbe, "GainProbe", {}, {{"in", {2, "out"}}});
  for (int i = 0; i < filters; ++i)
    m.add(first + static_cast<std::uint64_t>(i), "SecondOrderTransferFunction",
          {{"b2", f32(1)}, {"b1", f32(2)}, {"b0", f32(1)}, {"a2", f32(t * t)}, {"a1", f32(2 * t)}, {"a0", f32(1)}},
          {{"in", {i == 0 ? kProbe : first + static_cast<std::uint64_t>(i) - 1, "out"}}});
  m.add(integrator, "Integrator", {}, {{"in", {integrator - 1, "out"}}});
  for (std::uint64_t i = 1; i <= static_cast<std::uint64_t>(lags); ++i)
    m.add(integrator + i, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {integrator + i - 1, "out"}}});
  return m.build();
}

// Where double does not hold the poles, each gain is solved without bounds, in the
// cheapest precision that agreed with a wider one to a hundredth of what the plot draws:
// long double, the quadruple-precision entries rounded to double-double, or double-
// quadruple precision itself where the quadruple solve is off. Every drawn pole of every
// gain lies within the bound of one that poles_at_snapshot gives the same gain (in
// quadruple or double-quadruple precision, with bounds that hold) and a thousandth of its
// size (or less, `within`), and each of those is drawn.
TEST(RootLocus, AStiffLoopIsDrawnWhereItsPolesLie) {
  struct Case {
    const char* label;
    int states, filters;
    float t;
    bool bounded_wide;  // whether the long double solve with its bounds holds the poles
    double within;      // of each pole's size (of 1 below 1), beyond its bound
    unsigned samples;
  };
  const Case cases[] = {
      {"one filter of T = 1e-3 and 9 lags: long double agrees", 12, 1, 1e-3f, true, 1e-6, 9},
      {"two filters of T = 1e-3 and 19 lags: double-double agrees", 24, 2, 1e-3f, false, 1e-9, 9},
      // Double-double moves the poles by more than the plot draws; the quadruple solve is
      // within 1.4e-5 of the double-quadruple one at the middle gain.
      {"two filters of T = 1e-6 and 11 lags: double-quadruple agrees", 16, 2, 1e-6f, false, 1e-4, 9},
      // Long double agreed at the middle gain to within 1e-3, and was 3.7e-3 off at
      // K = 2.154 of 25 gains.
      {"two filters of T = 1e-3 and 11 lags: long double is off at other gains", 16, 2, 1e-3f, false, 1e-3, 25},
      // The quadruple solve is off by more than a pole's size at every gain: no locus was
      // drawn.
      {"three filters of T = 1e-6 and 3 lags: only double-quadruple precision holds", 10, 3, 1e-6f, false, 1e-3, 9},
      {"three filters of T = 1e-5 and 9 lags: only double-quadruple precision holds", 16, 3, 1e-5f, false, 1e-3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Simulation sim = filtered_lag_chain(c.states, c.filters, c.t);
    const SimulationSnapshot start = sim.snapshot();
    const Result<Jacobian> model = compute_jacobian(sim, start, true, 0.01);
    ASSERT_TRUE(model) << model.error();
    const Result<std::vector<Pole>> in_double = eigenvalues(model->data, model->n);
    ASSERT_TRUE(in_double) << in_double.error();
    ASSERT_EQ(all_held(*in_double), c.bounded_wide);

    const Result<RootLocus> r = locus(sim, c.samples);
    ASSERT_TRUE(r) << r.error();
    for (std::size_t k = 0; k < r->gains.size(); ++k) {
      SCOPED_TRACE("K = " + std::to_string(r->gains[k]));
      sim.restore_snapshot(start);
      sim.areas.memory_float[sim.gain_probes[0].slot] = static_cast<float>(r->gains[k]);
      const Result<PoleSet> own = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, -100.0);
      ASSERT_TRUE(own) << own.error();
      ASSERT_TRUE(all_held(own->poles));
      const std::vector<Pole>& drawn = r->pole_sets[k];
      ASSERT_EQ(drawn.size(), own->poles.size());
      const auto near = [&](const Pole& a, const Pole& b) {
        return std::hypot(a.re - b.re, a.im - b.im) <= b.error + c.within * std::max(1.0, std::hypot(b.re, b.im));
      };
      for (const Pole& p : drawn)
        EXPECT_TRUE(std::any_of(own->poles.begin(), own->poles.end(), [&](const Pole& q) { return near(p, q); }))
            << p.re << " + " << p.im << "j";
      for (const Pole& q : own->poles)
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const Pole& p) { return near(p, q); }))
            << q.re << " + " << q.im << "j";
    }
  }
}

// A loop whose step writes its integrator's state, s − 0.2·s after each RK4 step of 10 ms:
// each gain's drawn poles are those poles_at_snapshot gives that gain, the write
// following the loop's flow (analysis/written_states.h), not the model's with the write
// as a rate.
TEST(RootLocus, AStateTheStepWritesIsDrawnAsThePolesAre) {
  Simulation sim =
      ModelBuilder()
          .add(1, "Constant")
          .add(5, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {12, "out"}}})
          .add(kProbe, "GainProbe", {}, {{"in", {5, "out"}}})
          .add(10,
               test::generic("Integ", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                             {{"evaluate", "ds = 20.0 * in; out = s;"}, {"post_step", "s = s - 0.2 * s;"}}),
               {{"in", {kProbe, "out"}}})
          .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.05f)}}, {{"in", {10, "out"}}})
          .build(0.01f, IntegrationMethod::RK4);
  const SimulationSnapshot start = sim.snapshot();
  const Result<RootLocus> r = compute_root_locus(sim, start, kProbe, 9, true, false, 0.01, -100.0);
  ASSERT_TRUE(r) << r.error();
  for (std::size_t k = 0; k < r->gains.size(); ++k) {
    SCOPED_TRACE("K = " + std::to_string(r->gains[k]));
    sim.restore_snapshot(start);
    sim.areas.memory_float[sim.gain_probes[0].slot] = static_cast<float>(r->gains[k]);
    const Result<PoleSet> own = poles_at_snapshot(sim, sim.snapshot(), true, false, 0.01, -100.0);
    ASSERT_TRUE(own) << own.error();
    ASSERT_EQ(r->pole_sets[k].size(), own->poles.size());
    for (const Pole& q : own->poles)
      EXPECT_TRUE(std::any_of(r->pole_sets[k].begin(), r->pole_sets[k].end(), [&](const Pole& p) {
        return std::hypot(p.re - q.re, p.im - q.im) <= 1e-9 * std::max(1.0, std::hypot(q.re, q.im));
      })) << q.re << " + " << q.im << "j";
  }
}

// Past the 32 states up to which the Poles pane solves in double-quadruple precision:
// two filters of T = 1e-6 and 29 like lags, 34 states. The pane's quadruple-precision
// bounds give every pole its side of the axis but leave the ring of lags further than
// the plot draws from its place; the locus solves each gain in double-quadruple
// precision. Exact: the roots of D + K·N with D = (T²s² + 2Ts + 1)²·s·(0.5s + 1)²⁹ and
// N = (s + 1)⁴ (the f32 coefficients), mpmath's polyroots at 80 digits with 4000 extra
// bits, those above −100 rad/s and on or above the real axis, at K = 0.1, 1 and 10.
TEST(RootLocus, ALoopPastThePanesDoubleQuadruplePrecisionIsDrawnInIt) {
  using Complex = std::complex<double>;
  const std::vector<std::vector<Complex>> exact = {
      {
          {-4.0389005951280174, 0.23996318044621698},
          {-3.9249341796259981, 0.70597928254014313},
          {-3.703671600790313, 1.1310671684251458},
          {-3.3880689102963557, 1.4905682153379019},
          {-2.9966215714139474, 1.7635969259223026},
          {-2.5522995860832942, 1.9342226155464987},
          {-2.0812248949970315, 1.9923364153651705},
          {-1.611161389950857, 1.934121990400062},
          {-1.1698763079599871, 1.7620247562284645},
          {-1.0108250783391322, 0.0},
          {-1.0009405685845373, 0.011573381673129965},
          {-0.98723324704391842, 0.0},
          {-0.78333780469197675, 1.4840026661016696},
          {-0.47317048221755624, 1.1113998924938208},
          {-0.24869622076595218, 0.65319080356778533},
          {-0.028066724802650722, 0.12788086340404037}},
      {
          {-4.2218473304082498, 0.26201874045047082},
          {-4.0972713724550416, 0.77085606495496097},
          {-3.8554017210539596, 1.2349699760560594},
          {-3.5103815915550811, 1.6274157178181079},
          {-3.0823966236730221, 1.9253728562473798},
          {-2.5965052932990194, 2.1114390844983248},
          {-2.081181566726495, 2.174584389133344},
          {-1.5666392927443337, 2.1106841927582182},
          {-1.0829839776055965, 1.9225429018454355},
          {-1.0062857683558448, 0.0},
          {-1.0003006066569887, 0.0065498458794727962},
          {-0.99310696809098066, 0.0},
          {-0.65810575374362091, 1.6192767983291224},
          {-0.3145984277222647, 1.2148696906849368},
          {-0.061604455489549724, 0.72703064789204161},
          {0.12891438135663569, 0.21046262861635747}},
      {
          {-4.4216176387662881, 0.28612688772615117},
          {-4.2854487489068551, 0.84177214889513959},
          {-4.0210621372571813, 1.3485505226500196},
          {-3.6438987036160636, 1.7770222900380652},
          {-3.1759921584713804, 2.102257214654255},
          {-2.6446860950786918, 2.3052522109837299},
          {-2.0810322526696347, 2.3739834551396452},
          {-1.5179421250063611, 2.3040134134634376},
          {-1.0036021367769989, 0.0},
          {-1.0000953840593561, 0.0036907898082343901},
          {-0.99620649011539241, 0.0},
          {-0.98813631881754624, 2.0985855460800315},
          {-0.52180604409274178, 1.7681685752521182},
          {-0.14341122393053916, 1.3296655125244647},
          {0.13434000464027179, 0.80794319728189174},
          {0.31069313947856333, 0.25812172609907949}}};
  Simulation sim = filtered_lag_chain(34, 2, 1e-6f);
  const Result<PoleSet> pane = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, -100.0);
  ASSERT_TRUE(pane) << pane.error();
  // Each pole on its side of the axis: a verdict (two poles of the ring lie right of it).
  for (const Pole& p : pane->poles) EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << p.re << " ± " << p.error;
  const Result<RootLocus> r = locus(sim, 3);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gains.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("K = " + std::to_string(r->gains[k]));
    std::vector<Complex> expected;
    for (const Complex& e : exact[k]) {
      expected.push_back(e);
      if (e.imag() != 0) expected.push_back(std::conj(e));
    }
    const std::vector<Pole>& drawn = r->pole_sets[k];
    ASSERT_EQ(drawn.size(), expected.size());
    const auto near = [](const Pole& p, Complex e) {
      return std::abs(Complex(p.re, p.im) - e) <= 1e-3 * std::max(1.0, std::abs(e));
    };
    for (const Complex& e : expected)
      EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const Pole& p) { return near(p, e); })) << e;
    for (const Pole& p : drawn)
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](Complex e) { return near(p, e); }))
          << p.re << " + " << p.im << "j";
  }
}

// A gain whose linearisation fails is left out, not the whole locus: a loop through a
// delay and a gain of −1 has its pole at z = −1 there. Where every gain fails, the
// sweep reports it.
TEST(RootLocus, AGainWhoseLinearisationFailsIsLeftOut) {
  ModelBuilder b;
  b.add(1, "UnitDelay", {}, {{"in", {kProbe, "out"}}}).add(kProbe, "GainProbe", {}, {{"in", {1, "out"}}});
  b.sheet_parameter(kProbe, "k_min", ParameterValue::float_value(-1.0f));
  Simulation sim = b.build(0.01f);
  const SimulationSnapshot start = sim.snapshot();
  // −1, then √(1e-6 · 10) and 10: z = K, at 2(z − 1)/((z + 1)T), every pole shown.
  const Result<RootLocus> r = compute_root_locus(sim, start, kProbe, 3, true, false, 0.01, -100.0);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gains.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const double z = static_cast<float>(r->gains[k]), t = static_cast<double>(0.01f);
    ASSERT_EQ(r->pole_sets[k].size(), 1u);
    EXPECT_NEAR(r->pole_sets[k][0].re, 2 * (z - 1) / ((z + 1) * t), 1e-9 * std::abs(2 * (z - 1) / ((z + 1) * t)));
  }
  EXPECT_EQ(r->gains[1], 10.0);
  EXPECT_EQ(sim.snapshot(), start);
  EXPECT_EQ(locus(sim, 1).error(), "Linearisation failed: a unit-delay loop has a pole at z = −1.");
  EXPECT_EQ(sim.snapshot(), start);
}

// The algebraic loop closed through a block that reads its input a step late, g⁺ = K·(1 −
// g): z = −K, a pole at 2(−K − 1)/((1 − K)T). Of 25 gains from 0.1 to 10, the middle one
// is K = 1 exactly, where z = −1; the locus leaves that gain out and draws the others.
TEST(RootLocus, TheGainOfAPoleAtMinusOneIsLeftOut) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(10,
                            test::generic("LateGain", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                                          {{"evaluate", "out = kp * in;"}}, {{"kp", f32(1)}}, false),
                            {{"in", {2, "out"}}})
                       .add(kProbe, "GainProbe", {}, {{"in", {10, "out"}}})
                       .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {kProbe, "out"}}})
                       .build(0.001f);
  const Result<RootLocus> r = compute_root_locus(sim, sim.snapshot(), kProbe, 25, true, false, 0.01, -100.0);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->gains.size(), 24u);
  const double t = static_cast<double>(0.001f);
  for (std::size_t k = 0; k < r->gains.size(); ++k) {
    const double gain = static_cast<float>(r->gains[k]);
    EXPECT_NE(gain, 1.0);
    const double expected = 2 * (-gain - 1) / ((1 - gain) * t);
    ASSERT_EQ(r->pole_sets[k].size(), 1u) << "K = " << gain;
    EXPECT_NEAR(r->pole_sets[k][0].re, expected, 1e-9 * std::abs(expected)) << "K = " << gain;
  }
}

}  // namespace
}  // namespace qv
