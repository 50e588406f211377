// The open-loop frequency response L(jω) at a FrequencyProbe, and the gain and phase
// margins read at its crossovers.
//
// The loop is opened at the probe where the closed loop runs at the snapshot and
// linearised as the poles are (analysis/poles.h): the same state order (the float
// states, then the carried memories, then the carried outputs), the values the step
// carries entering by the bilinear map z = (1 + sT/2)/(1 − sT/2). L(jω) is solved in
// double, long double, quadruple or double-quadruple precision, as far as each
// frequency's value needs, with a bound on its error (analysis/loop_response.h); the
// crossovers and their margins are found on L(jω) itself, not between samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "simulation/engine/simulation.h"

namespace qv {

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
  // Where no precision holds L(jω) as closely as a crossover needs (1e-6 of |L|) but
  // within 1 % of it, the largest bound on it relative to |L|: the margins are then held
  // within asin of it (degrees) and 20·log10(1 + it) (dB). 0 where L is held throughout.
  double relative_error = 0;
  // The blocks on the loop that carry a logic, integer or Q1.31 value, which the
  // linearisation holds at the snapshot's value: "{block} holds its Q1.31 memory q
  // fixed: the margins leave out its dynamics"; those whose state the step writes or
  // that read an input a step late, as PoleSet's note says them, with "the margins".
  // None when there is none.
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
// "… {block} writes its state s in its step, so it passes no small change on" (a block
// whose step writes a state beyond integrating it: a reset held), "… {block} has a
// small-signal gain of 0" (any other), and the blocks on the loop that hold a value whose
// path no slope follows: "… {block} holds its Q1.31 memory q fixed".
// A stiff loop is solved in the precision its response needs, each value with a bound on
// its error (analysis/loop_response.h); where none that its size allows holds it, the
// response fails with "The loop is too stiff to resolve its margins …" and why.
Result<BodeResponse> compute_frequency_response(Simulation& sim, const SimulationSnapshot& snapshot,
                                                std::optional<std::uint64_t> probe,
                                                std::optional<FrequencyRange> range, unsigned points_per_decade,
                                                bool lock_logic_memory, bool negative_feedback, double delta);

}  // namespace qv
