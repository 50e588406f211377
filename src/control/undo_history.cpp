#include "control/undo_history.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

void push_bounded(std::deque<SheetSnapshot>& queue, SheetSnapshot snapshot, std::size_t max_depth) {
  queue.push_back(std::move(snapshot));
  while (queue.size() > max_depth) queue.pop_front();
}

enum class Way : bool { Undo, Redo };

// Undoing takes the added sheet out of the project, redoing puts it back; the step
// keeps it only while it can be moved.
void move_added_sheet(std::optional<AddedSheet>& added, SheetMap& sheets, Way way) {
  if (!added) return;
  if (way == Way::Undo) {
    Sheet* in_project = sheets.find(added->id);
    if (!in_project) {
      added.reset();
      return;
    }
    added->sheet = std::move(*in_project);
    sheets.erase(added->id);
  } else {
    if (sheets.contains(added->id)) {
      added.reset();
      return;
    }
    sheets.insert_or_assign(added->id, std::exchange(added->sheet, Sheet{}));
  }
}

std::optional<Sheet> step(std::deque<SheetSnapshot>& from, std::deque<SheetSnapshot>& to, SheetId active,
                          Sheet current, SheetMap& sheets, Way way, std::size_t max_depth) {
  if (from.empty() || from.back().sheet_id != active) return std::nullopt;
  SheetSnapshot taken = std::move(from.back());
  from.pop_back();
  move_added_sheet(taken.added, sheets, way);
  push_bounded(to, {active, std::move(current), std::move(taken.added)}, max_depth);
  return std::move(taken.sheet);
}

}  // namespace

void UndoHistory::push(SheetId sheet_id, Sheet snapshot, std::optional<SheetId> added) {
  std::optional<AddedSheet> added_sheet;
  if (added) added_sheet = AddedSheet{*added, Sheet{}};
  push_bounded(undo_stack, {sheet_id, std::move(snapshot), std::move(added_sheet)}, max_depth);
  redo_stack.clear();
}

std::optional<Sheet> UndoHistory::undo(SheetId active, Sheet current, SheetMap& sheets) {
  return step(undo_stack, redo_stack, active, std::move(current), sheets, Way::Undo, max_depth);
}

std::optional<SheetId> UndoHistory::undo_target(SheetId active) const {
  if (undo_stack.empty()) return std::nullopt;
  const SheetSnapshot& newest = undo_stack.back();
  if (newest.sheet_id == active || (newest.added && newest.added->id == active)) return newest.sheet_id;
  return std::nullopt;
}

std::optional<Sheet> UndoHistory::redo(SheetId active, Sheet current, SheetMap& sheets) {
  return step(redo_stack, undo_stack, active, std::move(current), sheets, Way::Redo, max_depth);
}

void UndoHistory::drop_sheet(SheetId sheet_id) {
  const auto of_sheet = [&](const SheetSnapshot& s) { return s.sheet_id == sheet_id; };
  std::erase_if(undo_stack, of_sheet);
  std::erase_if(redo_stack, of_sheet);
}

void UndoHistory::clear() {
  undo_stack.clear();
  redo_stack.clear();
}

}  // namespace qv
