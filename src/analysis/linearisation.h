// The measuring side of linear analysis, shared by the Jacobian and the frequency
// response: perturbed runs from a snapshot and the measured blocks of the model.
//
// The slopes with respect to each value come from runs in extended precision (long
// double, or quadruple where a stiff loop's poles need it) that carry its derivative
// through every float operation (analysis/wide_evaluation.h): exact
// for the branch the model is in at the snapshot, whatever the size of its signals and
// of coefficients that cancel, so stiff loops and large operating points keep their
// poles and margins. A limit the model sits on gives slope 0 (a clipped Saturation opens
// the loop), one it sits inside gives the full slope.
//
// Where a derivative meets a quantizer (a conversion to Q31 or integer, floor), it stops
// there, and that value's slopes come from differences instead: the value nudged by
// h = δ·max(1, |x|) both ways, the mean of the two one-sided slopes where they agree,
// the smaller where a branch switches within the step (the side that stays where the
// model is).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "analysis/poles.h"
#include "analysis/quad_matrix.h"
#include "analysis/wide_evaluation.h"
#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

// Runs of the simulation's programs from one snapshot, in the precision S
// (analysis/wide_evaluation.h), at the snapshot's time. Each run starts from a copy
// of the snapshot's areas (the integer areas as the simulation holds them when the runs
// begin) after the pre-step program of that time, as the step taken from the snapshot
// evaluates them, and leaves the simulation's own areas alone; only the register file
// sees the discrete steps, as it sees the step loop's.
template <class S>
class BasicWideRuns {
 public:
  using Areas = BasicWideAreas<S>;
  using Cell = BasicWideValue<S>;

  BasicWideRuns(Simulation& sim, const SimulationSnapshot& snapshot);

  const Areas& base() const { return base_; }
  // Sets a memory-float cell of every later run's starting point.
  void hold(std::size_t slot, S value) { base_.memory_float.at(slot) = Cell::of(value); }
  // The starting point after one evaluation with the loop closed: the work areas hold
  // the signals of the snapshot's step.
  Areas evaluated();
  // One run of `program` (a part of one of the simulation's programs) on `at`, with the
  // loop closed; the float-state derivatives it writes.
  std::vector<Cell> run(std::span<const Statement> program, Areas& at, bool& quantized);
  // A work-float cell in the snapshot's step with the loop closed: the evaluation of the
  // starting point up to the statement that writes it (0 outside the area).
  S closed_loop_value(std::size_t work_slot);
  // d state_float of one evaluation of `at`; `quantized` as execute_wide sets it.
  std::vector<Cell> derivatives(const Areas& at, bool& quantized);
  // The discrete part of a step on `at`, from one evaluation to the next, in two halves:
  // registers in and evaluate (keeping only its work areas); then update-output,
  // registers out, post-step and the next step's pre-step.
  void evaluate_step(Areas& at, bool& quantized);
  void finish_step(Areas& at, bool& quantized);
  // One whole step on `at` with the loop closed, as Simulation::step takes it: registers
  // in, evaluate (k1), commit, the float states integrated by the simulation's method
  // (RK4's three stages on one copy of the work areas, which each stage leaves to the
  // next as the step loop's copy does; Tustin's with `previous`, the rates of the step
  // before, which then holds k1), update-output at t + dt, registers out, post-step and
  // the next step's pre-step. The Q1.31 states and flash stay as they are.
  void simulate_step(Areas& at, std::vector<Cell>& previous, bool& quantized);

  Simulation& sim;

 private:
  Areas base_;
  std::vector<Cell> d_state_;
  DerivativeAreas d_plain_;
  float t_, t_next_;
  bool stores_registers_;
};

using WideRuns = BasicWideRuns<Wide>;

// Moves the work areas of `from` into `to`: what an evaluation keeps of its run.
template <class S>
void keep_work(BasicWideAreas<S>& from, BasicWideAreas<S>& to);

// The measured model around a snapshot, with x the float states and z the values the
// discrete step carries (`carried`: the unit delays' memories and every float memory or
// output whose value as a step begins moves that step and moves with it, the committed
// outputs the evaluation reads, and the float states the step writes; z⁺ their values
// after the discrete step):
//   a = ∂ẋ/∂x, b = ∂ẋ/∂z, c = ∂z⁺/∂x, d = ∂z⁺/∂z, delay_inverse = (I + d)⁻¹
// and the assembled Jacobian
//   [[a − b·M·c, 4·b·M], [M·c/T, (2I − 4M)/T]]   with M = delay_inverse.
// With a loop opened at a FrequencyProbe (its memory v injected, its input `in` read
// as the step's evaluation leaves it, where z holds its value) also
//   f = ∂ẋ/∂v, e = ∂z⁺/∂v, g = ∂in/∂x, h = ∂in/∂z.
//
// A float state that the pre-step, update-output or post-step writes: the runs
// integrate it by the Euler step s + T·ṡ, run the step's sections on it, and compare.
// Where the sections leave its every slope as the integration made it (the reset's
// condition false) it is a continuous state. Where they keep a part of it (a blend
// s − b·s), it stays one, the write held as a rate (`rewritten` below). Where they keep
// none of it (a reset held, a value sampled into it), the state is what the step
// carries, z⁺ = step(s + T·ṡ), a value of z like a memory (or, set to what moves with
// nothing, a constant).
template <class S>
using BasicWideMatrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;
using WideMatrix = BasicWideMatrix<Wide>;

// A value of z: the area the step carries it in, and its slot there.
struct CarriedSlot {
  enum class Area : std::uint8_t { Memory, Output, Commit, State };
  Area area = Area::Memory;
  std::size_t slot = 0;
  friend bool operator==(const CarriedSlot&, const CarriedSlot&) = default;
};

template <class S>
struct BasicLinearModel {
  BasicWideMatrix<S> a, b, c, d, delay_inverse;
  std::vector<S> jacobian;  // n·n, row-major
  std::vector<S> f, e, g, h;
  // The values of x: state_float slots, ascending.
  std::vector<std::size_t> states;
  // The values of z: memory_float slots, ascending, then work_float slots of outputs,
  // ascending, then commit_float slots, ascending, then state_float slots, ascending; an
  // output the step sets as it sets another value is that one's.
  std::vector<CarriedSlot> carried;
  // For each of `carried`, the slots that are that one value (it first): the outputs the
  // step sets as it sets it.
  std::vector<std::vector<CarriedSlot>> carried_members;
  // The float states the step writes beyond integrating them at the snapshot, ascending:
  // states of x (below), among `carried`, or constants.
  std::vector<std::size_t> written_states;
  // Those that stay states of x, by their positions in x: the step carries them as
  // s⁺ = W·s' + D·v, with s' their values as the step's integration leaves them and v
  // the values it began with; where every eigenvalue of W lies right of the imaginary
  // axis (a blend s − b·s, a write that changes nothing measurable). `write` is W, and D
  // is `write_x` over x, `write_z` over the carried values (as b's columns) and
  // `write_f` over the probe's value. Their rates in `a`, `b` and `f` hold the write as
  // a rate spread over the step, ln(W)·s/T + φ(W)·D·v/T with φ(W) = (W − I)⁻¹·ln(W),
  // which is continuous in W and D and nothing where the write is none; `unwritten` is
  // the Jacobian without it, J₀, whose flow over a step the write follows in the poles
  // (analysis/written_states.h). Empty where the step writes no such state.
  // The carried float memories and outputs whose next value is their own, moved by
  // nothing else (a Sample & Hold not triggered): a pole at 0 each.
  std::vector<CarriedSlot> holding;
  std::vector<std::size_t> rewritten;
  BasicWideMatrix<S> write, write_x, write_z;
  std::vector<S> write_f;
  std::vector<S> unwritten;
  // The Jacobian in double, as compute_jacobian gives it.
  Jacobian narrow_jacobian() const;
};

using LinearModel = BasicLinearModel<Wide>;

// `site`: the probe whose loop is open (the simulation's loop_break already set), or
// none for the Jacobian alone. The opened loop is linearised where the closed one
// runs: the probe injects the value it passes at the snapshot, so that every block
// sees the signals of the snapshot (an injected 0 would leave a loop that settled at 1
// with an error of 1, and a Saturation clipped). `lock_logic_memory` changes nothing here: every run
// starts from the snapshot's own logic areas. In long double unless S says otherwise.
template <class S = Wide>
Result<BasicLinearModel<S>> measure_linear_model(Simulation& sim, const SimulationSnapshot& snapshot,
                                                 bool lock_logic_memory, double delta,
                                                 const FrequencyProbeSite* site = nullptr);

// The float states that the step writes beyond integrating them at the snapshot
// (BasicLinearModel::written_states); nothing is run for a model whose sections write no
// state.
std::vector<std::size_t> written_states_at(Simulation& sim, const SimulationSnapshot& snapshot, double delta);

// One-sided slopes that differ by more than this fraction of the larger have a branch
// switching between them; a smooth model's differ by about h times its curvature.
inline constexpr double kSlopeAgreement = 0.1;

// The slope from the two one-sided differences where a quantizer stops a derivative:
// their mean (the central difference) where they agree, the smaller where a branch
// switches within the step (the side that stays where the model is).
template <class S>
S one_slope(S plus, S minus) {
  using std::abs;
  if (!(abs(plus - minus) > S(kSlopeAgreement) * std::max(abs(plus), abs(minus)))) return (plus + minus) / S(2);
  return abs(plus) < abs(minus) ? plus : minus;
}

// A float state after the Euler part of a step, s + T·ṡ with its derivatives: where the
// step's sections find it when they write it.
template <class S>
BasicWideValue<S> integrated(const BasicWideValue<S>& state, const BasicWideValue<S>& rate, float dt) {
  const S step(dt);
  return BasicWideValue<S>::of(state.f + step * rate.f, state.d + step * rate.d);
}

// The blocks on the path of the loop through the probe at `site`, by their wires: those
// the probe's output reaches and that reach its input, the probe itself not among them.
std::vector<bool> blocks_on_loop(const Simulation& sim, const FrequencyProbeSite& site);

// A block that opens the loop: on the loop's path, it passes no small change of its
// inputs on that path to its outputs on it at the snapshot's step.
struct BlockPassingNothing {
  std::size_t block = 0;  // in Simulation::blocks
  Wide output = 0;        // its first float output in that step
};

// The blocks on the path of the loop through the probe at `site` (those the probe's
// output reaches and that reach its input, by their wires) that pass nothing on, in
// execution order. Each is judged on its own, by the derivatives of its own statements
// at the signals of the snapshot's step: from its inputs on the path, through its float
// states (their rates, or for a state its step writes, its value after the step) and the
// float memories and outputs its step carries, to its outputs on the path; what it writes to logic, integer or Q1.31 memories and outputs in its step is
// held, as linearisation holds it. A block whose slope a quantizer stops, or whose path
// runs through other than float signals, is not judged: those go to `unjudged`.
std::vector<BlockPassingNothing> blocks_passing_nothing(Simulation& sim, const SimulationSnapshot& snapshot,
                                                        const FrequencyProbeSite& site,
                                                        std::vector<std::size_t>* unjudged = nullptr);

}  // namespace qv
