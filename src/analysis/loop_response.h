// L(jω) of a loop opened at a FrequencyProbe, each value with a bound on its error, in
// the precision the loop needs.
//
// With the loop opened at the probe, the probe's memory v is the injected input and
// its input `in` the returning output. Besides the Jacobian's blocks (a, b, c, d and
// M = (I + d)⁻¹) the linearisation measures
//   F = ∂ẋ/∂v, E = ∂z⁺/∂v, G = ∂in/∂x, H = ∂in/∂z
// and, with the Padé delays' inputs u = c·x + d·y + E·v and outputs y = 4w − u,
//   input column  [F − b·M·E; M·E/T]
//   output row    [G − H·M·c, 4·H·M]
//   direct term   −H·M·E   (the delay's output carries its input straight through)
// so that L(jω) = ±(row·(jωI − J)⁻¹·column + direct term).
//
// A stiff loop holds its response as the difference of far larger terms: a derivative
// filter (s + 1)²/(Ts + 1)² written as a second-order block passes its input on as
// 1/T² times it, less a state of nearly the same size, and each such filter in cascade
// cancels another 1/T² worth of the entries' digits (three filters of T = 1e-6 cancel
// 36, beyond quadruple precision's 34). The response is then only as good as the last
// places of the entries and of the solve, however the solve is done. So every value
// carries a first-order bound on its error: with x = (jωI − J)⁻¹·column and
// y = row·(jωI − J)⁻¹, the entries' rounding moves L by at most
// |y|·|J|·|x| + |y|·|column| + |row|·|x| + |direct| times their accuracy, and the LU
// solve by |y|·Pᵀ·|L̂|·|Û|·|x| times its own (its componentwise backward error).
//
// A loop whose entries double holds (up to kWideEntries) is solved in double, without
// a bound. Any other is solved in long double first, and at each frequency where the
// bound leaves the value short of the accuracy asked for, measured and solved again in
// quadruple precision, then in double-quadruple precision (analysis/double_quad.h),
// as far as the loop's size allows (kQuadResponseLimit, kDoubleQuadResponseLimit): the
// soft-float solves are paid only where they are needed. A value that none of them
// holds is marked, and the frequency response then shows no margins and says why; but
// not the value at a notch's zero on the axis, which is 0 within its bound where L is
// held either side of it.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/wide_evaluation.h"
#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

// The opened loop in the precision S: J (row-major), the input column, the output row
// and the direct term.
template <class S>
struct LoopMatrices {
  std::vector<S> jacobian;
  std::vector<S> column, row;
  S direct = 0;
};

// Entries of J beyond this make a solve in double lose digits that matter: a filter
// written with coefficients of 1/T⁴ (T = 1e-6) holds its output as the difference of
// terms 1e12 times larger, which double precision leaves to 1e-4. Such loops are solved
// with their bounds.
inline constexpr double kWideEntries = 1e8;
// Loops of up to this many states are measured and solved again in quadruple precision
// where long double does not hold a value, and up to the second in double-quadruple
// precision where quadruple does not (a soft-float solve each, some twenty times slower
// again).
inline constexpr std::size_t kQuadResponseLimit = 128;
inline constexpr std::size_t kDoubleQuadResponseLimit = 64;

// L(jω), its derivative with respect to ω, and a bound on |L − L(jω) of the measured
// loop| (first order: exact as the rounding goes to zero). A loop solved in double
// has no bound (0) and no derivative (none).
struct LoopValue {
  std::complex<double> value;
  std::optional<std::complex<double>> slope;
  double error = 0;
  // Whether the bound reaches 0: L may be 0 there, with no phase.
  bool reaches_zero() const { return error != 0 && !(error < std::abs(value)); }
};

class LoopResponse {
 public:
  // Measures the loop opened at `site` (the simulation's loop_break set for each
  // measurement and put back after it). The simulation, snapshot and site outlive the
  // response.
  static Result<LoopResponse> measure(Simulation& sim, const SimulationSnapshot& snapshot,
                                      const FrequencyProbeSite& site, bool lock_logic_memory, double delta,
                                      bool negative_feedback);

  std::size_t states() const { return narrow_.n; }
  // J in double, for the loop's roots.
  const Jacobian& narrow_jacobian() const { return narrow_; }
  // The column, row and direct term in long double.
  const LoopMatrices<Wide>& wide() const { return wide_; }

  // L(jω) held to `aim` of |L| in the cheapest precision that holds it, or as closely
  // as the widest one tried does, which is marked unheld when that is short of `need`;
  // none where the solve meets a singular matrix. A value whose bound reaches 0 where L
  // is held just either side is a zero of L on the axis (a notch's), which no precision
  // holds to a fraction of itself and which needs none: it is not marked.
  std::optional<LoopValue> evaluate(double omega, double aim, double need);
  // L(jω) held to kSampleHeld.
  std::optional<std::complex<double>> at(double omega);
  // The sample at ω with its phase in (−180, 180], held to kSampleHeld; none where |L| is
  // zero (or 0 within its bound), not finite or not solvable.
  std::optional<BodeSample> sample(double omega);
  std::optional<double> magnitude_db(double omega);
  // The bound relative to |L| of the last sample taken at ω (0 for none, and for a loop
  // solved in double).
  double relative_error(double omega) const;

  // Whether every finite value asked for was held to the accuracy it needs, or at least
  // to kResolvedHeld; the largest bound, relative to |L|, of those held only to that (0
  // for none).
  bool holds() const { return !unheld_; }
  double coarsest() const { return coarsest_; }
  // Whether a wider precision would have been tried for a smaller loop.
  bool limited_by_size() const;

  LoopResponse(LoopResponse&&) noexcept;
  ~LoopResponse();

 private:
  struct Precisions;
  LoopResponse(Simulation& sim, const SimulationSnapshot& snapshot, const FrequencyProbeSite& site,
               bool lock_logic_memory, double delta, bool negative_feedback, LoopMatrices<Wide> wide);
  std::optional<LoopValue> bounded_value(double omega, double aim);
  bool at_a_zero(const LoopValue& v, double omega);

  Simulation* sim_;
  const SimulationSnapshot* snapshot_;
  const FrequencyProbeSite* site_;
  bool lock_logic_memory_;
  double delta_;
  bool negative_;
  LoopMatrices<Wide> wide_;
  Jacobian narrow_;
  bool unheld_ = false;
  double coarsest_ = 0;
  std::unique_ptr<Precisions> precisions_;
};

// The accuracy of the samples of a sweep, relative to |L|: a plot far finer than a
// pixel (0.01 dB, 0.06°). Whether a sample lies on which side of 0 dB or of −180° is
// judged with its bound.
inline constexpr double kSampleHeld = 1e-3;
// The accuracy aimed at for the values at a crossover, and what it needs: its frequency
// and margin far below the digits they are shown with.
inline constexpr double kCrossoverAim = 1e-9, kCrossoverHeld = 1e-6;
// A value no precision holds as closely as it needs is still held where its bound lies
// within this of |L|: its phase within 0.6°, its magnitude within 0.09 dB, which is
// what sides the crossovers and the stability verdict of the margins want. Four derivative
// filters of T = 1e-8 in cascade cancel 64 of double-quadruple precision's 66 digits in
// the bound's first-order terms, and their response's bound stays below 0.4 % (its true
// error below 1e-6); the response says how far it is held (BodeResponse::relative_error).
inline constexpr double kResolvedHeld = 1e-2;

}  // namespace qv
