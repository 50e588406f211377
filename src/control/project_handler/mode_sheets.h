// New mode sheets of a ModeSelector: the sheet with the ports of the selector's first
// mode sheet and its "state_active" input, and the selector's lists extended by it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.h"
#include "model/project.h"

namespace qv {

struct AppState;

// Adds a mode sheet to the ModeSelector `block` of sheet `active`: named `name`
// (made free by a number appended without separator) or "Subsystem{n}". Logs
// "# ModeSelector block not found." and returns false when the sheet has no such block.
bool add_mode_sheet(AppState& app, SheetId active, ObjectId block, const std::optional<std::string>& name);

// The name a new mode sheet takes among the sheet names `taken`.
std::string new_mode_sheet_name(const std::set<std::string, std::less<>>& taken,
                                const std::optional<std::string>& name);

}  // namespace qv
