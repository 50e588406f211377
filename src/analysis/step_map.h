// The simulation's own one-step map at a snapshot: how a small change of every value
// the step carries to the next (the float states, the values the linearised model
// carries, and under Tustin the rates of the step before) comes out of one whole step,
// as Simulation::step takes it: every stage of the solver, every section, inputs read
// late (under RK4 the later stages read what the step's first evaluation committed, and
// work slots as the stage before left them), states the sections write. Measured by runs in extended precision that carry the
// derivatives through the step (analysis/linearisation.h), as the model's slopes are.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "analysis/linearisation.h"
#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

// Φ = ∂v⁺/∂v, row-major, over v = (every float state in slot order, each value of
// `carried` (seeded in all its slots, read in its first), Tustin's previous rates of the
// float states); `n` its dimension.
struct StepMap {
  std::vector<Wide> data;
  std::size_t n = 0;
};

// `carried`: the model's carried values, each with the slots that are it
// (BasicLinearModel::carried_members); states among them are the float states already.
StepMap measure_step_map(Simulation& sim, const SimulationSnapshot& snapshot,
                         const std::vector<std::vector<CarriedSlot>>& carried, double delta);

// A discrete mode μ (a step's eigenvalue) as the pole ln(μ)/T on the branch nearest `near`.
std::complex<double> step_pole(std::complex<double> mu, double step, std::complex<double> near);

// Pairs each of `mapped` (model poles as steps, e^(λT)) with one of `mu` (eigenvalues of
// a step): the most lasting first, each takes the nearest left, then pairs exchange
// where both come nearer in all. The index into `mu` for each of `mapped`, mu.size()
// for none (more of `mapped` than of `mu`).
std::vector<std::size_t> pair_by_steps(const std::vector<std::complex<double>>& mapped,
                                       const std::vector<std::complex<double>>& mu);

}  // namespace qv
