// Port synchronisation: the passes that keep the symbols and ports of subsystem,
// state, transition, state-machine and mode-selector blocks in step with the sheets
// and parameters that define them.
#pragma once

#include <set>

#include "model/block_registry.h"
#include "model/primitives/primitive.h"
#include "model/project.h"

namespace qv {

// Runs the six passes over every sheet of `project`, in their fixed order, with
// `error_color` for the symbols that show a fault; returns the ids of the sheets any
// pass changed. The passes come with the sheet-consistency code; until then this
// changes nothing.
std::set<SheetId> sync_all_ports(Project& project, const BlockRegistry& registry, Rgba error_color);

}  // namespace qv
