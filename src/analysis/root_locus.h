// The root locus: the poles of the model linearised at one snapshot (analysis/poles.h)
// over the gain K of one GainProbe, and the matching of those poles into branches.
//
// Each gain's model is linearised as the poles are, in the same state order (the float
// states, then the carried memories, then the carried outputs), the values the step
// carries entering by the same bilinear map z = (1 + sT/2)/(1 − sT/2). Its poles are
// solved as poles_at_snapshot solves them, without double-quadruple precision, and
// those solved in quadruple precision without the bounds, which the locus does not show.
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
// linearised at the snapshot's time, its poles as poles_at_snapshot gives them without
// double-quadruple precision (a refinement gain between samples that needed quadruple
// precision is solved in it straight away). The models are measured one after another on
// the calling thread and their eigenvalues solved side by side on the cores.
// Once `stop` is set (checked between solves) the sweep ends with kRootLocusStopped.
inline constexpr const char* kRootLocusStopped = "Root locus stopped.";
Result<RootLocus> compute_root_locus(Simulation& sim, const SimulationSnapshot& snapshot,
                                     std::optional<std::uint64_t> probe, unsigned samples, bool lock_logic_memory,
                                     bool filter_fast_poles, double delta, double fast_pole_threshold,
                                     const std::atomic<bool>* stop = nullptr);
// Reorders each list (of the same length as its predecessor) so that index i follows
// the nearest pole of the previous list: greedy matching, then pairwise exchanges.
void track_pole_branches(std::vector<std::vector<Pole>>& pole_sets);

}  // namespace qv
