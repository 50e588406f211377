// The open-loop frequency response at a FrequencyProbe, with gain and phase margins.
//
// The loop's dynamics lie between its slowest and fastest poles and zeros; beyond them
// |L| is a power of ω and the phase stands still, so a sweep a decade past them (and past
// a crossover of that power law) sees every crossover. A chosen range is checked against
// that sweep: it tells where the phase stands when the range starts, and whether the
// range misses the crossovers of the worst margins.
//
// Every crossover is found on L(jω) itself, not between samples: the sweep is refined
// until no crossing can hide between neighbours, and each crossing is then solved for by
// Brent's method. The headline margins are the worst over all crossovers: a loop with
// three gain crossovers is only as safe as the one nearest to instability.
//
// L(jω) comes with a bound on its error (analysis/loop_response.h): the samples are
// held to kSampleHeld, a sample whose bound reaches across 0 dB or −180° lies on that
// line, and each crossover is solved for once more on values held to kCrossoverAim. A
// loop whose response no precision holds that far shows no margins and says why.
#include "analysis/frequency_response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <string>

#include <Eigen/Eigenvalues>

#include "analysis/carried_values.h"
#include "analysis/linearisation.h"
#include "analysis/loop_response.h"
#include "base/number_format.h"
#include "model/ids.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegreesPerRadian = 57.29577951308232;

using Complex = std::complex<double>;

// φ + 180 folded into (−180, 180].
double phase_margin_of(double phase) {
  double x = std::fmod(phase + 180 + 180, 360.0);
  if (x < 0) x += 360;
  x -= 180;
  if (x <= -180) x += 360;
  return x;
}

// An angle in degrees folded into [−180, 180).
double wrapped(double degrees) { return degrees - 360.0 * std::floor((degrees + 180.0) / 360.0); }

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

// Ends of a sweep in rad/s.
struct OmegaSpan {
  double lo = 0, hi = 0;
};

// ---- Sampling ---------------------------------------------------------------------------
// The grid follows the loop where it is smooth on the scale of a grid step. Where it is
// not, a crossing may lie between two samples unseen: around a lightly damped pole or
// zero (a resonance or a notch narrower than a step, which may leave no trace in the
// samples either side) and wherever the samples themselves turn sharply.

// Changes between neighbouring samples beyond which the interval is halved, and the
// change of slope (as its effect over one interval) beyond which both are.
constexpr double kPhaseStep = 30.0, kMagnitudeStep = 20.0;
constexpr double kPhaseBend = 10.0, kMagnitudeBend = 3.0;
// Halving stops at intervals this narrow (in ln ω), or after this many rounds.
constexpr double kNarrowest = 1e-9;
constexpr int kRounds = 40;

// Frequencies around each pole or zero σ ± jω_d whose damping |σ| is small against a
// grid step of `step` in ln ω: ω_d, and steps from it that double from |σ| up to the grid
// step, on both sides.
std::vector<double> resonance_frequencies(const std::vector<Complex>& roots, double step, OmegaSpan span) {
  std::vector<double> out;
  for (const Complex& root : roots) {
    const double omega = std::abs(root.imag()), width = std::abs(root.real());
    if (omega <= 0 || omega < span.lo || omega > span.hi || root.imag() < 0) continue;
    const double relative = std::max(width / omega, 1e-12);
    if (relative >= step) continue;
    out.push_back(omega);
    for (double d = relative; d < step; d *= 2) {
      out.push_back(omega * std::exp(d));
      out.push_back(omega * std::exp(-d));
    }
  }
  return out;
}

bool by_omega(const BodeSample& a, const BodeSample& b) { return a.omega < b.omega; }

void add_samples(std::vector<BodeSample>& samples, LoopResponse& response, const std::vector<double>& omegas) {
  const std::size_t before = samples.size();
  for (double omega : omegas)
    if (const std::optional<BodeSample> s = response.sample(omega)) samples.push_back(*s);
  if (samples.size() == before) return;
  std::sort(samples.begin(), samples.end(), by_omega);
  samples.erase(std::unique(samples.begin(), samples.end(),
                            [](const BodeSample& a, const BodeSample& b) { return a.omega == b.omega; }),
                samples.end());
}

// Halves the intervals of `samples` (raw phases, ascending in ω) where the response
// changes or bends faster than the grid follows, until none does.
void refine_samples(std::vector<BodeSample>& samples, LoopResponse& response) {
  const std::size_t budget = 8 * samples.size() + 400;
  for (int round = 0; round < kRounds && samples.size() > 1 && samples.size() < budget; ++round) {
    const std::size_t n = samples.size();
    std::vector<char> halve(n - 1, 0);
    std::vector<double> du(n - 1), dm(n - 1), dp(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      du[k] = std::log(samples[k + 1].omega / samples[k].omega);
      dm[k] = samples[k + 1].magnitude_db - samples[k].magnitude_db;
      dp[k] = wrapped(samples[k + 1].phase_deg - samples[k].phase_deg);
      if (std::abs(dp[k]) > kPhaseStep || std::abs(dm[k]) > kMagnitudeStep) halve[k] = 1;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
      // The slope of the interval before, carried over this one, misses by this much.
      const double scale = std::min(du[k], du[k - 1]);
      if (std::abs(dm[k] / du[k] - dm[k - 1] / du[k - 1]) * scale > kMagnitudeBend ||
          std::abs(dp[k] / du[k] - dp[k - 1] / du[k - 1]) * scale > kPhaseBend)
        halve[k] = halve[k - 1] = 1;
    }
    std::vector<double> middles;
    for (std::size_t k = 0; k + 1 < n; ++k)
      if (halve[k] && du[k] > kNarrowest) middles.push_back(std::sqrt(samples[k].omega * samples[k + 1].omega));
    if (middles.empty()) return;
    add_samples(samples, response, middles);
  }
}

// Samples over `span`: the log-spaced grid, then the frequencies around lightly damped
// `roots` and the halving where the response turns fast; phases unwrapped.
std::vector<BodeSample> sweep(LoopResponse& response, OmegaSpan span, unsigned points_per_decade,
                              const std::vector<Complex>& roots) {
  const double decades = std::log10(span.hi / span.lo);
  const double steps = std::ceil(decades * static_cast<double>(std::max(points_per_decade, 1u)));
  const std::size_t count = std::max<std::size_t>(2, static_cast<std::size_t>(steps) + 1);
  const double log_min = std::log(span.lo), log_max = std::log(span.hi);
  std::vector<BodeSample> samples;
  for (std::size_t k = 0; k < count; ++k) {
    const double omega =
        std::exp(log_min + (log_max - log_min) * static_cast<double>(k) / static_cast<double>(count - 1));
    if (const std::optional<BodeSample> s = response.sample(omega)) samples.push_back(*s);
  }
  const double step = (log_max - log_min) / static_cast<double>(count - 1);
  add_samples(samples, response, resonance_frequencies(roots, step, span));
  refine_samples(samples, response);
  unwrap_phases(samples);
  return samples;
}

// ---- Crossovers -------------------------------------------------------------------------

// A root of f in [a, b] (f(a) and f(b) of opposite signs) by Brent's method, to an
// interval of `tolerance`. f may fail (no value): the root is then the secant's.
template <typename F>
double brent_root(F&& f, double a, double b, double fa, double fb, double tolerance) {
  if (std::abs(fa) < std::abs(fb)) std::swap(a, b), std::swap(fa, fb);
  double c = a, fc = fa, d = b - a, e = d;
  for (int iteration = 0; iteration < 100; ++iteration) {
    if (fb == 0) return b;
    if ((fb > 0) == (fc > 0)) c = a, fc = fa, d = e = b - a;
    if (std::abs(fc) < std::abs(fb)) a = b, b = c, c = a, fa = fb, fb = fc, fc = fa;
    const double tol = 2 * std::numeric_limits<double>::epsilon() * std::abs(b) + 0.5 * tolerance;
    const double middle = 0.5 * (c - b);
    if (std::abs(middle) <= tol) return b;
    if (std::abs(e) >= tol && std::abs(fa) > std::abs(fb)) {
      // Inverse quadratic interpolation, or the secant when only two points differ.
      double p, q;
      const double s = fb / fa;
      if (a == c) {
        p = 2 * middle * s;
        q = 1 - s;
      } else {
        const double qa = fa / fc, r = fb / fc;
        p = s * (2 * middle * qa * (qa - r) - (b - a) * (r - 1));
        q = (qa - 1) * (r - 1) * (s - 1);
      }
      if (p > 0) q = -q;
      else p = -p;
      if (2 * p < std::min(3 * middle * q - std::abs(tol * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = middle, e = d;
      }
    } else {
      d = middle, e = d;
    }
    a = b, fa = fb;
    b += std::abs(d) > tol ? d : (middle > 0 ? tol : -tol);
    const std::optional<double> value = f(b);
    if (!value) return a;
    fb = *value;
  }
  return b;
}

// Where a sample lies against a line: below (−1), above (+1) or on it (0, within `band`).
int side(double value, double line, double band) { return value > line + band ? 1 : value < line - band ? -1 : 0; }

// Magnitudes within this of 0 dB, and phases within this of an odd multiple of 180°, touch
// the line: a curve that leaves it on the side it came from has not crossed it. The
// bands lie well above the rounding of the measured loop and well below a margin; a
// sample whose bound reaches further touches the line within its bound.
constexpr double kMagnitudeBand = 1e-4, kPhaseBand = 1e-6;
constexpr double kDecibelsPerNeper = 8.685889638065037;

double magnitude_band(const BodeSample& s, const LoopResponse& response) {
  return std::max(kMagnitudeBand, kDecibelsPerNeper * response.relative_error(s.omega));
}
double phase_band(const BodeSample& s, const LoopResponse& response) {
  const double error = response.relative_error(s.omega);
  return error == 0 ? kPhaseBand : std::max(kPhaseBand, kDegreesPerRadian * std::asin(std::min(1.0, error)));
}

// Both refined to a relative 1e-13 in ω.
constexpr double kOmegaTolerance = 1e-13;

double interpolated_omega(const BodeSample& a, const BodeSample& b, double tau) {
  return a.omega * std::pow(b.omega / a.omega, std::clamp(tau, 0.0, 1.0));
}

// A crossing found at u = ln ω on the samples' accuracy, solved for again by Newton's
// steps within [lo, hi] on values held to kCrossoverAim (kCrossoverHeld at least): `residual` gives the
// crossing's function of L and its slope in u from d(ln L)/du. The value at the final
// u, which lies within 1e-12 of the root; none where the loop is not solvable there.
template <typename F>
std::optional<LoopValue> crossing_value(LoopResponse& response, double& u, double lo, double hi, F&& residual) {
  std::optional<LoopValue> v;
  for (int step = 0; step < 8; ++step) {
    v = response.evaluate(std::exp(u), kCrossoverAim, kCrossoverHeld);
    if (!v || !v->slope || v->value == Complex(0)) break;
    const Complex log_slope = std::exp(u) * *v->slope / v->value;
    const auto [f, slope] = residual(v->value, log_slope);
    const double next = u - f / slope;
    if (!std::isfinite(next) || next < lo || next > hi || std::abs(next - u) <= 1e-12) break;
    u = next;
  }
  return v;
}

// Each crossing of 0 dB between samples of opposite sides, refined on |L(jω)|, with the
// phase margin read there.
std::vector<Crossover> gain_crossings(const std::vector<BodeSample>& s, LoopResponse& response) {
  std::vector<Crossover> out;
  std::optional<std::size_t> last;
  int last_side = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const int here = side(s[k].magnitude_db, 0.0, magnitude_band(s[k], response));
    if (here == 0) continue;
    if (last && last_side != here) {
      const BodeSample& a = s[*last];
      const BodeSample& b = s[k];
      const auto f = [&response](double u) { return response.magnitude_db(std::exp(u)); };
      const double lo = std::log(a.omega), hi = std::log(b.omega);
      double u = brent_root(f, lo, hi, a.magnitude_db, b.magnitude_db, kOmegaTolerance);
      const auto magnitude = [](Complex l, Complex log_slope) {
        return std::pair(std::log(std::abs(l)), log_slope.real());
      };
      std::optional<LoopValue> l = crossing_value(response, u, lo, hi, magnitude);
      if (!l) {
        u = std::log(interpolated_omega(a, b, -a.magnitude_db / (b.magnitude_db - a.magnitude_db)));
        l = response.evaluate(std::exp(u), kCrossoverAim, kCrossoverHeld);
      }
      const double phase = l ? std::arg(l->value) * kDegreesPerRadian : a.phase_deg;
      out.push_back({std::exp(u), phase_margin_of(phase)});
    }
    last = k;
    last_side = here;
  }
  return out;
}

// Where L passes through 0 on the axis (a notch's zero), its phase turns half a turn at
// once: the line that jump passes is no crossover, L meeting it only at |L| = 0. So is a
// crossing whose value is 0 within its bound, or one found off the line (by more than a
// refined crossing can be, kJumpOffLine) at a dip of |L| far below its values a little
// either side (kAside): the phase jumped there, with L through 0 (not through a pole on
// the axis, where |L| peaks).
constexpr double kJumpOffLine = 1.0;  // degrees
constexpr double kAside = 1e-3, kDip = 1e-3;

bool through_zero(LoopResponse& response, const LoopValue& l, double line, double omega) {
  if (l.reaches_zero()) return true;
  const double off = std::abs(std::arg(l.value * std::polar(1.0, -line / kDegreesPerRadian))) * kDegreesPerRadian;
  if (!(off > kJumpOffLine)) return false;
  for (double side : {1 - kAside, 1 + kAside}) {
    const std::optional<Complex> beside = response.at(omega * side);
    if (!beside || !(std::abs(l.value) < kDip * std::abs(*beside))) return false;
  }
  return true;
}

// Each crossing of an odd multiple of 180° by the unwrapped phase between samples on
// either side of it, refined on arg L(jω), with the gain margin read there; none where
// the phase jumps as L passes through 0.
std::vector<Crossover> phase_crossings(const std::vector<BodeSample>& s, LoopResponse& response) {
  std::vector<Crossover> out;
  // Odd multiples of 180° are whole numbers of w = (φ + 180)/360; a sample's position is
  // the whole number below it, or none while it lies on one.
  const auto position = [&response](const BodeSample& sample) -> std::optional<double> {
    const double w = (sample.phase_deg + 180.0) / 360.0, nearest = std::round(w);
    if (std::abs(w - nearest) * 360.0 <= phase_band(sample, response)) return std::nullopt;
    return std::floor(w);
  };
  std::optional<std::size_t> last;
  std::optional<double> before;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const std::optional<double> here = position(s[k]);
    if (!here) continue;
    if (last) {
      const BodeSample& a = s[*last];
      const BodeSample& b = s[k];
      // Each multiple between the two, in the order the phase meets them.
      const double step = *here > *before ? 1 : -1;
      for (double w = *before + (step > 0 ? 1 : 0); w != *here + (step > 0 ? 1 : 0); w += step) {
        const double line = 360.0 * w - 180.0;
        const double tau = (line - a.phase_deg) / (b.phase_deg - a.phase_deg);
        double u = std::log(interpolated_omega(a, b, tau));
        std::optional<LoopValue> l;
        // Refined where the two samples lie within half a turn of the line, so that
        // arg(L·e^(−j·line)) is continuous between them.
        if (std::abs(b.phase_deg - a.phase_deg) < 180.0) {
          const Complex turn = std::polar(1.0, -line / kDegreesPerRadian);
          const auto f = [&](double x) -> std::optional<double> {
            const std::optional<Complex> value = response.at(std::exp(x));
            if (!value) return std::nullopt;
            return std::arg(*value * turn);
          };
          const double lo = std::log(a.omega), hi = std::log(b.omega);
          u = brent_root(f, lo, hi, (a.phase_deg - line) / kDegreesPerRadian, (b.phase_deg - line) / kDegreesPerRadian,
                         kOmegaTolerance);
          const auto angle = [&turn](Complex value, Complex log_slope) {
            return std::pair(std::arg(value * turn), log_slope.imag());
          };
          l = crossing_value(response, u, lo, hi, angle);
        } else {
          l = response.evaluate(std::exp(u), kCrossoverAim, kCrossoverHeld);
        }
        if (l && through_zero(response, *l, line, std::exp(u))) continue;
        const double size = l ? std::abs(l->value) : 0.0;
        const double db = size > 0 && std::isfinite(size) ? 20.0 * std::log10(size)
                                                          : a.magnitude_db + tau * (b.magnitude_db - a.magnitude_db);
        out.push_back({std::exp(u), -db});
      }
    }
    last = k;
    before = here;
  }
  return out;
}

// The crossover whose margin lies nearest to instability: the smallest in size, the
// first of equals.
std::optional<Crossover> worst(const std::vector<Crossover>& crossovers) {
  const auto it = std::min_element(crossovers.begin(), crossovers.end(), [](const Crossover& a, const Crossover& b) {
    return std::abs(a.margin) < std::abs(b.margin);
  });
  return it == crossovers.end() ? std::nullopt : std::optional(*it);
}

// The loop's poles and finite zeros. The zeros are the finite generalised eigenvalues of
// the pencil ([[J, b], [−c, −d]], diag(I, 0)); the infinite ones come out with β at
// rounding level, so a "zero" far beyond every pole is one of them.
struct LoopRoots {
  std::vector<Complex> poles, zeros;
  double largest = 1.0;  // the largest pole magnitude, at least 1
};

LoopRoots loop_roots(const LoopResponse& loop) {
  const Jacobian& narrow = loop.narrow_jacobian();
  const std::size_t n = narrow.n;
  LoopRoots roots;
  if (Result<std::vector<Pole>> poles = eigenvalues(narrow.data, n))
    for (const Pole& p : *poles) {
      roots.poles.emplace_back(p.re, p.im);
      roots.largest = std::max(roots.largest, std::hypot(p.re, p.im));
    }

  const auto size = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(size + 1, size + 1), e = Eigen::MatrixXd::Zero(size + 1, size + 1);
  for (Eigen::Index r = 0; r < size; ++r) {
    for (Eigen::Index c = 0; c < size; ++c) a(r, c) = narrow.data[static_cast<std::size_t>(r * size + c)];
    a(r, size) = static_cast<double>(loop.wide().column[static_cast<std::size_t>(r)]);
    a(size, r) = -static_cast<double>(loop.wide().row[static_cast<std::size_t>(r)]);
    e(r, r) = 1.0;
  }
  a(size, size) = -static_cast<double>(loop.wide().direct);
  if (a.allFinite()) {
    const Eigen::GeneralizedEigenSolver<Eigen::MatrixXd> pencil(a, e, false);
    if (pencil.info() == Eigen::Success)
      for (Eigen::Index i = 0; i < pencil.alphas().size(); ++i) {
        const double beta = pencil.betas()(i);
        const Complex alpha = pencil.alphas()(i);
        if (beta != 0 && std::abs(alpha) <= 1e6 * roots.largest * std::abs(beta)) roots.zeros.push_back(alpha / beta);
      }
  }
  return roots;
}

// Magnitudes (rad/s) of the loop's poles and finite zeros, those at the origin left out.
std::vector<double> corner_frequencies(const LoopRoots& roots) {
  std::vector<double> corners;
  for (const std::vector<Complex>* set : {&roots.poles, &roots.zeros})
    for (const Complex& root : *set) {
      const double v = std::abs(root);
      if (std::isfinite(v) && v > 1e-10 * roots.largest) corners.push_back(v);
    }
  return corners;
}

// Beyond every corner |L| follows c·ω^m with a whole m, read from the slope over half a
// decade further out; a 0 dB crossing of that power law lies at ω·10^(−dB/(20m)). It
// counts when it lies past `omega` (towards `outwards` = −1 low, +1 high) or less than
// a decade inside, where the span would hold it too close to its end.
std::optional<double> crossover_past(LoopResponse& response, double omega, double outwards) {
  const double further = omega * std::pow(10.0, 0.5 * outwards);
  const std::optional<double> db = response.magnitude_db(omega);
  const std::optional<double> db_further = response.magnitude_db(further);
  if (!db || !db_further) return std::nullopt;
  const double power = std::round((*db_further - *db) / (0.5 * outwards) / 20.0);
  if (power == 0) return std::nullopt;
  const double decades = -*db / (20.0 * power);
  if (!(decades * outwards > -1)) return std::nullopt;
  return omega * std::pow(10.0, decades);
}

// The span of the loop's dynamics: a decade beyond its corners and beyond a crossover
// past them; none when the loop has neither.
std::optional<OmegaSpan> dynamics_span(LoopResponse& response, const LoopRoots& roots) {
  std::optional<OmegaSpan> span;
  const auto include = [&span](double omega) {
    const OmegaSpan around{omega / 10, omega * 10};
    span = span ? OmegaSpan{std::min(span->lo, around.lo), std::max(span->hi, around.hi)} : around;
  };
  for (double corner : corner_frequencies(roots)) include(corner);
  // Without corners |L| is one power of ω throughout; look from 1 rad/s both ways.
  const OmegaSpan ends = span.value_or(OmegaSpan{1.0, 1.0});
  if (const std::optional<double> below = crossover_past(response, ends.lo, -1)) include(*below);
  if (const std::optional<double> above = crossover_past(response, ends.hi, +1)) include(*above);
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

// Of one kind of crossover: those within the samples' span into `listed`, and the worst
// of all as the headline crossover and margin, or where it lies outside the span, as the
// crossover missed.
void settle(const std::vector<Crossover>& all, const std::vector<BodeSample>& samples, std::vector<Crossover>& listed,
            std::optional<double>& crossover, std::optional<double>& margin, std::optional<double>& missed) {
  for (const Crossover& c : all)
    if (!outside(c.omega, samples)) listed.push_back(c);
  const std::optional<Crossover> w = worst(all);
  if (!w) return;
  if (outside(w->omega, samples)) {
    missed = w->omega;
  } else {
    crossover = w->omega;
    margin = w->margin;
  }
}

// Puts the crossovers of `whole` (samples over the loop's dynamics and the range) into `r`.
void settle_crossovers(BodeResponse& r, const std::vector<BodeSample>& whole, LoopResponse& response) {
  settle(gain_crossings(whole, response), r.samples, r.gain_crossovers, r.gain_crossover, r.phase_margin,
         r.missed_gain_crossover);
  settle(phase_crossings(whole, response), r.samples, r.phase_crossovers, r.phase_crossover, r.gain_margin,
         r.missed_phase_crossover);
}

// What opens the loop at a block: a limit it sits on, when it has Float parameters
// "lower_limit" and "upper_limit" and its first float output equals one, else its gain.
std::string why_open(const Simulation& sim, const BlockPassingNothing& b) {
  const ParameterValues& p = sim.blocks[b.block]->parameter_values();
  const auto lower = p.find("lower_limit"), upper = p.find("upper_limit");
  if (lower != p.end() && upper != p.end() && lower->second.is_float() && upper->second.is_float()) {
    const float output = static_cast<float>(b.output);
    if (output == upper->second.as_float()) return " is at its upper limit";
    if (output == lower->second.as_float()) return " is at its lower limit";
  }
  return " has a small-signal gain of 0";
}

// Why the sweep has no sample: a loop gain of zero, with the blocks on the loop that pass
// nothing on and those that hold a value no slope follows; else non-finite or unsolvable
// values.
std::string no_samples_message(Simulation& sim, const SimulationSnapshot& snapshot, const FrequencyProbeSite& site,
                               LoopResponse& response, double delta) {
  const std::optional<Complex> l = response.at(1.0);
  if (l && *l == 0.0) {
    std::vector<std::size_t> unjudged;
    const std::vector<BlockPassingNothing> blocks = blocks_passing_nothing(sim, snapshot, site, &unjudged);
    const std::vector<HeldValue> held = held_values(sim);
    const std::vector<std::size_t> written = written_states_at(sim, snapshot, delta);
    std::vector<std::string> reasons;
    for (std::size_t b = 0; b < sim.layouts.size(); ++b) {
      const std::string phrase = held_values_phrase(sim, held, b);
      const auto passing = std::find_if(blocks.begin(), blocks.end(),
                                        [&](const BlockPassingNothing& p) { return p.block == b; });
      std::vector<std::size_t> states;  // of the block, that the step writes
      for (std::size_t j : written)
        if (state_block(sim, j) == b) states.push_back(j);
      if (passing != blocks.end() && !states.empty())
        reasons.push_back(written_states_phrase(sim, b, states) + ", so it passes no small change on");
      else if (passing != blocks.end())
        reasons.push_back(simulation_block_name(sim, b) +
                          (phrase.empty() ? why_open(sim, *passing)
                                          : " holds " + phrase + " fixed, so it passes no small change on"));
      else if (!phrase.empty() && std::find(unjudged.begin(), unjudged.end(), b) != unjudged.end())
        reasons.push_back(simulation_block_name(sim, b) + " holds " + phrase + " fixed");
    }
    if (!reasons.empty()) {
      std::string text = "The loop is open at t = " + format_fixed(snapshot.time, 2) + " s: ";
      for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : ", ") + reasons[i];
      return text;
    }
  }
  return "Frequency response produced no finite samples.";
}

// The blocks on the loop that carry a logic, integer or Q1.31 value the linearisation
// holds, whose state the step writes, or that read an input a step late.
std::optional<std::string> held_memory_note(Simulation& sim, const SimulationSnapshot& snapshot,
                                            const FrequencyProbeSite& site, double delta) {
  const std::vector<bool> on_loop = blocks_on_loop(sim, site);
  return joined_notes({held_values_note(sim, held_values(sim), on_loop, "margins"),
                       written_states_note(sim, written_states_at(sim, snapshot, delta), on_loop, "margins"),
                       late_inputs_note(sim, late_inputs(sim), on_loop, "margins")});
}

// Why a loop whose response its precisions do not hold shows no margins.
std::string too_stiff(const LoopResponse& response) {
  if (response.limited_by_size())
    return "The loop is too stiff to resolve its margins at " + std::to_string(response.states()) +
           " states: its fastest and slowest dynamics lie too far apart (up to " +
           std::to_string(kDoubleQuadResponseLimit) + " states are resolved).";
  return "The loop is too stiff to resolve its margins: its fastest and slowest dynamics lie too far apart even "
         "for 66-digit arithmetic.";
}

// Poles with a real part above this count as unstable, as the pole counts do.
constexpr double kUnstableReal = 1e-6;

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
  const char* const no_states =
      "Model has no continuous states to linearize — add a dynamic block (e.g. an Integrator) in the loop.";
  if (carried_value_bound(sim) == 0) return fail(no_states);

  Result<LoopResponse> measured =
      LoopResponse::measure(sim, snapshot, *site, lock_logic_memory, delta, negative_feedback);
  if (!measured) return measured.failure();
  LoopResponse& at = *measured;
  // The memories the step carries at this snapshot.
  if (at.states() == 0) return fail(no_states);

  const LoopRoots roots = loop_roots(at);
  std::vector<Complex> features = roots.poles;
  features.insert(features.end(), roots.zeros.begin(), roots.zeros.end());
  const std::optional<OmegaSpan> dynamics = dynamics_span(at, roots);
  const FrequencyRange hz = range.value_or(FrequencyRange{0.01, 100.0});
  const OmegaSpan swept = range || !dynamics ? OmegaSpan{kTwoPi * hz.min_hz, kTwoPi * hz.max_hz} : *dynamics;

  BodeResponse response;
  response.held_memory_note = held_memory_note(sim, snapshot, *site, delta);
  for (const Complex& p : roots.poles)
    if (p.real() > kUnstableReal) ++response.open_loop_unstable_poles;
  response.samples = sweep(at, swept, points_per_decade, features);
  if (response.samples.empty()) return fail(at.holds() ? no_samples_message(sim, snapshot, *site, at, delta) : too_stiff(at));
  if (!range || !dynamics) {
    settle_crossovers(response, response.samples, at);
  } else {
    // A chosen range: the loop seen over its dynamics as well tells where its phase
    // stands at the range's start and whether the range holds its worst crossovers.
    const std::vector<BodeSample> whole =
        sweep(at, {std::min(swept.lo, dynamics->lo), std::max(swept.hi, dynamics->hi)}, points_per_decade, features);
    align_phases(response.samples, whole);
    settle_crossovers(response, whole, at);
  }
  if (!at.holds()) return fail(too_stiff(at));
  response.relative_error = at.coarsest();
  return response;
}

}  // namespace qv
