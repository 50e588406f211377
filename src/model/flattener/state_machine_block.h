// The generated block that runs a state machine. A StateMachine block's states, their
// entry inputs, timeouts and initial state are read from its state diagram; the state
// memory moves into one generated block of type StateMachine whose behaviour is block
// code: `n` holds the state value, `x` the time spent in it, "start_pulse" and
// "enter_{i}" choose the next state, "deactivate_{i}" switch the State blocks off and
// "timeout_{i}" report a state's timeout. States with several entry inputs get a small
// block that ORs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/sheet.h"

namespace qv {

struct MachineStateEntry {
  ObjectId state_block_id;  // the State block on the definition sheet
  std::uint64_t state_id = 0;
  std::string state_name;
  friend bool operator==(const MachineStateEntry&, const MachineStateEntry&) = default;
};

// A Transition found between two states; only decides whether the timer is generated.
struct TransitionEdge {
  ObjectId transition_id;
  std::uint64_t from_state_id = 0;
  std::uint64_t to_state_id = 0;
  float dwell_time = 0;  // of the state it leaves
  friend bool operator==(const TransitionEdge&, const TransitionEdge&) = default;
};

// The machine as read from its definition sheet; lists in state order.
struct StateMachineModel {
  std::vector<MachineStateEntry> states;
  std::vector<std::int32_t> state_values;  // low 32 bits of each state_id
  std::vector<std::string> state_names;
  std::vector<float> timeouts;  // seconds, 0 = none
  std::int32_t initial_value = 0;
  std::vector<TransitionEdge> transitions;
  bool needs_timer = false;
  friend bool operator==(const StateMachineModel&, const StateMachineModel&) = default;
};

// The three code sections of the generated block.
struct StateMachineCode {
  std::string init;
  std::string eval;
  std::string update;
  friend bool operator==(const StateMachineCode&, const StateMachineCode&) = default;
};

// Reads the State blocks of `definition` (ordered by their state_id, stably) and the
// transitions between them, which the topology analysis of the sheet must have resolved.
StateMachineModel analyze_state_machine(const Sheet& definition, const Block& machine);
// The entry inputs of a State block, as many as state_entry_counts gives: "enter",
// "enter_l{i}", "enter_t{i}", "enter_b{i}".
std::vector<std::string> state_entry_inputs(const Block& state);
StateMachineCode generate_state_machine_code(const StateMachineModel& model);
// The generated StateMachine block: the code, "state_names", "initial_state" and a
// symbol of its ports only; no direct feedthrough.
Block build_state_machine_block(const StateMachineModel& model, const StateMachineCode& code, ObjectId id,
                                Vec2 position, const BlockRegistry& catalogue);
// A GenericBlock whose "out" is the OR of its `inputs` Logic inputs "in0", "in1", ….
Block build_entry_merge_block(std::size_t inputs, ObjectId id, Vec2 position, const BlockRegistry& catalogue);

}  // namespace qv
