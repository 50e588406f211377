// The root locus over a GainProbe's gain, and the matching of poles into branches.
#include <algorithm>
#include <cmath>
#include <limits>

#include "model/ids.h"
#include "simulation/jacobian.h"

namespace qv {
namespace {

// Each bisection step costs one pole computation and adds one gain, so a pair of samples whose
// real-pole counts differ brings five more pole sets into the locus.
constexpr int kRefinementSteps = 5;

// A pole is real when its imaginary part is below this in magnitude.
constexpr double kRealPoleTolerance = 1e-4;

std::size_t real_pole_count(const std::vector<Pole>& poles) {
  return static_cast<std::size_t>(
      std::count_if(poles.begin(), poles.end(), [](const Pole& p) { return std::abs(p.im) < kRealPoleTolerance; }));
}

// Left squared: the tracking only compares these values or their pairwise sums, and the sum of
// squares is the cost it lowers.
double squared_distance(const Pole& a, const Pole& b) {
  const double dr = a.re - b.re, di = a.im - b.im;
  return dr * dr + di * di;
}

// The probe's "k_min" or "k_max" parameter: a Float or Int value, else `fallback`.
double gain_limit(const Block* block, std::string_view name, double fallback) {
  // compute_root_locus passes null when no block on the sheet has the probe's id; the sweep then
  // runs over the fallback limits.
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
  // The floor keeps the logarithm defined for a k_min of zero or below. With k_min = 0, k_max = 10
  // and 5 samples the gains are 0, about 5.6e-5, 3.2e-3, 0.18 and 10.
  const double lo = std::fmax(k_min, 1e-6);
  // Holds hi above lo for the inner samples even when k_max is not above k_min; the last sample
  // takes k_max itself all the same.
  const double hi = std::fmax(k_max, lo + 1e-6);
  std::vector<double> gains;
  for (unsigned j = 0; j < samples; ++j) {
    // Tested first, so a single sample yields k_min alone. The division below is reached only with
    // three samples or more, so its divisor is at least 2.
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

// Poles of the loop with the probe's gain memories set to `gain`.
class GainSweep {
 public:
  // Keeps references to the simulation and the snapshot, so both must outlive the sweep.
  GainSweep(Simulation& sim, const SimulationSnapshot& snapshot, std::vector<std::size_t> slots, bool lock_logic_memory,
            bool filter_fast_poles, double delta, double fast_pole_threshold)
      : sim_(sim),
        snapshot_(snapshot),
        slots_(std::move(slots)),
        lock_logic_memory_(lock_logic_memory),
        filter_fast_poles_(filter_fast_poles),
        delta_(delta),
        fast_pole_threshold_(fast_pole_threshold) {}

  // Restores the snapshot first, so every gain starts from the same state and no trace of the gain
  // before it remains. The simulation is left holding this gain; compute_root_locus puts the
  // snapshot back once the sweep is over.
  Result<std::vector<Pole>> poles_at(double gain) {
    sim_.restore_snapshot(snapshot_);
    for (std::size_t slot : slots_) {
      if (slot >= sim_.areas.memory_float.size()) invariant_failure("root locus: a gain slot outside memory");
      sim_.areas.memory_float[slot] = static_cast<float>(gain);
    }
    // At the time of the sweep's snapshot, not the simulation's step count.
    SimulationSnapshot at = sim_.snapshot();
    at.time = snapshot_.time;
    Result<PoleSet> p =
        poles_at_snapshot(sim_, at, lock_logic_memory_, filter_fast_poles_, delta_, fast_pole_threshold_, false);
    if (!p) return p.failure();
    return std::move(p->poles);
  }

 private:
  Simulation& sim_;
  const SimulationSnapshot& snapshot_;
  std::vector<std::size_t> slots_;
  bool lock_logic_memory_, filter_fast_poles_;
  double delta_, fast_pole_threshold_;
};

// Gains placed by geometric bisection between two samples whose real-pole counts
// differ, kept with the index of the later sample.
struct Refinement {
  std::size_t before;  // insert at this index of the samples
  double gain;
  std::vector<Pole> poles;
};

// Works in two passes: poles at every sampled gain, then extra gains wherever the number of real
// poles changes between neighbours. A failure at any gain discards the whole locus.
Result<RootLocus> sweep(GainSweep& at, const std::vector<double>& gains) {
  RootLocus locus;
  for (double k : gains) {
    Result<std::vector<Pole>> p = at.poles_at(k);
    if (!p) return p.failure();
    locus.gains.push_back(k);
    locus.pole_sets.push_back(std::move(*p));
  }
  track_pole_branches(locus.pole_sets);

  std::vector<Refinement> refinements;
  for (std::size_t j = 1; j < locus.gains.size(); ++j) {
    // Only the counts at the two samples are compared, not which poles are real.
    const std::size_t real_before = real_pole_count(locus.pole_sets[j - 1]);
    if (real_before == real_pole_count(locus.pole_sets[j])) continue;
    double lo = locus.gains[j - 1], hi = locus.gains[j];
    for (int step = 0; step < kRefinementSteps; ++step) {
      // The geometric mean halves the interval on a log scale, and the 1e-12 floors keep the
      // product positive when a limit is zero or negative. Between 1 and 4 the first k is 2; if
      // the count there still equals real_before, lo becomes 2 and the next k is about 2.83,
      // otherwise hi becomes 2.
      const double k = std::sqrt(std::fmax(lo, 1e-12) * std::fmax(hi, 1e-12));
      Result<std::vector<Pole>> p = at.poles_at(k);
      if (!p) return p.failure();
      (real_pole_count(*p) == real_before ? lo : hi) = k;
      // Every midpoint is kept, not just the last, so the points crowd towards the change. Index j
      // stays valid because the locus itself does not grow until this loop has ended.
      refinements.push_back({j, k, std::move(*p)});
    }
  }
  // Bisection jumps up and down in gain, so its points have to be put in ascending order within
  // each interval.
  std::stable_sort(refinements.begin(), refinements.end(), [](const Refinement& a, const Refinement& b) {
    return a.before != b.before ? a.before < b.before : a.gain < b.gain;
  });
  // Inserting from the back keeps the smaller indices valid. Within one interval the largest gain
  // goes in first and the smaller ones land before it: 2 and 3 bound for index 1 go in as 3, then
  // 2, and read 2, 3.
  for (auto r = refinements.rbegin(); r != refinements.rend(); ++r) {
    const auto at_index = static_cast<std::ptrdiff_t>(r->before);
    locus.gains.insert(locus.gains.begin() + at_index, r->gain);
    locus.pole_sets.insert(locus.pole_sets.begin() + at_index, std::move(r->poles));
  }
  // The inserted sets have not been matched yet, and the samples after them now have a new
  // predecessor, so the branches are tracked again over the full list.
  track_pole_branches(locus.pole_sets);
  return locus;
}

}  // namespace

// The checks return before the simulation is touched; past them the sweep overwrites its gain
// memories.
Result<RootLocus> compute_root_locus(Simulation& sim, const SimulationSnapshot& snapshot,
                                     std::optional<std::uint64_t> probe, unsigned samples, bool lock_logic_memory,
                                     bool filter_fast_poles, double delta, double fast_pole_threshold) {
  if (sim.gain_probes.empty()) return fail("No GainProbe block found in the model.");
  if (!probe) return fail("No Gain Probe selected for sweeping.");
  const auto block = std::find_if(sim.sheet.blocks.begin(), sim.sheet.blocks.end(),
                                  [&](const Block& b) { return b.id.value == *probe; });
  const Block* probe_block = block == sim.sheet.blocks.end() ? nullptr : &*block;
  const double k_min = gain_limit(probe_block, "k_min", 0.1);
  const double k_max = gain_limit(probe_block, "k_max", 10.0);
  // One probe id may own several slots; each of them receives the same gain.
  std::vector<std::size_t> slots;
  for (const GainProbe& g : sim.gain_probes)
    if (g.block_id == *probe) slots.push_back(g.slot);
  if (slots.empty())
    return fail("Selected Gain Probe with ID " + format_object_id(ObjectId{*probe}) + " not found in engine.");

  GainSweep at(sim, snapshot, std::move(slots), lock_logic_memory, filter_fast_poles, delta, fast_pole_threshold);
  Result<RootLocus> locus = sweep(at, sample_gains(k_min, k_max, samples));
  // Runs whether the sweep succeeded or failed, so the caller gets the simulation back in the
  // snapshot's state.
  sim.restore_snapshot(snapshot);
  return locus;
}

// Reorders the sets in place so that one index follows one branch. The first set keeps its order,
// and each later set is matched to its already reordered predecessor, which carries that order
// forward.
void track_pole_branches(std::vector<std::vector<Pole>>& pole_sets) {
  for (std::size_t k = 1; k < pole_sets.size(); ++k) {
    const std::vector<Pole>& p = pole_sets[k - 1];
    std::vector<Pole>& q = pole_sets[k];
    // Without a one-to-one match the set keeps its own order, and the sets after it follow that
    // order instead.
    if (q.empty() || q.size() != p.size()) continue;
    const std::size_t n = q.size();

    // Greedy: each pole of P in turn takes the nearest pole of Q not yet taken.
    std::vector<std::size_t> sigma(n);
    std::vector<bool> taken(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      // The value n means nothing chosen yet. The first free pole is then accepted whatever its
      // distance, even infinite or NaN, so best is a valid index by the time taken is written.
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
          // Strictly less, so a tie cannot be swapped back and forth forever. For real poles 0 and
          // 2 followed by 1 and -3, the greedy pass pairs 0 with 1 and 2 with -3 at cost 1 + 25 =
          // 26; the exchange costs 9 + 1 = 10 and is taken.
          if (swapped < kept) {
            std::swap(sigma[a], sigma[b]);
            exchanged = true;
          }
        }
    }
    // Built apart from q, since writing into q directly would overwrite poles that later entries
    // of sigma still refer to.
    std::vector<Pole> ordered;
    ordered.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ordered.push_back(q[sigma[i]]);
    q = std::move(ordered);
  }
}

}  // namespace qv
