// The response of loops too stiff for quadruple precision: derivative filters
// (s + 1)²/(Ts + 1)² in cascade, written as second-order blocks whose entries reach
// 1/T⁸ and whose response cancels 1/T² of them per filter.
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frequency_response.h"
#include "analysis/loop_response.h"
#include "base/number_format.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;

// Constant 0 − probe → GainProbe K = 0.05 → `filters` derivative filters of T (their
// coefficients 1, 2, 1 over T², 2T, 1 in f32) → an integrator → lags of τ = 0.5 s up to
// `states` states → FrequencyProbe, which runs first and reads the last lag's state.
Simulation stiff_chain(int states, int filters, float t) {
  const int lags = states - 1 - 2 * filters;
  const std::uint64_t constant = 1, probe = 2, subtractor = 3, gain = 4, first = 10;
  const std::uint64_t last = first + static_cast<std::uint64_t>(filters + lags);
  ModelBuilder model;
  model.add(constant, "Constant", {{"value", f32(0)}})
      .add(probe, "FrequencyProbe", {}, {{"in", {last, "out"}}})
      .add(subtractor, "Subtractor", {}, {{"a", {constant, "out"}}, {"b", {probe, "out"}}})
      .add(gain, "GainProbe", {{"gain", f32(0.05f)}}, {{"in", {subtractor, "out"}}});
  std::uint64_t id = first, previous = gain;
  for (int i = 0; i < filters; ++i, previous = id++)
    model.add(id, "SecondOrderTransferFunction",
              {{"b2", f32(1)}, {"b1", f32(2)}, {"b0", f32(1)}, {"a2", f32(t * t)}, {"a1", f32(2 * t)}, {"a0", f32(1)}},
              {{"in", {previous, "out"}}});
  model.add(id, "Integrator", {}, {{"in", {previous, "out"}}});
  previous = id++;
  for (int i = 0; i < lags; ++i, previous = id++)
    model.add(id, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {previous, "out"}}});
  return model.build();
}

struct ExactValue {
  double omega;
  std::complex<double> l;
};

// L(jω) = 0.05·(s + 1)⁶/((T²s² + 2Ts + 1)³·s·(0.5s + 1)⁹) at s = jω, three filters of
// T = 1e-6 (the f32 coefficients), 16 states, by mpmath at 60 digits at each ω as a
// double holds it.
const ExactValue kThreeFilters[] = {
    {0.01, {0.075002825860734391895, -5.0003751258869619892}},
    {0.0502367268224070, {0.075078417511280280802, -0.99717763273350794591}},
    {3.29539664027064, {-0.06894607078693763739, -1.1235646720807716219e-16}},
    {1000, {2.5599078799271486845e-11, 1.5359580434505156923e-13}},
    {577354.889269644, {-9.7195723971469058867e-23, -3.915275998631790711e-38}},
    {1e8, {-2.5546272746780633457e-43, -1.5345701539862012742e-44}},
};
// Every value lies within its bound of the exact one, whichever precision gives it: long
// double (asked for anything), which below the filters is 1e17 times |L| off and bounds
// that by 2e19 times, quadruple precision, which holds the values above the filters'
// zeros to 1e-13, and double-quadruple precision, which holds every value to 1e-20.
TEST(LoopResponse, EveryValueLiesWithinItsBound) {
  Simulation sim = stiff_chain(16, 3, 1e-6f);
  const SimulationSnapshot at = sim.snapshot();
  Result<LoopResponse> response = LoopResponse::measure(sim, at, sim.frequency_probes.front(), true, 0.01, true);
  ASSERT_TRUE(response) << response.error();
  for (const ExactValue& e : kThreeFilters)
    for (double aim : {1e30, 1e-3, 1e-9, 1e-20}) {
      SCOPED_TRACE("ω = " + std::to_string(e.omega) + ", held to " + std::to_string(aim));
      const std::optional<LoopValue> v = response->evaluate(e.omega, aim, aim);
      ASSERT_TRUE(v);
      // The narrowing to double rounds by a unit of its own.
      EXPECT_LE(std::abs(v->value - e.l), v->error + 0x1p-52 * std::abs(e.l)) << "bound " << v->error;
      EXPECT_LE(v->error, aim * std::abs(v->value));
    }
  EXPECT_TRUE(response->holds());
}

struct CascadeCrossovers {
  int states, filters;
  float t;
  std::vector<Crossover> gain, phase;  // every one, ascending in ω
};

// Every crossover of each cascade from 60-digit arithmetic (mpmath): |L(jω)| = 1 and
// arg L(jω) = −180° (mod 360°) solved by findroot on L written as the product of its
// factors with the f32 coefficients, after a scan of 1e-6 to 1e11 rad/s (and the gain
// crossover of four filters at 8e13 rad/s, where their |L| falls as ω⁻⁴ towards it).
const CascadeCrossovers kCascades[] = {
    {10, 3, 1e-6f,
     {{0.0503331524168895, 102.963753016}, {1.91478699467131, -26.715022747}, {795269791.036974, -179.567725946}},
     {{1732050.81057307, -205.460025621}}},
    {16, 3, 1e-6f,
     {{0.050236726822407, 94.3057280005}},
     {{3.29539664027064, 23.2298095815}, {577354.889269644, 440.24705682}}},
    {17, 3, 1e-6f,
     {{0.0502207457849369, 92.8659496479}},
     {{2.28690586230143, 21.8504215275}, {267958.526118743, 510.428226912}, {3732060.14665409, 693.45003799}}},
    {24, 3, 1e-6f,
     {{0.050109587253121, 82.8130210366}},
     {{0.557758392978085, 19.4211662864}, {2.40656188893318, 49.8249170554}, {8.73752023364511, 153.034805099},
      {577361.04754935, 1313.91436391}}},
    {12, 2, 3e-9f,
     {{0.0501413403369359, 91.4289334289}},
     {{2.57413137361999, 28.6431181277}, {333333328.782946, 677.74789928}}},
    {17, 2, 1e-8f,
     {{0.0500624412244394, 84.2572890355}},
     {{0.690062444792503, 21.8945003121}, {3.87006855630021, 70.775985878}, {41421370.4551584, 1327.62457829}}},
    {24, 2, 1e-8f,
     {{0.049953017460016, 74.2546096163}},
     {{0.283566953665043, 15.3724934888}, {1.41044273579364, 43.2953712993}, {3.19010592791615, 98.5723616071},
      {10.6879410265607, 243.56386091}, {100000016.156879, 2483.67042641}}},
    {35, 2, 1e-8f,
     {{0.0497834490530092, 58.6232247602}},
     {{0.142780860141009, 9.42575396242}, {0.718441335050969, 31.731387558}, {1.35649655904602, 59.8434394637},
      {2.20124405327578, 105.59952631}, {3.59754083069874, 179.441050549}, {6.93163214557833, 309.514651662},
      {35.6112596506767, 683.65637584}, {241421391.323035, 4405.47433814}}},
    {12, 4, 1e-7f,
     {{0.0504630563853616, 108.774894474}, {1.22925673048189, 42.2449975518}, {79527074568532.6, -179.999942363}},
     {{0.938223296366709, 6.12073382847}, {4142134.89304112, -515.917595876}, {24142135.4777298, -515.91760079}}},
};

std::string listed(const std::vector<Crossover>& all) {
  std::string text;
  for (const Crossover& c : all) text += " " + format_digits(c.omega, 15) + " (" + format_digits(c.margin, 12) + ")";
  return text.empty() ? " none" : text;
}

// Each crossover as the Bode pane prints it: its frequency to four digits, its margin to
// one decimal.
void expect_printed_alike(const std::vector<Crossover>& found, const std::vector<Crossover>& exact, const char* kind) {
  ASSERT_EQ(found.size(), exact.size()) << kind << ": found" << listed(found) << ", exact" << listed(exact);
  for (std::size_t i = 0; i < exact.size(); ++i) {
    EXPECT_NEAR(found[i].omega, exact[i].omega, 1e-9 * exact[i].omega) << kind << " " << i;
    EXPECT_NEAR(found[i].margin, exact[i].margin, 1e-6) << kind << " " << i;
    EXPECT_EQ(format_digits(found[i].omega, 4), format_digits(exact[i].omega, 4)) << kind << " " << i;
    EXPECT_EQ(format_fixed(found[i].margin, 1), format_fixed(exact[i].margin, 1)) << kind << " " << i;
  }
}

std::optional<Crossover> worst_of(const std::vector<Crossover>& all) {
  std::optional<Crossover> w;
  for (const Crossover& c : all)
    if (!w || std::abs(c.margin) < std::abs(w->margin)) w = c;
  return w;
}

// Three derivative filters of T = 1e-6 cancel 36 digits of their entries, two of
// T = 3e-9 or 1e-8 up to 34, four of T = 1e-7 56: beyond quadruple precision's 34, which
// left margins of noise. Every crossover holds every digit printed of it, and the
// worst margins are the exact ones.
TEST(LoopResponse, StiffCascadesShowEveryCrossoverToTheDigitsPrinted) {
  for (const CascadeCrossovers& c : kCascades) {
    SCOPED_TRACE(std::to_string(c.states) + " states, " + std::to_string(c.filters) + " filters of T = " +
                 format_digits(c.t, 3));
    Simulation sim = stiff_chain(c.states, c.filters, c.t);
    ASSERT_EQ(sim.sizes.state_float, static_cast<std::size_t>(c.states));
    const Result<BodeResponse> r =
        compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
    ASSERT_TRUE(r) << r.error();
    expect_printed_alike(r->gain_crossovers, c.gain, "gain crossovers");
    expect_printed_alike(r->phase_crossovers, c.phase, "phase crossovers");
    const std::optional<Crossover> pm = worst_of(c.gain), gm = worst_of(c.phase);
    ASSERT_TRUE(pm && gm && r->phase_margin && r->gain_margin && r->gain_crossover && r->phase_crossover);
    EXPECT_NEAR(*r->phase_margin, pm->margin, 1e-6);
    EXPECT_NEAR(*r->gain_crossover, pm->omega, 1e-9 * pm->omega);
    EXPECT_NEAR(*r->gain_margin, gm->margin, 1e-6);
    EXPECT_NEAR(*r->phase_crossover, gm->omega, 1e-9 * gm->omega);
  }
}

// Four filters of T = 1e-8 cancel 64 digits, more than double-quadruple precision holds:
// no margins, and why.
// K = 0.05 into four derivative filters over (Ts + 1)², T = 1e-8: (s + 1)², (s/3 + 1)²,
// (s/2 + 1)² and (s/4 + 1)² (the f32 coefficients), an integrator and 11 lags of
// τ = 0.05·40^(i/10) s, in unity feedback: 20 states, every pole of which the Poles pane
// resolves, all stable. The cascade cancels 64 of double-quadruple precision's 66 digits
// in the first-order terms of the response's bound, which stays below 0.4 %: the margins
// are shown, with that bound. Exact (mpmath's findroot at 60 digits on the written-out
// L(jω)): PM 83.74480679764° at 0.0497048335784891 rad/s, GM 61.657281133134 dB at
// 7.32149968194596 rad/s.
TEST(LoopResponse, AResponseHeldWithinAPercentKeepsItsMargins) {
  const float numerators[4][3] = {{1, 2, 1}, {1.0f / 9, 2.0f / 3, 1}, {0.25f, 1, 1}, {1.0f / 16, 0.5f, 1}};
  const float t = 1e-8f;
  const std::uint64_t constant = 1, probe = 2, subtractor = 3, gain = 4, first = 10, lags = 11;
  ModelBuilder model;
  model.add(constant, "Constant", {{"value", f32(0)}})
      .add(probe, "FrequencyProbe", {}, {{"in", {first + 4 + lags, "out"}}})
      .add(subtractor, "Subtractor", {}, {{"a", {constant, "out"}}, {"b", {probe, "out"}}})
      .add(gain, "Gain", {{"gain", f32(0.05f)}}, {{"in", {subtractor, "out"}}});
  for (std::uint64_t i = 0; i < 4; ++i)
    model.add(first + i, "SecondOrderTransferFunction",
              {{"b2", f32(numerators[i][0])}, {"b1", f32(numerators[i][1])}, {"b0", f32(numerators[i][2])},
               {"a2", f32(t * t)}, {"a1", f32(2 * t)}, {"a0", f32(1)}},
              {{"in", {i == 0 ? gain : first + i - 1, "out"}}});
  model.add(first + 4, "Integrator", {}, {{"in", {first + 3, "out"}}});
  for (std::uint64_t i = 1; i <= lags; ++i) {
    const auto tau = static_cast<float>(0.05 * std::pow(40.0, static_cast<double>(i - 1) / (lags - 1)));
    model.add(first + 4 + i, "FirstOrderLowPass", {{"time_constant", f32(tau)}}, {{"in", {first + 3 + i, "out"}}});
  }
  Simulation sim = model.build();
  const Result<BodeResponse> r =
      compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(r->relative_error, 1e-6);
  EXPECT_LT(r->relative_error, 1e-2);
  const double degrees = std::asin(r->relative_error) * 57.29577951308232;
  const double decibels = 20 * std::log10(1 + r->relative_error);
  ASSERT_TRUE(r->gain_crossover && r->phase_margin && r->phase_crossover && r->gain_margin);
  EXPECT_NEAR(*r->phase_margin, 83.74480679764, degrees);
  EXPECT_NEAR(*r->gain_crossover, 0.0497048335784891, r->relative_error * 0.0497048335784891);
  EXPECT_NEAR(*r->gain_margin, 61.657281133134, decibels);
  EXPECT_NEAR(*r->phase_crossover, 7.32149968194596, r->relative_error * 7.32149968194596);
  // And far closer than the bound: a bound of the first order, each entry's rounding on
  // its own, which the cascade's cancelling entries do not see.
  EXPECT_NEAR(*r->phase_margin, 83.74480679764, 1e-4);
  EXPECT_NEAR(*r->gain_margin, 61.657281133134, 1e-4);
}

TEST(LoopResponse, ACascadeBeyondEveryPrecisionGetsNoMargins) {
  Simulation sim = stiff_chain(10, 4, 1e-8f);
  const Result<BodeResponse> r =
      compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, 0.01);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The loop is too stiff to resolve its margins: its fastest and slowest dynamics lie too far apart even "
            "for 66-digit arithmetic.");
}

}  // namespace
}  // namespace qv
