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
#include "analysis/written_states.h"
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
// double and, where quadruple precision may be needed, from runs in that precision, and
// in double-quadruple precision where the sweep solves in it; the long double model
// itself where the step writes a state it keeps (analysis/written_states.h).
struct MeasuredGain {
  double gain = 0;
  Result<std::vector<Wide>> wide = std::vector<Wide>{};
  std::optional<std::vector<Quad>> quad;
  std::optional<std::vector<DoubleQuad>> double_quad;
  std::optional<LinearModel> written;
  std::size_t n = 0;
};

// How the sweep solves its gains, the cheapest that agreed with a wider solve where the
// sweep looked (GainSweep::settle), in rising cost.
enum class GainSolve {
  // As poles_at_snapshot: where double holds the poles with its bounds.
  Pane,
  // The long double entries in long double, without bounds.
  Wide,
  // The quadruple-precision entries rounded to double-double.
  DoubleDouble,
  // In quadruple precision: where double-quadruple precision agreed with it, or (beyond
  // its states) where its own bounds hold the poles to a hundredth of what the plot
  // draws, or the entries lie beyond double's range.
  Quad,
  // In quadruple precision with its bounds, as the Poles pane solves a loop beyond
  // double-quadruple precision's states: each gain whose bounds hold its poles to what
  // the plot draws is drawn, any other left out.
  BoundedQuad,
  // Measured and solved in double-quadruple precision, as the Poles pane solves such a
  // loop.
  DoubleQuad,
};

// Loops of up to this many states (all the locus measures in quadruple precision) are
// measured and solved in double-quadruple precision where quadruple does not hold their
// poles: past the Poles pane's kDoubleQuadSolveLimit, whose quadruple-precision bounds
// may give every pole its side of the axis while leaving it further than the plot draws
// from its place (some 0.5 s a gain at 40 states).
constexpr std::size_t kLocusDoubleQuadLimit = kQuadSolveLimit;

// The next wider solve for a loop of `n` states.
GainSolve wider(GainSolve how, std::size_t n) {
  if (how == GainSolve::Quad) return n <= kLocusDoubleQuadLimit ? GainSolve::DoubleQuad : GainSolve::BoundedQuad;
  if (how >= GainSolve::BoundedQuad) return how;
  return static_cast<GainSolve>(static_cast<int>(how) + 1);
}

// The failure of a gain that the solve chosen does not resolve: the gain is left out.
constexpr const char* kGainLeftOut = "a gain the solve does not resolve";

// A drawn pole within this fraction of its size (of 1 below 1) of the one it stands for
// lies where the plot shows it.
constexpr double kDrawnRelative = 1e-3;
// A cheaper solve stands for a wider one where the two agree to this fraction: its error
// is then a hundredth of what the plot draws, and at the sweep's other gains, where no
// wider solve looks, the same solve errs by as much again without leaving the plot's
// reach.
constexpr double kStandsInRelative = 1e-5;
// Where they agree to this fraction, the errors are a million times below what the plot
// draws, and the sweep looks at no other gain.
constexpr double kAmpleRelative = 1e-9;

// The largest distance from a pole of `a` to the nearest of `b`, as a fraction of the
// latter's size (of 1 below 1): infinite where the counts differ.
double farthest(const std::vector<Pole>& a, const std::vector<Pole>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double worst = 0;
  for (const std::vector<Pole>* from : {&a, &b}) {
    const std::vector<Pole>& to = from == &a ? b : a;
    for (const Pole& p : *from) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const Pole& q : to) nearest = std::min(nearest, std::sqrt(squared_distance(p, q)));
      worst = std::max(worst, nearest / std::max(1.0, std::hypot(p.re, p.im)));
    }
  }
  return worst;
}

// Whether every pole's bound lies within `relative` of its size (of 1 below 1).
bool bounded_within(const std::vector<Pole>& poles, double relative) {
  return std::all_of(poles.begin(), poles.end(),
                     [&](const Pole& p) { return p.error <= relative * std::max(1.0, std::hypot(p.re, p.im)); });
}

// A gain's poles, how the other gains are solved, and how closely the cheaper solve
// agreed with the wider one.
struct Choice {
  GainSolve solve = GainSolve::Pane;
  Result<std::vector<Pole>> poles = std::vector<Pole>{};
  double agreement = 0;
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
    g.wide = m->jacobian;
    if (!m->rewritten.empty()) g.written = std::move(*m);
    // Measured whether or not its solve will be needed: the runs cost little beside it.
    if (g.n <= kQuadSolveLimit) {
      Result<BasicLinearModel<Quad>> q = measure_linear_model<Quad>(sim_, at, lock_logic_memory_, delta_);
      // The memories kept as states follow from slopes that are exactly zero, the same in
      // either precision; a model that came out otherwise keeps its long double poles.
      if (q && static_cast<std::size_t>(q->a.rows() + q->d.rows()) == g.n) g.quad = std::move(q->jacobian);
    }
    return g;
  }

  // Measures `g` again in double-quadruple precision, up to kLocusDoubleQuadLimit
  // states and where its runs meet no function that precision computes only to
  // quadruple; false where it cannot be.
  bool measure_double_quad(MeasuredGain& g) {
    if (g.double_quad) return true;
    if (!g.wide || g.n > kLocusDoubleQuadLimit) return false;
    const std::size_t calls = DoubleQuad::quad_function_calls();
    Result<BasicLinearModel<DoubleQuad>> q =
        measure_linear_model<DoubleQuad>(sim_, at_gain(g.gain), lock_logic_memory_, delta_);
    if (!q || DoubleQuad::quad_function_calls() != calls || static_cast<std::size_t>(q->a.rows() + q->d.rows()) != g.n)
      return false;
    g.double_quad = std::move(q->jacobian);
    return true;
  }

  // The cheapest solve, from `least` on, that stands for a wider one at `g` (agrees with
  // it to kStandsInRelative of each pole's size), and the poles of the widest one
  // solved there. Where double holds the poles with its bounds, as poles_at_snapshot
  // solves them; else the quadruple-precision solve is the wider one, and it stands
  // where a double-quadruple one agrees with it (up to kLocusDoubleQuadLimit states).
  // Where it does not, the loop is solved in double-quadruple precision. Where that
  // cannot be (runs that met a function double-quadruple precision computes only to
  // quadruple), quadruple precision stands where its own bounds hold the poles, and
  // else no locus is drawn. Measures on the sweep's thread.
  Result<Choice> settle(MeasuredGain& g, GainSolve least) {
    if (!g.wide) return g.wide.failure();
    if (least == GainSolve::Pane) {
      Result<std::vector<Pole>> fast = bounded_eigenvalues(*g.wide, g.n, false);
      if (fast && all_held(*fast)) return Choice{GainSolve::Pane, written_or(g, drawn(std::move(*fast))), 0};
      if (!g.quad) return Choice{GainSolve::Pane, written_or(g, drawn(bounded_eigenvalues(*g.wide, g.n))), 0};
    }
    if (!g.quad) return fail(kRootLocusUnresolved);
    const Result<std::vector<Pole>> quad = unbounded_eigenvalues(*g.quad, g.n);
    // Entries beyond double's range: each gain in quadruple precision, unchecked.
    if (!quad) return Choice{GainSolve::Pane, written_or(g, drawn(bounded_eigenvalues(*g.wide, g.n))), 0};
    const auto agreement = [&](const Result<std::vector<Pole>>& other) {
      return other ? farthest(*other, *quad) : std::numeric_limits<double>::infinity();
    };
    for (GainSolve how : {GainSolve::Wide, GainSolve::DoubleDouble}) {
      if (how < least) continue;
      const Result<std::vector<Pole>> cheaper =
          how == GainSolve::Wide ? unbounded_eigenvalues(*g.wide, g.n) : double_double_eigenvalues(*g.quad, g.n);
      // Entries beyond double's range: quadruple precision.
      if (!cheaper && how == GainSolve::DoubleDouble) break;
      const double off = agreement(cheaper);
      if (off <= kStandsInRelative) return Choice{how, drawn(*quad), off};
    }
    if (measure_double_quad(g)) {
      Result<std::vector<Pole>> wider = unbounded_eigenvalues(*g.double_quad, g.n);
      if (!wider) return wider.failure();
      const double off = agreement(wider);
      if (off <= kStandsInRelative && least <= GainSolve::Quad) return Choice{GainSolve::Quad, drawn(std::move(wider)), off};
      return Choice{GainSolve::DoubleQuad, drawn(std::move(wider)), 0};
    }
    Result<std::vector<Pole>> bounded = bounded_eigenvalues(*g.quad, g.n);
    if (bounded && bounded_within(*bounded, kStandsInRelative))
      return Choice{GainSolve::Quad, drawn(std::move(bounded)), kStandsInRelative};
    // Each gain solved with its bounds, as the pane solves the poles.
    if (bounded && bounded_within(*bounded, kDrawnRelative))
      return Choice{GainSolve::BoundedQuad, drawn(std::move(bounded)), 0};
    return fail(kRootLocusUnresolved);
  }

  // One gain's poles, solved as `how` says; a gain solved as poles_at_snapshot solves it
  // whose bounds do not hold its poles to what the plot draws is settled on its own.
  Result<std::vector<Pole>> solve(MeasuredGain& g, GainSolve how) {
    if (!g.wide) return g.wide.failure();
    switch (how) {
      case GainSolve::Pane: {
        Result<std::vector<Pole>> poles = bounded_eigenvalues(*g.wide, g.n, !g.quad);
        if (poles && (!g.quad || bounded_within(*poles, kDrawnRelative))) return written_or(g, drawn(std::move(poles)));
        break;
      }
      case GainSolve::Wide: return drawn(unbounded_eigenvalues(*g.wide, g.n));
      case GainSolve::DoubleDouble:
        if (g.quad)
          if (Result<std::vector<Pole>> poles = double_double_eigenvalues(*g.quad, g.n)) return drawn(std::move(poles));
        [[fallthrough]];
      case GainSolve::Quad:
        if (g.quad) return drawn(unbounded_eigenvalues(*g.quad, g.n));
        return drawn(bounded_eigenvalues(*g.wide, g.n));
      case GainSolve::BoundedQuad: {
        if (!g.quad) return fail(kGainLeftOut);
        Result<std::vector<Pole>> poles = bounded_eigenvalues(*g.quad, g.n);
        if (poles && bounded_within(*poles, kDrawnRelative)) return drawn(std::move(poles));
        return fail(kGainLeftOut);
      }
      case GainSolve::DoubleQuad:
        if (g.double_quad) return drawn(unbounded_eigenvalues(*g.double_quad, g.n));
        return fail(kRootLocusUnresolved);
    }
    return solve_settled(g);
  }

  // A gain's poles settled on its own (GainSweep::settle); measures where it needs to,
  // so on the sweep's thread.
  Result<std::vector<Pole>> solve_settled(MeasuredGain& g) {
    Result<Choice> settled = settle(g, GainSolve::Pane);
    if (!settled) return settled.failure();
    return std::move(settled->poles);
  }

  // The poles the sweep draws: all, or those at or above the fast-pole threshold.
  Result<std::vector<Pole>> drawn(Result<std::vector<Pole>> poles) const {
    if (poles && filter_fast_poles_)
      std::erase_if(*poles, [&](const Pole& p) { return !(p.re >= fast_pole_threshold_); });
    return poles;
  }

  // A gain whose step writes a state it keeps: the poles of the flow the write follows
  // (analysis/written_states.h), from the model's own, where long double holds them.
  Result<std::vector<Pole>> written_or(const MeasuredGain& g, Result<std::vector<Pole>> poles) const {
    if (!g.written || !poles) return poles;
    Result<std::vector<Pole>> all = bounded_eigenvalues(*g.wide, g.n);
    if (!all) return poles;
    Result<std::vector<Pole>> carried = written_state_poles(*g.written, *all, static_cast<double>(sim_.dt));
    return carried ? drawn(std::move(carried)) : poles;
  }

  // Solves the gains as `how` says on the cores but one, which the window keeps; all but
  // those `skipped` marks. None solved once the sweep is stopped. A gain solved as
  // poles_at_snapshot solves it whose bounds fall short is settled afterwards, here.
  std::vector<Result<std::vector<Pole>>> solve_all(std::vector<MeasuredGain>& gains, GainSolve how,
                                                   const std::vector<bool>& skipped) {
    std::vector<Result<std::vector<Pole>>> solved(gains.size(), std::vector<Pole>{});
    std::vector<char> unsettled(gains.size(), 0);
    if (how == GainSolve::DoubleQuad)
      for (std::size_t i = 0; i < gains.size() && !stopped(); ++i)
        if (!skipped[i] && !measure_double_quad(gains[i])) solved[i] = fail(kRootLocusUnresolved), unsettled[i] = 2;
    const std::size_t threads = std::max<std::size_t>(usable_cores(), 2) - 1;
    for_each_index_in_parallel(gains.size(), threads, [&](std::size_t i) {
      if (stopped() || skipped[i] || unsettled[i]) return;
      if (how == GainSolve::Pane && gains[i].quad) {
        Result<std::vector<Pole>> poles = bounded_eigenvalues(*gains[i].wide, gains[i].n, false);
        if (!(poles && bounded_within(*poles, kDrawnRelative))) {
          unsettled[i] = 1;
          return;
        }
        solved[i] = written_or(gains[i], drawn(std::move(poles)));
        return;
      }
      solved[i] = solve(gains[i], how);
    });
    for (std::size_t i = 0; i < gains.size() && !stopped(); ++i)
      if (unsettled[i] == 1) solved[i] = solve_settled(gains[i]);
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
  bool ended = false;  // at a gain whose linearisation fails: the gains found so far stand
};

// How the sweep solves its gains: settled at the middle gain (the nearest that its
// linearisation holds), and unless the solve chosen there agrees amply with the wider
// one, at both ends of the sweep too, the widest of them standing for all. The gains it
// settled keep the wider solve's poles (`kept`).
Result<GainSolve> settle_sweep(GainSweep& at, std::vector<MeasuredGain>& measured,
                               std::vector<Result<std::vector<Pole>>>& kept, std::vector<bool>& settled) {
  std::vector<std::size_t> order;  // the middle gain outwards
  const std::size_t middle = measured.size() / 2;
  for (std::size_t d = 0; d <= measured.size(); ++d) {
    if (middle + d < measured.size()) order.push_back(middle + d);
    if (d > 0 && d <= middle) order.push_back(middle - d);
  }
  std::optional<std::size_t> first;
  for (std::size_t i : order)
    if (measured[i].wide) {
      first = i;
      break;
    }
  if (!first) return GainSolve::Pane;
  Result<Choice> choice = at.settle(measured[*first], GainSolve::Pane);
  if (!choice) return choice.failure();
  GainSolve how = choice->solve;
  kept[*first] = std::move(choice->poles);
  settled[*first] = true;
  if (how == GainSolve::Pane || how >= GainSolve::BoundedQuad || choice->agreement <= kAmpleRelative) return how;
  for (std::size_t end : {std::size_t{0}, measured.size() - 1}) {
    if (settled[end] || !measured[end].wide || at.stopped()) continue;
    Result<Choice> there = at.settle(measured[end], how);
    if (!there) return there.failure();
    how = std::max(how, there->solve);
    kept[end] = std::move(there->poles);
    settled[end] = true;
  }
  return how;
}

Result<RootLocus> sweep(GainSweep& at, const std::vector<double>& gains) {
  RootLocus locus;
  std::vector<MeasuredGain> measured;
  for (double k : gains) {
    if (at.stopped()) return fail(kRootLocusStopped);
    measured.push_back(at.measure(k));
  }
  // A gain whose linearisation fails (a delay loop with its pole at z = −1 at that gain)
  // is left out; where every gain fails, the first failure is the sweep's.
  const auto measured_any = std::any_of(measured.begin(), measured.end(), [](const MeasuredGain& g) { return g.wide.ok(); });
  if (!measured.empty() && !measured_any) return measured.front().wide.failure();
  std::vector<Result<std::vector<Pole>>> solved(measured.size(), std::vector<Pole>{});
  std::vector<bool> skipped(measured.size(), false);
  const Result<GainSolve> how = settle_sweep(at, measured, solved, skipped);
  if (!how) return how.failure();
  for (std::size_t j = 0; j < measured.size(); ++j) skipped[j] = skipped[j] || !measured[j].wide;
  std::vector<Result<std::vector<Pole>>> rest = at.solve_all(measured, *how, skipped);
  if (at.stopped()) return fail(kRootLocusStopped);
  for (std::size_t j = 0; j < gains.size(); ++j) {
    if (!measured[j].wide) continue;
    Result<std::vector<Pole>>& poles = skipped[j] ? solved[j] : rest[j];
    if (!poles && poles.error() == kGainLeftOut) continue;
    if (!poles) return poles.failure();
    locus.gains.push_back(gains[j]);
    locus.pole_sets.push_back(std::move(*poles));
  }
  std::size_t measured_states = 0;
  for (const MeasuredGain& g : measured)
    if (g.wide) measured_states = g.n;
  measured.clear();
  if (locus.gains.empty() && !gains.empty()) return fail(kRootLocusUnresolved);
  track_pole_branches(locus.pole_sets);

  // Each gap bisects on its own; the gaps take their steps side by side, and the first
  // failure in the order of gaps and steps is the sweep's, as when one follows another.
  // Poles that meet where the count changes move with the square root of what moves
  // the entries: unless the solve agreed amply, the refined gains are solved one step
  // wider.
  const GainSolve refined =
      *how == GainSolve::Pane || measured_states == 0 ? *how : wider(*how, measured_states);
  std::vector<Gap> gaps;
  for (std::size_t j = 1; j < locus.gains.size(); ++j) {
    const std::size_t real_before = real_pole_count(locus.pole_sets[j - 1]);
    if (real_before == real_pole_count(locus.pole_sets[j])) continue;
    gaps.push_back({j, real_before, locus.gains[j - 1], locus.gains[j], {}, {}, false});
  }
  for (int step = 0; step < kRefinementSteps; ++step) {
    std::vector<Gap*> going;
    std::vector<double> ks;
    for (Gap& gap : gaps) {
      if (gap.failure || gap.ended) continue;
      if (at.stopped()) return fail(kRootLocusStopped);
      going.push_back(&gap);
      ks.push_back(std::sqrt(std::fmax(gap.lo, 1e-12) * std::fmax(gap.hi, 1e-12)));
      measured.push_back(at.measure(ks.back()));
    }
    solved = at.solve_all(measured, refined, std::vector<bool>(measured.size(), false));
    if (at.stopped()) return fail(kRootLocusStopped);
    for (std::size_t i = 0; i < going.size(); ++i) {
      Gap& gap = *going[i];
      if (!solved[i]) {
        // A refined gain whose linearisation fails, or that its solve does not resolve,
        // is left out, and so is the rest of its gap.
        if (!measured[i].wide || solved[i].error() == kGainLeftOut) gap.ended = true;
        else gap.failure = solved[i].failure();
        continue;
      }
      (real_pole_count(*solved[i]) == gap.real_before ? gap.lo : gap.hi) = ks[i];
      gap.found.push_back({gap.before, ks[i], std::move(*solved[i])});
    }
    measured.clear();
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
