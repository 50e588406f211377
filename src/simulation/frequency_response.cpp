// The open-loop frequency response at a FrequencyProbe, with gain and phase margins.
//
// With the loop opened at the probe, the probe's memory v is the injected input and
// its input `in` the returning output. Besides the Jacobian's blocks (a, b, c, d and
// M = (I + d)⁻¹) this measures
//   F = ∂ẋ/∂v, E = ∂z⁺/∂v, G = ∂in/∂x, H = ∂in/∂z
// and, with the Padé delays' inputs u = c·x + d·y + E·v and outputs y = 4w − u,
//   input column  [F − b·M·E; M·E/T]
//   output row    [G − H·M·c, 4·H·M]
//   direct term   −H·M·E   (the delay's output carries its input straight through)
// so that L(jω) = ±(row·(jωI − J)⁻¹·column + direct term).
//
// The loop's dynamics lie between its slowest and fastest poles and zeros; beyond them
// |L| is a power of ω and the phase stands still, so a sweep a decade past them (and past
// a crossover of that power law) sees every crossover. A chosen range is checked against
// that sweep: it tells where the phase stands when the range starts, and which first
// crossovers the range misses.
#include <algorithm>
#include <cmath>
#include <complex>

#include <Eigen/Eigenvalues>

#include "model/ids.h"
#include "simulation/jacobian.h"
#include "simulation/linearisation.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegreesPerRadian = 57.29577951308232;

using Complex = std::complex<double>;

struct OpenLoop {
  Jacobian jacobian;
  std::vector<double> column, row;
  double direct = 0;
};

// Opens the loop at a probe for as long as it lives.
class LoopOpening {
 public:
  LoopOpening(Simulation& sim, const FrequencyProbeSite& site) : sim_(sim), saved_(sim.loop_break) {
    sim.loop_break = WorkFloatOverride{site.float_work_base, site.float_memory_base};
  }
  ~LoopOpening() { sim_.loop_break = saved_; }
  LoopOpening(const LoopOpening&) = delete;
  LoopOpening& operator=(const LoopOpening&) = delete;

 private:
  Simulation& sim_;
  std::optional<WorkFloatOverride> saved_;
};

Result<OpenLoop> linearise_open_loop(Simulation& sim, const SimulationSnapshot& snapshot,
                                     const FrequencyProbeSite& site, bool lock_logic_memory, double delta) {
  Result<LinearModel> model = measure_linear_model(sim, snapshot, lock_logic_memory, delta);
  if (!model) return model.failure();
  const LinearModel& m = *model;
  const std::size_t nx = sim.sizes.state_float, nz = sim.unit_delay_slots.size();
  PerturbedRuns runs(sim, snapshot, lock_logic_memory, delta);

  runs.restore();
  const std::vector<float> f0 = runs.derivatives(false);
  runs.restore();
  runs.discrete_step(false);
  const double y0 = sim.operand_value(site.input);
  const std::vector<double> z0 = runs.delay_memories();

  // H, then G with the delays' response to each state in the same runs.
  std::vector<double> h(nz), g(nx);
  Eigen::MatrixXd c_run(static_cast<Eigen::Index>(nz), static_cast<Eigen::Index>(nx));
  for (std::size_t l = 0; l < nz; ++l) {
    runs.restore();
    const double step = runs.nudge_memory(sim.unit_delay_slots[l]);
    runs.discrete_step(true);
    h[l] = PerturbedRuns::value_change(sim.operand_value(site.input), y0, step);
  }
  for (std::size_t j = 0; j < nx; ++j) {
    runs.restore();
    const double step = runs.nudge_state(j);
    runs.discrete_step(true);
    g[j] = PerturbedRuns::value_change(sim.operand_value(site.input), y0, step);
    const std::vector<double> z1 = runs.delay_memories();
    for (std::size_t l = 0; l < nz; ++l)
      c_run(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(j)) =
          PerturbedRuns::value_change(z1[l], z0[l], step);
  }

  // F, then E. The injection is sized by the signal the probe passes in the closed loop
  // (its output at the snapshot), which its memory, 0, says nothing of.
  const double through = site.float_work_base < snapshot.work_float.size()
                             ? static_cast<double>(snapshot.work_float[site.float_work_base].to_float())
                             : 0.0;
  std::vector<double> f(nx), e(nz);
  runs.restore();
  double nudged = runs.nudge_memory(site.float_memory_base, through);
  const std::vector<float> f1 = runs.derivatives(true);
  for (std::size_t k = 0; k < nx; ++k) f[k] = PerturbedRuns::rate_change(f1[k], f0[k], nudged);
  if (nz > 0) {
    runs.restore();
    nudged = runs.nudge_memory(site.float_memory_base, through);
    runs.discrete_step(true);
    const std::vector<double> z1 = runs.delay_memories();
    for (std::size_t l = 0; l < nz; ++l) e[l] = PerturbedRuns::value_change(z1[l], z0[l], nudged);
  }
  runs.restore();

  // H·M and M·E
  const Eigen::MatrixXd& big_m = m.delay_inverse;
  std::vector<double> hm(nz, 0.0), me(nz, 0.0);
  for (std::size_t l = 0; l < nz; ++l)
    for (std::size_t q = 0; q < nz; ++q) {
      hm[l] += h[q] * big_m(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(l));
      me[l] += big_m(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(q)) * e[q];
    }
  const double step = std::abs(sim.dt) < 1e-12f ? 1e-12 : static_cast<double>(sim.dt);

  OpenLoop loop{std::move(model->jacobian), std::vector<double>(nx + nz), std::vector<double>(nx + nz), 0.0};
  for (std::size_t k = 0; k < nx; ++k) {
    double through_delays = 0.0, fed_back = 0.0;
    for (std::size_t l = 0; l < nz; ++l) {
      through_delays += m.b(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l)) * me[l];
      fed_back += hm[l] * c_run(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(k));
    }
    loop.column[k] = f[k] - through_delays;
    loop.row[k] = g[k] - fed_back;
  }
  for (std::size_t l = 0; l < nz; ++l) {
    loop.column[nx + l] = me[l] / step;
    loop.row[nx + l] = 4.0 * hm[l];
    loop.direct -= hm[l] * e[l];
  }
  return loop;
}

double pivot_size(Complex v) { return std::abs(v.real()) + std::abs(v.imag()); }

// Solves m·x = rhs (n×n, row-major; both are overwritten, rhs becomes x) by LU with
// partial pivoting: the pivot is the entry at or below the diagonal with the largest
// |re| + |im|, the first on ties; an all-zero column is left as it is. False when back
// substitution meets a zero diagonal entry.
bool solve_in_place(std::vector<Complex>& m, std::vector<Complex>& rhs, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (pivot_size(m[r * n + k]) > pivot_size(m[pivot * n + k])) pivot = r;
    if (pivot_size(m[pivot * n + k]) == 0.0) continue;
    if (pivot != k) {
      std::swap_ranges(m.begin() + static_cast<std::ptrdiff_t>(k * n), m.begin() + static_cast<std::ptrdiff_t>(k * n + n),
                       m.begin() + static_cast<std::ptrdiff_t>(pivot * n));
      std::swap(rhs[k], rhs[pivot]);
    }
    const Complex diagonal = m[k * n + k];
    for (std::size_t r = k + 1; r < n; ++r) {
      const Complex factor = m[r * n + k] / diagonal;
      if (factor == 0.0) continue;
      for (std::size_t c = k + 1; c < n; ++c) m[r * n + c] -= factor * m[k * n + c];
      m[r * n + k] = 0.0;
      rhs[r] -= factor * rhs[k];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    Complex sum = rhs[i];
    for (std::size_t c = i + 1; c < n; ++c) sum -= m[i * n + c] * rhs[c];
    if (m[i * n + i] == 0.0) return false;
    rhs[i] = sum / m[i * n + i];
  }
  return true;
}

// φ + 180 folded into (−180, 180].
double phase_margin_of(double phase) {
  double x = std::fmod(phase + 180 + 180, 360.0);
  if (x < 0) x += 360;
  x -= 180;
  if (x <= -180) x += 360;
  return x;
}

void unwrap_phases(std::vector<BodeSample>& samples) {
  double offset = 0, previous_raw = samples.empty() ? 0 : samples[0].phase_deg;
  for (std::size_t k = 1; k < samples.size(); ++k) {
    const double raw = samples[k].phase_deg;
    double step = raw - previous_raw;
    while (step > 180) step -= 360, offset -= 360;
    while (step < -180) step += 360, offset += 360;
    samples[k].phase_deg = raw + offset;
    previous_raw = raw;
  }
}

// Frequency between two samples at fraction τ of the log step.
double omega_between(const BodeSample& a, const BodeSample& b, double tau) {
  return a.omega * std::pow(b.omega / a.omega, tau);
}

void find_crossovers(BodeResponse& r) {
  const std::vector<BodeSample>& s = r.samples;
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    const double m0 = s[k].magnitude_db, m1 = s[k + 1].magnitude_db;
    if (!((m0 <= 0 && m1 >= 0) || (m0 >= 0 && m1 <= 0))) continue;
    const double tau = std::abs(m1 - m0) < 1e-12 ? 0.0 : -m0 / (m1 - m0);
    r.gain_crossover = omega_between(s[k], s[k + 1], tau);
    r.phase_margin = phase_margin_of(s[k].phase_deg + tau * (s[k + 1].phase_deg - s[k].phase_deg));
    break;
  }
  for (std::size_t k = 0; k + 1 < s.size(); ++k) {
    const double p0 = s[k].phase_deg, p1 = s[k + 1].phase_deg;
    const double lo = std::min(p0, p1), hi = std::max(p0, p1);
    const double q = std::floor(lo / 180);
    const double odd_multiple = std::fmod(q, 2.0) == 0 ? (q + 1) * 180 : q * 180;
    if (!(lo <= odd_multiple && odd_multiple <= hi && std::abs(p1 - p0) > 1e-12)) continue;
    const double tau = (odd_multiple - p0) / (p1 - p0);
    r.phase_crossover = omega_between(s[k], s[k + 1], tau);
    r.gain_margin = -(s[k].magnitude_db + tau * (s[k + 1].magnitude_db - s[k].magnitude_db));
    break;
  }
}

// The loop's response at `omega`; none where the solve meets a singular matrix. `m` and
// `x` are work space of n·n and n entries.
std::optional<Complex> loop_gain_at(const OpenLoop& loop, double omega, bool negative_feedback,
                                    std::vector<Complex>& m, std::vector<Complex>& x) {
  const std::size_t n = loop.jacobian.n;
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) m[r * n + c] = -loop.jacobian.data[r * n + c];
    m[r * n + r] += Complex(0.0, omega);
    x[r] = loop.column[r];
  }
  if (!solve_in_place(m, x, n)) return std::nullopt;
  Complex h = 0.0;
  for (std::size_t i = 0; i < n; ++i) h += loop.row[i] * x[i];
  h += loop.direct;
  return negative_feedback ? -h : h;
}

// Ends of a sweep in rad/s.
struct OmegaSpan {
  double lo = 0, hi = 0;
};

// Samples at log-spaced frequencies over `span`, with the phase unwrapped; points
// where |L| is zero, not finite or not solvable are left out.
std::vector<BodeSample> sweep(const OpenLoop& loop, OmegaSpan span, unsigned points_per_decade,
                              bool negative_feedback) {
  const double decades = std::log10(span.hi / span.lo);
  const double steps = std::ceil(decades * static_cast<double>(std::max(points_per_decade, 1u)));
  const std::size_t count = std::max<std::size_t>(2, static_cast<std::size_t>(steps) + 1);
  const double log_min = std::log(span.lo), log_max = std::log(span.hi);
  const std::size_t n = loop.jacobian.n;
  std::vector<Complex> m(n * n), x(n);
  std::vector<BodeSample> samples;
  for (std::size_t k = 0; k < count; ++k) {
    const double omega =
        std::exp(log_min + (log_max - log_min) * static_cast<double>(k) / static_cast<double>(count - 1));
    const std::optional<Complex> l = loop_gain_at(loop, omega, negative_feedback, m, x);
    if (!l) continue;
    const double magnitude = std::hypot(l->real(), l->imag());
    if (!std::isfinite(magnitude) || magnitude == 0.0) continue;
    samples.push_back({omega, 20.0 * std::log10(magnitude), std::atan2(l->imag(), l->real()) * kDegreesPerRadian});
  }
  unwrap_phases(samples);
  return samples;
}

std::optional<double> magnitude_db_at(const OpenLoop& loop, double omega, bool negative_feedback) {
  const std::size_t n = loop.jacobian.n;
  std::vector<Complex> m(n * n), x(n);
  const std::optional<Complex> l = loop_gain_at(loop, omega, negative_feedback, m, x);
  if (!l) return std::nullopt;
  const double db = 20.0 * std::log10(std::hypot(l->real(), l->imag()));
  return std::isfinite(db) ? std::optional(db) : std::nullopt;
}

// Magnitudes (rad/s) of the loop's poles and finite zeros, those at the origin left
// out. The zeros are the finite generalised eigenvalues of the pencil
// ([[J, b], [−c, −d]], diag(I, 0)); the infinite ones come out with β at rounding level,
// so a "zero" far beyond every pole is one of them.
std::vector<double> corner_frequencies(const OpenLoop& loop) {
  const std::size_t n = loop.jacobian.n;
  std::vector<double> magnitudes;
  if (Result<std::vector<Pole>> poles = eigenvalues(loop.jacobian.data, n))
    for (const Pole& p : *poles) magnitudes.push_back(std::hypot(p.re, p.im));
  double largest = 1.0;
  for (double v : magnitudes) largest = std::max(largest, v);

  const auto size = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(size + 1, size + 1), e = Eigen::MatrixXd::Zero(size + 1, size + 1);
  for (Eigen::Index r = 0; r < size; ++r) {
    for (Eigen::Index c = 0; c < size; ++c) a(r, c) = loop.jacobian.data[static_cast<std::size_t>(r * size + c)];
    a(r, size) = loop.column[static_cast<std::size_t>(r)];
    a(size, r) = -loop.row[static_cast<std::size_t>(r)];
    e(r, r) = 1.0;
  }
  a(size, size) = -loop.direct;
  if (a.allFinite()) {
    const Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> pencil(a, e, false);
    if (pencil.info() == Eigen::Success)
      for (Eigen::Index i = 0; i < pencil.alphas().size(); ++i) {
        const double beta = std::abs(pencil.betas()(i)), alpha = std::abs(pencil.alphas()(i));
        if (beta > 0 && alpha <= 1e6 * largest * beta) magnitudes.push_back(alpha / beta);
      }
  }
  std::vector<double> corners;
  for (double v : magnitudes)
    if (std::isfinite(v) && v > 1e-10 * largest) corners.push_back(v);
  return corners;
}

// Beyond every corner |L| follows c·ω^m with a whole m, read from the slope over half a
// decade further out; a 0 dB crossing of that power law lies at ω·10^(−dB/(20m)). It
// counts when it lies past `omega` (towards `outwards` = −1 low, +1 high) or less than
// a decade inside, where the span would hold it too close to its end.
std::optional<double> crossover_past(const OpenLoop& loop, double omega, double outwards, bool negative_feedback) {
  const double further = omega * std::pow(10.0, 0.5 * outwards);
  const std::optional<double> db = magnitude_db_at(loop, omega, negative_feedback);
  const std::optional<double> db_further = magnitude_db_at(loop, further, negative_feedback);
  if (!db || !db_further) return std::nullopt;
  const double power = std::round((*db_further - *db) / (0.5 * outwards) / 20.0);
  if (power == 0) return std::nullopt;
  const double decades = -*db / (20.0 * power);
  if (!(decades * outwards > -1)) return std::nullopt;
  return omega * std::pow(10.0, decades);
}

// The span of the loop's dynamics: a decade beyond its corners and beyond a crossover
// past them; none when the loop has neither.
std::optional<OmegaSpan> dynamics_span(const OpenLoop& loop, bool negative_feedback) {
  std::optional<OmegaSpan> span;
  const auto include = [&span](double omega) {
    const OmegaSpan around{omega / 10, omega * 10};
    span = span ? OmegaSpan{std::min(span->lo, around.lo), std::max(span->hi, around.hi)} : around;
  };
  for (double corner : corner_frequencies(loop)) include(corner);
  // Without corners |L| is one power of ω throughout; look from 1 rad/s both ways.
  const OmegaSpan ends = span.value_or(OmegaSpan{1.0, 1.0});
  if (const std::optional<double> below = crossover_past(loop, ends.lo, -1, negative_feedback)) include(*below);
  if (const std::optional<double> above = crossover_past(loop, ends.hi, +1, negative_feedback)) include(*above);
  return span;
}

// The phase of `reference` (ascending in ω) at `omega`, straight between samples in log ω.
std::optional<double> phase_at(const std::vector<BodeSample>& reference, double omega) {
  if (reference.empty()) return std::nullopt;
  const auto after = std::upper_bound(reference.begin(), reference.end(), omega,
                                      [](double w, const BodeSample& s) { return w < s.omega; });
  if (after == reference.begin()) return reference.front().phase_deg;
  if (after == reference.end()) return reference.back().phase_deg;
  const BodeSample& a = *(after - 1);
  const BodeSample& b = *after;
  const double tau = std::log(omega / a.omega) / std::log(b.omega / a.omega);
  return a.phase_deg + tau * (b.phase_deg - a.phase_deg);
}

// Shifts the unwrapped phase of `samples` by whole turns onto `reference`'s.
void align_phases(std::vector<BodeSample>& samples, const std::vector<BodeSample>& reference) {
  if (samples.empty()) return;
  const std::optional<double> target = phase_at(reference, samples.front().omega);
  if (!target) return;
  const double turns = std::round((*target - samples.front().phase_deg) / 360.0);
  if (turns == 0) return;
  for (BodeSample& s : samples) s.phase_deg += 360.0 * turns;
}

bool outside(double omega, const std::vector<BodeSample>& samples) {
  return omega < samples.front().omega * (1 - 1e-9) || omega > samples.back().omega * (1 + 1e-9);
}

}  // namespace

Result<BodeResponse> compute_frequency_response(Simulation& sim, const SimulationSnapshot& snapshot,
                                                std::optional<std::uint64_t> probe,
                                                std::optional<FrequencyRange> range, unsigned points_per_decade,
                                                bool lock_logic_memory, bool negative_feedback, double delta) {
  if (sim.frequency_probes.empty()) return fail("No FrequencyProbe block found in the model.");
  const FrequencyProbeSite* site = &sim.frequency_probes.front();
  if (probe) {
    const auto it = std::find_if(sim.frequency_probes.begin(), sim.frequency_probes.end(),
                                 [&](const FrequencyProbeSite& s) { return s.block_id == *probe; });
    if (it == sim.frequency_probes.end())
      return fail("Selected FrequencyProbe " + format_object_id(ObjectId{*probe}) + " not found in engine.");
    site = &*it;
  } else if (sim.frequency_probes.size() > 1) {
    return fail("Multiple FrequencyProbe blocks found — select one to break the loop at.");
  }
  // An infinite maximum would make the grid size infinite.
  if (range && !(range->min_hz > 0 && range->max_hz > range->min_hz && std::isfinite(range->max_hz)))
    return fail("Invalid frequency range: require 0 < freq_min < freq_max (Hz).");
  const std::size_t n = sim.sizes.state_float + sim.unit_delay_slots.size();
  if (n == 0)
    return fail("Model has no continuous states to linearize — add a dynamic block (e.g. an Integrator) in the loop.");

  Result<OpenLoop> opened = [&] {
    const LoopOpening opening(sim, *site);
    return linearise_open_loop(sim, snapshot, *site, lock_logic_memory, delta);
  }();
  if (!opened) return opened.failure();
  const OpenLoop& loop = *opened;

  const std::optional<OmegaSpan> dynamics = dynamics_span(loop, negative_feedback);
  const FrequencyRange hz = range.value_or(FrequencyRange{0.01, 100.0});
  const OmegaSpan swept = range || !dynamics ? OmegaSpan{kTwoPi * hz.min_hz, kTwoPi * hz.max_hz} : *dynamics;

  BodeResponse response;
  response.samples = sweep(loop, swept, points_per_decade, negative_feedback);
  if (response.samples.empty()) return fail("Frequency response produced no finite samples.");
  if (!range || !dynamics) {
    find_crossovers(response);
    return response;
  }

  // A chosen range: the loop seen over its dynamics as well tells where its phase
  // stands at the range's start and whether the range holds its first crossovers.
  BodeResponse whole;
  whole.samples = sweep(loop, {std::min(swept.lo, dynamics->lo), std::max(swept.hi, dynamics->hi)},
                        points_per_decade, negative_feedback);
  find_crossovers(whole);
  align_phases(response.samples, whole.samples);
  find_crossovers(response);
  if (whole.gain_crossover && outside(*whole.gain_crossover, response.samples)) {
    response.missed_gain_crossover = whole.gain_crossover;
    response.gain_crossover.reset();
    response.phase_margin.reset();
  }
  if (whole.phase_crossover && outside(*whole.phase_crossover, response.samples)) {
    response.missed_phase_crossover = whole.phase_crossover;
    response.phase_crossover.reset();
    response.gain_margin.reset();
  }
  return response;
}

}  // namespace qv
