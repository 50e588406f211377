// The poles of a built Simulation linearised around one snapshot, each with a bound on
// its distance to the linearised model's exact pole.
//
// Linearisation differentiates the model at the snapshot with respect to every float
// state and every float value that the discrete step carries from one step to the next,
// whichever of the pre-step, update-output and post-step writes it (a unit delay's
// memory, a Sample & Hold's, the memory of a filter or controller written in block code,
// an output that the step writes and the next evaluation reads): the discrete step runs
// from one evaluation to the next, the next step's pre-step included. The phase
// programs run in extended precision, carrying derivatives
// through every float operation (analysis/linearisation.h), so that stiff loops, large
// signals and coefficients that cancel keep their slopes; a value whose derivative meets
// a quantizer is nudged by δ·max(1, |x|) both ways instead. The memories z enter the
// continuous-time matrix by the bilinear map z = (1 + sT/2)/(1 − sT/2) of their measured
// step z⁺ = C·x + D·z + u; for a unit delay (D = 0) it is the first-order Padé model of a
// delay of one step T: ẇ = −(2/T)·w + u/T, y = 4w − u. A memory's own D keeps its pole
// (z⁺ = a·z gives 2(a − 1)/((a + 1)·T)): a low pass y = x + α(u − x), x⁺ = y, is
// αz/(z − 1 + α) taken at that z. Two values the step sets alike (an output that
// copies a memory) are one state. An input that the evaluation reads as the step before
// left it (a block type that declares no direct feedthrough yet reads its input: it runs
// before its driver) is such a value too, a delay of one step as in the simulation. A
// float state that the step's sections write beyond integrating it at the snapshot (an
// integrator held in reset, one blended s − b·s every step) is taken as the step carries
// it, z⁺ = step(s + T·ṡ), and named (analysis/linearisation.h). Logic, integer and
// Q1.31 values are held at the snapshot's values (analysis/carried_values.h).
//
// State index order of every matrix and vector: the float states (`state_float`
// order) but those the step writes, then the carried memories in ascending slot order
// (the unit delays among them in `unit_delay_slots` order), then the carried outputs,
// the committed outputs read and the written states, each in ascending slot order.
//
// Precision: the model's entries come from long double runs, and its eigenvalues from a
// solve in double or long double; where the entries leave a pole short of six digits
// the model is measured and solved again in quadruple, then double-quadruple precision
// (analysis/eigenvalues.h). The bounds come from the inclusion regions of clusters of
// eigenvalues (analysis/eigenvalue_clusters.h, analysis/eigenvalue_bounds.h).
//
// Every call leaves the snapshot's thirteen arrays in the simulation when it returns
// (Simulation::restore_snapshot); the runs work on copies, so the integer areas and
// flash keep what they held, and the registers what the last discrete step stored.
// All of it runs on the thread that owns the simulation; only the root locus hands its
// eigenvalue solves, which touch no simulation, to other threads as well.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

struct Pole {
  double re = 0;
  double im = 0;
  // A bound (rad/s) on the distance to the linearised model's exact pole, from the
  // solve and the rounding of the model's entries (analysis/eigenvalues.h): poles that
  // coincide or crowd lie, all of them, within the bound of each; 0 for a pole given
  // exactly, infinite for one the solve could not bound.
  double error = 0;
  friend bool operator==(const Pole&, const Pole&) = default;
};

// The linearised state matrix, row-major: data[r·n + c] = ∂(rate of r)/∂(state c).
struct Jacobian {
  std::vector<double> data;
  std::size_t n = 0;
};

struct PoleSet {
  std::vector<Pole> poles;  // in eigenvalue order, possibly thinned by the fast-pole filter
  double time = 0;          // of the snapshot
  std::size_t hidden = 0;   // the poles the fast-pole filter took out
  // The blocks that read the model's signals and carry a logic, integer or Q1.31 value,
  // which the linearisation holds at the snapshot's value: "{block} holds its Q1.31
  // memory q fixed: the poles leave out its dynamics"; those whose state the step writes:
  // "{block} writes its state s in its step: the poles take it as the step carries it";
  // those that read an input a step late: "{block} declares no direct feedthrough but
  // its evaluate reads its input in: the simulation and the poles take in a step late",
  // under RK4 "…: the poles take in a step late, the simulation (RK4) a stage late"
  // (analysis/carried_values.h); those that hold a float memory or output as it is, a
  // pole at 0 each: "{block} holds its float memory x as it is: the poles show it as a
  // pole at 0"; joined by "; ". None when there is none.
  std::optional<std::string> held_memory_note;
  // Where the loop the simulation runs parts from these poles (SimulatedLoop::note).
  std::optional<std::string> simulation_note;
};

// Which values enter the linearised state: analysis/carried_values.h.
// The float states and the float values the step may carry: a bound on the dimension of
// the linearised model, and so on the number of its poles.
std::size_t carried_value_bound(const Simulation& sim);
// The Jacobian at the snapshot (n = 0 and nothing run for a model without states).
// Fails when the carried memories form a loop with a pole at z = −1.
Result<Jacobian> compute_jacobian(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  double delta);
// Eigenvalues of the real n×n matrix `data` (row-major), balanced first as LAPACK
// balances it (eigenvalues isolated by permutation are read off the diagonal, the rest
// scaled by powers of 2), then from the real Schur form of what remains, in long
// double where double would not hold them (analysis/eigenvalues.h): real ones as
// (λ, 0), a complex pair as two entries, positive imaginary part first, each with its
// error bound. Fails on a non-finite entry or when the Schur iteration does not
// converge.
Result<std::vector<Pole>> eigenvalues(std::span<const double> data, std::size_t n);
// The eigenvalues of the Jacobian, solved from its extended-precision entries, each
// with its error bound; a stiff model whose long double entries leave a pole short of
// six digits is measured and solved again in quadruple precision, and with
// `double_quad` in double-quadruple precision where quadruple falls short too
// (analysis/eigenvalues.h; some 0.6 s at 32 states, which the Poles pane pays once,
// while a root locus, which solves once per gain, leaves it out). With
// `filter_fast_poles`, only those whose real part is ≥ `fast_pole_threshold`, and how
// many the filter took out.
Result<PoleSet> poles_at_snapshot(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  bool filter_fast_poles, double delta, double fast_pole_threshold,
                                  bool double_quad = true);

// Takes out of `set` the poles whose real part is not ≥ `fast_pole_threshold` (a NaN
// one among them) and counts them in `hidden`; the others keep their order.
void hide_fast_poles(PoleSet& set, double fast_pole_threshold);

// The loop the simulation runs, against the model's poles. The simulation steps a loop
// of its own: its solver's stages, its sections, the inputs it reads late and the
// states its step writes. Its one-step map at the snapshot (analysis/step_map.h) has
// eigenvalues μ, each standing for the pole ln(μ)/T, as each model pole λ stands for
// e^(λT) a step (T the simulation's dt). Paired by nearness (the model's most lasting
// poles first), a pair parts where μ lies further from e^(λT) than twice the solver's own
// error at that step (C·|λT|^(p+1) for a solver of order p: Euler (λT)²/2, Tustin
// (λT)², RK4 (λT)⁵/120), or where their decay rates differ by more than a quarter,
// each beyond the bounds of both; an eigenvalue the model has no pole for parts too. Modes that decay by more
// than a factor e a step, in the model and in the step alike, are left out: the step
// resolves nothing of them (a unit delay's Padé pole at −2/T among them).
struct SimulatedLoop {
  // ln(μ)/T of each eigenvalue that is left in, on the branch nearest the model pole it
  // pairs with, its error bound from that of μ and of the model pole.
  std::vector<Pole> poles;
  std::vector<Pole> parted;  // those of `poles` that part
  double step_gain = 0;      // the largest |μ| among those that part, within its bound
  // "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step: the simulated loop's
  // poles 7.14 ± 42.6j" where one that parts grows, else "At dt = 10 ms the simulation
  // (Euler) parts from the continuous model: the simulated loop's poles −0.0000500 ±
  // 45.1j"; none where nothing parts.
  std::optional<std::string> note;
};
// `model`: the poles of the model at the snapshot, the fast ones among them
// (poles_at_snapshot without its filter).
Result<SimulatedLoop> simulated_loop(Simulation& sim, const SimulationSnapshot& snapshot, std::span<const Pole> model,
                                     bool lock_logic_memory, double delta);

}  // namespace qv
