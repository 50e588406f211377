// The bounded history of whole-sheet snapshots behind Undo and Redo: one history for
// the application, in which every snapshot remembers the sheet it was taken of, so a
// step is only ever applied to that sheet. A step also holds the other sheets that port
// synchronisation changed after the edit, so that one Undo takes the whole edit back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "model/ids.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// A sheet of the project other than the step's own, by id: in an undo step as it was
// before the edit, in a redo step as it was before the edit was undone. A sheet that
// the edit added (Extract to Subsystem's new sheet, a mode sheet that synchronisation
// made) is kept this way too; its contents matter only in a redo step.
struct SheetCopy {
  SheetId id;
  Sheet sheet;
};

// A copy of sheet `sheet_id` as it was at one moment, with what else the edit after
// that moment changed.
struct SheetSnapshot {
  SheetId sheet_id;
  Sheet sheet;
  std::vector<SheetCopy> added;   // sheets the edit added: Undo takes them out, Redo puts them back
  std::vector<SheetCopy> others;  // other sheets the edit changed: swapped with the project's on each step
  // The project's states either side of the edit (UndoHistory::state).
  std::uint64_t state_before = 0;
  std::uint64_t state_after = 0;
};

struct UndoHistory {
  std::deque<SheetSnapshot> undo_stack;  // oldest at the front
  std::deque<SheetSnapshot> redo_stack;  // oldest at the front
  std::size_t max_depth = 50;            // the most snapshots either queue keeps

  // ---- Recording and stepping ----
  // Records `snapshot` of sheet `sheet_id` as the newest undo step and forgets every
  // redo step. `added`: the sheet that the edit recorded adds to the project.
  void push(SheetId sheet_id, Sheet snapshot, std::optional<SheetId> added = std::nullopt);
  // Whether port synchronisation has not run since the newest step was recorded: what
  // it changes next is part of that edit.
  bool newest_awaits_sync() const { return awaiting_sync_; }
  // Adds to the newest step the sheets in `changed` that port synchronisation changed
  // after the edit, each as `before` (the project's sheets before the synchronisation)
  // holds it; one absent there was added by it. The step's own sheet, and one the step
  // holds already, keep what the step has. Ends the wait.
  void add_sync_changes(const std::set<SheetId>& changed, const SheetMap& before);
  // The snapshot to make sheet `active` instead of `current`, which becomes the newest
  // redo step. None, and `current` dropped, when there is nothing to undo or the newest
  // undo step belongs to another sheet. The step's other sheets in `sheets` are swapped
  // with its copies (and marked for analysis and validation); the sheets it added are
  // taken out of `sheets` into the redo step (nothing when gone already).
  std::optional<Sheet> undo(SheetId active, Sheet current, SheetMap& sheets);
  // The sheet an undo asked for on sheet `active` goes back on: `active` when the newest
  // undo step is its own; the sheet that step was taken of when the step added `active`
  // (undoing an extraction from the tab of its new sheet); none otherwise.
  std::optional<SheetId> undo_target(SheetId active) const;
  // The mirror of undo; the remaining redo steps stay. A step that added sheets puts
  // them back into `sheets` under their ids, unless an id is taken.
  std::optional<Sheet> redo(SheetId active, Sheet current, SheetMap& sheets);

  // ---- Forgetting ----
  // Drops every snapshot of sheet `sheet_id` from both queues, and its copies from the
  // other steps: for a deleted sheet.
  void drop_sheet(SheetId sheet_id);
  // Empties both queues: for a project that is replaced (New, Open, Open Example). The
  // project is in a state of its own afterwards.
  void clear();

  // ---- The saved state ----
  // The project's state: a new one with every recorded edit and every clear, the one
  // before or after a step with Undo and Redo.
  std::uint64_t state() const { return state_; }
  // The project as it is now is what its file holds (loaded, saved).
  void mark_saved() { saved_state_ = state_; }
  // The project changed in a way no step records: no state matches the file any more.
  void forget_saved() { saved_state_.reset(); }
  // Whether the project is in the state that was last loaded or saved.
  bool at_saved() const { return saved_state_ == state_; }

 private:
  bool awaiting_sync_ = false;
  std::uint64_t state_ = 0;
  std::uint64_t next_state_ = 1;
  std::optional<std::uint64_t> saved_state_ = 0;
};

}  // namespace qv
