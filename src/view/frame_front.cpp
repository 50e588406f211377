/*
 * Handles keys and results around the action dispatch of a frame. Undo, redo and the selector tool
 * act directly on the App, while rotation and new labels are pushed as actions for the dispatch to
 * carry out. The debug keys fill the same chip-mismatch dialog state that the dialog window reads,
 * and background results are gathered into the App by one function that calls each collector in
 * turn.
 */
#include "view/frame_front.h"

#include <GLFW/glfw3.h>

#include <vector>

#include "base/text.h"
#include "control/action_handler/edit_commands.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "control/terminal_output.h"
#include "control/toolchain_check.h"
#include "model/chip_settings.h"
#include "model/validation/validation.h"
#include "view/app.h"
#include "view/frame_hooks.h"

namespace qv {

namespace {

constexpr std::string_view k_debug_chip = "STM32F405RG";

}  // namespace

// The fallback copies the bytes of the path unchanged; only a file name goes through lossy_utf8. A
// modified "dir/motor.x" gives "Quorvane - motor.x *".
std::string window_title(std::string_view path, bool modified) {
  const auto name = path_file_name(path);
  std::string title = "Quorvane - " + (name ? lossy_utf8(*name) : std::string(path));
  if (modified) title += " *";
  return title;
}

bool dialog_pending(const App& app) { return file_action_waiting(app) || app.show_unsaved_changes; }

void toggle_search_on_key(UiState& state, const FrameInput& input) {
  if (!input.ctrl || !key_pressed(input, GLFW_KEY_F)) return;
  state.show_search = !state.show_search;
  // Tests the value just flipped, so the reset runs on closing; the selection index returns to 0
  // together with the emptied results.
  if (!state.show_search) {
    state.search_query.clear();
    state.search_results.clear();
    state.search_selected = 0;
  }
}

void test_configurable_shortcuts(App& app, const FrameInput& input) {
  const AppShortcuts& keys = app.settings.shortcuts;
  if (shortcut_pressed(keys.redo, input))
    apply_history_step(app, HistoryDirection::Redo);
  else if (shortcut_pressed(keys.undo, input))
    apply_history_step(app, HistoryDirection::Undo);

  // A separate chain from undo and redo: one frame can apply a history step and also one of these.
  if (shortcut_pressed(keys.rotate_cw, input))
    app.push_action({EditCommand::RotateCw});
  else if (shortcut_pressed(keys.rotate_ccw, input))
    app.push_action({EditCommand::RotateCcw});
  else if (shortcut_pressed(keys.selector, input))
    app.tool_mode = ToolMode::Selector;
  else if (shortcut_pressed(keys.label, input))
    app.push_action({EditCommand::NewDataLabel});
}

ObjectId debug_synthetic_block_id() {
  // FNV-1a of the text.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : std::string_view("debug-synthetic-block")) hash = (hash ^ c) * 0x100000001b3ull;
  // Zero is replaced by 1, so the id is never 0.
  return ObjectId{hash == 0 ? 1 : hash};
}

void run_debug_keys(App& app, const FrameInput& input, bool text_focus) {
  if (!app.debug_mode || app.chip_mismatch_dialog || text_focus) return;
  const bool exact = input.ctrl && input.shift && !input.alt && !input.super;
  const bool m = exact && key_pressed(input, GLFW_KEY_M);
  const bool b = exact && key_pressed(input, GLFW_KEY_B);
  if (!m && !b) return;

  ChipMismatchDialog dialog;
  // Assigns only the report part of the dialog; its other members keep their initial values.
  static_cast<ChipCheckReport&>(dialog) =
      run_project_validation(app.project, app.block_registry, app.hardware, k_debug_chip, validate_project);
  // Real errors already block, so the synthetic one is added only when validation found none.
  if (b && dialog.errors.empty()) {
    ValidationIssue issue;
    issue.param = "instance";
    issue.message = "[DEBUG] Synthetic blocking error \u2014 Cmd+Shift+B trigger";
    issue.block_id = debug_synthetic_block_id();
    issue.severity = IssueSeverity::Error;
    dialog.errors.emplace_back(app.project.main_sheet_id, std::move(issue));
  }
  // Computed after the insertion above, so B always yields false here.
  dialog.can_program = dialog.errors.empty();
  // Copied because the dialog is moved from before the log line needs the value.
  const bool clean = dialog.can_program;
  app.chip_mismatch_dialog = std::move(dialog);
  app.log("# [DEBUG] Simulated chip mismatch \u2192 " + std::string(k_debug_chip) + " (" + (clean ? "clean" : "blocking") +
          ")");
}

void collect_background_results(App& app) {
  collect_update_check_result(app);
  // Only ever opens the terminal; a false result leaves its state as it was.
  if (drain_log_entries(app.log_entries, app.terminal)) app.show_terminal = true;
  collect_toolchain_installation(app);
  collect_program_toolchain_check(app);
  collect_simulation(app);
  collect_analyses(app);
  synchronise_ports_if_requested(app);
}

}  // namespace qv
