// The values a simulation's step carries to the next: memories and outputs that the
// pre-step, update-output or post-step writes with anything but their own value. The
// float ones enter the linearised model by the bilinear map (analysis/poles.h);
// the logic, integer and Q1.31 ones take no small change, so linearisation holds them
// at the snapshot's value, and the analyses name them.
#pragma once

#include <cstddef>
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
// reads before it writes them again (or never writes), ascending; the frequency
// probes' not among them.
std::vector<std::size_t> stepped_float_outputs(const Simulation& sim);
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

}  // namespace qv
