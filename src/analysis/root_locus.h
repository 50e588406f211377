// The root locus: the poles of the model linearised at one snapshot (analysis/poles.h)
// over the gain K of one GainProbe, and the matching of those poles into branches.
//
// Each gain's model is linearised as the poles are, in the same state order (the float
// states, then the carried memories, then the carried outputs), the values the step
// carries entering by the same bilinear map z = (1 + sT/2)/(1 − sT/2). Every drawn pole
// lies within a thousandth of its size of the model's own. Where double holds the poles
// with its bounds, they are solved as poles_at_snapshot solves them, and a gain whose
// bounds fall short is settled on its own. Where it does not, the locus, which shows no
// bounds, solves each gain without them, in the cheapest precision that agreed to a
// hundredth of that with a wider one where the sweep looked: at the middle gain, and
// unless the agreement there was ample, at both ends. The precisions, in rising cost:
// long double; the quadruple-precision entries rounded to double-double; quadruple
// precision, where a double-quadruple solve agrees with it; and double-quadruple
// precision, as the Poles pane solves such a loop (here up to kQuadSolveLimit states).
// Where poles meet, as the count of real ones changes, the refined gains are solved one
// precision wider. A gain whose linearisation fails (a delay loop with its pole at
// z = −1 there) is left out, as is a gain that a solve in quadruple precision with its
// bounds does not hold, where double-quadruple precision cannot be had.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/poles.h"
#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

// Poles over the gain K of one GainProbe: `gains` ascending in the normal case, one pole
// list per gain; between two lists of equal length, index i continues one branch.
struct RootLocus {
  std::vector<double> gains;
  std::vector<std::vector<Pole>> pole_sets;
};

// Sweeps K over `samples` log-spaced gains from the probe's "k_min" to "k_max" (the end
// samples take the parameter values unchanged), with five geometric refinement gains
// wherever the number of real poles changes between two samples; every sample is
// linearised at the snapshot's time and solved as above. The models are measured one
// after another on the calling thread and their eigenvalues solved side by side on the
// cores. Once `stop` is set (checked between solves) the sweep ends with
// kRootLocusStopped; a loop whose poles no precision it can solve in holds (beyond
// kQuadSolveLimit states, or whose runs meet a function double-quadruple precision
// computes only to quadruple), with kRootLocusUnresolved.
inline constexpr const char* kRootLocusStopped = "Root locus stopped.";
inline constexpr const char* kRootLocusUnresolved =
    "The loop is too stiff to draw its root locus: its poles move by more than a thousandth of their size with the "
    "last digits of its entries in every precision the locus can solve it in.";
Result<RootLocus> compute_root_locus(Simulation& sim, const SimulationSnapshot& snapshot,
                                     std::optional<std::uint64_t> probe, unsigned samples, bool lock_logic_memory,
                                     bool filter_fast_poles, double delta, double fast_pole_threshold,
                                     const std::atomic<bool>* stop = nullptr);
// Reorders each list (of the same length as its predecessor) so that index i follows
// the nearest pole of the previous list: greedy matching, then pairwise exchanges.
void track_pole_branches(std::vector<std::vector<Pole>>& pole_sets);

}  // namespace qv
