// The two strips above the canvas: the project strip (the project's name, then the
// navigation path, each clickable to go back) and the sheet tab strip (a tab per sheet
// in project order, renamed in place, with a menu of sheet operations; the "+" tab and
// the settings button). Nothing here changes the project: sheet operations are queued
// as SheetActions. The rules are here, testable without drawing; the drawing is the
// frame's hooks show_project_strip_contents and show_sheet_tabs (view/frame_hooks.h).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/ui_state.h"
#include "model/project.h"
#include "view/icons.h"

namespace qv {

// Asks the next frame to open `sheet`: its tab and the canvas.
void open_sheet(UiState& state, SheetId sheet);

// ---- Project strip ----

// The project's name: the file stem of its path (invalid UTF-8 replaced), "Project"
// while the path has no file name (a new, unsaved project).
std::string project_name(std::string_view path);

// One sheet of the navigation path as the strip shows it.
struct PathCrumb {
  std::string text;             // the sheet's name, "?" when the project has no such sheet
  std::optional<SheetId> opens; // what a click opens: none for the current sheet and for "?"
  bool current = false;         // the last entry
};
std::vector<PathCrumb> navigation_crumbs(const Project& project, std::span<const SheetId> navigation_stack);

// ---- Sheet tabs ----

// The sheet's name, with " *" after it when `unsaved_mark` (the active tab while the
// project has unsaved changes).
std::string tab_label(std::string_view sheet_name, bool unsaved_mark);
Icon sheet_kind_icon(SheetType kind);

// AddSheet{subsystem: true, base_name: "subsystem"}: the "+" tab and the tab menu's
// "Add Subsystem Sheet".
Action add_subsystem_sheet_action();

// Starts renaming `sheet` in place with its name as the text (replacing any other rename).
void start_renaming(UiState& state, SheetId id, const Sheet& sheet);
// Ends renaming; queues RenameSheet with the text trimmed of white space unless that
// leaves nothing.
void commit_rename(UiState& state);

// A sheet can be deleted unless it is the project's last sheet of kind Main.
bool can_delete_sheet(const Project& project, const Sheet& sheet);

enum class TabMenuCommand : std::uint8_t { Rename, ChangeKind, AddSubsystemSheet, AddTopLevelSheet, DeleteSheet };
struct TabMenuEntry {
  const char* label;
  bool enabled;
  bool separator_before;
  TabMenuCommand command;
};
// The entries of a tab's context menu, top to bottom.
std::array<TabMenuEntry, 5> tab_menu_entries(const Project& project, const Sheet& sheet);
void perform_tab_menu_command(UiState& state, SheetId id, const Sheet& sheet, TabMenuCommand command);

}  // namespace qv
