// The canvas's context menu, opened by a secondary click with the Selector tool: the
// Edit commands with their icons, Undo and Redo, and, by the selection and by what lies
// under the click, "Extract to Subsystem", "Go to Source" and "Find All Usages". No
// entry is ever disabled: whether a command applies is decided when it is performed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "model/selection.h"
#include "model/sheet.h"

namespace qv {

struct App;

enum class ContextMenuEntry : std::uint8_t {
  Cut, Copy, Paste, Delete, Undo, Redo, RotateCw, RotateCcw, FlipHorizontal, FlipVertical,
  ExtractToSubsystem, GoToSource, FindAllUsages, Separator,
};

// ---- Contents ----
// The entries top to bottom for `selection`, with "Go to Source" when a source was found.
std::vector<ContextMenuEntry> context_menu_entries(const Selection& selection, bool source_found);
// The entry's text; empty for a separator.
std::string_view context_menu_label(ContextMenuEntry entry);
// The block whose output drives the wire, else the data label, under the click (screen
// points); none without a click, or when the topmost wire and label there are not driven.
std::optional<ObjectId> context_menu_source(const Sheet& sheet, std::optional<Vec2> click);

// ---- Choosing ----
// Undo and Redo step the active sheet's history at once; "Go to Source" asks the frame to
// focus `source` after the sheet action it queues; every other entry queues its action.
void choose_context_menu_entry(App& app, ContextMenuEntry entry, std::optional<ObjectId> source);

// ---- Drawing ----
// The entries inside the open popup, for `sheet`, the active sheet; a chosen entry does
// its work and the popup closes.
void show_canvas_context_menu(App& app, const Sheet& sheet);

}  // namespace qv
