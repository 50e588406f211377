// Edits the canvas makes on the active sheet in one step, each recorded by one undo
// snapshot: placing the group that waits for placement, and completing the wire being
// drawn. New ids come from the application's project.
#pragma once

#include "base/geometry.h"
#include "model/sheet.h"

namespace qv {

struct App;

// Places the waiting group (`App::pending_placement`, which empties) with its offset
// point at sheet point `at`: each block position, wire point and label position
// snapped to the grid, a second "Start" block dropped, new "State" blocks numbered
// after the sheet's, placed blocks spliced into wires under them. Exactly the placed
// items end up selected, on this sheet; the Add Block window closes. Nothing without
// a waiting group.
void place_pending(App& app, Sheet& sheet, Vec2 at);

// Adds the wire drawn so far (`App::wire_points`, simplified) as a new Float wire of
// 0.5 mm in black, when it has two or more points. Drawing ends in any case, and a
// one-shot wire returns the tool to the Selector.
void finish_wire(App& app, Sheet& sheet);

}  // namespace qv
