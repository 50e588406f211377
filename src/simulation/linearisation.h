// The measuring side of linear analysis, shared by the Jacobian and the frequency
// response: perturbed runs from a snapshot and the measured blocks of the model.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "base/result.h"
#include "simulation/engine/simulation.h"
#include "simulation/jacobian.h"

namespace qv {

// Runs of the simulation from one snapshot. Each run restores the snapshot, nudges one
// value x by the step h = δ·max(1, |x|), rounded to f32 and added in f32 arithmetic, and
// evaluates at the snapshot's time. The step grows with large values, which would
// otherwise swallow it; up to |x| = 1 it is δ itself. A perturbed run puts the
// snapshot's logic arrays back afterwards when the lock is on, so that a nudge cannot
// flip discrete logic.
class PerturbedRuns {
 public:
  PerturbedRuns(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory, double delta);

  void restore();
  double nudge_state(std::size_t j);          // state_float[j] += h32; returns h
  double nudge_memory(std::size_t slot);      // memory_float[slot] += h32; returns h
  // The same with h = δ·max(1, |x|, |signal|): a probe's memory injects into a loop whose
  // signal may be far larger than the memory itself.
  double nudge_memory(std::size_t slot, double signal);
  std::vector<float> derivatives(bool perturbed);  // d state_float at t
  void discrete_step(bool perturbed);
  // (now − base) / h, the difference formed in f32 (derivatives).
  static double rate_change(float now, float base, double step);
  // (now − base) / h, the difference formed in f64 (memories and probe inputs).
  static double value_change(double now, double base, double step);
  // The unit-delay memories, widened, in `unit_delay_slots` order.
  std::vector<double> delay_memories() const;

  Simulation& sim;

 private:
  void lock();

  const SimulationSnapshot& snapshot_;
  bool lock_logic_memory_;
  double nudge(float& x, double size = 0) const;

  double delta_;
  float t_;
};

// The measured model around a snapshot, with x the float states and z the unit-delay
// memories (z⁺ their values after the discrete step):
//   a = ∂ẋ/∂x, b = ∂ẋ/∂z, c = ∂z⁺/∂x, d = ∂z⁺/∂z, delay_inverse = (I + d)⁻¹
// and the assembled Jacobian
//   [[a − b·M·c, 4·b·M], [M·c/T, (2I − 4M)/T]]   with M = delay_inverse.
struct LinearModel {
  Eigen::MatrixXd a, b, c, d, delay_inverse;
  Jacobian jacobian;
};

Result<LinearModel> measure_linear_model(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                         double delta);

}  // namespace qv
