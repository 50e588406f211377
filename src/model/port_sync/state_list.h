// The states of a state diagram as the state-machine and linked-selector passes read
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// The State blocks of a diagram in state order (compare_by_state_id, stable): the one
// order of states for port synchronisation and flattening.
std::vector<const Block*> states_in_order(const Sheet& diagram);

// The entry inputs a State block has on each edge: "inputs_left" (1 unless an Int),
// "inputs_top" and "inputs_bottom" (0 unless an Int), each kept within 0 … 100: more than
// the editors offer, few enough that a file cannot ask for millions of ports. The one
// reading of the counts for port synchronisation and flattening.
struct StateEntryCounts {
  std::int32_t left = 1, top = 0, bottom = 0;
  friend bool operator==(const StateEntryCounts&, const StateEntryCounts&) = default;
};
StateEntryCounts state_entry_counts(const Block& state);

// The states of a diagram in state order.
struct StateList {
  std::vector<std::string> names;  // "state_name" when a String, else "State{position}"
  std::vector<std::int32_t> ids;   // "state_id": Int, Float truncated, else 0
  friend bool operator==(const StateList&, const StateList&) = default;
};
StateList read_state_list(const Sheet& diagram);

// Diagram name → its states; the first state diagram of a name counts.
using DiagramStates = std::unordered_map<std::string, StateList, TextHash, std::equal_to<>>;
DiagramStates read_diagram_states(const SheetMap& sheets);
// The states of the diagram a StateMachine block names by its "definition_sheet"
// (trimmed); null when no diagram has that name, an empty one included.
const StateList* machine_states(const DiagramStates& diagrams, const Block& machine);
// Whether a StateMachine's "initial_state" names one of `states`: an Int among their
// ids. Any other value becomes the first state (0 without states).
bool initial_state_names_a_state(const Block& machine, const StateList& states);

// The name of a state's mode sheet: the state name trimmed with every "," as "_", or
// "State{position}" when that leaves nothing. It reads back from a name list as one
// piece, so sheet names and mode indices stay paired.
std::string mode_sheet_name(std::string_view state_name, std::size_t position);

}  // namespace qv
