// The sheet actions on the open project (adding, renaming, converting, deleting and
// opening sheets, extracting the selection into a subsystem, jumping to a block,
// listing usages, adding mode sheets), what the frame does after each sheet and file
// action, and the reveal of a search hit.
// Refusals are logged; an action whose target no longer exists does nothing.
#pragma once

#include "control/action.h"
#include "model/ids.h"
#include "model/search_results.h"

namespace qv {

struct AppState;

// ---- Actions ----
// Performs `action` with `active_sheet` shown; returns the sheet to show next.
SheetId handle_sheet_action(AppState& app, const SheetAction& action, SheetId active_sheet, bool dark_mode);

// ---- Follow-up (after each action, before the next one) ----
// Shows `shown`, then applies and clears AppState::pending_reveal (adds the item to the
// selection) and AppState::focus_block_request (selects, centres and flashes the block).
void follow_up_sheet_action(AppState& app, SheetId shown);
// Shows the main sheet alone on the navigation path and brings every symbol in step.
void follow_up_file_action(AppState& app, bool dark_mode);

// ---- Search hits ----
// Selects the hit's item on the active sheet, or opens its sheet and reveals it
// there; centres it when it still exists and flashes it. A hit on a sheet that is
// gone does nothing.
void navigate_to_hit(AppState& app, const SearchResult& hit);

}  // namespace qv
