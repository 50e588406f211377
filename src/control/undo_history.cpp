#include "control/undo_history.h"

#include <utility>

namespace qv {

namespace {

void push_bounded(std::deque<Sheet>& queue, Sheet sheet, std::size_t max_depth) {
  queue.push_back(std::move(sheet));
  while (queue.size() > max_depth) queue.pop_front();
}

std::optional<Sheet> step(std::deque<Sheet>& from, std::deque<Sheet>& to, Sheet current, std::size_t max_depth) {
  if (from.empty()) return std::nullopt;
  Sheet restored = std::move(from.back());
  from.pop_back();
  push_bounded(to, std::move(current), max_depth);
  return restored;
}

}  // namespace

void UndoHistory::push(Sheet snapshot) {
  push_bounded(undo_stack, std::move(snapshot), max_depth);
  redo_stack.clear();
}

std::optional<Sheet> UndoHistory::undo(Sheet current) {
  return step(undo_stack, redo_stack, std::move(current), max_depth);
}

std::optional<Sheet> UndoHistory::redo(Sheet current) {
  return step(redo_stack, undo_stack, std::move(current), max_depth);
}

}  // namespace qv
