// The bounded history of whole-sheet snapshots behind Undo and Redo.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "model/sheet.h"

namespace qv {

struct UndoHistory {
  std::deque<Sheet> undo_stack;  // oldest at the front
  std::deque<Sheet> redo_stack;  // oldest at the front
  std::size_t max_depth = 50;    // the most snapshots either queue keeps

  // Records `snapshot` as the newest undo step and forgets every redo step.
  void push(Sheet snapshot);
  // The snapshot to make active instead of `current`, which becomes the newest redo
  // step; none (and `current` dropped) when there is nothing to undo.
  std::optional<Sheet> undo(Sheet current);
  // The mirror of undo; the remaining redo steps stay.
  std::optional<Sheet> redo(Sheet current);
};

}  // namespace qv
