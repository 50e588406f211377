// The canvas's tests and moves that read or change the editor state: where the wire
// being drawn may end, going to the block that drives a signal, and moving the
// selection together with the wire ends and labels attached to its blocks. Headless:
// the canvas input calls them once per gesture or frame with sheet millimetres or, for
// tests under the pointer, screen points.
#pragma once

#include <span>
#include <vector>

#include "base/geometry.h"
#include "control/ui_state.h"
#include "model/sheet.h"

namespace qv {

struct AppState;

// ---- Wires and sources ----
// Whether the wire being drawn may end at sheet point t: never for a one-shot wire no
// longer drawn or closer than 1 mm to its start; always on a wire; else at a port of
// the other kind than the one at its start (any port when it starts away from ports).
bool can_finish_wire(const Sheet& sheet, const UiState& state, Vec2 t);
// With a driven wire (else label) under `pointer` (screen points): selects, centres and
// flashes the driving block when it is on `sheet`, else asks the shell to open its
// sheet (GoToSource) while a navigation path exists. False when neither is driven.
bool go_to_source(AppState& app, const Sheet& sheet, Vec2 pointer);

// ---- Moving the selection ----
// The ports of the selected blocks, blocks in sheet order, ports in symbol order.
std::vector<Vec2> selected_port_positions(const UiState& state, std::span<const Block> blocks);
// The first and last points of unselected wires that sit at ports of the selected
// blocks: what `attached_ends` holds while the selection is dragged.
std::vector<WirePointRef> find_attached_ends(const UiState& state, const Sheet& sheet);
// Moves the selection by `delta` mm when it belongs to `sheet`: blocks (kept inside
// the drawing area), attached wire ends (a two-point wire gains a dog-leg on the grid
// rather than a slanted segment), unselected labels at ports of moved blocks, and the
// selected labels and wires. `drawing_area` is on screen; blocks measure by their
// last drawn rectangle.
void move_selection(UiState& state, Sheet& sheet, const Rect& drawing_area, Vec2 delta, float mm_per_point);

}  // namespace qv
