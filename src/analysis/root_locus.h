// The root locus: the poles of the model linearised at one snapshot (analysis/poles.h)
// over the gain K of one GainProbe, and the matching of those poles into branches.
//
// Each gain's model is linearised as the poles are, in the same state order (the float
// states, then the carried memories, then the carried outputs), the values the step
// carries entering by the same bilinear map z = (1 + sT/2)/(1 − sT/2). Where double
// holds the poles, they are solved as poles_at_snapshot solves them. Where it does not,
// the locus, which shows no bounds, solves each gain without them, in the cheapest
// precision that agreed at the middle gain with the quadruple-precision solve to within
// a thousandth of each pole's size, finer than the plot draws: long double, else the
// quadruple-precision entries rounded to double-double, else (up to
// kDoubleQuadSolveLimit states) quadruple precision itself, where a double-quadruple
// solve agrees with it. Where none agrees, the poles move with the last digits of the
// entries, and no locus is drawn.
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
// kRootLocusStopped; a loop whose poles not even quadruple precision resolves, with
// kRootLocusUnresolved.
inline constexpr const char* kRootLocusStopped = "Root locus stopped.";
inline constexpr const char* kRootLocusUnresolved =
    "The loop is too stiff to draw its root locus: its poles move by more than a thousandth of their size with the "
    "last digits of its entries, even in quadruple precision.";
Result<RootLocus> compute_root_locus(Simulation& sim, const SimulationSnapshot& snapshot,
                                     std::optional<std::uint64_t> probe, unsigned samples, bool lock_logic_memory,
                                     bool filter_fast_poles, double delta, double fast_pole_threshold,
                                     const std::atomic<bool>* stop = nullptr);
// Reorders each list (of the same length as its predecessor) so that index i follows
// the nearest pole of the previous list: greedy matching, then pairwise exchanges.
void track_pole_branches(std::vector<std::vector<Pole>>& pole_sets);

}  // namespace qv
