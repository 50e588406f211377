// The bounded history of whole-sheet snapshots behind Undo and Redo: one history for
// the application, in which every snapshot remembers the sheet it was taken of, so a
// step is only ever applied to that sheet.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "model/ids.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// A sheet that an edit added to the project (Extract to Subsystem's new sheet): undoing
// the edit takes it out, redoing it puts it back under its id.
struct AddedSheet {
  SheetId id;
  Sheet sheet;  // its contents while the edit is undone (in a redo step); unused in an undo step
};

// A copy of sheet `sheet_id` as it was at one moment, and the sheet the edit after
// that moment added, if any.
struct SheetSnapshot {
  SheetId sheet_id;
  Sheet sheet;
  std::optional<AddedSheet> added;
};

struct UndoHistory {
  std::deque<SheetSnapshot> undo_stack;  // oldest at the front
  std::deque<SheetSnapshot> redo_stack;  // oldest at the front
  std::size_t max_depth = 50;            // the most snapshots either queue keeps

  // ---- Recording and stepping ----
  // Records `snapshot` of sheet `sheet_id` as the newest undo step and forgets every
  // redo step. `added`: the sheet that the edit recorded adds to the project.
  void push(SheetId sheet_id, Sheet snapshot, std::optional<SheetId> added = std::nullopt);
  // The snapshot to make sheet `active` instead of `current`, which becomes the newest
  // redo step. None, and `current` dropped, when there is nothing to undo or the newest
  // undo step belongs to another sheet. A step that added a sheet takes it out of
  // `sheets` into the redo step (nothing when it is gone already).
  std::optional<Sheet> undo(SheetId active, Sheet current, SheetMap& sheets);
  // The sheet an undo asked for on sheet `active` goes back on: `active` when the newest
  // undo step is its own; the sheet that step was taken of when the step added `active`
  // (undoing an extraction from the tab of its new sheet); none otherwise.
  std::optional<SheetId> undo_target(SheetId active) const;
  // The mirror of undo; the remaining redo steps stay. A step that added a sheet puts
  // it back into `sheets` under its id, unless the id is taken.
  std::optional<Sheet> redo(SheetId active, Sheet current, SheetMap& sheets);

  // ---- Forgetting ----
  // Drops every snapshot of sheet `sheet_id` from both queues: for a deleted sheet.
  void drop_sheet(SheetId sheet_id);
  // Empties both queues: for a project that is replaced (New, Open, Open Example).
  void clear();
};

}  // namespace qv
