// The loop the simulation runs against the model's poles: the eigenvalues of the
// step's own map, paired with the model's poles mapped through the step, and where
// they part.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "analysis/eigenvalues.h"
#include "analysis/linearisation.h"
#include "analysis/poles.h"
#include "analysis/step_map.h"
#include "base/number_format.h"
#include "model/integration_method.h"

namespace qv {
namespace {

using Complex = std::complex<double>;

// Modes that decay by more than this factor a step, in the model and in the step alike,
// are left out: a step resolves nothing of them.
const double kSlowestLeftOut = std::exp(-1.0);
// A decay rate off by more than this fraction of the model's parts the two.
constexpr double kDecayRateOff = 0.25;
// Differences below this fraction of a pole's size are none the panes show.
constexpr double kSmallestShown = 1e-4;

// The order p of the simulation's solver and the constant of its error in a step of a
// mode e^(λT), C·(λT)^(p+1): Euler's 1 + λT misses by (λT)²/2, RK4's polynomial by
// (λT)⁵/120, and Tustin's x + (T/2)(k + k₋₁), whose principal root is 1 + λT − (λT)²/2,
// by (λT)².
struct SolverError {
  int order;
  double constant;
};
SolverError solver_error(IntegrationMethod method) {
  switch (method) {
    case IntegrationMethod::Euler: return {1, 0.5};
    case IntegrationMethod::Tustin: return {1, 1.0};
    case IntegrationMethod::RK4: break;
  }
  return {4, 1.0 / 120};
}

// "−21.1", "−24.0", three significant digits with the minus sign of the panes' texts.
std::string figure(double v) {
  std::string text = format_digits(v, 3);
  if (text.starts_with('-')) text.replace(0, 1, "\u2212");
  return text;
}

// "−21.1 ± 44.8j", "−3.2" for a real pole.
std::string pole_text(const Pole& p) {
  if (std::abs(p.im) <= kSmallestShown * std::hypot(p.re, p.im)) return figure(p.re);
  return figure(p.re) + " ± " + format_digits(std::abs(p.im), 3) + "j";
}

// "10 ms", "0.5 ms", "2 s".
std::string step_text(float dt) {
  const double t = static_cast<double>(dt);
  return t >= 1 ? format_significant(t, 3) + " s" : format_significant(t * 1e3, 3) + " ms";
}

}  // namespace

Result<SimulatedLoop> simulated_loop(Simulation& sim, const SimulationSnapshot& snapshot, std::span<const Pole> model,
                                     bool lock_logic_memory, double delta) {
  const double step = static_cast<double>(sim.dt);
  if (!(step > 0)) return SimulatedLoop{};
  Result<LinearModel> m = measure_linear_model(sim, snapshot, lock_logic_memory, delta);
  if (!m) return m.failure();
  const StepMap map = measure_step_map(sim, snapshot, m->carried_members, delta);
  Result<std::vector<Pole>> eigen = bounded_eigenvalues(map.data, map.n);
  if (!eigen) return eigen.failure();

  std::vector<Complex> mu, mapped;
  for (const Pole& e : *eigen) mu.emplace_back(e.re, e.im);
  for (const Pole& p : model) mapped.push_back(std::exp(Complex(p.re, p.im) * step));
  const std::vector<std::size_t> with = pair_by_steps(mapped, mu);
  const SolverError solver = solver_error(sim.method);

  SimulatedLoop loop;
  // How far an eigenvalue's pole may lie from its own bound (in a step's terms).
  const auto uncertainty = [&](std::size_t j) {
    const double size = std::abs(mu[j]);
    const double e = (*eigen)[j].error;
    return e < size / 2 ? e / size : std::numeric_limits<double>::infinity();
  };
  const auto matters = [&](Complex z) { return std::abs(z) >= kSlowestLeftOut; };
  const auto add = [&](Complex s, double error, bool parts) {
    const Pole pole{s.real(), s.imag(), error};
    loop.poles.push_back(pole);
    if (!parts) return;
    loop.parted.push_back(pole);
  };
  std::vector<bool> used(mu.size(), false);
  double gain = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const std::size_t j = with[i];
    if (j == mu.size()) continue;
    used[j] = true;
    if (!matters(mapped[i]) && !matters(mu[j])) continue;
    const Complex lambda(model[i].re, model[i].im);
    const double unsure = model[i].error * step + uncertainty(j);
    if (mu[j] == Complex(0) || !std::isfinite(unsure)) continue;
    const Complex s = step_pole(mu[j], step, lambda);
    const double size = std::abs(lambda) * step, lasting = std::abs(mapped[i]);
    // Twice the solver's own error at this step, beside what no figure shows, as steps.
    const double allowed = 2 * solver.constant * std::pow(size, solver.order + 1) + kSmallestShown * size * lasting;
    const bool beyond_order = std::abs(mu[j] - mapped[i]) > allowed + unsure * std::max(lasting, std::abs(mu[j]));
    const double decay_off = std::abs(s.real() - lambda.real()) * step;
    const bool decay = decay_off > std::max(kDecayRateOff * std::abs(lambda.real()) * step, kSmallestShown * size) + unsure;
    const bool parts = beyond_order || decay;
    add(s, unsure / step, parts);
    if (parts) gain = std::max(gain, std::abs(mu[j]) - (*eigen)[j].error);
  }
  // Modes of the step the model has none of.
  for (std::size_t j = 0; j < mu.size(); ++j) {
    if (used[j] || !matters(mu[j]) || !std::isfinite(uncertainty(j))) continue;
    add(std::log(mu[j]) / step, uncertainty(j) / step, true);
    gain = std::max(gain, std::abs(mu[j]) - (*eigen)[j].error);
  }
  loop.step_gain = gain;
  if (loop.parted.empty()) return loop;

  // The note: the lasting ones first, a conjugate pair once.
  std::vector<Pole> shown;
  for (const Pole& p : loop.parted)
    if (p.im >= 0) shown.push_back(p);
  std::stable_sort(shown.begin(), shown.end(), [](const Pole& a, const Pole& b) { return a.re > b.re; });
  // Poles alike to the digits shown are one entry, with how many they are.
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (const Pole& p : shown) {
    const std::string text = pole_text(p);
    if (!entries.empty() && entries.back().first == text) ++entries.back().second;
    else entries.push_back({text, 1});
  }
  constexpr std::size_t kListed = 3;
  std::string poles;
  for (std::size_t k = 0; k < entries.size() && k < kListed; ++k)
    poles += (k == 0 ? "" : ", ") + entries[k].first +
             (entries[k].second > 1 ? " (×" + std::to_string(entries[k].second) + ")" : "");
  if (entries.size() > kListed) poles += ", …";
  std::string text = "At dt = " + step_text(sim.dt) + " the simulation (" +
                     std::string(integration_method_name(sim.method)) + ")";
  text += gain > 1 ? " grows by " + format_significant((gain - 1) * 100, 2) + " % a step"
                   : " parts from the continuous model";
  text += ": the simulated loop's " + std::string(shown.size() == 1 && shown[0].im == 0 ? "pole " : "poles ") + poles;
  loop.note = std::move(text);
  return loop;
}

}  // namespace qv
