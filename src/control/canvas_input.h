// The canvas input: one frame of pointer and keys over the canvas turned into edits of
// the active sheet by the tool in use. The Selector selects by click and rubber band,
// drags blocks, labels, wires and wire points, opens sheets and the annotation editor
// on double clicks and starts a wire from a port; the Connection tool draws wires
// with elbows. The GUI layer only fills the input record, so a frame runs headless.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "control/key_input.h"
#include "model/sheet.h"

namespace qv {

struct AppState;

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// A button released in this frame: `clicks` is 1 for a click, 2 for a double click
// and 0 for the end of a drag.
struct PointerRelease {
  PointerButton button = PointerButton::Primary;
  int clicks = 1;
};

// One frame of input over the canvas.
struct CanvasInput {
  // ---- Pointer ----
  bool clicked = false;       // a click (any button) ended on the canvas
  bool drag_started = false;  // a press on the canvas moved far enough to be a drag
  bool dragged = false;       // the drag goes on (also in the frame it started)
  bool drag_stopped = false;  // the drag's button was released
  bool primary_down = false;
  std::optional<Vec2> pointer;  // screen points; none when the pointer is unknown
  Vec2 drag_delta;              // pointer movement of this frame, screen points
  std::vector<PointerRelease> releases;
  // ---- Keyboard ----
  FrameInput keys;                  // presses and modifiers: ctrl is Command, super is Control
  bool other_widget_focused = false;  // a text field elsewhere has the keyboard

  // Whether the frame holds a release of `button` that counts as a click (or double click).
  bool clicked_with(PointerButton button) const;
  bool double_clicked() const;  // a primary release with two clicks
  bool released(PointerButton button) const;
};

// The elbow of a wire drawn from `last` towards `target`: along the longer distance
// first, horizontally when both are equal.
Vec2 wire_elbow(Vec2 last, Vec2 target);

// Runs one frame of the tool in use on `sheet`, the active sheet, laid out on screen
// as `drawing_area` (mm_per_point millimetres per screen point): selection, drags,
// clicks and keys of the Selector, wire drawing of the Connection tool, then the
// placement of a waiting group. Pushes an undo snapshot before every change; deletions
// and the opening of sheets are queued as actions.
void handle_canvas_input(AppState& app, Sheet& sheet, const CanvasInput& input, const Rect& drawing_area,
                         float mm_per_point);

}  // namespace qv
