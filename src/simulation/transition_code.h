// Block code generated for the state-machine and mode-selector machinery: the guard of a
// Transition block (its JSON "conditions" and its pickup time) and the generic block of a
// _ModeLifecycle block. Signal names and operators of conditions go into the code as they
// are; code that then does not parse fails when the generic block is built.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"
#include "simulation/generic_block.h"

namespace qv {

// The code of one Transition block: inputs "in" and then `signals`, output "out", true
// while "in" holds and every condition has held (for the pickup time, when it has one).
struct TransitionCode {
  std::string initialization;  // empty without pickup timer
  std::string evaluate;
  std::string update_output;   // empty without pickup timer
  std::map<std::string, SignalType> signals;  // condition signals in name (byte) order
  bool has_direct_feedthrough = true;         // false with a pickup timer
  friend bool operator==(const TransitionCode&, const TransitionCode&) = default;
};

// Reads the conditions ([{"type": "Float"|"Logic"|"Always", "signal", "op", "value"}]);
// text that is not a JSON array, and elements that are no usable condition, add nothing.
// Never fails.
TransitionCode compile_transition_conditions(std::string_view conditions, float pickup_time);

// The generic block of a Transition block from its "conditions" (display text; "[]"
// when absent) and "pickup_time" (Float; 0 otherwise): inputs "in" (Logic) and the
// condition signals in name order, output "out" (Logic), no parameters. Fails when the
// generated code does not compile (a signal name that is no block-language name).
Result<GenericBlock> build_transition_block(const ParameterMap& parameters);

// The generic block of a _ModeLifecycle block: "state_active" is true while the Integer
// input "select" equals the block's "subsystem_index" (Int; 0 otherwise).
Result<GenericBlock> build_mode_lifecycle_block(const ParameterMap& parameters);

}  // namespace qv
