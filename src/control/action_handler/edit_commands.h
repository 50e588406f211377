// The Edit commands and View toggles on the active sheet, the editor's clipboard of
// sheet items, and the one step that applies Undo or Redo, which every producer (menu,
// shortcuts, toolbar, context menu) goes through. A command that does not apply
// (nothing selected, a sheet that may not be edited, an empty clipboard or history)
// does nothing and reports nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "control/action.h"
#include "control/ui_state.h"
#include "model/project.h"

namespace qv {

struct AppState;

// ---- Commands ----
// Performs `command` on the active sheet.
void perform_edit_command(AppState& app, EditCommand command);
// Flips one display flag of the active sheet; no undo step, no flags set.
void perform_view_toggle(AppState& app, ViewToggle toggle);

// ---- Undo and redo ----
enum class HistoryDirection : std::uint8_t { Undo, Redo };
// Exchanges the active sheet with the newest snapshot of that direction, when it was
// taken of the active sheet, marks the sheet for analysis and validation and sets
// `modified` and `ports_dirty` when a step was taken. A step whose edit added a sheet
// takes that sheet out of the project (Undo) or puts it back (Redo). Leaves the
// selection alone; works on sheets that may not be edited.
void apply_history_step(AppState& app, HistoryDirection direction);

// ---- Clipboard ----
// Replaces the clipboard's contents with copies, in sheet order, of the items of `sheet`
// whose ids are selected, custom symbols included. The selection's sheet is not consulted.
void copy_selection_to_clipboard(UiState& state, const Sheet& sheet);
// What Cut and Copy leave on the system clipboard: "[Quorvane:{}b,{}c,{}l]".
std::string clipboard_marker(const Clipboard& clipboard);
// The group that Paste leaves waiting for its click: copies of the clipboard's items
// with fresh ids from `project` (blocks, then wires, then labels) and empty screen
// caches, port blocks renamed unique against `sheet_blocks` (each on its own), and the
// centre of the items' extent as offset ((0, 0) when nothing has an extent yet).
PendingPlacement paste_placement(const Clipboard& clipboard, Project& project, std::span<const Block> sheet_blocks);

}  // namespace qv
