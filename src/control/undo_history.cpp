/*
 * Keeps undo and redo steps on two bounded stacks, each step holding one sheet's other version
 * plus the sheets that changed or appeared with it. push records the sheet as it was before an
 * edit, and add_sync_changes may then complete that step once. undo and redo share one routine,
 * which trades the step's contents with the project's and moves the step to the opposite stack.
 * State numbers travel with the steps, so going back restores the earlier number too.
 */
#include "control/undo_history.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// The oldest steps fall off the front. With a max_depth of 0 even the new one goes, so the stack
// may be empty after a push.
void push_bounded(std::deque<SheetSnapshot>& queue, SheetSnapshot snapshot, std::size_t max_depth) {
  queue.push_back(std::move(snapshot));
  while (queue.size() > max_depth) queue.pop_front();
}

enum class Way : bool { Undo, Redo };

// Undoing takes the added sheets out of the project, redoing puts them back; the step
// keeps each only while it can be moved.
void move_added_sheets(std::vector<SheetCopy>& added, SheetMap& sheets, Way way) {
  // Returning true drops the copy from the step.
  std::erase_if(added, [&](SheetCopy& copy) {
    if (way == Way::Undo) {
      Sheet* in_project = sheets.find(copy.id);
      if (!in_project) return true;
      // The contents must be taken before the erase, which destroys the sheet `in_project` points
      // to.
      copy.sheet = std::move(*in_project);
      sheets.erase(copy.id);
    } else {
      if (sheets.contains(copy.id)) return true;
      // Leaves an empty sheet in the copy, as push does; the next undo fills it again.
      sheets.insert_or_assign(copy.id, std::exchange(copy.sheet, Sheet{}));
    }
    return false;
  });
}

// The step's copies of other sheets and the project's sheets change places; a copy of
// a sheet the project no longer has is dropped.
void swap_other_sheets(std::vector<SheetCopy>& others, SheetMap& sheets) {
  std::erase_if(others, [&](SheetCopy& copy) {
    Sheet* in_project = sheets.find(copy.id);
    if (!in_project) return true;
    // Swapping leaves the replaced version in the step, so the same call serves undo and redo.
    std::swap(*in_project, copy.sheet);
    in_project->needs_analysis = true;
    in_project->needs_validation = true;
    return false;
  });
}

}  // namespace

void UndoHistory::push(SheetId sheet_id, Sheet snapshot, std::optional<SheetId> added) {
  // With state_ 4 and next_state_ 9 the step runs from 4 to 9. After an undo to 4, a new edit gets
  // 10, so it is never confused with the discarded 9.
  SheetSnapshot step{sheet_id, std::move(snapshot), {}, {}, state_, next_state_++};
  if (added) step.added.push_back({*added, Sheet{}});
  state_ = step.state_after;
  push_bounded(undo_stack, std::move(step), max_depth);
  redo_stack.clear();
  awaiting_sync_ = true;
}

void UndoHistory::add_sync_changes(const std::set<SheetId>& changed, const SheetMap& before) {
  // Only the first call after a push counts. A completed undo or redo also ends the wait, so late
  // changes cannot join an older step.
  if (!awaiting_sync_ || undo_stack.empty()) return;
  awaiting_sync_ = false;
  SheetSnapshot& newest = undo_stack.back();
  const auto held = [&](SheetId id) {
    const auto same = [id](const SheetCopy& c) { return c.id == id; };
    return id == newest.sheet_id || std::any_of(newest.added.begin(), newest.added.end(), same) ||
           std::any_of(newest.others.begin(), newest.others.end(), same);
  };
  for (SheetId id : changed) {
    // A sheet listed twice would be swapped twice, which cancels out, so ids the step already has
    // are skipped.
    if (held(id)) continue;
    // A sheet missing from `before` is new: its copy starts empty and is filled when undo takes
    // the sheet out.
    if (const Sheet* was = before.find(id))
      newest.others.push_back({id, *was});
    else
      newest.added.push_back({id, Sheet{}});
  }
}

namespace {

std::optional<Sheet> step(std::deque<SheetSnapshot>& from, std::deque<SheetSnapshot>& to, SheetId active,
                          Sheet current, SheetMap& sheets, Way way, std::size_t max_depth, std::uint64_t& state) {
  // Refuses before anything is changed. `current` is taken by value, so a caller that moved its
  // sheet in does not get it back on a refusal.
  if (from.empty() || from.back().sheet_id != active) return std::nullopt;
  SheetSnapshot taken = std::move(from.back());
  from.pop_back();
  move_added_sheets(taken.added, sheets, way);
  swap_other_sheets(taken.others, sheets);
  state = way == Way::Undo ? taken.state_before : taken.state_after;
  push_bounded(to,
               {active, std::move(current), std::move(taken.added), std::move(taken.others), taken.state_before,
                taken.state_after},
               max_depth);
  // A member of a local is not moved implicitly, so without std::move the sheet would be copied.
  return std::move(taken.sheet);
}

}  // namespace

std::optional<Sheet> UndoHistory::undo(SheetId active, Sheet current, SheetMap& sheets) {
  std::optional<Sheet> restored =
      step(undo_stack, redo_stack, active, std::move(current), sheets, Way::Undo, max_depth, state_);
  if (restored) awaiting_sync_ = false;
  return restored;
}

std::optional<SheetId> UndoHistory::undo_target(SheetId active) const {
  if (undo_stack.empty()) return std::nullopt;
  const SheetSnapshot& newest = undo_stack.back();
  if (newest.sheet_id == active) return newest.sheet_id;
  // If the newest step on sheet 1 added sheet 2, the answer is 1 from either sheet, and nothing
  // from sheet 3.
  for (const SheetCopy& added : newest.added)
    if (added.id == active) return newest.sheet_id;
  return std::nullopt;
}

std::optional<Sheet> UndoHistory::redo(SheetId active, Sheet current, SheetMap& sheets) {
  std::optional<Sheet> restored =
      step(redo_stack, undo_stack, active, std::move(current), sheets, Way::Redo, max_depth, state_);
  if (restored) awaiting_sync_ = false;
  return restored;
}

void UndoHistory::drop_sheet(SheetId sheet_id) {
  const auto of_sheet = [&](const SheetSnapshot& s) { return s.sheet_id == sheet_id; };
  std::erase_if(undo_stack, of_sheet);
  std::erase_if(redo_stack, of_sheet);
  for (std::deque<SheetSnapshot>* queue : {&undo_stack, &redo_stack})
    for (SheetSnapshot& s : *queue) {
      // Steps of other sheets survive without their copies of this one. An added copy left in a
      // redo step would bring the dropped sheet back.
      std::erase_if(s.others, [&](const SheetCopy& c) { return c.id == sheet_id; });
      std::erase_if(s.added, [&](const SheetCopy& c) { return c.id == sheet_id; });
    }
  awaiting_sync_ = false;
}

void UndoHistory::clear() {
  undo_stack.clear();
  redo_stack.clear();
  awaiting_sync_ = false;
  // A fresh number, so the state after clearing matches none that came before.
  state_ = next_state_++;
}

}  // namespace qv
