// Steps and window contents of the frame that come with their own features. The
// frame calls each at its place in the frame order; until its feature is built each
// one does nothing (and a content draws nothing inside its window's frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/dialog_state.h"
#include "model/block_registry.h"
#include "model/block_type.h"
#include "model/project.h"
#include "model/sheet.h"
#include "view/key_input.h"

namespace qv {

struct App;

// ---- Front of the frame ----
void take_telemetry(App& app);  // live telemetry of a programmed board

// ---- Background results (after the dispatch) ----
void collect_update_check_result(App& app);
void collect_toolchain_installation(App& app);
void synchronise_ports_if_requested(App& app);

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
