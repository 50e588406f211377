// The bounded history of whole-sheet snapshots behind Undo and Redo: one history for
// the application, in which every snapshot remembers the sheet it was taken of, so a
// step is only ever applied to that sheet.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "model/ids.h"
#include "model/sheet.h"

namespace qv {

// A copy of sheet `sheet_id` as it was at one moment.
struct SheetSnapshot {
  SheetId sheet_id;
  Sheet sheet;
};

struct UndoHistory {
  std::deque<SheetSnapshot> undo_stack;  // oldest at the front
  std::deque<SheetSnapshot> redo_stack;  // oldest at the front
  std::size_t max_depth = 50;            // the most snapshots either queue keeps

  // ---- Recording and stepping ----
  // Records `snapshot` of sheet `sheet_id` as the newest undo step and forgets every redo step.
  void push(SheetId sheet_id, Sheet snapshot);
  // The snapshot to make sheet `active` instead of `current`, which becomes the newest
  // redo step. None, and `current` dropped, when there is nothing to undo or the newest
  // undo step belongs to another sheet.
  std::optional<Sheet> undo(SheetId active, Sheet current);
  // The mirror of undo; the remaining redo steps stay.
  std::optional<Sheet> redo(SheetId active, Sheet current);

  // ---- Forgetting ----
  // Drops every snapshot of sheet `sheet_id` from both queues: for a deleted sheet.
  void drop_sheet(SheetId sheet_id);
  // Empties both queues: for a project that is replaced (New, Open, Open Example).
  void clear();
};

}  // namespace qv
