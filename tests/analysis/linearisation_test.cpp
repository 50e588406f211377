// Linearisation and eigenvalues: Jacobians of small catalogue models against their
// closed forms, the Padé model of unit delays and of delay loops, the fast-pole
// filter, the restore invariant, and the eigenvalue order.
#include "analysis/poles.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;
constexpr double kDelta = 0.01;

Result<PoleSet> poles(Simulation& sim, bool filter = false, double threshold = -100.0) {
  return poles_at_snapshot(sim, sim.snapshot(), true, filter, kDelta, threshold);
}

// The snapshot's arrays, without its time.
SimulationSnapshot arrays_of(const Simulation& sim) {
  SimulationSnapshot s = sim.snapshot();
  s.time = 0;
  return s;
}

TEST(Jacobian, AModelWithoutStatesHasNoPoles) {
  Simulation sim = ModelBuilder().add(1, "Constant").add(2, "Gain", {}, {{"in", {1, "out"}}}).build();
  const Result<Jacobian> j = compute_jacobian(sim, sim.snapshot(), true, kDelta);
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->n, 0u);
  EXPECT_TRUE(j->data.empty());
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->poles.empty());
}

// A lone delay fed by a constant is the Padé pole −2/T: −2000 at dt 0.001, which the
// fast-pole filter at −100 removes and a threshold exactly on it keeps.
TEST(Jacobian, ALoneUnitDelayIsThePadePole) {
  const float dt = 0.001f;
  Simulation sim =
      ModelBuilder().add(1, "Constant").add(2, "UnitDelay", {}, {{"in", {1, "out"}}}).build(dt);
  const double pade = -2.0 / static_cast<double>(dt);
  const Result<Jacobian> j = compute_jacobian(sim, sim.snapshot(), true, kDelta);
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->data, std::vector<double>{pade});

  // The matrix's one entry, read off its diagonal: its bound is the entry's rounding.
  const Result<PoleSet> all = poles(sim);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->poles.size(), 1u);
  EXPECT_EQ(all->poles[0].re, pade);
  EXPECT_EQ(all->poles[0].im, 0.0);
  EXPECT_LT(all->poles[0].error, 1e-12);
  EXPECT_EQ(all->hidden, 0u);
  const Result<PoleSet> filtered = poles(sim, true, -100.0);
  EXPECT_TRUE(filtered->poles.empty());
  EXPECT_EQ(filtered->hidden, 1u);  // told, so that the pane can say so
  EXPECT_EQ(poles(sim, true, pade)->poles, all->poles);
  EXPECT_EQ(poles(sim, true, pade)->hidden, 0u);
}

TEST(Jacobian, FirstOrderLagHasThePoleMinusOneOverTau) {
  const float tau = 0.25f;
  Simulation sim = ModelBuilder()
                       .add(1, "Constant", {{"value", f32(2.0f)}})
                       .add(2, "FirstOrderLowPass", {{"time_constant", f32(tau)}}, {{"in", {1, "out"}}})
                       .build();
  sim.step();
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 1u);
  EXPECT_NEAR(p->poles[0].re, -1.0 / tau, 1e-4);
  EXPECT_EQ(p->poles[0].im, 0.0);
  EXPECT_EQ(p->time, static_cast<double>(sim.dt));
}

// A lag fed back through a Q31 round trip: no derivative passes the quantizer, so its
// slopes come from differences of nudged runs, which see the gain of 0.5 through it.
TEST(Jacobian, ALoopThroughAQuantizerKeepsItsPole) {
  Simulation sim =
      ModelBuilder()
          .add(3, test::generic("Halve", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                                {{"evaluate", "out = to_float(to_q31(in * 0.5));"}}),
               {{"in", {2, "out"}}})
          .add(4, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {3, "out"}}})
          .add(1, "Constant", {{"value", f32(0.25f)}})
          .add(2, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {4, "out"}}})
          .build();
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 1u);
  // ẋ = (0.25 − x/2 − x)/0.5: the pole −3.
  EXPECT_NEAR(p->poles[0].re, -3.0, 1e-6);
}

// The lag held at its input v: the nudge must not drown in a large state.
TEST(Jacobian, FirstOrderLagKeepsItsPoleAtLargeValues) {
  for (float v : {1.0f, 0.5f, -3.0f, 1e4f, 1e5f, 1e6f, -1e6f, 1e7f, 3e8f}) {
    Simulation sim = ModelBuilder()
                         .add(1, "Constant", {{"value", f32(v)}})
                         .add(2, "FirstOrderLowPass", {{"time_constant", f32(1.0f)}}, {{"in", {1, "out"}}})
                         .build();
    ASSERT_EQ(sim.areas.state_float.size(), 1u);
    sim.areas.state_float[0] = v;
    const Result<PoleSet> p = poles(sim);
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->poles.size(), 1u) << v;
    EXPECT_NEAR(p->poles[0].re, -1.0, 1e-3) << v;
  }
}

// s² + (a1/a2)s + a0/a2: a conjugate pair, the positive imaginary part first.
TEST(Jacobian, SecondOrderBlockGivesAConjugatePairPositiveFirst) {
  const float a2 = 2.0f, a1 = 0.8f, a0 = 8.0f;
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(2, "SecondOrderTransferFunction", {{"a2", f32(a2)}, {"a1", f32(a1)}, {"a0", f32(a0)}},
                            {{"in", {1, "out"}}})
                       .build();
  const double re = -0.5 * a1 / a2, im = std::sqrt(a0 / a2 - re * re);
  const Result<PoleSet> p = poles(sim);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 2u);
  EXPECT_NEAR(p->poles[0].re, re, 1e-4);
  EXPECT_NEAR(p->poles[0].im, im, 1e-4);
  EXPECT_EQ(p->poles[1].re, p->poles[0].re);
  EXPECT_EQ(p->poles[1].im, -p->poles[0].im);
}

TEST(Eigenvalues, ReadTheQuasiTriangularFormInPairs) {
  // Block diagonal: a rotation-like pair 1 ± 2j, then a real 3.
  const std::vector<double> m{1, -2, 0, 2, 1, 0, 0, 0, 3};
  const Result<std::vector<Pole>> e = eigenvalues(m, 3);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->size(), 3u);
  std::size_t pair = (*e)[0].im != 0 ? 0 : 1;
  EXPECT_NEAR((*e)[pair].re, 1.0, 1e-12);
  EXPECT_NEAR((*e)[pair].im, 2.0, 1e-12);
  EXPECT_EQ((*e)[pair + 1].im, -(*e)[pair].im);
  EXPECT_NEAR((*e)[pair == 0 ? 2 : 0].re, 3.0, 1e-12);
  EXPECT_TRUE(eigenvalues({}, 0)->empty());
}

// The real parts sorted, every imaginary part checked to be 0.
std::vector<double> real_parts(const std::vector<Pole>& poles) {
  std::vector<double> re;
  for (const Pole& p : poles) {
    EXPECT_EQ(p.im, 0.0) << p.re;
    re.push_back(p.re);
  }
  std::sort(re.begin(), re.end());
  return re;
}

// Lag k fed by lag k − 1: a lower-bidiagonal Jacobian whose eigenvalues are its
// diagonal, all real. Equal lags make one defective eigenvalue, which the Schur
// iteration alone scatters into complex pairs.
TEST(Eigenvalues, CascadesOfLagsAreExact) {
  for (std::size_t n : {20u, 50u})
    for (bool equal : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (equal ? " equal lags" : " lags 1 … n"));
      std::vector<double> m(n * n, 0.0), exact;
      for (std::size_t k = 0; k < n; ++k) {
        const double rate = equal ? 20.0 : static_cast<double>(k + 1);
        m[k * n + k] = -rate;
        if (k > 0) m[k * n + k - 1] = rate;
        exact.push_back(-rate);
      }
      std::sort(exact.begin(), exact.end());
      const Result<std::vector<Pole>> e = eigenvalues(m, n);
      ASSERT_TRUE(e) << e.error();
      EXPECT_EQ(real_parts(*e), exact);
    }
}

// Such cascades simulated: twenty and fifty lags of 0.05 s after a constant.
TEST(Jacobian, CascadesOfEqualLagsKeepTheirRealPole) {
  for (std::uint64_t n : {20u, 50u}) {
    ModelBuilder model;
    model.add(1, "Constant", {{"value", f32(1.0f)}});
    for (std::uint64_t k = 1; k <= n; ++k)
      model.add(k + 1, "FirstOrderLowPass", {{"time_constant", f32(0.05f)}}, {{"in", {k, "out"}}});
    Simulation sim = model.build();
    const Result<PoleSet> p = poles(sim);
    ASSERT_TRUE(p) << p.error();
    const std::vector<double> re = real_parts(p->poles);
    ASSERT_EQ(re.size(), n);
    for (double r : re) EXPECT_NEAR(r, -20.0, 1e-2) << n;
  }
}

TEST(Eigenvalues, NonFiniteEntriesAreAnErrorNotAHang) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {inf, -inf, std::nan("")}) {
    const Result<std::vector<Pole>> e = eigenvalues(std::vector<double>{1, bad, 0, 2}, 2);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Linearisation produced non-finite values.");
  }
}

// Every call leaves the snapshot's arrays, whatever the simulation held before; the
// runs work on copies, so the integer memory keeps what the steps wrote.
TEST(Jacobian, CallsRestoreTheSnapshotAndLeaveIntegerMemory) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(2, "FirstOrderLowPass", {}, {{"in", {1, "out"}}})
                       .add(3, test::generic("Ticks", {}, {{"out", SignalType::Integer}},
                                             {{"evaluate", "out = n;"}, {"post_step", "n = n + 1;"}}))
                       .build();
  sim.step();
  const SimulationSnapshot at = sim.snapshot();
  const SimulationSnapshot arrays = arrays_of(sim);
  const std::int32_t ticks = sim.areas.memory_integer[0];
  sim.step();
  sim.step();
  ASSERT_NE(arrays_of(sim), arrays);

  const Result<Jacobian> locked = compute_jacobian(sim, at, true, kDelta);
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(arrays_of(sim), arrays);
  EXPECT_EQ(sim.areas.memory_integer[0], ticks + 2);

  sim.step();
  const Result<Jacobian> unlocked = compute_jacobian(sim, at, false, kDelta);
  EXPECT_EQ(arrays_of(sim), arrays);
  EXPECT_EQ(unlocked->data, locked->data);

  ASSERT_TRUE(poles_at_snapshot(sim, at, true, true, kDelta, -100.0));
  EXPECT_EQ(arrays_of(sim), arrays);
}

// A delay fed back through a gain a (z⁺ = a·z) keeps the pole of its loop,
// 2(a − 1)/((a + 1)·T), which is −2/T only without feedback.
TEST(Jacobian, DelayLoopsKeepTheirOwnPole) {
  struct Case {
    const char* label;
    float a;
  };
  const Case cases[] = {{"no feedback", 0.0f}, {"stable", 0.5f}, {"unstable", 2.0f}, {"running sum", 1.0f}};
  const float dt = 0.01f;
  const double t = static_cast<double>(dt);
  for (const Case& c : cases) {
    Simulation sim = ModelBuilder()
                         .add(1, "UnitDelay", {}, {{"in", {2, "out"}}})
                         .add(2, "Gain", {{"gain", f32(c.a)}}, {{"in", {1, "out"}}})
                         .build(dt);
    const Result<PoleSet> p = poles(sim);
    ASSERT_TRUE(p) << c.label << ": " << p.error();
    ASSERT_EQ(p->poles.size(), 1u) << c.label;
    const double a = c.a;
    EXPECT_NEAR(p->poles[0].re, 2 * (a - 1) / ((a + 1) * t), 1e-3) << c.label;
  }
}

// A running sum z⁺ = z + u through the catalogue Adder: the integrator pole at 0.
TEST(Jacobian, RunningSumHasItsPoleAtZero) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant")
                       .add(2, "UnitDelay", {}, {{"in", {3, "out"}}})
                       .add(3, "Adder", {}, {{"a", {1, "out"}}, {"b", {2, "out"}}})
                       .build(0.001f);
  const Result<PoleSet> p = poles(sim, true, -100.0);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->poles.size(), 1u);
  EXPECT_NEAR(p->poles[0].re, 0.0, 1e-2);
}

// z⁺ = −z has its pole at z = −1, which no continuous pole stands for.
TEST(Jacobian, DelayLoopWithAPoleAtMinusOneFails) {
  Simulation sim = ModelBuilder()
                       .add(1, "UnitDelay", {{"initial_value", f32(0.75f)}}, {{"in", {2, "out"}}})
                       .add(2, "Gain", {{"gain", f32(-1.0f)}}, {{"in", {1, "out"}}})
                       .build(0.01f);
  sim.step();
  const SimulationSnapshot at = sim.snapshot();
  const Result<Jacobian> j = compute_jacobian(sim, at, true, kDelta);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), "Linearisation failed: a unit-delay loop has a pole at z = −1.");
  EXPECT_EQ(poles(sim).error(), j.error());
  EXPECT_EQ(arrays_of(sim).memory_float, at.memory_float);
}

// A state that has run away to infinity: the poles report it instead of iterating.
TEST(Jacobian, ADivergedSnapshotGivesAnError) {
  Simulation sim = ModelBuilder()
                       .add(1, "Constant", {{"value", f32(3e38f)}})
                       .add(2, "FirstOrderLowPass", {{"time_constant", f32(0.001f)}}, {{"in", {1, "out"}}})
                       .build(0.01f);
  sim.areas.state_float[0] = std::numeric_limits<float>::infinity();
  const Result<PoleSet> p = poles(sim);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Linearisation produced non-finite values.");
}

}  // namespace
}  // namespace qv
