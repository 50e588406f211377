// The root locus over a GainProbe's gain, and the matching of poles into branches.
#include "analysis/root_locus.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "analysis/double_quad.h"
#include "analysis/eigenvalues.h"
#include "analysis/linearisation.h"
#include "base/parallel.h"
#include "model/ids.h"

namespace qv {
namespace {

constexpr int kRefinementSteps = 5;

// A pole is real when its imaginary part is below this in magnitude.
constexpr double kRealPoleTolerance = 1e-4;

std::size_t real_pole_count(const std::vector<Pole>& poles) {
  return static_cast<std::size_t>(
      std::count_if(poles.begin(), poles.end(), [](const Pole& p) { return std::abs(p.im) < kRealPoleTolerance; }));
}

double squared_distance(const Pole& a, const Pole& b) {
  const double dr = a.re - b.re, di = a.im - b.im;
  return dr * dr + di * di;
}

// The probe's "k_min" or "k_max" parameter: a Float or Int value, else `fallback`.
double gain_limit(const Block* block, std::string_view name, double fallback) {
  if (!block) return fallback;
  const auto it = block->parameter_values.find(std::string(name));
  if (it == block->parameter_values.end()) return fallback;
  switch (it->second.kind()) {
    case ParameterValue::Kind::Float: return static_cast<double>(it->second.as_float());
    case ParameterValue::Kind::Int: return static_cast<double>(it->second.as_int());
    default: return fallback;
  }
}

// N gains: the end samples take k_min and k_max unchanged, the others are log-spaced
// from max(k_min, 1e-6) to a value above that.
std::vector<double> sample_gains(double k_min, double k_max, unsigned samples) {
  const double lo = std::fmax(k_min, 1e-6);
  const double hi = std::fmax(k_max, lo + 1e-6);
  std::vector<double> gains;
  for (unsigned j = 0; j < samples; ++j) {
    if (j == 0) {
      gains.push_back(k_min);
    } else if (j + 1 == samples) {
      gains.push_back(k_max);
    } else {
      const double f = static_cast<double>(j) / static_cast<double>(samples - 1);
      gains.push_back(std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * f));
    }
  }
  return gains;
}

// One gain's model as poles_at_snapshot measures it: its matrix from runs in long
// double and, where quadruple precision may be needed, from runs in that precision.
struct MeasuredGain {
  double gain = 0;
  Result<std::vector<Wide>> wide = std::vector<Wide>{};
  std::optional<std::vector<Quad>> quad;
  std::size_t n = 0;
};

// How the sweep solves its gains, chosen at the middle gain (GainSweep::choose).
enum class GainSolve {
  // As poles_at_snapshot: where double holds the middle gain's poles.
  Pane,
  // The long double entries in long double, without bounds, which agreed with the
  // quadruple solve at the middle gain.
  Wide,
  // The quadruple-precision entries rounded to double-double, which agreed with it.
  DoubleDouble,
  // In quadruple precision: where double-quadruple precision agreed with it at the
  // middle gain, or the entries lie beyond double's range.
  Quad,
};

// A drawn pole within this fraction of its size (of 1 below 1) of the one it stands for
// lies where the plot shows it.
constexpr double kDrawnRelative = 1e-3;

// Whether each pole of `a` has one of `b` within kDrawnRelative of its size.
bool each_near(const std::vector<Pole>& a, const std::vector<Pole>& b) {
  return std::all_of(a.begin(), a.end(), [&](const Pole& p) {
    const double reach = kDrawnRelative * std::max(1.0, std::hypot(p.re, p.im));
    return std::any_of(b.begin(), b.end(), [&](const Pole& q) { return squared_distance(p, q) <= reach * reach; });
  });
}

// The middle gain's poles and how the other gains are solved.
struct Choice {
  GainSolve solve = GainSolve::Pane;
  Result<std::vector<Pole>> poles = std::vector<Pole>{};
};

// The loop with the probe's gain memories set to a gain: measured on the sweep's thread,
// which owns the simulation; solved anywhere.
class GainSweep {
 public:
  GainSweep(Simulation& sim, const SimulationSnapshot& snapshot, std::vector<std::size_t> slots, bool lock_logic_memory,
            bool filter_fast_poles, double delta, double fast_pole_threshold, const std::atomic<bool>* stop)
      : sim_(sim),
        snapshot_(snapshot),
        slots_(std::move(slots)),
        lock_logic_memory_(lock_logic_memory),
        filter_fast_poles_(filter_fast_poles),
        delta_(delta),
        fast_pole_threshold_(fast_pole_threshold),
        stop_(stop) {}

  bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  // The snapshot with the probe's memories set to `gain`, restored into the simulation,
  // at the time of the sweep's snapshot, not the simulation's step count.
  SimulationSnapshot at_gain(double gain) {
    sim_.restore_snapshot(snapshot_);
    for (std::size_t slot : slots_) {
      if (slot >= sim_.areas.memory_float.size()) invariant_failure("root locus: a gain slot outside memory");
      sim_.areas.memory_float[slot] = static_cast<float>(gain);
    }
    SimulationSnapshot at = sim_.snapshot();
    at.time = snapshot_.time;
    return at;
  }

  MeasuredGain measure(double gain) {
    const SimulationSnapshot at = at_gain(gain);
    MeasuredGain g;
    g.gain = gain;
    Result<LinearModel> m = measure_linear_model(sim_, at, lock_logic_memory_, delta_);
    if (!m) {
      g.wide = m.failure();
      return g;
    }
    g.n = static_cast<std::size_t>(m->a.rows() + m->d.rows());
    g.wide = std::move(m->jacobian);
    // Measured whether or not its solve will be needed: the runs cost little beside it.
    if (g.n <= kQuadSolveLimit) {
      Result<BasicLinearModel<Quad>> q = measure_linear_model<Quad>(sim_, at, lock_logic_memory_, delta_);
      // The memories kept as states follow from slopes that are exactly zero, the same in
      // either precision; a model that came out otherwise keeps its long double poles.
      if (q && static_cast<std::size_t>(q->a.rows() + q->d.rows()) == g.n) g.quad = std::move(q->jacobian);
    }
    return g;
  }

  // The middle gain tells how the others are solved. Where double holds its poles, they
  // are solved as poles_at_snapshot solves them. Where it does not, the quadruple-
  // precision entries are solved in that precision, and the others in the cheapest
  // precision whose poles agree with those to what the plot draws: the long double
  // entries in long double, else the quadruple-precision ones rounded to double-double.
  // Either moves each entry further than the runs' own errors (double-double's rounding
  // some eight times as far), so where it agrees, so would the poles of the exact
  // entries. Where neither does, a model small enough is measured and solved again in
  // double-quadruple precision: where that agrees with the quadruple solve, the others are
  // solved in quadruple precision. Else the poles move with the last digits of the
  // entries, and no locus is drawn. Measures on the sweep's thread.
  Result<Choice> choose(const MeasuredGain& g) {
    if (!g.wide) return g.wide.failure();
    Result<std::vector<Pole>> fast = bounded_eigenvalues(*g.wide, g.n, false);
    if (fast && all_held(*fast)) return Choice{GainSolve::Pane, drawn(std::move(*fast))};
    if (!g.quad) return Choice{GainSolve::Pane, drawn(bounded_eigenvalues(*g.wide, g.n))};
    const Result<std::vector<Pole>> quad = unbounded_eigenvalues(*g.quad, g.n);
    if (!quad) return Choice{GainSolve::Pane, drawn(bounded_eigenvalues(*g.wide, g.n))};
    Result<std::vector<Pole>> shown = drawn(*quad);
    const auto agrees = [&](const Result<std::vector<Pole>>& other) {
      return other && each_near(*shown, *other) && each_near(*drawn(*other), *quad);
    };
    if (agrees(unbounded_eigenvalues(*g.wide, g.n))) return Choice{GainSolve::Wide, std::move(shown)};
    const Result<std::vector<Pole>> rounded = double_double_eigenvalues(*g.quad, g.n);
    // Entries beyond double's range: each gain in quadruple precision.
    if (!rounded) return Choice{GainSolve::Quad, std::move(shown)};
    if (agrees(rounded)) return Choice{GainSolve::DoubleDouble, std::move(shown)};
    if (Result<std::vector<Pole>> wider = double_quad_poles(g); agrees(wider))
      return Choice{GainSolve::Quad, drawn(std::move(wider))};
    return fail(kRootLocusUnresolved);
  }

  // The poles of a gain's model measured and solved in double-quadruple precision, up to
  // kDoubleQuadSolveLimit states and where its runs met no function that precision
  // computes only to quadruple.
  Result<std::vector<Pole>> double_quad_poles(const MeasuredGain& g) {
    if (g.n > kDoubleQuadSolveLimit) return fail("too many states for double-quadruple precision");
    const std::size_t calls = DoubleQuad::quad_function_calls();
    Result<BasicLinearModel<DoubleQuad>> q =
        measure_linear_model<DoubleQuad>(sim_, at_gain(g.gain), lock_logic_memory_, delta_);
    if (!q) return q.failure();
    if (DoubleQuad::quad_function_calls() != calls || static_cast<std::size_t>(q->a.rows() + q->d.rows()) != g.n)
      return fail("no wider than quadruple precision");
    return unbounded_eigenvalues(q->jacobian, g.n);
  }

  // One gain's poles, solved as `how` says.
  Result<std::vector<Pole>> solve(const MeasuredGain& g, GainSolve how) const {
    if (!g.wide) return g.wide.failure();
    Result<std::vector<Pole>> poles = std::vector<Pole>{};
    if (how == GainSolve::Pane) {
      poles = bounded_eigenvalues(*g.wide, g.n, !g.quad);
      // Short of its digits in double: solved as such a middle gain's neighbours are.
      if (!(poles && all_held(*poles)) && g.quad) how = GainSolve::DoubleDouble;
    }
    if (how == GainSolve::Wide) poles = unbounded_eigenvalues(*g.wide, g.n);
    if (how == GainSolve::DoubleDouble) {
      poles = g.quad ? double_double_eigenvalues(*g.quad, g.n) : bounded_eigenvalues(*g.wide, g.n);
      if (!poles && g.quad) how = GainSolve::Quad;
    }
    if (how == GainSolve::Quad) poles = g.quad ? unbounded_eigenvalues(*g.quad, g.n) : bounded_eigenvalues(*g.wide, g.n);
    return drawn(std::move(poles));
  }

  // The poles the sweep draws: all, or those at or above the fast-pole threshold.
  Result<std::vector<Pole>> drawn(Result<std::vector<Pole>> poles) const {
    if (poles && filter_fast_poles_)
      std::erase_if(*poles, [&](const Pole& p) { return !(p.re >= fast_pole_threshold_); });
    return poles;
  }

  // Solves the gains as `how` says on the cores but one, which the window keeps; all but
  // `skipped`. None solved once the sweep is stopped.
  std::vector<Result<std::vector<Pole>>> solve_all(const std::vector<MeasuredGain>& gains, GainSolve how,
                                                   std::optional<std::size_t> skipped = std::nullopt) const {
    std::vector<Result<std::vector<Pole>>> solved(gains.size(), std::vector<Pole>{});
    const std::size_t threads = std::max<std::size_t>(usable_cores(), 2) - 1;
    for_each_index_in_parallel(gains.size(), threads, [&](std::size_t i) {
      if (!stopped() && i != skipped) solved[i] = solve(gains[i], how);
    });
    return solved;
  }

 private:
  Simulation& sim_;
  const SimulationSnapshot& snapshot_;
  std::vector<std::size_t> slots_;
  bool lock_logic_memory_, filter_fast_poles_;
  double delta_, fast_pole_threshold_;
  const std::atomic<bool>* stop_;
};

// Gains placed by geometric bisection between two samples whose real-pole counts
// differ, kept with the index of the later sample.
struct Refinement {
  std::size_t before;  // insert at this index of the samples
  double gain;
  std::vector<Pole> poles;
};

// The bisection in one gap: its bounds, the real-pole count below it, its gains so far,
// and the failure that ended it.
struct Gap {
  std::size_t before;
  std::size_t real_before;
  double lo, hi;
  std::vector<Refinement> found;
  std::optional<Failure> failure;
};

Result<RootLocus> sweep(GainSweep& at, const std::vector<double>& gains) {
  RootLocus locus;
  std::vector<MeasuredGain> measured;
  for (double k : gains) {
    if (at.stopped()) return fail(kRootLocusStopped);
    measured.push_back(at.measure(k));
  }
  // The first gain whose linearisation failed, in the order of gains, is the sweep's.
  for (const MeasuredGain& g : measured)
    if (!g.wide) return g.wide.failure();
  // The middle gain tells how the others are solved (GainSweep::choose).
  GainSolve how = GainSolve::Pane;
  std::vector<Result<std::vector<Pole>>> solved;
  if (!measured.empty()) {
    const std::size_t middle = measured.size() / 2;
    Result<Choice> choice = at.choose(measured[middle]);
    if (!choice) return choice.failure();
    how = choice->solve;
    solved = at.solve_all(measured, how, middle);
    solved[middle] = std::move(choice->poles);
  }
  measured.clear();
  if (at.stopped()) return fail(kRootLocusStopped);
  for (std::size_t j = 0; j < gains.size(); ++j) {
    if (!solved[j]) return solved[j].failure();
    locus.gains.push_back(gains[j]);
    locus.pole_sets.push_back(std::move(*solved[j]));
  }
  track_pole_branches(locus.pole_sets);

  // Each gap bisects on its own; the gaps take their steps side by side, and the first
  // failure in the order of gaps and steps is the sweep's, as when one follows another.
  std::vector<Gap> gaps;
  for (std::size_t j = 1; j < locus.gains.size(); ++j) {
    const std::size_t real_before = real_pole_count(locus.pole_sets[j - 1]);
    if (real_before == real_pole_count(locus.pole_sets[j])) continue;
    gaps.push_back({j, real_before, locus.gains[j - 1], locus.gains[j], {}, {}});
  }
  for (int step = 0; step < kRefinementSteps; ++step) {
    std::vector<Gap*> going;
    std::vector<double> ks;
    for (Gap& gap : gaps) {
      if (gap.failure) continue;
      if (at.stopped()) return fail(kRootLocusStopped);
      going.push_back(&gap);
      ks.push_back(std::sqrt(std::fmax(gap.lo, 1e-12) * std::fmax(gap.hi, 1e-12)));
      measured.push_back(at.measure(ks.back()));
    }
    solved = at.solve_all(measured, how);
    measured.clear();
    if (at.stopped()) return fail(kRootLocusStopped);
    for (std::size_t i = 0; i < going.size(); ++i) {
      Gap& gap = *going[i];
      if (!solved[i]) {
        gap.failure = solved[i].failure();
        continue;
      }
      (real_pole_count(*solved[i]) == gap.real_before ? gap.lo : gap.hi) = ks[i];
      gap.found.push_back({gap.before, ks[i], std::move(*solved[i])});
    }
  }
  std::vector<Refinement> refinements;
  for (Gap& gap : gaps) {
    if (gap.failure) return *gap.failure;
    std::move(gap.found.begin(), gap.found.end(), std::back_inserter(refinements));
  }
  std::stable_sort(refinements.begin(), refinements.end(), [](const Refinement& a, const Refinement& b) {
    return a.before != b.before ? a.before < b.before : a.gain < b.gain;
  });
  for (auto r = refinements.rbegin(); r != refinements.rend(); ++r) {
    const auto at_index = static_cast<std::ptrdiff_t>(r->before);
    locus.gains.insert(locus.gains.begin() + at_index, r->gain);
    locus.pole_sets.insert(locus.pole_sets.begin() + at_index, std::move(r->poles));
  }
  track_pole_branches(locus.pole_sets);
  return locus;
}

}  // namespace

Result<RootLocus> compute_root_locus(Simulation& sim, const SimulationSnapshot& snapshot,
                                     std::optional<std::uint64_t> probe, unsigned samples, bool lock_logic_memory,
                                     bool filter_fast_poles, double delta, double fast_pole_threshold,
                                     const std::atomic<bool>* stop) {
  if (sim.gain_probes.empty()) return fail("No GainProbe block found in the model.");
  if (!probe) return fail("No Gain Probe selected for sweeping.");
  const auto block = std::find_if(sim.sheet.blocks.begin(), sim.sheet.blocks.end(),
                                  [&](const Block& b) { return b.id.value == *probe; });
  const Block* probe_block = block == sim.sheet.blocks.end() ? nullptr : &*block;
  const double k_min = gain_limit(probe_block, "k_min", 0.1);
  const double k_max = gain_limit(probe_block, "k_max", 10.0);
  std::vector<std::size_t> slots;
  for (const GainProbe& g : sim.gain_probes)
    if (g.block_id == *probe) slots.push_back(g.slot);
  if (slots.empty())
    return fail("Selected Gain Probe with ID " + format_object_id(ObjectId{*probe}) + " not found in engine.");

  GainSweep at(sim, snapshot, std::move(slots), lock_logic_memory, filter_fast_poles, delta, fast_pole_threshold, stop);
  Result<RootLocus> locus = sweep(at, sample_gains(k_min, k_max, samples));
  sim.restore_snapshot(snapshot);
  return locus;
}

void track_pole_branches(std::vector<std::vector<Pole>>& pole_sets) {
  for (std::size_t k = 1; k < pole_sets.size(); ++k) {
    const std::vector<Pole>& p = pole_sets[k - 1];
    std::vector<Pole>& q = pole_sets[k];
    if (q.empty() || q.size() != p.size()) continue;
    const std::size_t n = q.size();

    // Greedy: each pole of P in turn takes the nearest pole of Q not yet taken.
    std::vector<std::size_t> sigma(n);
    std::vector<bool> taken(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t best = n;
      double best_distance = std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < n; ++c) {
        if (taken[c]) continue;
        const double d = squared_distance(p[i], q[c]);
        if (best == n || d < best_distance) best = c, best_distance = d;
      }
      sigma[i] = best;
      taken[best] = true;
    }
    // Pairwise exchanges while one lowers the total squared distance.
    for (bool exchanged = true; exchanged;) {
      exchanged = false;
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
          const double kept = squared_distance(p[a], q[sigma[a]]) + squared_distance(p[b], q[sigma[b]]);
          const double swapped = squared_distance(p[a], q[sigma[b]]) + squared_distance(p[b], q[sigma[a]]);
          if (swapped < kept) {
            std::swap(sigma[a], sigma[b]);
            exchanged = true;
          }
        }
    }
    std::vector<Pole> ordered;
    ordered.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ordered.push_back(q[sigma[i]]);
    q = std::move(ordered);
  }
}

}  // namespace qv
