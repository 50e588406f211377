// Every bound a pole carries holds: the linearised model's exact pole lies within it.
// Against poles known independently: closed forms for loops whose closed-loop poles
// coincide (a critically damped PI, double, triple and quadruple poles, where a
// first-order bound says nothing), and mpmath's roots of the characteristic polynomial at
// 60 digits for stiff loops whose poles crowd; and against closed forms for the bound's
// own arithmetic, a Jordan block perturbed, whose eigenvalues move with the cube root.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/eigenvalue_bounds.h"
#include "analysis/poles.h"
#include "simulation/linear_models.h"

namespace qv {
namespace {

using test::f32;
using test::ModelBuilder;
using Complex = std::complex<double>;

// Below this real part the Poles pane hides a pole with its default settings.
constexpr double kFastPoleThreshold = -100.0;

std::string pole_text(const Pole& p) {
  std::ostringstream text;
  text.precision(17);
  text << p.re << (p.im < 0 ? " - " : " + ") << std::abs(p.im) << "j ± " << p.error;
  return text.str();
}

double distance_to_nearest(const Pole& p, const std::vector<Complex>& exact) {
  double d = std::numeric_limits<double>::infinity();
  for (const Complex& r : exact) d = std::min(d, std::abs(Complex(p.re, p.im) - r));
  return d;
}

// A PI controller (kp, ki) on 1/(s + 1) in unity feedback: Constant → Subtractor →
// kp and ∫·ki → Adder → First Order Low Pass (τ = 1) → back. Its closed loop is
// s² + (1 + kp)·s + ki.
Simulation pi_loop(float kp, float ki) {
  ModelBuilder m;
  m.add(1, "Constant", {{"value", f32(1)}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {7, "out"}}})
      .add(3, "Gain", {{"gain", f32(kp)}}, {{"in", {2, "out"}}})
      .add(5, "Gain", {{"gain", f32(ki)}}, {{"in", {4, "out"}}})
      .add(6, "Adder", {}, {{"a", {3, "out"}}, {"b", {5, "out"}}})
      .add(7, "FirstOrderLowPass", {{"time_constant", f32(1)}}, {{"in", {6, "out"}}})
      .add(4, "Integrator", {}, {{"in", {2, "out"}}});
  return m.build();
}

// (b2·s² + b1·s + b0)/(s² + a1·s + a0), then an integrator, then `lags` lags of τ = 1,
// in unity feedback at gain 1: the closed loop is s·(s + 1)^lags·(s² + a1·s + a0) +
// b2·s² + b1·s + b0.
Simulation biquad_loop(float b2, float b1, float b0, float a1, float a0, int lags) {
  ModelBuilder m;
  const std::uint64_t last = 12 + static_cast<std::uint64_t>(lags);
  m.add(1, "Constant", {{"value", f32(0)}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {last, "out"}}})
      .add(10, "SecondOrderTransferFunction",
           {{"b2", f32(b2)}, {"b1", f32(b1)}, {"b0", f32(b0)}, {"a2", f32(1)}, {"a1", f32(a1)}, {"a0", f32(a0)}},
           {{"in", {2, "out"}}})
      .add(12, "Integrator", {}, {{"in", {10, "out"}}});
  for (int i = 1; i <= lags; ++i)
    m.add(12 + static_cast<std::uint64_t>(i), "FirstOrderLowPass", {{"time_constant", f32(1)}},
          {{"in", {11 + static_cast<std::uint64_t>(i), "out"}}});
  return m.build();
}

// The radius of a triangular block's discs is the root of its resolvent bound
// ε/r + ε·ν₁/r² + … = 1: the perturbation itself for one eigenvalue, a quadratic's root
// for two, the cube root's behaviour for three (closed forms and mpmath's polyroots).
TEST(PoleBounds, TheRadiusOfABlockIsTheRootOfItsResolventBound) {
  struct Case {
    double epsilon;
    std::vector<double> powers;
    double radius;
  };
  const Case cases[] = {
      {1e-9, {}, 1e-9},
      // r² − ε·r − 4ε = 0: (ε + √(ε² + 16ε))/2.
      {1e-16, {4}, 2.0000000050000000062e-8},
      // r³ − ε·r² − 5ε = 0, a nilpotent part whose square alone is not zero.
      {1e-12, {0, 5}, 1.7099759500100303292e-4},
  };
  for (const Case& c : cases) {
    const double r = henrici_radius(c.epsilon, c.powers);
    EXPECT_GE(r, c.radius) << c.epsilon;
    EXPECT_LE(r, c.radius * (1 + 1e-9)) << c.epsilon;
  }
  EXPECT_EQ(henrici_radius(0, {3, 9}), 0);
  EXPECT_TRUE(std::isinf(henrici_radius(NAN, {})));
}

// A Jordan block of −1 with 2⁻¹⁰⁰ in its corner: (λ + 1)³ = 2⁻¹⁰⁰, three eigenvalues
// 9.1e-11 apart, closer than the cube root of double's rounding. No solve sets them
// apart; bounded as one, each holds and places them on the left.
TEST(PoleBounds, APerturbedJordanBlockIsBoundedAsOne) {
  const double corner = std::ldexp(1.0, -100);
  const std::vector<double> block = {-1, 1, 0, 0, -1, 1, corner, 0, -1};
  // −1 + 2^(−100/3)·e^(2πik/3) (mpmath, 50 digits).
  const std::vector<Complex> exact = {{-0.99999999990760109783, 0},
                                      {-1.0000000000461994511, 8.0019796558108799298e-11},
                                      {-1.0000000000461994511, -8.0019796558108799298e-11}};
  const Result<std::vector<Pole>> poles = eigenvalues(block, 3);
  ASSERT_TRUE(poles) << poles.error();
  ASSERT_EQ(poles->size(), 3u);
  for (const Pole& p : *poles) {
    EXPECT_LE(distance_to_nearest(p, exact), p.error) << pole_text(p);
    EXPECT_LE(p.error, 1e-6) << pole_text(p);
  }
}

struct CoincidingCase {
  const char* label;
  Simulation (*build)();
  std::vector<Complex> exact;
  std::size_t unstable;  // by Routh's array of the closed loop written out in `label`
};

// The poles the Poles pane shows each lie within their bound of the exact pole, and the
// bound resolves on which side of the imaginary axis each lies: the counts are Routh's.
void expect_held_with_verdict(const PoleSet& shown, const std::vector<Complex>& exact, std::size_t unstable) {
  ASSERT_EQ(shown.poles.size(), exact.size());
  std::size_t counted = 0;
  for (const Pole& p : shown.poles) {
    EXPECT_LE(distance_to_nearest(p, exact), p.error) << pole_text(p);
    EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << pole_text(p) << ": no side of the axis";
    counted += p.re > 1e-6;
  }
  EXPECT_EQ(counted, unstable);
}

// Closed-loop poles that coincide move with a root of any perturbation, so no bound of
// the first order holds for them; bounded as a cluster, they keep the digits the model
// gives them and Routh's verdict, unstable ones counted unstable.
TEST(PoleBounds, CoincidingClosedLoopPolesKeepTheirVerdict) {
  const CoincidingCase cases[] = {
      // s² + 4s + 4 = (s + 2)²: 1, 4, 4 in Routh's first column, no change of sign.
      {"PI 3, 4: (s + 2)²", [] { return pi_loop(3, 4); }, {-2.0, -2.0}, 0},
      // s² + 6s + 9 = (s + 3)².
      {"PI 5, 9: (s + 3)²", [] { return pi_loop(5, 9); }, {-3.0, -3.0}, 0},
      // s² − 2s + 1 = (s − 1)²: 1, −2, 1, two changes of sign.
      {"PI −3, 1: (s − 1)²", [] { return pi_loop(-3, 1); }, {1.0, 1.0}, 2},
      // s·(s² + 3s + 2) + 3s² + 10s + 8 = s³ + 6s² + 12s + 8 = (s + 2)³.
      {"(s + 2)³", [] { return biquad_loop(3, 10, 8, 3, 2, 0); }, {-2.0, -2.0, -2.0}, 0},
      // s·(s² + s + 1) − 4s² + 2s − 1 = s³ − 3s² + 3s − 1 = (s − 1)³: 1, 3 | −3, −1: 3 changes.
      {"(s − 1)³", [] { return biquad_loop(-4, 2, -1, 1, 1, 0); }, {1.0, 1.0, 1.0}, 3},
      // s·(s + 1)·(s² + 7s + 10) + 7s² + 22s + 16 = s⁴ + 8s³ + 24s² + 32s + 16 = (s + 2)⁴.
      {"(s + 2)⁴", [] { return biquad_loop(7, 22, 16, 7, 10, 1); }, {-2.0, -2.0, -2.0, -2.0}, 0},
  };
  for (const CoincidingCase& c : cases) {
    SCOPED_TRACE(c.label);
    Simulation sim = c.build();
    const Result<PoleSet> shown = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, kFastPoleThreshold);
    ASSERT_TRUE(shown) << shown.error();
    expect_held_with_verdict(*shown, c.exact, c.unstable);
    // And to the digits the pane shows: six of the pole's size.
    for (const Pole& p : shown->poles) EXPECT_LE(p.error, 1e-6 * std::hypot(p.re, p.im)) << pole_text(p);
  }
}


// K = 0.05 into `filters` filters (s + 1)²/(a2·s² + a1·s + 1) (their f32 coefficients)
// in cascade, an integrator and lags of τ = 0.5 s up to `states` states, in unity
// feedback.
Simulation filter_chain(int states, int filters, float a2, float a1) {
  ModelBuilder m;
  const std::uint64_t first = 100;
  const int lags = states - 2 * filters - 1;
  const std::uint64_t last = first + static_cast<std::uint64_t>(filters + lags);
  m.add(1, "Constant", {{"value", f32(0)}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {last, "out"}}})
      .add(3, "Gain", {{"gain", f32(0.05f)}}, {{"in", {2, "out"}}});
  for (int i = 0; i < filters; ++i)
    m.add(first + static_cast<std::uint64_t>(i), "SecondOrderTransferFunction",
          {{"b2", f32(1)}, {"b1", f32(2)}, {"b0", f32(1)}, {"a2", f32(a2)}, {"a1", f32(a1)}, {"a0", f32(1)}},
          {{"in", {i == 0 ? 3 : first + static_cast<std::uint64_t>(i) - 1, "out"}}});
  const std::uint64_t integrator = first + static_cast<std::uint64_t>(filters);
  m.add(integrator, "Integrator", {}, {{"in", {integrator - 1, "out"}}});
  for (std::uint64_t i = 1; i <= static_cast<std::uint64_t>(lags); ++i)
    m.add(integrator + i, "FirstOrderLowPass", {{"time_constant", f32(0.5f)}}, {{"in", {integrator + i - 1, "out"}}});
  return m.build();
}

struct CrowdedLoop {
  const char* label;
  int states, filters;
  float a2, a1;
  std::vector<Complex> exact;  // every closed-loop pole
};

// The roots of D + K·N of each loop (the blocks' f32 coefficients) by mpmath's polyroots
// at 60 digits (2500 extra bits; 80 and 3000 at 64 states), which Aberth's iteration at
// 90 digits matches to every one of the 17 kept at 33 states. Routh's array, at 200
// digits (400 at 64 states), has no sign change in its first column for any of them.
const CrowdedLoop kCrowdedLoops[] = {
    // Each filter's poles lie at −9999.9998 ± 2.108j; the three of them nearly coincide,
    // and a crowd of five more gathers round −1.
    {"three filters 1e-8·s² + 2e-4·s + 1 at 33 states", 33, 3, 1e-8f, 2e-4f,
     {
      {-0.10295175851134449, 0}, {-0.19225286158815513, 0},
      {-0.42815858656310295, 0.89087162972647447}, {-0.42815858656310295, -0.89087162972647447},
      {-0.73467457853440367, 1.4273571631631829}, {-0.73467457853440367, -1.4273571631631829},
      {-0.85876513354910065, 0}, {-0.98528856683471584, 0.087058805748713660},
      {-0.98528856683471584, -0.087058805748713660}, {-1.0456997899760929, 0.049861843982860656},
      {-1.0456997899760929, -0.049861843982860656}, {-1.0624301840571022, 0},
      {-1.1868680446637959, 1.8133171641838540}, {-1.1868680446637959, -1.8133171641838540},
      {-1.7378498458238792, 2.0339703543019190}, {-1.7378498458238792, -2.0339703543019190},
      {-2.3343565908012235, 2.0744632609021185}, {-2.3343565908012235, -2.0744632609021185},
      {-2.9207547606213338, 1.9324800989773451}, {-2.9207547606213338, -1.9324800989773451},
      {-3.4432695561787679, 1.6207695266170249}, {-3.4432695561787679, -1.6207695266170249},
      {-3.8543935283351660, 1.1667156363926258}, {-3.8543935283351660, -1.1667156363926258},
      {-4.1169173132783571, 0.61016605808882562}, {-4.1169173132783571, -0.61016605808882562},
      {-4.2071377390726202, 0}, {-9999.9998081534602, 2.1082404655076854},
      {-9999.9998081534602, 2.1082404655076854}, {-9999.9998081534602, 2.1082404655076854},
      {-9999.9998081534602, -2.1082404655076854}, {-9999.9998081534602, -2.1082404655076854},
      {-9999.9998081534602, -2.1082404655076854}}},
    // 57 lags, whose poles ring −2 at a radius of 2; the triple filter pole as at 33
    // states. Bounds of the first order held 4 of these poles at up to a sixteenth of
    // their distance.
    {"three filters 1e-8·s² + 2e-4·s + 1 at 64 states", 64, 3, 1e-8f, 2e-4f,
     {
      {-0.010821973723269608, 0.061873660499362958}, {-0.010821973723269608, -0.061873660499362958},
      {-0.10310914340028515, 0.32323027726353654}, {-0.10310914340028515, -0.32323027726353654},
      {-0.17344580061925013, 0.57964368527471466}, {-0.17344580061925013, -0.57964368527471466},
      {-0.26146026315748944, 0.82069536303249557}, {-0.26146026315748944, -0.82069536303249557},
      {-0.37267496686186224, 1.0451456326059112}, {-0.37267496686186224, -1.0451456326059112},
      {-0.50783842541831059, 1.2513298151456222}, {-0.50783842541831059, -1.2513298151456222},
      {-0.66589164118916866, 1.4373268937039245}, {-0.66589164118916866, -1.4373268937039245},
      {-0.84486832974363435, 1.6011351176576445}, {-0.84486832974363435, -1.6011351176576445},
      {-0.99767500029998601, 0}, {-0.99888808908275417, 0.0020121292859161177},
      {-0.99888808908275417, -0.0020121292859161177}, {-1.0011602767851171, 0.0019285416261228437},
      {-1.0011602767851171, -0.0019285416261228437}, {-1.0022282674382978, 0},
      {-1.0422589359190362, 1.7408290295512447}, {-1.0422589359190362, -1.7408290295512447},
      {-1.2551851125499494, 1.8546757470021382}, {-1.2551851125499494, -1.8546757470021382},
      {-1.4805011778968711, 1.9412165575977742}, {-1.4805011778968711, -1.9412165575977742},
      {-1.7148664316457936, 1.9993235665085163}, {-1.7148664316457936, -1.9993235665085163},
      {-1.9548057333713937, 2.0282385236003719}, {-1.9548057333713937, -2.0282385236003719},
      {-2.1967653794325357, 2.0275982720326713}, {-2.1967653794325357, -2.0275982720326713},
      {-2.4371670163974755, 1.9974494793771169}, {-2.4371670163974755, -1.9974494793771169},
      {-2.6724604577354656, 1.9382542659630186}, {-2.6724604577354656, -1.9382542659630186},
      {-2.8991754237120175, 1.8508877642566621}, {-2.8991754237120175, -1.8508877642566621},
      {-3.1139718339583009, 1.7366283368254916}, {-3.1139718339583009, -1.7366283368254916},
      {-3.3136881064358854, 1.5971410326904527}, {-3.3136881064358854, -1.5971410326904527},
      {-3.4953868480970551, 1.4344548048575454}, {-3.4953868480970551, -1.4344548048575454},
      {-3.6563973116724324, 1.2509340061304084}, {-3.6563973116724324, -1.2509340061304084},
      {-3.7943540156254443, 1.0492447026997582}, {-3.7943540156254443, -1.0492447026997582},
      {-3.9072309681670809, 0.83231638145664222}, {-3.9072309681670809, -0.83231638145664222},
      {-3.9933709946999829, 0.60329966877680519}, {-3.9933709946999829, -0.60329966877680519},
      {-4.0515097372359339, 0.36552072010418168}, {-4.0515097372359339, -0.36552072010418168},
      {-4.0807939715970631, 0.12243297736567763}, {-4.0807939715970631, -0.12243297736567763},
      {-9999.9998081534595, 2.1082404655076852}, {-9999.9998081534595, 2.1082404655076852},
      {-9999.9998081534595, 2.1082404655076852}, {-9999.9998081534595, -2.1082404655076852},
      {-9999.9998081534595, -2.1082404655076852}, {-9999.9998081534595, -2.1082404655076852}}},
};

// Crowds of poles a solve cannot set apart move with a root of its rounding, and of the
// entries': a bound of the first order on each held at 2e-12 where the pole lay 8e-11
// away. Every bound holds, for the crowds as for the poles apart from them, and every
// pole is placed on its side of the imaginary axis, with Routh's verdict.
TEST(PoleBounds, CrowdsOfPolesAreBoundedAsOne) {
  for (const CrowdedLoop& c : kCrowdedLoops) {
    SCOPED_TRACE(c.label);
    Simulation sim = filter_chain(c.states, c.filters, c.a2, c.a1);
    ASSERT_EQ(sim.sizes.state_float, static_cast<std::size_t>(c.states));
    ASSERT_EQ(c.exact.size(), static_cast<std::size_t>(c.states));
    const Result<PoleSet> all = poles_at_snapshot(sim, sim.snapshot(), true, false, 0.01, 0.0);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->poles.size(), c.exact.size());
    std::size_t unstable = 0;
    for (const Pole& p : all->poles) {
      // The table's 17 digits, beside the bound.
      EXPECT_LE(distance_to_nearest(p, c.exact), p.error + 2.5e-16 * std::hypot(p.re, p.im)) << pole_text(p);
      EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << pole_text(p) << ": no side of the axis";
      unstable += p.re > 1e-6;
    }
    EXPECT_EQ(unstable, 0u);
  }
}


// K = 0.05 into four derivative filters over (Ts + 1)²: (s + 1)², (s²/9 + 2s/3 + 1),
// (s²/4 + s + 1) and (s²/16 + s/2 + 1) (their f32 coefficients), an integrator and 15
// lags of τ = 0.05·40^(i/14) s (0.05 to 2 s), in unity feedback: 24 states.
Simulation four_filter_loop(float t) {
  ModelBuilder m;
  const float numerators[4][3] = {{1, 2, 1}, {1.0f / 9, 2.0f / 3, 1}, {0.25f, 1, 1}, {1.0f / 16, 0.5f, 1}};
  const std::uint64_t first = 100, integrator = first + 4, lags = 15, last = integrator + lags;
  m.add(1, "Constant", {{"value", f32(0)}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {last, "out"}}})
      .add(3, "Gain", {{"gain", f32(0.05f)}}, {{"in", {2, "out"}}});
  for (std::uint64_t i = 0; i < 4; ++i)
    m.add(first + i, "SecondOrderTransferFunction",
          {{"b2", f32(numerators[i][0])}, {"b1", f32(numerators[i][1])}, {"b0", f32(numerators[i][2])},
           {"a2", f32(t * t)}, {"a1", f32(2 * t)}, {"a0", f32(1)}},
          {{"in", {i == 0 ? 3 : first + i - 1, "out"}}});
  m.add(integrator, "Integrator", {}, {{"in", {integrator - 1, "out"}}});
  for (std::uint64_t i = 1; i <= lags; ++i) {
    const auto tau = static_cast<float>(0.05 * std::pow(40.0, static_cast<double>(i - 1) / (lags - 1)));
    m.add(integrator + i, "FirstOrderLowPass", {{"time_constant", f32(tau)}}, {{"in", {integrator + i - 1, "out"}}});
  }
  return m.build();
}

struct FourFilterLoop {
  float t;
  std::vector<Complex> exact;  // every closed-loop pole
};

// The roots of D + K·N (the blocks' f32 coefficients) by mpmath's polyroots at 80 digits
// (4000 extra bits), which 120 digits and 8000 bits match to every one of the 20 kept.
// Routh's array at 300 digits has no sign change in its first column for either.
const FourFilterLoop kFourFilterLoops[] = {
    {1e-6f,
     {
     {-1000000.0804963041711, -32.382083988375941979}, {-1000000.0804963041711, 32.382083988375941979},
     {-1000000.0801235882774, -32.539759929629523115}, {-1000000.0801235882774, 32.539759929629523115},
     {-999999.92282873950718, -32.5397701663871329}, {-999999.92282873950718, 32.5397701663871329},
     {-999999.92243555009831, -32.382094225133552811}, {-999999.92243555009831, 32.382094225133552811},
     {-19.999930212371557147, 0}, {-15.36826985192301445, 0}, {-11.802445816675987849, 0},
     {-9.0851167454571453643, 0}, {-6.9579745376425383578, 0}, {-5.3604594740519507127, 0},
     {-4.1155803735912043724, 0}, {-3.1623008534544888215, 0}, {-2.4294167954500554198, 0},
     {-1.8673519810491893706, 0}, {-1.4189399586399651474, 0}, {-1.1106966415107422389, 0},
     {-0.81906450973545133191, -0.080389803403022759459}, {-0.81906450973545133191, 0.080389803403022759459},
     {-0.2990320859569637646, 0}, {-0.068247955685572057081, 0}}},
    {1e-7f,
     {
     {-10002023.175868772123, -0.0012645791429778831563}, {-10002023.175868772123, 0.0012645791429778831563},
     {-10002023.173339612254, -0.0012645807253301018631}, {-10002023.173339612254, 0.0012645807253301018631},
     {-9997977.4113499692375, -0.0012656043787580495491}, {-9997977.4113499692375, 0.0012656043787580495491},
     {-9997977.4088187620623, -0.0012656027964058318901}, {-9997977.4088187620623, 0.0012656027964058318901},
     {-19.99993022237787509, 0}, {-15.368269743000476258, 0}, {-11.802446261839148456, 0},
     {-9.0851159288552529325, 0}, {-6.957975191556703411, 0}, {-5.3604593129760535723, 0},
     {-4.1155803740856345621, 0}, {-3.1623008529267771078, 0}, {-2.4294168018264954022, 0},
     {-1.8673519757757092331, 0}, {-1.4189401275066219775, 0}, {-1.1106965658386949228, 0},
     {-0.81906428067504225783, -0.080389478255373396011}, {-0.81906428067504225783, 0.080389478255373396011},
     {-0.29903247740279039546, 0}, {-0.068247905612959900902, 0}}},
};

// The filters' poles sit a million times further out than the lags', and their entries
// of 1/T² couple the two sets through the others' scales by up to 1e20 against 1e-60:
// the scales that set each lag's pole apart must come out of that system to the digits
// of its largest terms, not cancelled into negative values by pivots taken by size.
// Then each pole apart from the others is bounded alone, to the digits its entries give,
// and the pane has its verdict: 16 poles shown, every one stable, as Routh's array says.
TEST(PoleBounds, PolesApartFromStiffFiltersAreBoundedAlone) {
  for (const FourFilterLoop& c : kFourFilterLoops) {
    SCOPED_TRACE("T = " + std::to_string(c.t));
    Simulation sim = four_filter_loop(c.t);
    ASSERT_EQ(sim.sizes.state_float, c.exact.size());
    const Result<PoleSet> all = poles_at_snapshot(sim, sim.snapshot(), true, false, 0.01, 0.0);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->poles.size(), c.exact.size());
    for (const Pole& p : all->poles) {
      // The table's 20 digits, beside the bound.
      EXPECT_LE(distance_to_nearest(p, c.exact), p.error + 1e-19 * std::hypot(p.re, p.im)) << pole_text(p);
      EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << pole_text(p) << ": no side of the axis";
    }
    const Result<PoleSet> shown = poles_at_snapshot(sim, sim.snapshot(), true, true, 0.01, kFastPoleThreshold);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(shown->poles.size(), 16u);
    std::size_t unstable = 0;
    for (const Pole& p : shown->poles) {
      EXPECT_LE(p.error, 1e-6 * std::max(1.0, std::hypot(p.re, p.im))) << pole_text(p);
      EXPECT_GT(std::abs(p.re) - p.error, 1e-6) << pole_text(p) << ": no side of the axis";
      unstable += p.re > 1e-6;
    }
    EXPECT_EQ(unstable, 0u);
  }
}

}  // namespace
}  // namespace qv
