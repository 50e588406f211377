/*
 * Builds, draws and dispatches the canvas popup, with info() as the one table that ties an entry
 * to its text, icon and Edit command. On each call, show_canvas_context_menu looks up the driving
 * block under app.context_menu_pos, lets that result and the selection decide the list, and hands
 * a clicked entry to choose_context_menu_entry. Edit commands and sheet actions are pushed onto
 * the app as actions, while Undo and Redo act within the drawing call itself.
 */
#include "view/canvas_context_menu.h"

#include <imgui.h>

#include "control/action_handler/edit_commands.h"
#include "model/hit_test.h"
#include "view/app.h"
#include "view/icons.h"
#include "view/widgets.h"

namespace qv {

namespace {

using E = ContextMenuEntry;

struct EntryInfo {
  std::string_view label;
  std::optional<Icon> icon;
  // Empty for entries that have a case of their own in choose_context_menu_entry, and for the
  // separator.
  std::optional<EditCommand> command;  // the Edit command the entry queues
};

EntryInfo info(ContextMenuEntry entry) {
  switch (entry) {
    case E::Cut: return {"Cut", Icon::Cut, EditCommand::Cut};
    case E::Copy: return {"Copy", Icon::Copy, EditCommand::Copy};
    case E::Paste: return {"Paste", Icon::Paste, EditCommand::Paste};
    case E::Delete: return {"Delete", Icon::Delete, EditCommand::Delete};
    case E::Undo: return {"Undo", Icon::Undo, std::nullopt};
    case E::Redo: return {"Redo", Icon::Redo, std::nullopt};
    case E::RotateCw: return {"Rotate CW", Icon::RotateCw, EditCommand::RotateCw};
    case E::RotateCcw: return {"Rotate CCW", Icon::RotateCcw, EditCommand::RotateCcw};
    case E::FlipHorizontal: return {"Flip Horizontal", Icon::FlipH, EditCommand::FlipHorizontal};
    case E::FlipVertical: return {"Flip Vertical", Icon::FlipV, EditCommand::FlipVertical};
    case E::ExtractToSubsystem: return {"Extract to Subsystem", Icon::ExtractToSubsystem, std::nullopt};
    case E::GoToSource: return {"Go to Source", std::nullopt, std::nullopt};
    case E::FindAllUsages: return {"Find All Usages", std::nullopt, std::nullopt};
    // Falls through to the empty EntryInfo below, whose label is the empty text promised for a
    // separator.
    case E::Separator: break;
  }
  return {};
}

void queue_sheet_action(App& app, SheetAction action) { app.push_action({std::move(action)}); }

}  // namespace

std::vector<ContextMenuEntry> context_menu_entries(const Selection& selection, bool source_found) {
  std::vector<ContextMenuEntry> entries = {E::Cut,      E::Copy,      E::Paste,     E::Delete,         E::Separator,
                                           E::Undo,     E::Redo,      E::Separator, E::RotateCw,       E::RotateCcw,
                                           E::Separator, E::FlipHorizontal, E::FlipVertical};
  if (!selection.blocks.empty()) {
    entries.push_back(E::Separator);
    entries.push_back(E::ExtractToSubsystem);
  }
  // Either count being exactly one is enough, so one block selected along with three labels still
  // qualifies, while two blocks and no label do not.
  const bool usages = selection.blocks.size() == 1 || selection.data_labels.size() == 1;
  // The two optional entries share this separator. One selected block without a source gives 13
  // fixed entries, 2 for the extraction and 2 here, 17 in all.
  if (usages || source_found) entries.push_back(E::Separator);
  if (source_found) entries.push_back(E::GoToSource);
  if (usages) entries.push_back(E::FindAllUsages);
  return entries;
}

std::string_view context_menu_label(ContextMenuEntry entry) { return info(entry).label; }

std::optional<ObjectId> context_menu_source(const Sheet& sheet, std::optional<Vec2> click) {
  if (!click) return std::nullopt;
  return source_block_at(sheet, *click, UndrivenWire::PassesToLabels);
}

void choose_context_menu_entry(App& app, ContextMenuEntry entry, std::optional<ObjectId> source) {
  switch (entry) {
    case E::Undo: apply_history_step(app, HistoryDirection::Undo); return;
    case E::Redo: apply_history_step(app, HistoryDirection::Redo); return;
    case E::ExtractToSubsystem: queue_sheet_action(app, {SheetAction::ExtractToSubsystem{}}); return;
    case E::GoToSource:
      if (!source) return;
      app.focus_block_request = *source;
      queue_sheet_action(app, {SheetAction::GoToSource{*source}});
      return;
    case E::FindAllUsages: queue_sheet_action(app, {SheetAction::FindAllUsages{}}); return;
    case E::Cut:
    case E::Copy:
    case E::Paste:
    case E::Delete:
    case E::RotateCw:
    case E::RotateCcw:
    case E::FlipHorizontal:
    // The dereference relies on info() giving a command for each case listed above; an entry
    // without one must not join this group.
    case E::FlipVertical: app.push_action({*info(entry).command}); return;
    case E::Separator: return;
  }
}

void show_canvas_context_menu(App& app, const Sheet& sheet) {
  // Looked up once per call, so the source that makes "Go to Source" appear is the same one passed
  // on when it is clicked.
  const std::optional<ObjectId> source = context_menu_source(sheet, app.context_menu_pos);
  for (ContextMenuEntry entry : context_menu_entries(app.selection, source.has_value())) {
    if (entry == E::Separator) {
      ImGui::Separator();
      continue;
    }
    const EntryInfo entry_info = info(entry);
    // ImGui reads the label up to a terminating null, which a string_view does not guarantee; it
    // holds here because the labels in info() are string literals.
    const char* label = entry_info.label.data();
    const bool clicked =
        entry_info.icon ? menu_item_with_icon(app.textures, *entry_info.icon, label) : ImGui::MenuItem(label);
    if (clicked) choose_context_menu_entry(app, entry, source);
  }
}

}  // namespace qv
