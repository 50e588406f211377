// Edits the canvas makes on the active sheet in one step, each recorded by one undo
// snapshot: placing the group that waits for placement, adding the wire being drawn,
// and writing the in-place editor's text into its annotation. New ids come from the
// application's project.
#pragma once

#include "base/geometry.h"
#include "model/sheet.h"

namespace qv {

struct AppState;

// Places the waiting group (`AppState::pending_placement`, which empties) with its offset
// point at sheet point `at`: each block position, wire point and label position
// snapped to the grid, a second "Start" block dropped, new "State" blocks numbered
// after the sheet's, placed blocks spliced into wires under them. Exactly the placed
// items end up selected, on this sheet; the Add Block window closes. Nothing without
// a waiting group.
void place_pending(AppState& app, Sheet& sheet, Vec2 at);

// ---- Wires ----
// Adds the wire drawn so far (`AppState::wire_points`, simplified) as a new Float wire of
// 0.5 mm in black, when the simplified path still has two or more points. Leaves the
// drawing state as it is.
void add_drawn_wire(AppState& app, Sheet& sheet);
// Adds the wire drawn so far; drawing ends in any case, and a one-shot wire returns the
// tool to the Selector.
void finish_wire(AppState& app, Sheet& sheet);

// ---- In-place annotation editor ----
// Writes `AppState::edit_text` into the edited annotation's "text" and ends the edit; a
// block no longer on the sheet only ends it.
void commit_annotation_edit(AppState& app, Sheet& sheet);
// Ends the edit and leaves the block as it was.
void end_annotation_edit(AppState& app);

}  // namespace qv
