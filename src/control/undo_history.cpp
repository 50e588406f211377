#include "control/undo_history.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

void push_bounded(std::deque<SheetSnapshot>& queue, SheetSnapshot snapshot, std::size_t max_depth) {
  queue.push_back(std::move(snapshot));
  while (queue.size() > max_depth) queue.pop_front();
}

std::optional<Sheet> step(std::deque<SheetSnapshot>& from, std::deque<SheetSnapshot>& to, SheetId active,
                          Sheet current, std::size_t max_depth) {
  if (from.empty() || from.back().sheet_id != active) return std::nullopt;
  Sheet restored = std::move(from.back().sheet);
  from.pop_back();
  push_bounded(to, {active, std::move(current)}, max_depth);
  return restored;
}

}  // namespace

void UndoHistory::push(SheetId sheet_id, Sheet snapshot) {
  push_bounded(undo_stack, {sheet_id, std::move(snapshot)}, max_depth);
  redo_stack.clear();
}

std::optional<Sheet> UndoHistory::undo(SheetId active, Sheet current) {
  return step(undo_stack, redo_stack, active, std::move(current), max_depth);
}

std::optional<Sheet> UndoHistory::redo(SheetId active, Sheet current) {
  return step(redo_stack, undo_stack, active, std::move(current), max_depth);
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
