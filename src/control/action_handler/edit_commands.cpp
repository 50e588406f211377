#include "control/action_handler/edit_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control/app_state.h"
#include "model/new_objects.h"

namespace qv {

namespace {

// Topology and validation run again before the sheet is next drawn.
void mark(Sheet& sheet) {
  sheet.needs_analysis = true;
  sheet.needs_validation = true;
}

template <class Item>
void copy_selected(const std::vector<Item>& items, const std::set<ObjectId>& ids, std::vector<Item>& out) {
  out.clear();
  std::copy_if(items.begin(), items.end(), std::back_inserter(out), [&](const Item& i) { return ids.contains(i.id); });
}

template <class Item>
void erase_selected(std::vector<Item>& items, const std::set<ObjectId>& ids) {
  std::erase_if(items, [&](const Item& i) { return ids.contains(i.id); });
}

// Blocks, then wires, then data labels; the others keep their order. Wires that ended
// on a removed block stay: wires meet ports only by position.
void remove_selected(Sheet& sheet, const Selection& selection) {
  erase_selected(sheet.blocks, selection.blocks);
  erase_selected(sheet.connections, selection.connections);
  erase_selected(sheet.data_labels, selection.data_labels);
}

Rotation turned(Rotation r, int quarter_turns_cw) {
  return static_cast<Rotation>((quarter_turns(r) + quarter_turns_cw) % 4);
}

// The box around the pasted items. NaN coordinates are passed over, so one broken
// point cannot move the whole group.
struct Extent {
  Rect box = Rect::empty();

  void include(Vec2 min, Vec2 max) {
    box.min = {std::fmin(box.min.x, min.x), std::fmin(box.min.y, min.y)};
    box.max = {std::fmax(box.max.x, max.x), std::fmax(box.max.y, max.y)};
  }
  void include(Vec2 p) { include(p, p); }
  Vec2 centre() const { return box == Rect::empty() ? Vec2{} : box.center(); }
};

// ---- The commands ----

bool selection_on(const AppState& app, const Sheet& sheet) {
  return app.selection.belongs_to(sheet.file_path) && !app.selection.empty();
}

void put_marker_on_system_clipboard(AppState& app) {
  if (app.system_clipboard) app.system_clipboard->set_text(clipboard_marker(app.clipboard));
}

void cut(AppState& app, Sheet& sheet) {
  if (!selection_on(app, sheet)) return;
  app.push_undo_snapshot(sheet);
  copy_selection_to_clipboard(app, sheet);
  put_marker_on_system_clipboard(app);
  remove_selected(sheet, app.selection);
  app.clear_selection();
  mark(sheet);
}

void copy(AppState& app, const Sheet& sheet) {
  if (!selection_on(app, sheet)) return;
  copy_selection_to_clipboard(app, sheet);
  put_marker_on_system_clipboard(app);
  std::printf("Copied %zu blocks, %zu connections, %zu labels\n", app.clipboard.blocks.size(),
              app.clipboard.connections.size(), app.clipboard.data_labels.size());
}

void paste(AppState& app, const Sheet& sheet) {
  const Clipboard& c = app.clipboard;
  if (c.blocks.empty() && c.connections.empty() && c.data_labels.empty()) return;
  app.pending_placement = paste_placement(c, app.project, sheet.blocks);
}

template <class Item>
bool any_selected(const std::vector<Item>& items, const std::set<ObjectId>& ids) {
  return std::any_of(items.begin(), items.end(), [&](const Item& i) { return ids.contains(i.id); });
}

// Ids are unique across the project, so the selection's sheet is not consulted; a
// selection with nothing on this sheet changes nothing.
void delete_selected(AppState& app, Sheet& sheet) {
  const Selection& s = app.selection;
  if (!any_selected(sheet.blocks, s.blocks) && !any_selected(sheet.connections, s.connections) &&
      !any_selected(sheet.data_labels, s.data_labels))
    return;
  app.push_undo_snapshot(sheet);
  remove_selected(sheet, app.selection);
  app.clear_selection();
  mark(sheet);
}

void new_data_label(AppState& app, const Sheet& sheet) {
  DataLabel label;
  label.name = next_data_label_name(sheet.data_labels);
  label.id = app.project.next_object_id();
  label.orientation = Direction::Down;
  PendingPlacement placement;
  placement.data_labels.push_back(std::move(label));
  app.pending_placement = std::move(placement);
}

// Turns or flips the selected blocks; without one on the sheet nothing changes, and
// there is no undo step.
void transform_selected(AppState& app, Sheet& sheet, EditCommand command) {
  if (!any_selected(sheet.blocks, app.selection.blocks)) return;
  app.push_undo_snapshot(sheet);
  for (Block& block : sheet.blocks) {
    if (!app.selection.blocks.contains(block.id)) continue;
    BlockTransform& t = block.transform;
    switch (command) {
      case EditCommand::RotateCw: t.rotation = turned(t.rotation, 1); break;
      case EditCommand::RotateCcw: t.rotation = turned(t.rotation, 3); break;
      case EditCommand::FlipHorizontal: t.flip_horizontally = !t.flip_horizontally; break;
      case EditCommand::FlipVertical: t.flip_vertically = !t.flip_vertically; break;
      default: break;
    }
  }
  mark(sheet);
}

}  // namespace

void perform_edit_command(AppState& app, EditCommand command) {
  using C = EditCommand;
  if (command == C::Undo || command == C::Redo) {
    apply_history_step(app, command == C::Undo ? HistoryDirection::Undo : HistoryDirection::Redo);
    return;
  }
  Sheet& sheet = app.project.sheet(app.active_sheet);
  // The tool changes even when the command then does not apply.
  if (command == C::Cut || command == C::Copy || command == C::Paste) app.tool_mode = ToolMode::Selector;
  if (command != C::Copy && !sheet.editable) return;
  switch (command) {
    case C::Cut: cut(app, sheet); return;
    case C::Copy: copy(app, sheet); return;
    case C::Paste: paste(app, sheet); return;
    case C::Delete: delete_selected(app, sheet); return;
    case C::NewDataLabel: new_data_label(app, sheet); return;
    case C::RotateCw:
    case C::RotateCcw:
    case C::FlipHorizontal:
    case C::FlipVertical: transform_selected(app, sheet, command); return;
    case C::Undo:
    case C::Redo: return;  // applied above, on any sheet
  }
}

void perform_view_toggle(AppState& app, ViewToggle toggle) {
  Sheet& sheet = app.project.sheet(app.active_sheet);
  switch (toggle) {
    case ViewToggle::ExecutionOrder: sheet.show_execution_order = !sheet.show_execution_order; return;
    case ViewToggle::BlockIds: sheet.show_block_ids = !sheet.show_block_ids; return;
    case ViewToggle::SignalTypes: sheet.show_signal_types = !sheet.show_signal_types; return;
  }
}

namespace {

// A step that did nothing because the history's next one belongs to another sheet says
// so in the strip, naming both sheets; with no step at all it says nothing.
void say_where_the_step_is(AppState& app, HistoryDirection direction) {
  const bool undo = direction == HistoryDirection::Undo;
  const std::deque<SheetSnapshot>& steps = undo ? app.undo_history.undo_stack : app.undo_history.redo_stack;
  if (steps.empty() || steps.back().sheet_id == app.active_sheet || !app.project.sheets.contains(steps.back().sheet_id))
    return;
  const std::string& here = app.project.sheet(app.active_sheet).sheet_name;
  const std::string& there = app.project.sheet(steps.back().sheet_id).sheet_name;
  app.history_notice_text = undo ? "Nothing to undo on " + here + "; the last edit was on " + there
                                 : "Nothing to redo on " + here + "; the last undone edit was on " + there;
  app.show_warning(app.history_notice_text);
}

}  // namespace

void apply_history_step(AppState& app, HistoryDirection direction) {
  UndoHistory& history = app.undo_history;
  SheetMap& sheets = app.project.sheets;
  // Undo on the tab of a sheet that the newest edit added goes back on the sheet it came
  // from, which takes the added sheet away: the parent's tab is shown instead.
  SheetId target = app.active_sheet;
  if (direction == HistoryDirection::Undo) target = history.undo_target(app.active_sheet).value_or(app.active_sheet);
  Sheet& sheet = app.project.sheet(target);
  std::vector<SheetId> had;
  for (const auto& entry : sheets) had.push_back(entry.id);
  std::optional<Sheet> restored = direction == HistoryDirection::Undo ? history.undo(target, sheet, sheets)
                                                                       : history.redo(target, sheet, sheets);
  if (!restored) {
    say_where_the_step_is(app, direction);
    return;
  }
  if (app.file_notice && app.file_notice->report.line == app.history_notice_text) app.file_notice.reset();
  // `sheet` may have moved if a sheet was added back; the target is still there.
  Sheet& active = app.project.sheet(target);
  active = std::move(*restored);
  mark(active);
  for (SheetId id : had)
    if (!sheets.contains(id)) forget_sheet_views(app, id);
  if (target != app.active_sheet) {
    app.active_sheet = target;
    app.clear_selection();
    auto& path = app.navigation_stack;
    const auto at = std::find(path.begin(), path.end(), target);
    if (at != path.end())
      path.erase(at + 1, path.end());
    else
      path = {target};
  }
  app.refusal_marks.clear();
  // Unsaved unless the step went back (or forth) to what was last loaded or saved.
  app.modified = !history.at_saved();
  app.ports_dirty = true;
}

void copy_selection_to_clipboard(UiState& state, const Sheet& sheet) {
  copy_selected(sheet.blocks, state.selection.blocks, state.clipboard.blocks);
  copy_selected(sheet.connections, state.selection.connections, state.clipboard.connections);
  copy_selected(sheet.data_labels, state.selection.data_labels, state.clipboard.data_labels);
}

std::string clipboard_marker(const Clipboard& clipboard) {
  return "[Quorvane:" + std::to_string(clipboard.blocks.size()) + "b," + std::to_string(clipboard.connections.size()) +
         "c," + std::to_string(clipboard.data_labels.size()) + "l]";
}

PendingPlacement paste_placement(const Clipboard& clipboard, Project& project, std::span<const Block> sheet_blocks) {
  PendingPlacement placement;
  Extent extent;

  placement.blocks.reserve(clipboard.blocks.size());
  for (const Block& source : clipboard.blocks) {
    Block& copy = placement.blocks.emplace_back(source);
    copy.id = project.next_object_id();
    // A name the program made from the original's id is made anew from the copy's.
    if (source.display_name == default_block_name(source.block_type_id, source.id))
      copy.display_name = default_block_name(copy.block_type_id, copy.id);
    copy.screen_bounds = Rect::empty();
    copy.bounds_mm = Rect::empty();
    copy.ink_bounds_mm = Rect::empty();
    const bool is_input = copy.block_type_id == "InputPort";
    if (is_input || copy.block_type_id == "OutputPort")
      if (const std::string* name = copy.string_parameter("port_name"))
        copy.parameter_values["port_name"] = ParameterValue::string_value(unique_port_name(sheet_blocks, *name, is_input));
    extent.include(source.bounds_mm.min, source.bounds_mm.max);
  }

  placement.connections.reserve(clipboard.connections.size());
  for (const Connection& source : clipboard.connections) {
    Connection& copy = placement.connections.emplace_back(source);
    copy.id = project.next_object_id();
    copy.drawn_points.clear();
    for (Vec2 p : source.points) extent.include(p);
  }

  placement.data_labels.reserve(clipboard.data_labels.size());
  for (const DataLabel& source : clipboard.data_labels) {
    DataLabel& copy = placement.data_labels.emplace_back(source);
    copy.id = project.next_object_id();
    extent.include(source.pos_mm);
  }

  placement.offset = extent.centre();
  return placement;
}

}  // namespace qv
