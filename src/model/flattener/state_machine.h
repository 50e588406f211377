// State-machine flattening. A StateMachine block that names a state diagram is replaced
// by a copy of the diagram, the generated block that holds the machine's state
// (state_machine_block.h), an entry-merge block per state with several entry inputs, and
// bridge wires: entries into the generated block, its "deactivate_{i}" outputs into the
// State copies' added "deactivate" inputs, its "timeout_{i}" outputs onto the wires of the
// states' timeout ports, its "state" output to the block's own "state" pin, and the
// condition signals of the transitions to the added condition inputs of their copies.
#pragma once

#include "model/flattener/flatten.h"

namespace qv {

// Appends the flattened machine of `machine` (standing where `at` places it). Fails only
// when no state diagram has the name its "definition_sheet" gives. Reads the resolved
// signal sources of the diagram.
FlattenStatus flatten_state_machine(const Block& machine, const Project& project, const BlockRegistry& catalogue,
                                    const SheetPlacement& at, FlattenContext& context);

}  // namespace qv
