// Linear analysis of a built Simulation around one snapshot: poles, the root locus
// over a GainProbe's gain and the open-loop frequency response at a FrequencyProbe.
//
// Linearisation differentiates the model at the snapshot with respect to every float
// state and every float value that the discrete step carries from one step to the next,
// whichever of the pre-step, update-output and post-step writes it (a unit delay's
// memory, a Sample & Hold's, the memory of a filter or controller written in block code,
// an output that the step writes and the next evaluation reads): the discrete step runs
// from one evaluation to the next, the next step's pre-step included. The phase
// programs run in extended precision, carrying derivatives
// through every float operation (simulation/linearisation.h), so that stiff loops, large
// signals and coefficients that cancel keep their slopes; a value whose derivative meets
// a quantizer is nudged by δ·max(1, |x|) both ways instead. The memories z enter the
// continuous-time matrix by the bilinear map z = (1 + sT/2)/(1 − sT/2) of their measured
// step z⁺ = C·x + D·z + u; for a unit delay (D = 0) it is the first-order Padé model of a
// delay of one step T: ẇ = −(2/T)·w + u/T, y = 4w − u. A memory's own D keeps its pole
// (z⁺ = a·z gives 2(a − 1)/((a + 1)·T)): a low pass y = x + α(u − x), x⁺ = y, is
// αz/(z − 1 + α) taken at that z. Two values the step sets alike (an output that
// copies a memory) are one state. Logic, integer and Q1.31 values are held at the
// snapshot's values (simulation/carried_values.h).
//
// State index order of every matrix and vector: the float states (`state_float`
// order), then the carried memories in ascending slot order (the unit delays among
// them in `unit_delay_slots` order), then the carried outputs in ascending slot order.
//
// Every call leaves the snapshot's thirteen arrays in the simulation when it returns
// (Simulation::restore_snapshot); the runs work on copies, so the integer areas and
// flash keep what they held, and the registers what the last discrete step stored.
// All of it runs on the thread that owns the simulation; only the root locus hands its
// eigenvalue solves, which touch no simulation, to other threads as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
  // solve and the rounding of the model's entries (simulation/eigenvalues.h): poles that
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
  // memory q fixed: the poles leave out its dynamics". None when there is none.
  std::optional<std::string> held_memory_note;
};

// ---- Linearisation and eigenvalues ---------------------------------------------------
// Which values enter the linearised state: simulation/carried_values.h.
// The Jacobian at the snapshot (n = 0 and nothing run for a model without states).
// Fails when the carried memories form a loop with a pole at z = −1.
Result<Jacobian> compute_jacobian(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  double delta);
// Eigenvalues of the real n×n matrix `data` (row-major), balanced first as LAPACK
// balances it (eigenvalues isolated by permutation are read off the diagonal, the rest
// scaled by powers of 2), then from the real Schur form of what remains, in long
// double where double would not hold them (simulation/eigenvalues.h): real ones as
// (λ, 0), a complex pair as two entries, positive imaginary part first, each with its
// error bound. Fails on a non-finite entry or when the Schur iteration does not
// converge.
Result<std::vector<Pole>> eigenvalues(std::span<const double> data, std::size_t n);
// The eigenvalues of the Jacobian, solved from its extended-precision entries, each
// with its error bound; a stiff model whose long double entries leave a pole short of
// six digits is measured and solved again in quadruple precision, and with
// `double_quad` in double-quadruple precision where quadruple falls short too
// (simulation/eigenvalues.h; some 0.6 s at 32 states, which the Poles pane pays once,
// while a root locus, which solves once per gain, leaves it out). With
// `filter_fast_poles`, only those whose real part is ≥ `fast_pole_threshold`, and how
// many the filter took out.
Result<PoleSet> poles_at_snapshot(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  bool filter_fast_poles, double delta, double fast_pole_threshold,
                                  bool double_quad = true);

// ---- Root locus ----------------------------------------------------------------------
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

// ---- Frequency response --------------------------------------------------------------
struct BodeSample {
  double omega = 0;  // rad/s
  double magnitude_db = 0;
  double phase_deg = 0;  // unwrapped
  friend bool operator==(const BodeSample&, const BodeSample&) = default;
};

// A crossover of the loop, refined on L(jω) itself, and the margin read there.
struct Crossover {
  double omega = 0;   // rad/s
  double margin = 0;  // the phase margin (degrees) at a gain crossover, the gain margin (dB) at a phase one
  friend bool operator==(const Crossover&, const Crossover&) = default;
};

struct BodeResponse {
  std::vector<BodeSample> samples;  // ascending in omega
  // The headline margins: at the crossover whose margin lies nearest to instability
  // (smallest in size), over every crossover of the loop.
  std::optional<double> gain_crossover;   // rad/s, where |L| crosses 0 dB
  std::optional<double> phase_margin;     // degrees, in (−180, 180]
  std::optional<double> phase_crossover;  // rad/s, where the phase crosses an odd multiple of 180°
  std::optional<double> gain_margin;      // dB
  // Every crossover within the samples' span, ascending: |L| changing sides of 0 dB, the
  // unwrapped phase changing sides of an odd multiple of 180°. A touch without a change
  // of side is none.
  std::vector<Crossover> gain_crossovers;
  std::vector<Crossover> phase_crossovers;
  // The crossovers of the headline margins (rad/s) when they lie outside a chosen range:
  // a margin read inside the range would not be the worst, so the crossover and its
  // margin above are left out.
  std::optional<double> missed_gain_crossover;
  std::optional<double> missed_phase_crossover;
  // Poles of the opened loop with a positive real part: with any, margins read at
  // crossovers say nothing of the closed loop's stability.
  std::size_t open_loop_unstable_poles = 0;
  // The blocks on the loop that carry a logic, integer or Q1.31 value, which the
  // linearisation holds at the snapshot's value: "{block} holds its Q1.31 memory q
  // fixed: the margins leave out its dynamics". None when there is none.
  std::optional<std::string> held_memory_note;
};

// The ends of a frequency sweep, in Hz.
struct FrequencyRange {
  double min_hz = 0, max_hz = 0;
};

// The open-loop response L(jω) with the loop opened at a FrequencyProbe (`probe`, or
// the only one), at log-spaced frequencies over `range`; L = −H with
// `negative_feedback`. Without a range the sweep spans the loop's own dynamics: a decade
// beyond its slowest and fastest poles and zeros away from the origin, and beyond a
// crossover that lies past them where |L| follows a power of ω (0.01 Hz to 100 Hz when
// the loop has neither). Samples are added where the response turns faster than the
// grid follows, and around lightly damped poles and zeros, so that no crossing falls
// between samples unseen; each crossover is then found on L(jω) itself. The phase is
// unwrapped from the low end of the loop's dynamics, so that it is the loop's own
// wherever a chosen range starts. The loop is opened where the closed loop runs at the
// snapshot. Fails with a text for the user; where the loop gain is zero, it names the
// blocks on the loop that pass nothing on: "The loop is open at t = 1.50 s: {block} is at
// its upper limit" (a block with limit parameters on one), "… {block} holds its Q1.31
// memory q fixed, so it passes no small change on" (a block that carries a held value),
// "… {block} has a small-signal gain of 0" (any other), and the blocks on the loop that
// hold a value whose path no slope follows: "… {block} holds its Q1.31 memory q fixed".
// A stiff loop is solved in the precision its response needs, each value with a bound on
// its error (simulation/loop_response.h); where none that its size allows holds it, the
// response fails with "The loop is too stiff to resolve its margins …" and why.
Result<BodeResponse> compute_frequency_response(Simulation& sim, const SimulationSnapshot& snapshot,
                                                std::optional<std::uint64_t> probe,
                                                std::optional<FrequencyRange> range, unsigned points_per_decade,
                                                bool lock_logic_memory, bool negative_feedback, double delta);

}  // namespace qv
