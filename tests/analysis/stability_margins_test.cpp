// Stability margins against the loop's transfer function written out here: every 0 dB
// and odd-multiple-of-180° crossing found by bisection on a dense grid of the exact
// L(jω) (the blocks' f32 parameters, widened), the margin read at each, and the worst
// of them. Loops with several crossovers, resonances narrower than a sample step,
// integrators, a non-minimum-phase zero, an unstable open loop, poles from 1e-4 to 1e5
// rad/s and gains from 1e-3 to 1e6, each through the measured linearisation.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;
using Complex = std::complex<double>;

struct Factor {
  enum class Kind { Integrator, Lag, Biquad } kind;
  // Lag: τ in c[0]. Biquad: b2, b1, b0, a2, a1, a0 of (b2·s² + b1·s + b0)/(a2·s² + a1·s + a0).
  std::vector<float> c;
};

Factor integrator() { return {Factor::Kind::Integrator, {}}; }
Factor lag(float tau) { return {Factor::Kind::Lag, {tau}}; }
Factor biquad(float b2, float b1, float b0, float a2, float a1, float a0) {
  return {Factor::Kind::Biquad, {b2, b1, b0, a2, a1, a0}};
}
// ωn²/(s² + 2ζωn·s + ωn²)
Factor resonance(float wn, float zeta) { return biquad(0, 0, wn * wn, 1, 2 * zeta * wn, wn * wn); }

double wide(float v) { return static_cast<double>(v); }

// ---- The exact loop ---------------------------------------------------------------------

// ln|F(jω)| and its phase in radians, continuous in ω: each polynomial's argument is
// taken by atan2 of an imaginary part that keeps its sign for ω > 0.
struct Exact {
  double log_magnitude, phase;
};

Exact exact_factor(const Factor& f, double w) {
  switch (f.kind) {
    case Factor::Kind::Integrator:
      return {-std::log(w), -std::numbers::pi / 2};
    case Factor::Kind::Lag: {
      const double tau = wide(f.c[0]);
      return {-0.5 * std::log1p(w * tau * w * tau), -std::atan2(tau * w, 1.0)};
    }
    case Factor::Kind::Biquad: {
      const double b2 = wide(f.c[0]), b1 = wide(f.c[1]), b0 = wide(f.c[2]);
      const double a2 = wide(f.c[3]), a1 = wide(f.c[4]), a0 = wide(f.c[5]);
      const Complex num(b0 - b2 * w * w, b1 * w), den(a0 - a2 * w * w, a1 * w);
      return {std::log(std::abs(num)) - std::log(std::abs(den)),
              std::atan2(num.imag(), num.real()) - std::atan2(den.imag(), den.real())};
    }
  }
  return {0, 0};
}

struct LoopCase {
  const char* label;
  float gain;
  std::vector<Factor> factors;
};

Exact exact_loop(const LoopCase& c, double w) {
  Exact sum{std::log(wide(c.gain)), 0.0};
  for (const Factor& f : c.factors) {
    const Exact e = exact_factor(f, w);
    sum.log_magnitude += e.log_magnitude;
    sum.phase += e.phase;
  }
  return sum;
}

// Odd multiples of π are the whole numbers of (φ + π)/2π.
double turns(double phase) { return (phase + std::numbers::pi) / (2 * std::numbers::pi); }

// Sign of f on a dense grid over 1e-8 to 1e9 rad/s, each change bisected in ln ω. Values
// within rounding of 0 have no sign: |L| = 1 at DC leaves ln|L| at 1e-17 far below the
// loop's dynamics, where the terms' rounding decides its sign.
template <typename F>
std::vector<double> roots_of(F&& f) {
  std::vector<double> roots;
  const double lo = std::log(1e-8), hi = std::log(1e9);
  const int n = 17 * 4000;
  double u0 = lo, f0 = 0;  // no sign yet
  for (int k = 0; k <= n; ++k) {
    const double u1 = lo + (hi - lo) * k / n, f1 = f(u1);
    if (std::abs(f1) < 1e-12) continue;
    if ((f0 < 0 && f1 > 0) || (f0 > 0 && f1 < 0)) {
      double a = u0, b = u1, fa = f0;
      for (int i = 0; i < 200 && b - a > 1e-15; ++i) {
        const double m = 0.5 * (a + b), fm = f(m);
        if ((fm < 0) == (fa < 0)) a = m, fa = fm;
        else b = m;
      }
      roots.push_back(std::exp(0.5 * (a + b)));
    }
    u0 = u1, f0 = f1;
  }
  return roots;
}

struct ExactMargins {
  std::vector<Crossover> gain, phase;
};

double folded(double degrees) {
  double x = std::fmod(degrees + 180.0, 360.0);
  if (x <= 0) x += 360;
  return x - 180;
}

ExactMargins exact_margins(const LoopCase& c) {
  ExactMargins m;
  for (double w : roots_of([&](double u) { return exact_loop(c, std::exp(u)).log_magnitude; }))
    m.gain.push_back({w, folded(180 + exact_loop(c, w).phase * 180 / std::numbers::pi)});
  // The phase crosses a line where the whole number below (φ + π)/2π changes; a phase on
  // a line (a double integrator's −180°) crosses nothing.
  std::vector<double> lines;
  {
    const double lo = std::log(1e-8), hi = std::log(1e9);
    const int n = 17 * 4000;
    for (int k = 0; k <= n; ++k) {
      const double t = turns(exact_loop(c, std::exp(lo + (hi - lo) * k / n)).phase);
      if (std::abs(t - std::round(t)) < 1e-12) continue;
      const double below = std::floor(t);
      if (lines.empty() || lines.back() != below) lines.push_back(below);
    }
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double line = std::max(lines[i], lines[i - 1]);
    for (double w : roots_of([&](double u) { return turns(exact_loop(c, std::exp(u)).phase) - line; })) {
      bool seen = false;
      for (const Crossover& p : m.phase) seen = seen || std::abs(p.omega / w - 1) < 1e-9;
      if (!seen) m.phase.push_back({w, -exact_loop(c, w).log_magnitude * 20 / std::numbers::ln10});
    }
  }
  std::sort(m.phase.begin(), m.phase.end(), [](const Crossover& a, const Crossover& b) { return a.omega < b.omega; });
  return m;
}

std::optional<Crossover> worst_of(const std::vector<Crossover>& all) {
  std::optional<Crossover> w;
  for (const Crossover& c : all)
    if (!w || std::abs(c.margin) < std::abs(w->margin)) w = c;
  return w;
}

// ---- The measured loop ------------------------------------------------------------------

// Constant 0 − probe → GainProbe K → factors → FrequencyProbe, run so that the one wire
// read before its source runs leaves a lag or an integrator, whose output is its state.
// With `reference` r the constant is r and every integrator and lag starts at r, so that
// the loop is linearised among signals of that size.
Simulation build_loop(const LoopCase& c, float reference = 0) {
  const std::size_t m = c.factors.size();
  std::size_t state_only = m;
  for (std::size_t i = m; i-- > 0 && state_only == m;)
    if (c.factors[i].kind != Factor::Kind::Biquad) state_only = i;
  EXPECT_LT(state_only, m) << "each loop needs a lag or an integrator";
  const auto id = [](std::size_t i) { return std::uint64_t{100 + i}; };
  const std::uint64_t probe = 5, subtractor = 2, gain = 3;
  ModelBuilder model;
  // Every signal 0 at the snapshot: the f32 differences of the linearisation are then
  // those of the nudges alone, not rounded against a signal near 1.
  model.add(1, "Constant", {{"value", f32(reference)}});
  const auto add_factor = [&](std::size_t i) {
    const Factor& f = c.factors[i];
    const ModelBuilder::Wires in = {{"in", {i == 0 ? gain : id(i - 1), "out"}}};
    switch (f.kind) {
      case Factor::Kind::Integrator:
        model.add(id(i), "Integrator", {{"initial_value", f32(reference)}}, in);
        break;
      case Factor::Kind::Lag:
        model.add(id(i), "FirstOrderLowPass", {{"time_constant", f32(f.c[0])}, {"initial_value", f32(reference)}}, in);
        break;
      case Factor::Kind::Biquad:
        model.add(id(i), "SecondOrderTransferFunction",
                  {{"b2", f32(f.c[0])}, {"b1", f32(f.c[1])}, {"b0", f32(f.c[2])}, {"a2", f32(f.c[3])},
                   {"a1", f32(f.c[4])}, {"a0", f32(f.c[5])}},
                  in);
        break;
    }
  };
  for (std::size_t i = state_only + 1; i < m; ++i) add_factor(i);
  model.add(probe, "FrequencyProbe", {}, {{"in", {id(m - 1), "out"}}})
      .add(subtractor, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {probe, "out"}}})
      .add(gain, "GainProbe", {{"gain", f32(c.gain)}}, {{"in", {subtractor, "out"}}});
  for (std::size_t i = 0; i <= state_only; ++i) add_factor(i);
  return model.build();
}

std::string listed(const std::vector<Crossover>& all) {
  std::string text;
  for (const Crossover& c : all) text += " " + std::to_string(c.omega) + " (" + std::to_string(c.margin) + ")";
  return text.empty() ? " none" : text;
}

void expect_crossovers(const std::vector<Crossover>& found, const std::vector<Crossover>& exact, double margin_tolerance,
                       const char* kind) {
  ASSERT_EQ(found.size(), exact.size()) << kind << ": found" << listed(found) << ", exact" << listed(exact);
  for (std::size_t i = 0; i < exact.size(); ++i) {
    EXPECT_NEAR(found[i].omega, exact[i].omega, 1e-6 * exact[i].omega) << kind << " " << i;
    EXPECT_NEAR(found[i].margin, exact[i].margin, margin_tolerance) << kind << " " << i;
  }
}

std::vector<LoopCase> loops() {
  std::vector<Factor> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(lag(std::pow(10.0f, -3.0f + 5.0f * static_cast<float>(i) / 19)));
  return {
      // Three gain crossovers, the last with a negative margin, behind a first one of 89.9°.
      {"integrator and a light resonance", 0.5f, {integrator(), resonance(10, 0.01f)}},
      {"the same at K = 5", 5.0f, {integrator(), resonance(10, 0.01f)}},
      // 158.7° at the first crossover, 15.8° at the second.
      {"lag and a resonance at 1 rad/s", 0.3f, {lag(0.1f), resonance(1, 0.05f)}},
      {"resonances at 1 and 30 rad/s", 0.2f, {integrator(), resonance(1, 0.02f), resonance(30, 0.02f)}},
      // Peaks 5 % above 0 dB over a width of 1 %: both crossings lie between grid samples.
      {"resonance with ζ = 0.005 just above 0 dB", 0.0105f, {lag(0.1f), resonance(1, 0.005f)}},
      {"resonance with ζ = 0.005", 2.0f, {integrator(), resonance(10, 0.005f)}},
      // A pole pair at ζ = 0.0002 over a zero pair at ζ = 0.002, at 1.03 rad/s between two
      // grid samples: a peak 10 times the loop's gain there, 0.04 % wide, whose turns of
      // phase cancel within 4° at the samples either side.
      {"narrow peak of a pole and zero pair", 2.0f, {lag(3.0f), biquad(1, 0.00412f, 1.0609f, 1, 0.000412f, 1.0609f)}},
      {"twenty lags", 1.2f, twenty},
      {"integrator", 5.0f, {integrator()}},
      {"double integrator", 4.0f, {integrator(), integrator()}},
      {"double integrator and a lead", 2.0f, {integrator(), integrator(), biquad(0, 1, 1, 0.001f, 0.11f, 1)}},
      {"non-minimum-phase zero", 0.5f, {integrator(), biquad(0, -0.5f, 1, 1, 1.4f, 1)}},
      {"unstable open loop", 2.0f, {lag(-1.0f), lag(0.1f)}},
      {"pole at 1e-4 rad/s", 1000.0f, {lag(1e4f), lag(1.0f)}},
      {"pole at 1e5 rad/s, gain 1e6", 1e6f, {integrator(), lag(1e-5f)}},
      {"gain 1e-3", 1e-3f, {integrator(), lag(1.0f)}},
  };
}

TEST(StabilityMargins, EveryCrossoverAndTheWorstMarginsAreTheExactOnes) {
  for (const LoopCase& c : loops()) {
    SCOPED_TRACE(c.label);
    Simulation sim = build_loop(c);
    const Result<BodeResponse> r =
        compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    const ExactMargins exact = exact_margins(c);
    expect_crossovers(r->gain_crossovers, exact.gain, 0.05, "gain crossovers");
    expect_crossovers(r->phase_crossovers, exact.phase, 0.05, "phase crossovers");
    const std::optional<Crossover> pm = worst_of(exact.gain), gm = worst_of(exact.phase);
    ASSERT_EQ(r->phase_margin.has_value(), pm.has_value());
    ASSERT_EQ(r->gain_margin.has_value(), gm.has_value());
    if (pm) {
      EXPECT_NEAR(*r->phase_margin, pm->margin, 0.05);
      EXPECT_NEAR(*r->gain_crossover, pm->omega, 1e-6 * pm->omega);
    }
    if (gm) {
      EXPECT_NEAR(*r->gain_margin, gm->margin, 0.05);
      EXPECT_NEAR(*r->phase_crossover, gm->omega, 1e-6 * gm->omega);
    }
    EXPECT_FALSE(r->missed_gain_crossover || r->missed_phase_crossover);
    EXPECT_EQ(r->open_loop_unstable_poles, c.factors[0].kind == Factor::Kind::Lag && c.factors[0].c[0] < 0 ? 1u : 0u);
  }
}

// The figures of the loops as a control engineer knows them, so that the exact side of
// the table is itself checked.
TEST(StabilityMargins, TheExactSideHasTheKnownFigures) {
  const std::vector<LoopCase> all = loops();
  const ExactMargins first = exact_margins(all[0]);
  ASSERT_EQ(first.gain.size(), 3u);
  EXPECT_NEAR(first.gain[0].omega, 0.5013, 1e-4);
  EXPECT_NEAR(first.gain[0].margin, 89.94, 0.005);
  EXPECT_NEAR(first.gain[1].margin, 67.60, 0.005);
  EXPECT_NEAR(first.gain[2].omega, 10.220, 1e-3);
  EXPECT_NEAR(first.gain[2].margin, -65.31, 0.005);
  ASSERT_EQ(first.phase.size(), 1u);
  EXPECT_NEAR(first.phase[0].omega, 10.0, 1e-6);
  EXPECT_NEAR(first.phase[0].margin, -7.959, 5e-4);
  EXPECT_NEAR(exact_margins(all[1]).phase[0].margin, -27.96, 5e-3);
  const ExactMargins lagged = exact_margins(all[2]);
  ASSERT_EQ(lagged.gain.size(), 2u);
  EXPECT_GT(lagged.gain[0].margin, 150);
  EXPECT_NEAR(lagged.gain[1].margin, 15.8, 0.05);
  // The double integrator sits on −180° and crosses nothing there.
  EXPECT_TRUE(exact_margins(all[8]).phase.empty());
}

// ---- Stiff loops and large operating points ---------------------------------------------

// The coefficients of a polynomial, highest power first, in long double.
using Polynomial = std::vector<long double>;

Polynomial times(const Polynomial& p, const Polynomial& q) {
  Polynomial r(p.size() + q.size() - 1, 0.0L);
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < q.size(); ++j) r[i + j] += p[i] * q[j];
  return r;
}

// The closed loop's characteristic polynomial D + K·N of L = K·N/D, leading zeros dropped.
Polynomial characteristic(const LoopCase& c) {
  Polynomial num{1.0L}, den{1.0L};
  for (const Factor& f : c.factors) {
    switch (f.kind) {
      case Factor::Kind::Integrator: den = times(den, {1.0L, 0.0L}); break;
      case Factor::Kind::Lag: den = times(den, {static_cast<long double>(f.c[0]), 1.0L}); break;
      case Factor::Kind::Biquad:
        num = times(num, {f.c[0], f.c[1], f.c[2]});
        den = times(den, {f.c[3], f.c[4], f.c[5]});
        break;
    }
  }
  Polynomial p = den;
  for (std::size_t i = 0; i < num.size(); ++i) p[p.size() - num.size() + i] += static_cast<long double>(c.gain) * num[i];
  while (p.size() > 1 && p.front() == 0.0L) p.erase(p.begin());
  return p;
}

// Roots in the right half-plane by Routh's array: the sign changes down its first column.
// Every case here keeps that column free of zeros.
std::size_t right_half_plane_roots(const Polynomial& p) {
  std::vector<long double> above, row;
  for (std::size_t i = 0; i < p.size(); i += 2) above.push_back(p[i]);
  for (std::size_t i = 1; i < p.size(); i += 2) row.push_back(p[i]);
  row.resize(above.size(), 0.0L);
  std::vector<long double> first{above[0]};
  for (std::size_t k = 1; k < p.size(); ++k) {
    EXPECT_NE(row[0], 0.0L) << "a zero in Routh's first column";
    first.push_back(row[0]);
    std::vector<long double> next(row.size(), 0.0L);
    for (std::size_t i = 0; i + 1 < row.size(); ++i) next[i] = (row[0] * above[i + 1] - above[0] * row[i + 1]) / row[0];
    above = row;
    row = next;
  }
  std::size_t changes = 0;
  for (std::size_t i = 1; i < first.size(); ++i) changes += (first[i] < 0) != (first[i - 1] < 0);
  return changes;
}

// The derivative filter of a PID: 0.8·(s + 1)²/(s·(T²s² + 2Ts + 1)·(2s + 1)·(0.5s + 1)).
LoopCase filtered_pid(float t) {
  return {"PID with a derivative filter", 0.8f, {integrator(), biquad(1, 2, 1, t * t, 2 * t, 1), lag(2), lag(0.5f)}};
}

// The derivative filter of a PID before or after its integrator, at loop gain K.
LoopCase filtered_pid(float t, float k, bool filter_first) {
  LoopCase c = filtered_pid(t);
  c.gain = k;
  if (filter_first) std::swap(c.factors[0], c.factors[1]);
  return c;
}

std::string family_label(float t, float k, bool filter_first) {
  std::ostringstream label;
  label << "T = " << t << ", K = " << k
        << (filter_first ? ", filter before the integrator" : ", filter after the integrator");
  return label.str();
}

struct OperatingCase {
  std::string label;
  LoopCase loop;
  float reference;
};

std::vector<OperatingCase> stiff_and_large_cases() {
  std::vector<OperatingCase> cases;
  for (float t : {1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f})
    for (float k : {0.8f, 80.0f})
      for (bool filter_first : {false, true})
        cases.push_back({family_label(t, k, filter_first), filtered_pid(t, k, filter_first), 1.0f});
  const std::vector<LoopCase> loops = {
      filtered_pid(1e-4f),
      // Stable for K above 0.556 only: the gain margin is negative, the phase margin 17°.
      {"conditionally stable", 1.0f, {integrator(), integrator(), biquad(1, 2, 1, 0.05f, 1, 0)}},
      {"integrator and a light resonance", 0.5f, {integrator(), resonance(10, 0.01f)}},
      {"non-minimum-phase zero", 0.5f, {integrator(), biquad(0, -0.5f, 1, 1, 1.4f, 1)}},
  };
  for (const LoopCase& loop : loops)
    for (float reference : {1.0f, 1e3f, 1e5f})
      cases.push_back({std::string(loop.label) + " at " + std::to_string(reference), loop, reference});
  return cases;
}

// A linear loop's margins and its closed loop's stability do not depend on the size of
// its signals, and a filter up to 1e8 times faster than the plant, before or after its
// integrator, changes neither: every crossover within 1e-6 of the exact one.
TEST(StabilityMargins, StiffLoopsAndLargeOperatingPointsKeepTheExactMargins) {
  for (const OperatingCase& c : stiff_and_large_cases()) {
    SCOPED_TRACE(c.label);
    Simulation sim = build_loop(c.loop, c.reference);
    const SimulationSnapshot at = sim.snapshot();
    const Result<BodeResponse> r = compute_frequency_response(sim, at, std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    const ExactMargins exact = exact_margins(c.loop);
    const auto crossovers_within = [](const std::vector<Crossover>& found, const std::vector<Crossover>& want,
                                      const char* kind) {
      ASSERT_EQ(found.size(), want.size()) << kind << ": found" << listed(found) << ", exact" << listed(want);
      for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(found[i].omega, want[i].omega, 1e-6 * want[i].omega) << kind << " " << i;
    };
    crossovers_within(r->gain_crossovers, exact.gain, "gain crossovers");
    crossovers_within(r->phase_crossovers, exact.phase, "phase crossovers");
    const std::optional<Crossover> pm = worst_of(exact.gain), gm = worst_of(exact.phase);
    ASSERT_EQ(r->phase_margin.has_value(), pm.has_value());
    ASSERT_EQ(r->gain_margin.has_value(), gm.has_value());
    if (pm) {
      EXPECT_NEAR(*r->phase_margin, pm->margin, 0.05);
    }
    if (gm) {
      EXPECT_NEAR(*r->gain_margin, gm->margin, 0.05);
    }

    const Result<PoleSet> closed = poles_at_snapshot(sim, at, true, false, 0.01, 0.0);
    ASSERT_TRUE(closed) << closed.error();
    std::size_t unstable = 0;
    for (const Pole& p : closed->poles) unstable += p.re > 1e-6;
    EXPECT_EQ(unstable, right_half_plane_roots(characteristic(c.loop)));
  }
}

// The exact side: a filter at 1000 rad/s takes 0.075° off the PID's margin, a faster one
// nothing to speak of; the conditionally stable loop is stable at its gain and unstable
// below 0.556.
TEST(StabilityMargins, TheStiffCasesHaveTheKnownFigures) {
  const std::pair<float, double> filters[] = {{1e-3f, 85.643}, {1e-6f, 85.718}};
  for (const auto& [t, pm] : filters) {
    const ExactMargins m = exact_margins(filtered_pid(t));
    ASSERT_EQ(m.gain.size(), 1u);
    EXPECT_NEAR(m.gain[0].omega, 0.65874, 1e-5);
    EXPECT_NEAR(m.gain[0].margin, pm, 0.001);
    EXPECT_EQ(right_half_plane_roots(characteristic(filtered_pid(t))), 0u);
  }
  LoopCase conditional{"conditionally stable", 1.0f, {integrator(), integrator(), biquad(1, 2, 1, 0.05f, 1, 0)}};
  const ExactMargins m = exact_margins(conditional);
  ASSERT_EQ(m.phase.size(), 1u);
  EXPECT_LT(m.phase[0].margin, 0);
  EXPECT_EQ(right_half_plane_roots(characteristic(conditional)), 0u);
  conditional.gain = 0.5f;
  EXPECT_EQ(right_half_plane_roots(characteristic(conditional)), 2u);
}

// ---- The poles of stiff loops ------------------------------------------------------------

using Root = std::complex<long double>;

// The roots of a polynomial (highest power first) in long double: Durand–Kerner from a
// circle beyond every root, then Newton steps on the polynomial itself.
std::vector<Root> polynomial_roots(const Polynomial& p) {
  const std::size_t n = p.size() - 1;
  std::vector<long double> monic;
  for (long double c : p) monic.push_back(c / p[0]);
  const auto value = [&](Root s) {
    Root v = 0;
    for (long double c : monic) v = v * s + c;
    return v;
  };
  const auto slope = [&](Root s) {
    Root v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * s + monic[i] * static_cast<long double>(n - i);
    return v;
  };
  long double radius = 1;
  for (std::size_t i = 1; i <= n; ++i) radius = std::max(radius, 1 + std::abs(monic[i]));
  std::vector<Root> z(n);
  for (std::size_t k = 0; k < n; ++k) z[k] = radius * std::pow(Root(0.4L, 0.9L), static_cast<long double>(k));
  // Near a root the steps fall to rounding; Newton's steps then finish each one.
  for (int iteration = 0; iteration < 5000; ++iteration) {
    bool moved = false;
    for (std::size_t k = 0; k < n; ++k) {
      Root product = 1;
      for (std::size_t j = 0; j < n; ++j)
        if (j != k) product *= z[k] - z[j];
      const Root step = value(z[k]) / product;
      z[k] -= step;
      moved = moved || std::abs(step) > 1e-15L * std::abs(z[k]);
    }
    if (!moved) break;
  }
  for (Root& r : z)
    for (int i = 0; i < 5; ++i)
      if (const Root d = slope(r); d != Root(0)) r -= value(r) / d;
  return z;
}

// Below this real part the Poles pane hides a pole with its default settings.
constexpr double kFastPoleThreshold = -100.0;

// The closed loop's poles the Poles pane shows (default settings) against the roots of
// its characteristic polynomial: each pole lies within its error bound of its root, so
// every digit shown holds, and the bound resolves on which side of the imaginary axis
// it lies, giving the verdict of Routh's array. A filter 1e8 times faster than the loop
// still leaves every pole the pane shows to six digits.
TEST(StabilityMargins, TheDerivativeFilterFamilyKeepsItsPoles) {
  for (float t : {1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f})
    for (float k : {0.8f, 80.0f})
      for (bool filter_first : {false, true}) {
        const LoopCase c = filtered_pid(t, k, filter_first);
        SCOPED_TRACE(family_label(t, k, filter_first));
        Simulation sim = build_loop(c);
        const Result<PoleSet> shown = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, kFastPoleThreshold);
        ASSERT_TRUE(shown) << shown.error();
        std::vector<Root> exact;
        for (const Root& r : polynomial_roots(characteristic(c)))
          if (r.real() >= kFastPoleThreshold) exact.push_back(r);
        ASSERT_EQ(shown->poles.size(), exact.size());
        for (const Root& r : exact) {
          const auto distance = [&](const Pole& p) { return std::abs(Root(p.re, p.im) - r); };
          const Pole& p = *std::min_element(shown->poles.begin(), shown->poles.end(),
                                            [&](const Pole& a, const Pole& b) { return distance(a) < distance(b); });
          const double off = static_cast<double>(distance(p));
          EXPECT_LE(off, p.error) << "root " << static_cast<double>(r.real()) << " " << static_cast<double>(r.imag())
                                  << ": pole " << p.re << " " << p.im << " ± " << p.error;
          EXPECT_LE(p.error, 1e-6 * static_cast<double>(std::abs(r)))
              << "root " << static_cast<double>(r.real()) << " " << static_cast<double>(r.imag()) << ": pole " << p.re
              << " " << p.im << " off by " << off;
        }
        // Every pole clear of the marginal band ±1e-6 by more than its bound: the
        // classes are known, and the verdict with them.
        std::size_t unstable = 0;
        for (const Pole& p : shown->poles) {
          EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << p.re << " " << p.im << " ± " << p.error;
          unstable += p.re > 1e-6;
        }
        EXPECT_EQ(unstable, right_half_plane_roots(characteristic(c)));
      }
}

// The exact side: the roots of the characteristic polynomial as a control engineer
// knows them (checked against 40-digit arithmetic).
TEST(StabilityMargins, TheDerivativeFilterFamilyHasTheKnownPoles) {
  const auto near = [](const std::vector<Root>& roots, Root want) {
    for (const Root& r : roots)
      if (std::abs(r - want) < 1e-11L * std::abs(want)) return true;
    return false;
  };
  const std::vector<Root> low = polynomial_roots(characteristic(filtered_pid(1e-8f, 0.8f, false)));
  EXPECT_TRUE(near(low, {-0.483858022711L, 0.329989130593L}));
  EXPECT_TRUE(near(low, {-0.483858022711L, -0.329989130593L}));
  EXPECT_TRUE(near(low, {-2.3322839873L, 0}));
  EXPECT_TRUE(near(low, {-99999997.306L, 14497.3529987L}));
  const std::vector<Root> high = polynomial_roots(characteristic(filtered_pid(1e-8f, 80.0f, true)));
  EXPECT_TRUE(near(high, {-0.99367215025L, 0.0790459696988L}));
  EXPECT_TRUE(near(high, {-80.5127844999L, 0}));
  EXPECT_TRUE(near(high, {-100087763.37L, 0}));
  EXPECT_TRUE(near(polynomial_roots(characteristic(filtered_pid(1e-3f, 80.0f, false))), {-99.0724095751L, 0}));
}

// |L(0)| = 1 over a range far below the loop's dynamics: the magnitude touches 0 dB
// without changing sides, which is no crossover; the one crossover lies above the range.
TEST(StabilityMargins, ATouchOfZeroDecibelsIsNoCrossover) {
  // ωn²/(s² + 2ζωn·s + ωn²) crosses 0 dB once, at ωn·√(2 − 4ζ²), behind a fast lag.
  const LoopCase c{"unity at DC", 1.0f, {resonance(3.5f, 0.3f), lag(1e-3f)}};
  Simulation sim = build_loop(c);
  const double two_pi = 2 * std::numbers::pi;
  const Result<BodeResponse> r = compute_frequency_response(sim, sim.snapshot(), std::nullopt,
                                                            FrequencyRange{4.46e-8 / two_pi, 4.46e-6 / two_pi}, 40,
                                                            true, true, 0.01);
  ASSERT_TRUE(r) << r.error();
  const ExactMargins exact = exact_margins(c);
  ASSERT_EQ(exact.gain.size(), 1u) << listed(exact.gain);
  EXPECT_TRUE(r->gain_crossovers.empty());
  EXPECT_FALSE(r->gain_crossover);
  ASSERT_TRUE(r->missed_gain_crossover);
  EXPECT_NEAR(*r->missed_gain_crossover, exact.gain[0].omega, 1e-6 * exact.gain[0].omega);
}

// ---- Long stiff chains -------------------------------------------------------------------

// K = 0.05 into `filters` derivative filters (s + 1)²/(Ts + 1)² in cascade (the blocks'
// f32 coefficients), an integrator, and lags of τ = 0.5 s up to `states` states: a loop
// whose filters are 1e7 to 1e8 times faster than its plant, with a chain of lags whose
// closed-loop poles crowd round −2.
LoopCase stiff_chain(int states, int filters, float t) {
  LoopCase c{"stiff chain", 0.05f, {}};
  for (int i = 0; i < filters; ++i) c.factors.push_back(biquad(1, 2, 1, t * t, 2 * t, 1));
  c.factors.push_back(integrator());
  for (int i = 1 + 2 * filters; i < states; ++i) c.factors.push_back(lag(0.5f));
  return c;
}

struct ChainMargins {
  int states, filters;
  float t;
  double phase_margin, gain_crossover, gain_margin, phase_crossover;
  std::size_t phase_crossovers;
};

// The worst margins of each chain, from 60-digit arithmetic (mpmath): |L(jω)| = 1 and
// arg L(jω) = −180° (mod 360°) solved by findroot on L written as the product of its
// factors with the f32 coefficients, after a scan of 1e-6 to 1e9 rad/s; the gain margin
// is the smallest of those at the phase crossovers, which the count covers.
const ChainMargins kChainMargins[] = {
    {17, 2, 1e-7f, 84.2572880029, 0.0500624412244394, 21.8944991493, 0.690062351119655, 3},
    {20, 2, 1e-7f, 79.965084349, 0.0500153986789916, 18.7885223465, 0.434886692463321, 4},
    {24, 2, 1e-7f, 74.2546085859, 0.049953017460016, 15.3724928887, 0.283566935469829, 5},
    {32, 2, 1e-7f, 62.8758913935, 0.049829410463369, 10.7135473535, 0.165256006039988, 7},
    {33, 1, 1e-7f, 53.0135825275, 0.0496620204202455, 8.01910992675, 0.120910216281478, 8},
    {40, 1, 1e-7f, 43.1560113261, 0.0495568709173386, 5.88308371441, 0.0952456758565731, 9},
    {17, 1, 1e-8f, 75.7022239458, 0.0499066009998291, 16.6171667111, 0.313819403145433, 4},
    {20, 1, 1e-8f, 71.4312061199, 0.0498602839149033, 14.2669980253, 0.241787035100311, 4},
};

// However long the chain behind a stiff filter, its crossovers are the exact ones within
// 5e-6 (two filters of T = 1e-7 cancel 28 of quadruple precision's 34 digits, which
// leaves their crossovers 1.2e-6 off) and its margins within 0.05.
TEST(StabilityMargins, LongStiffChainsKeepTheExactMargins) {
  for (const ChainMargins& c : kChainMargins) {
    SCOPED_TRACE(std::to_string(c.states) + " states, " + std::to_string(c.filters) + " filters of T = " +
                 std::to_string(c.t));
    Simulation sim = build_loop(stiff_chain(c.states, c.filters, c.t));
    ASSERT_EQ(sim.sizes.state_float, static_cast<std::size_t>(c.states));
    const Result<BodeResponse> r =
        compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->gain_crossovers.size(), 1u) << listed(r->gain_crossovers);
    ASSERT_EQ(r->phase_crossovers.size(), c.phase_crossovers) << listed(r->phase_crossovers);
    ASSERT_TRUE(r->phase_margin && r->gain_margin);
    EXPECT_NEAR(*r->gain_crossover, c.gain_crossover, 5e-6 * c.gain_crossover);
    EXPECT_NEAR(*r->phase_margin, c.phase_margin, 0.05);
    EXPECT_NEAR(*r->phase_crossover, c.phase_crossover, 5e-6 * c.phase_crossover);
    EXPECT_NEAR(*r->gain_margin, c.gain_margin, 0.05);
  }
}

// A loop too stiff for long double and too long for quadruple precision gets no margins,
// and says why; one filter of T = 1e-7 at 65 states long double still holds (PM
// 8.27985° at 0.0491901 rad/s by mpmath, as above).
TEST(StabilityMargins, ALoopTooStiffAndTooLongToResolveGetsNoMargins) {
  Simulation stiff = build_loop(stiff_chain(65, 2, 1e-7f));
  const Result<BodeResponse> refused =
      compute_frequency_response(stiff, stiff.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The loop is too stiff to resolve its margins at 65 states: its fastest and slowest dynamics lie too far "
            "apart (up to 64 states are resolved).");

  Simulation held = build_loop(stiff_chain(65, 1, 1e-7f));
  const Result<BodeResponse> r =
      compute_frequency_response(held, held.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->phase_margin && r->gain_crossover);
  EXPECT_NEAR(*r->phase_margin, 8.27985134653, 0.05);
  EXPECT_NEAR(*r->gain_crossover, 0.0491901304083304, 1e-5 * 0.0491901304083304);
}

struct ChainPoles {
  int states, filters;
  std::vector<std::complex<double>> exact;  // the poles the Poles pane shows, then the fast ones
};

// The roots of each chain's characteristic polynomial D + K·N (its f32 coefficients) by
// mpmath's polyroots at 60 digits (1500 extra bits), 17 digits kept. Routh's array, in
// the same arithmetic, has no sign change in its first column for any of them.
const ChainPoles kChainPoles[] = {
    {9, 2,
     {{-0.045503783660321447, 0}, {-1.540876978134379, 0}, {-1.6000025076201687, 0.53173606287017908},
      {-1.6000025076201687, -0.53173606287017908}, {-4.0136157708881105, 0}, {-9831091.1085163706, 0},
      {-10000707.199656185, 168156.73387455588}, {-10000707.199656185, -168156.73387455588},
      {-10167494.861546827, 0}}},
    {24, 2,
     {{-0.07615696415369641, 0}, {-0.35554688473659864, 0}, {-0.61594868234472003, 1.0320920940385232},
      {-0.61594868234472003, -1.0320920940385232}, {-0.8577365821807114, 0},
      {-1.0222554451705677, 0.06834561990349825}, {-1.0222554451705677, -0.06834561990349825},
      {-1.0595615307256202, 0}, {-1.1057129931829017, 1.5835377965406122},
      {-1.1057129931829017, -1.5835377965406122}, {-1.7684253066544693, 1.8708386889650047},
      {-1.7684253066544693, -1.8708386889650047}, {-2.4942563893303822, 1.8692913079010173},
      {-2.4942563893303822, -1.8692913079010173}, {-3.1682142312765323, 1.583307614256061},
      {-3.1682142312765323, -1.583307614256061}, {-3.6852725058913759, 1.0572941259005586},
      {-3.6852725058913759, -1.0572941259005586}, {-3.9654134652507376, 0.37116256786554917},
      {-3.9654134652507376, -0.37116256786554917}, {-9997977.4100843656, 0}, {-9997977.4100843656, 0},
      {-10002023.174604192, 0}, {-10002023.174604192, 0}}},
    {32, 2,
     {{-0.084676617808696927, 0.073418957856812674}, {-0.084676617808696927, -0.073418957856812674},
      {-0.34297212719265906, 0.68796021876239215}, {-0.34297212719265906, -0.68796021876239215},
      {-0.58815908124263553, 1.1616268935714059}, {-0.58815908124263553, -1.1616268935714059},
      {-0.93330476947220253, 1.5310909526500414}, {-0.93330476947220253, -1.5310909526500414},
      {-0.977264133626535, 0}, {-1.0024182975864004, 0.01921410615673337},
      {-1.0024182975864004, -0.01921410615673337}, {-1.0175142795707184, 0},
      {-1.3601393378969457, 1.7877691256739936}, {-1.3601393378969457, -1.7877691256739936},
      {-1.8391716115769361, 1.9194514709494742}, {-1.8391716115769361, -1.9194514709494742},
      {-2.3369241872716027, 1.919213528334438}, {-2.3369241872716027, -1.919213528334438},
      {-2.8187867690386541, 1.7879368635965038}, {-2.8187867690386541, -1.7879368635965038},
      {-3.2514125519936306, 1.5349253335646773}, {-3.2514125519936306, -1.5349253335646773},
      {-3.6049585171754229, 1.1775376632277637}, {-3.6049585171754229, -1.1775376632277637},
      {-3.8550867723891616, 0.74012369492397582}, {-3.8550867723891616, -0.74012369492397582},
      {-3.9846001527564252, 0.2524240434654584}, {-3.9846001527564252, -0.2524240434654584},
      {-9997977.4100843656, 0}, {-9997977.4100843656, 0}, {-10002023.174604192, 0}, {-10002023.174604192, 0}}},
    {33, 1,
     {{-0.046620156961754929, 0.077743223529468091}, {-0.046620156961754929, -0.077743223529468091},
      {-0.24165005661226205, 0.51961970213638677}, {-0.24165005661226205, -0.51961970213638677},
      {-0.42529632507913503, 0.9096082139396948}, {-0.42529632507913503, -0.9096082139396948},
      {-0.67076273108258057, 1.2423549698563989}, {-0.67076273108258057, -1.2423549698563989},
      {-0.97570233785621532, 1.5096258536975679}, {-0.97570233785621532, -1.5096258536975679},
      {-0.99986325038808779, 0}, {-1.0001362094395987, 0}, {-1.3281774800510112, 1.7022126171162086},
      {-1.3281774800510112, -1.7022126171162086}, {-1.7123908366935445, 1.8127480846153671},
      {-1.7123908366935445, -1.8127480846153671}, {-2.1105800714864621, 1.8369537839839925},
      {-2.1105800714864621, -1.8369537839839925}, {-2.5041723733254231, 1.774219845452187},
      {-2.5041723733254231, -1.774219845452187}, {-2.8747573789422103, 1.6278065644653766},
      {-2.8747573789422103, -1.6278065644653766}, {-3.2049849757514224, 1.4047772102256793},
      {-3.2049849757514224, -1.4047772102256793}, {-3.4793903446849999, 1.1157128798847065},
      {-3.4793903446849999, -1.1157128798847065}, {-3.6851222689801334, 0.77424326666982593},
      {-3.6851222689801334, -0.77424326666982593}, {-3.8125459261613536, 0.39642480260410375},
      {-3.8125459261613536, -0.39642480260410375}, {-3.8556940128352964, 0}, {-9997977.4100843656, 0},
      {-10002023.174604192, 0}}},
    {40, 1,
     {{-0.027474053246296369, 0.072340307239234202}, {-0.027474053246296369, -0.072340307239234202},
      {-0.17171467500986281, 0.42301412530646307}, {-0.17171467500986281, -0.42301412530646307},
      {-0.3009418574006718, 0.75096606399664704}, {-0.3009418574006718, -0.75096606399664704},
      {-0.47028985675805756, 1.0466927808352762}, {-0.47028985675805756, -1.0466927808352762},
      {-0.68245885883761568, 1.3052304350826519}, {-0.68245885883761568, -1.3052304350826519},
      {-0.93345521077445918, 1.5208129976198591}, {-0.93345521077445918, -1.5208129976198591},
      {-0.99998793424917184, 0}, {-1.0000120605121391, 0}, {-1.2165594365466734, 1.6880728693942905},
      {-1.2165594365466734, -1.6880728693942905}, {-1.5235303173317925, 1.8026278117231647},
      {-1.5235303173317925, -1.8026278117231647}, {-1.8451875304309515, 1.8614301871674825},
      {-1.8451875304309515, -1.8614301871674825}, {-2.1718149116989727, 1.8629731798679393},
      {-2.1718149116989727, -1.8629731798679393}, {-2.4935063009189345, 1.8073982289926514},
      {-2.4935063009189345, -1.8073982289926514}, {-2.8004885162160575, 1.6965254946574233},
      {-2.8004885162160575, -1.6965254946574233}, {-3.0834283136831677, 1.5338189591399861},
      {-3.0834283136831677, -1.5338189591399861}, {-3.3337206759833252, 1.3242936345060041},
      {-3.3337206759833252, -1.3242936345060041}, {-3.5437525184564136, 1.0743710899214697},
      {-3.5437525184564136, -1.0743710899214697}, {-3.7071350828454834, 0.79168955398113292},
      {-3.7071350828454834, -0.79168955398113292}, {-3.8188985606757686, 0.48487542894145659},
      {-3.8188985606757686, -0.48487542894145659}, {-3.8756433258048403, 0.16328379670697563},
      {-3.8756433258048403, -0.16328379670697563}, {-9997977.4100843656, 0}, {-10002023.174604192, 0}}},
};

std::string pole_text(const Pole& p) {
  std::ostringstream text;
  text.precision(9);
  text << p.re << (p.im < 0 ? " - " : " + ") << std::abs(p.im) << "j ± " << p.error;
  return text.str();
}

// Every bound a pole carries holds: the exact pole lies within it (and the 17 digits the
// table keeps of it), and places it on one side of the imaginary axis, the fast poles
// too: two filters in cascade make each of their poles double, a cluster whose bound
// holds where none of the first order does. The poles the pane shows are all resolved to
// six digits and give Routh's verdict: behind two filters, quadruple precision leaves the
// slow poles bounds of up to 5e-4, which double-quadruple precision brings within 1e-6.
TEST(StabilityMargins, LongStiffChainsHoldEveryPoleWithinItsBound) {
  for (const ChainPoles& c : kChainPoles) {
    SCOPED_TRACE(std::to_string(c.states) + " states, " + std::to_string(c.filters) + " filters");
    ASSERT_EQ(c.exact.size(), static_cast<std::size_t>(c.states));
    Simulation sim = build_loop(stiff_chain(c.states, c.filters, 1e-7f));
    const auto nearest = [&](const Pole& p) {
      double d = std::numeric_limits<double>::infinity();
      for (const std::complex<double>& r : c.exact) d = std::min(d, std::abs(std::complex<double>(p.re, p.im) - r));
      return d;
    };
    const auto holds = [&](const Pole& p) { return nearest(p) <= p.error + 2.5e-16 * std::hypot(p.re, p.im); };
    const Result<PoleSet> all = poles_at_snapshot(sim, sim.snapshot(), true, false, 0.01, 0.0);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->poles.size(), c.exact.size());
    for (const Pole& p : all->poles) {
      EXPECT_TRUE(holds(p)) << pole_text(p) << " is " << nearest(p) << " off";
      EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << pole_text(p) << ": no side of the axis";
      EXPECT_LT(p.re, 0) << pole_text(p);
    }

    const Result<PoleSet> shown = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, kFastPoleThreshold);
    ASSERT_TRUE(shown) << shown.error();
    std::size_t slow = 0;
    for (const std::complex<double>& r : c.exact) slow += r.real() >= kFastPoleThreshold;
    ASSERT_EQ(shown->poles.size(), slow);
    std::size_t unstable = 0, unresolved = 0;
    for (const Pole& p : shown->poles) {
      EXPECT_TRUE(holds(p)) << pole_text(p) << " is " << nearest(p) << " off";
      EXPECT_LE(p.error, 1e-6 * std::max(1.0, std::hypot(p.re, p.im))) << pole_text(p) << " is " << nearest(p) << " off";
      unresolved += !(std::abs(p.re) - p.error > 1e-6);
      unstable += p.re > 1e-6;
    }
    EXPECT_EQ(unresolved, 0u);
    EXPECT_EQ(unstable, 0u);
  }
}


// ---- Notches -----------------------------------------------------------------------------

// A notch (s² + ωn²)/(s² + 1.4·ωn·s + ωn²) in the loop K/(s·(0.5s + 1)), its coefficients
// the f32 products wn·wn and 1.4f·wn, at one of three places in the loop: behind the
// integrator (`place` 0), before it (1), or last, behind the lag (2).
LoopCase notched(float wn, float k, int place) {
  const Factor notch = biquad(1, 0, wn * wn, 1, 1.4f * wn, wn * wn);
  switch (place) {
    case 0: return {"notch behind the integrator", k, {integrator(), notch, lag(0.5f)}};
    case 1: return {"notch first", k, {notch, integrator(), lag(0.5f)}};
    default: return {"notch last", k, {lag(0.5f), integrator(), notch}};
  }
}

struct NotchMargins {
  float wn, k;
  double gain_crossover, phase_margin, phase_crossover, gain_margin;
};

// mpmath at 50 digits on L written as the product of its factors (the f32 coefficients):
// |L| = 1 and Im L = 0 with Re L < 0 solved by findroot after a scan of 1e-6 to 1e10 rad/s.
// Im L changes sign once more, at the notch's zero, where L = 0: no crossover.
const NotchMargins kNotchMargins[] = {
    {1e2f, 1, 0.91011665395467835221, 64.801633484643924595, 11.867816581938533283, 37.197474471755330214},
    {5e4f, 1, 0.91017972087216573555, 65.528739300500213342, 267.25742397649549659, 91.057077618522846166},
    {1e5f, 1, 0.91017972106138244583, 65.529469388402048193, 377.9617732919169552, 97.077558408163178881},
    {1e7f, 1, 0.91017972112444837539, 65.530192178374058913, 3779.6444672391325192, 137.07744051037425927},
    {5e4f, 2, 1.5723027544122992686, 51.824769975773445968, 267.25742397649549659, 85.036477705243222262},
    {1e5f, 2, 1.5723027552392097461, 51.826031169500008327, 377.9617732919169552, 91.056958494883554976},
    {1e7f, 2, 1.5723027555148190085, 51.827279760904606968, 3779.6444672391325192, 131.05684059709463536},
};

// A notch whose zero lies on the imaginary axis makes L(jωn) = 0, which no precision holds
// to a fraction of itself: the value there is 0 within its bound, L is held either side,
// and the loop keeps its exact margins, however fast the notch (its entries of ωn² beyond
// what double holds from 1e4 rad/s up). Where the phase jumps by half a turn as L passes
// through 0, no crossover is listed: there is one phase crossover, not a second at the
// notch with a gain margin of some 500 dB.
TEST(StabilityMargins, ANotchKeepsTheExactMarginsAndNoCrossoverAtItsZero) {
  for (const NotchMargins& m : kNotchMargins)
    for (int place = 0; place < 3; ++place) {
      const LoopCase c = notched(m.wn, m.k, place);
      SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(m.wn) + " rad/s, K = " + std::to_string(m.k));
      Simulation sim = build_loop(c);
      const Result<BodeResponse> r =
          compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->gain_crossovers.size(), 1u) << listed(r->gain_crossovers);
      ASSERT_EQ(r->phase_crossovers.size(), 1u) << listed(r->phase_crossovers);
      ASSERT_TRUE(r->phase_margin && r->gain_margin);
      EXPECT_NEAR(*r->gain_crossover, m.gain_crossover, 1e-8 * m.gain_crossover);
      EXPECT_NEAR(*r->phase_margin, m.phase_margin, 1e-5);
      EXPECT_NEAR(*r->phase_crossover, m.phase_crossover, 1e-8 * m.phase_crossover);
      EXPECT_NEAR(*r->gain_margin, m.gain_margin, 1e-5);
    }
}

}  // namespace
}  // namespace qv
