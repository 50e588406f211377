// The block code of a Transition block's guard, from its JSON "conditions" and its pickup
// time. Signal names and operators of conditions go into the code as they are; code that
// then does not parse fails when the generic block is built.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/primitives/primitive.h"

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

}  // namespace qv
