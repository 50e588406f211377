// The values a simulation's step carries to the next: memories and outputs that the
// pre-step, update-output or post-step writes with anything but their own value, outputs
// and committed values that the evaluation reads before it computes them (an input
// taken a step late), and float states that the step writes besides integrating them
// (a reset, a blend). The float ones enter the linearised model by the bilinear map
// (analysis/poles.h); the logic, integer and Q1.31 ones take no small change, so
// linearisation holds them at the snapshot's value, and the analyses name them, as they
// name the blocks whose inputs the simulation takes a step late and whose states it
// writes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/block_code.h"
#include "simulation/engine/simulation.h"

namespace qv {

// The memory_float slots that may enter the linearised state, ascending: the unit
// delays' and every other that the step (pre-step, update-output, post-step) writes with
// anything but its own value, the frequency probes' not among them.
std::vector<std::size_t> stepped_float_memories(const Simulation& sim);
// The work_float slots of the outputs that the step writes and the next evaluation
// reads before it writes them again (or never writes), and of those the evaluation
// itself reads before it writes them, ascending; the frequency probes' not among them.
std::vector<std::size_t> stepped_float_outputs(const Simulation& sim);
// The commit_float slots that the evaluation reads, ascending: an output read before the
// step computes it, as the step before committed it.
std::vector<std::size_t> stepped_float_commits(const Simulation& sim);
// The state_float slots that the step (pre-step, update-output, post-step) writes with
// anything but their own value, ascending. Whether it changes one at a snapshot beyond
// integrating it the linearisation measures.
std::vector<std::size_t> stepped_float_states(const Simulation& sim);
// The bound on the linearised model's dimension that these give: carried_value_bound
// (analysis/poles.h).

// A carried value that linearisation holds.
struct HeldValue {
  std::size_t block = 0;                // in Simulation::blocks
  MemoryKind kind = MemoryKind::Logic;  // Logic, Q31 or Integer
  bool output = false;                  // an output, else a memory
  std::size_t index = 0;                // the block's own memory slot, or its output position
  friend bool operator==(const HeldValue&, const HeldValue&) = default;
};

// In block order, each block's memories before its outputs, each kind in slot order.
std::vector<HeldValue> held_values(const Simulation& sim);

// How messages name block `block`: as the build named it, else by its id.
std::string simulation_block_name(const Simulation& sim, std::size_t block);

// What block `block` holds: "its Q1.31 memory q", "its logic memory l and its integer
// memory n"; empty when it holds nothing.
std::string held_values_phrase(const Simulation& sim, std::span<const HeldValue> held, std::size_t block);

// "{block} holds its Q1.31 memory q fixed: the {what} leave out its dynamics" for the
// blocks `among` marks (several joined by ", ", then "their dynamics"); none when none
// of them holds a value.
std::optional<std::string> held_values_note(const Simulation& sim, std::span<const HeldValue> held,
                                            const std::vector<bool>& among, std::string_view what);

// The blocks that read an output of another block: those whose held values follow the
// model's signals (a source's logic memory follows only time).
std::vector<bool> blocks_reading_signals(const Simulation& sim);

// A float input that a block's evaluation reads, into a float it computes, as the step
// before left it: committed (its driver comes later in the order and passes its input
// straight through) or from a work slot that the evaluation computes only later. A block
// type that declares no direct feedthrough runs before its drivers, so an output of it
// that reads an input reads it a step late; the simulation and the linearised model both
// take it so.
struct LateInput {
  std::size_t block = 0;  // in Simulation::blocks
  std::size_t input = 0;  // its input position
  friend bool operator==(const LateInput&, const LateInput&) = default;
};

// In block order, each block's inputs in port order.
std::vector<LateInput> late_inputs(const Simulation& sim);

// "{block} declares no direct feedthrough but its evaluate reads its input in: the
// simulation and the {what} take in a step late" for the blocks `among` marks (a block
// that declares it: "{block} reads its input in before the step computes it: …"),
// several joined by ", "; none when none of them reads an input late. Under RK4, whose
// later stages read what the step's first evaluation committed (or, from a work slot, what
// the stage before left), ": the {what} take in a step late, the simulation (RK4) a stage
// late".
std::optional<std::string> late_inputs_note(const Simulation& sim, std::span<const LateInput> late,
                                            const std::vector<bool>& among, std::string_view what);

// The name of float state `state` (a state_float slot) within its block: its field name
// where the block lists one, else the language's ("s", "s2", …).
std::string state_name(const Simulation& sim, std::size_t state);
// The block that owns state_float slot `state`, if any.
std::optional<std::size_t> state_block(const Simulation& sim, std::size_t state);

// "{block} writes its state s in its step" for its float states `states` (state_float
// slots): "its states s and s2" for several.
std::string written_states_phrase(const Simulation& sim, std::size_t block, std::span<const std::size_t> states);

// "{block} writes its state s in its step: the {what} take it as the step carries it" for
// the float states `states` (state_float slots) of the blocks `among` marks, several
// blocks joined by ", "; none when there is none.
std::optional<std::string> written_states_note(const Simulation& sim, std::span<const std::size_t> states,
                                               const std::vector<bool>& among, std::string_view what);

// The notes that are there, joined by "; ".
std::optional<std::string> joined_notes(std::initializer_list<std::optional<std::string>> notes);

}  // namespace qv
