// The loop the simulation runs against the model's poles: the eigenvalues of the step's
// own map, checked against the simulation's own trace (the modes fitted to its f32
// output) and, where the step's map is written out by hand, against mpmath at 50 digits
// from the blocks' f32 parameters; and the note that says where the two part.
//
// The loops (T = f32(dt)):
//   integrator  1 − y → K 5 → ṡ = 20·in (block code) → 1/(1 + 0.05s) → y, A = [[0, −100],
//               [1/τ, −1/τ]]; model poles −10 ± 43.589j. RK4 steps it by
//               I + c·(K₁ + 2K₂ + 2K₃ + K₄), K₁ = A, K₂ = A(I + (T/2)K₁), K₃ = A(I + (T/2)K₂),
//               K₄ = A(I + T·K₃), with c = f32(T/6) as the step loop rounds it (within
//               3e-8 of R(AT), the Taylor polynomial of degree 4), Euler by I + AT, Tustin,
//               x⁺ = x + (T/2)(k + k₋₁), by [[I + (T/2)A, (T/2)I], [A, 0]] on (x, k₋₁).
//   K 30        1 − y → K 30 → [a unit delay and Gain 2 | a block that declares no direct
//               feedthrough, out = 2·in] → 1/s → 1/(1 + 0.02s) → y: the model takes the
//               delay as the Padé delay of one step, −23.4651 ± 49.4448j at 1 ms,
//               −9.53046 ± 50.0725j at 10 ms.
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
namespace simulated {

using test::f32;
using test::ModelBuilder;
using Complex = std::complex<double>;

constexpr double kDelta = 0.01;

std::unique_ptr<SimBlock> integrator(const char* post_step, float b) {
  CodeSections sections{{"evaluate", "ds = k * in; out = s;"}};
  if (post_step) sections.insert({"post_step", post_step});
  return test::generic("Integ", {{"in", SignalType::Float}}, {{"out", SignalType::Float}}, std::move(sections),
                       {{"k", f32(20)}, {"b", f32(b)}});
}

// The integrator loop, its state blended s − b·s in its post-step where `b` is set.
Simulation integrator_loop(float dt, IntegrationMethod method, std::optional<float> b = std::nullopt) {
  return ModelBuilder()
      .add(1, "Constant")
      .add(5, "FrequencyProbe", {}, {{"in", {12, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(4, "Gain", {{"gain", f32(5)}}, {{"in", {2, "out"}}})
      .add(10, integrator(b ? "s = s - b * s;" : nullptr, b.value_or(0)), {{"in", {4, "out"}}})
      .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.05f)}}, {{"in", {10, "out"}}})
      .build(dt, method);
}

std::unique_ptr<SimBlock> late_gain() {
  return test::generic("LateGain", {{"in", SignalType::Float}}, {{"out", SignalType::Float}},
                       {{"evaluate", "out = kp * in;"}}, {{"kp", f32(2)}}, false);
}

// The K 30 loop through a unit delay (`delay`) or through the late gain.
Simulation k30_loop(bool delay, float dt, IntegrationMethod method) {
  ModelBuilder b;
  b.add(1, "Constant");
  if (delay)
    b.add(9, "UnitDelay", {}, {{"in", {4, "out"}}}).add(10, "Gain", {{"gain", f32(2)}}, {{"in", {9, "out"}}});
  else
    b.add(10, late_gain(), {{"in", {4, "out"}}});
  return b.add(11, "Integrator", {}, {{"in", {10, "out"}}})
      .add(12, "FirstOrderLowPass", {{"time_constant", f32(0.02f)}}, {{"in", {11, "out"}}})
      .add(5, "FrequencyProbe", {}, {{"in", {12, "out"}}})
      .add(2, "Subtractor", {}, {{"a", {1, "out"}}, {"b", {5, "out"}}})
      .add(4, "Gain", {{"gain", f32(30)}}, {{"in", {2, "out"}}})
      .build(dt, method);
}

// The output of the lag (block 12) after each of `steps` steps from the start.
std::vector<double> lag_output(Simulation& sim, int steps) {
  std::size_t lag = 0;
  while (sim.layouts.at(lag).block_id != 12) ++lag;
  std::vector<double> y;
  for (int k = 0; k < steps; ++k) {
    sim.step();
    y.push_back(sim.areas.work_float.at(sim.layouts[lag].float_work_base).to_float());
  }
  return y;
}

// The pair of modes the trace follows from `start` on, y(n + 2) = a·y(n + 1) + b·y(n) + c,
// fitted by least squares, as poles ln(μ)/T: the one with the positive imaginary part.
Complex fitted_pole(const std::vector<double>& y, std::size_t start, double step) {
  long double m[3][4] = {};
  for (std::size_t n = start; n + 2 < y.size(); ++n) {
    const long double row[3] = {y[n + 1], y[n], 1}, target = y[n + 2];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
      m[i][3] += row[i] * target;
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int r = i + 1; r < 3; ++r) {
      const long double f = m[r][i] / m[i][i];
      for (int c = i; c < 4; ++c) m[r][c] -= f * m[i][c];
    }
  long double x[3];
  for (int i = 2; i >= 0; --i) {
    long double v = m[i][3];
    for (int j = i + 1; j < 3; ++j) v -= m[i][j] * x[j];
    x[i] = v / m[i][i];
  }
  const std::complex<long double> root = std::sqrt(std::complex<long double>(x[0] * x[0] + 4 * x[1]));
  const Complex mu(static_cast<double>((x[0] + root.real()) / 2), static_cast<double>(std::abs(root.imag()) / 2));
  return std::log(mu) / step;
}

Result<SimulatedLoop> simulated(Simulation& sim) {
  const SimulationSnapshot snapshot = sim.snapshot();
  const Result<PoleSet> model = poles_at_snapshot(sim, snapshot, true, false, kDelta, -100);
  if (!model) return model.failure();
  return simulated_loop(sim, snapshot, model->poles, true, kDelta);
}

// The simulated pole nearest `pole`.
Complex nearest(const SimulatedLoop& loop, Complex pole) {
  Complex best(INFINITY, 0);
  for (const Pole& p : loop.poles)
    if (std::abs(Complex(p.re, p.im) - pole) < std::abs(best - pole)) best = {p.re, p.im};
  return best;
}

struct Case {
  const char* label;
  Simulation (*build)();
  // The step's map written out with mpmath (none where only the trace tells it), and
  // where the trace's fit starts and ends.
  std::optional<Complex> exact;
  std::size_t start, steps;
  std::optional<std::string> note;
};

const Case kCases[] = {
    {"RK4 at 10 ms: within RK4's error of e^(AT)",
     [] { return integrator_loop(0.01f, IntegrationMethod::RK4); }, Complex(-9.988816969715226, 43.57730390868236), 2,
     40, std::nullopt},
    {"Tustin at 10 ms grows by 7.386 % a step",
     [] { return integrator_loop(0.01f, IntegrationMethod::Tustin); }, Complex(7.126397488, 40.47103137), 6, 40,
     "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step: the simulated loop's poles 7.13 ± 40.5j"},
    {"Euler at 10 ms: |1 + λT| = 1 − 4.5e-9, undamped",
     [] { return integrator_loop(0.01f, IntegrationMethod::Euler); }, Complex(-2.235174150766462e-7, 45.10268087160381),
     2, 60, "At dt = 10 ms the simulation (Euler) parts from the continuous model: the simulated loop's poles −2.24e-7 ± 45.1j"},
    {"a unit delay at 10 ms under RK4: ζ 0.073, the Padé model's 0.187",
     [] { return k30_loop(true, 0.01f, IntegrationMethod::RK4); }, std::nullopt, 4, 80,
     "At dt = 10 ms the simulation (RK4) parts from the continuous model: the simulated loop's poles −3.43 ± 47.1j"},
    {"a unit delay at 1 ms under RK4: a step late and held for the next",
     [] { return k30_loop(true, 0.001f, IntegrationMethod::RK4); }, std::nullopt, 20, 200,
     "At dt = 1 ms the simulation (RK4) parts from the continuous model: the simulated loop's poles −22.7 ± 49.8j"},
    {"a late read at 1 ms under RK4: the later stages read what the step's first evaluation committed",
     [] { return k30_loop(false, 0.001f, IntegrationMethod::RK4); }, std::nullopt, 20, 200,
     "At dt = 1 ms the simulation (RK4) parts from the continuous model: the simulated loop's poles −24.0 ± 49.2j"},
    {"a late read at 10 ms under RK4", [] { return k30_loop(false, 0.01f, IntegrationMethod::RK4); }, std::nullopt, 4,
     80, "At dt = 10 ms the simulation (RK4) parts from the continuous model: the simulated loop's poles −14.1 ± 50.8j"},
    // Euler reads the input a whole step late, as the model takes it: within Euler's own
    // error at 1 ms.
    {"a late read at 1 ms under Euler", [] { return k30_loop(false, 0.001f, IntegrationMethod::Euler); }, std::nullopt,
     20, 200, std::nullopt},
};

// The step's map is the simulation's: its eigenvalues are the modes of the simulation's
// own f32 trace (to the fit's 1e-3 rad/s) and, written out by hand, mpmath's.
TEST(SimulatedLoop, TheStepsOwnMapHasTheModesOfTheSimulationsTrace) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Simulation sim = c.build();
    const double step = static_cast<double>(sim.dt);
    const Result<SimulatedLoop> loop = simulated(sim);
    ASSERT_TRUE(loop) << loop.error();
    const Complex fitted = fitted_pole(lag_output(sim, static_cast<int>(c.steps)), c.start, step);
    const Complex found = nearest(*loop, fitted);
    EXPECT_LT(std::abs(found - fitted), 2e-3 * std::abs(fitted)) << found << " against the trace's " << fitted;
    if (c.exact) EXPECT_LT(std::abs(nearest(*loop, *c.exact) - *c.exact), 1e-9 * std::abs(*c.exact)) << found;
  }
}

// Where the simulated loop parts from the model's poles by more than the solver's own
// error at that step, the note says so with the simulated figures; where it does not,
// there is no note.
TEST(SimulatedLoop, TheNoteSaysWhereTheSimulatedLoopPartsFromTheModel) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Simulation sim = c.build();
    const Result<SimulatedLoop> loop = simulated(sim);
    ASSERT_TRUE(loop) << loop.error();
    EXPECT_EQ(loop->note, c.note);
    EXPECT_EQ(loop->parted.empty(), !c.note);
  }
}

// A loop whose step writes its state: the poles are those of the write following the
// loop's own flow, ln(eig(diag(1 − b, 1)·e^(AT)))/T (mpmath's expm), and they lie as
// close to the step's own map (mpmath's, diag(1 − b, 1) after RK4's step or I + AT) as the loop's
// without the write do; a write of 1e-6 moves no pole and no margin by more than about
// 1e-6 of itself. The margins take the write as the rate ln(1 − b)/T,
// L = 100/((s − ln(1 − b)/T)(1 + 0.05s)) (mpmath's findroot).
TEST(SimulatedLoop, AStateTheStepWritesIsAsCloseToTheSimulatedLoopAsWithoutTheWrite) {
  struct Written {
    float dt;
    IntegrationMethod method;
    float b;
    Complex model, step;  // the poles with the positive (or no) imaginary part
    std::optional<double> phase_margin;
  };
  // b = 0: the model's −9.99999985098839 ± 43.58898912773626j, PM 25.1783918820151°.
  const Complex unwritten(-9.99999985098839, 43.58898912773626);
  const Written cases[] = {
      {0.001f, IntegrationMethod::RK4, 1e-6f, {-10.00049985121338, 43.5891038326372},
       {-10.00049878219058, 43.58910442004355}, 25.1797386339496},
      {0.001f, IntegrationMethod::RK4, 0.2f, {-30.4206366426986, 0}, {-30.42063602075428, 0}, std::nullopt},
      {0.001f, IntegrationMethod::Euler, 1e-6f, {-10.00049985121338, 43.5891038326372},
       {-9.082485133065345, 44.00097831704556}, 25.1797386339496},
      {0.001f, IntegrationMethod::Euler, 0.2f, {-30.4206366426986, 0}, {-29.81758081099921, 0}, std::nullopt},
      {0.01f, IntegrationMethod::RK4, 1e-6f, {-10.00004985101438, 43.58900059850058},
       {-9.988866969741217, 43.57731537944667}, 25.1785265569164},
      {0.01f, IntegrationMethod::RK4, 0.2f, {-21.15717785234576, 44.80050914036469},
       {-21.14599497107259, 44.78842105002905}, 56.4493815659761},
      {0.01f, IntegrationMethod::Euler, 1e-6f, {-10.00004985101438, 43.58900059850058},
       {-5.022354340644299e-5, 45.10269234236921}, 25.1785265569164},
      {0.01f, IntegrationMethod::Euler, 0.2f, {-21.15717785234576, 44.80050914036469},
       {-11.15717822487478, 46.36476055805636}, 56.4493815659761},
  };
  for (const Written& c : cases) {
    SCOPED_TRACE(std::string(integration_method_name(c.method)) + " at dt " + std::to_string(c.dt) + ", b " +
                 std::to_string(c.b));
    Simulation without = integrator_loop(c.dt, c.method);
    Simulation sim = integrator_loop(c.dt, c.method, c.b);
    const Result<SimulatedLoop> plain = simulated(without), written = simulated(sim);
    ASSERT_TRUE(plain && written);
    const Result<PoleSet> poles = poles_at_snapshot(sim, sim.snapshot(), true, false, kDelta, -100);
    ASSERT_TRUE(poles) << poles.error();
    ASSERT_EQ(poles->poles.size(), 2u);
    const Pole& first = poles->poles[0].im >= 0 ? poles->poles[0] : poles->poles[1];
    // Of two real poles, the slower.
    const Pole& pole = c.model.imag() != 0 ? first
                       : std::abs(poles->poles[0].re) < std::abs(poles->poles[1].re) ? poles->poles[0]
                                                                                      : poles->poles[1];
    EXPECT_LT(std::abs(Complex(pole.re, pole.im) - c.model), 1e-9 * std::abs(c.model)) << pole.re << " " << pole.im;
    EXPECT_LT(std::abs(nearest(*written, c.step) - c.step), 1e-9 * std::abs(c.step));
    // As close to the step as the loop without the write is to its own.
    const Complex step_without = nearest(*plain, unwritten);
    EXPECT_LE(std::abs(c.model - c.step), 1.1 * std::abs(unwritten - step_without) + 1e-6 * std::abs(c.step));
    const Result<BodeResponse> r =
        compute_frequency_response(sim, sim.snapshot(), std::nullopt, std::nullopt, 40, true, true, kDelta);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->phase_margin.has_value(), c.phase_margin.has_value());
    if (c.phase_margin) EXPECT_NEAR(*r->phase_margin, *c.phase_margin, 1e-6);
  }
}

}  // namespace simulated
}  // namespace
}  // namespace qv
