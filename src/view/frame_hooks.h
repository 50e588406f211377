// Steps and window contents of the frame that come with their own features. The
// frame calls each at its place in the frame order; until its feature is built each
// one does nothing (and a content draws nothing inside its window's frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/action_handler/run_actions.h"
#include "control/app_state.h"
#include "control/dialog_state.h"
#include "control/key_input.h"
#include "control/telemetry_intake.h"
#include "model/block_registry.h"
#include "model/block_type.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

struct App;

// ---- Front of the frame ----
// take_telemetry (control/telemetry_intake.h): live telemetry of a programmed board

// ---- Background results (after the dispatch) ----
void collect_update_check_result(App& app);
// collect_toolchain_installation (control/action_handler/run_actions.h) and
// synchronise_ports_if_requested (control/app_state.h)

// ---- Strips ----
void show_update_strip_contents(App& app);
void show_sheet_tabs(App& app);
void show_project_strip_contents(App& app, std::uint8_t secondary_grey, std::uint8_t primary_grey);

// ---- Windows ----
void show_toolbar_contents(App& app);
void show_sheet_properties_contents(App& app);
void show_block_selector(App& app);  // the Add Block window; decides itself whether it is open
void show_search_windows(App& app);  // search, "Find All Usages", "Open Subsystem"

}  // namespace qv
