// The canvas: the active sheet in the central panel with pan, zoom and scrollbars,
// the highlight of a signal net under the pointer, the preview of blocks waiting to
// be placed, and the zoom controls in its bottom-right corner.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "base/geometry.h"
#include "control/key_input.h"
#include "control/ui_state.h"
#include "model/block_registry.h"
#include "model/primitives/sheet_painter.h"
#include "model/project.h"
#include "view/canvas_view.h"

namespace qv {

struct App;

// One wheel line of the toolkit, in the points of a smooth scroll delta.
inline constexpr float k_points_per_wheel_line = 50.0f;

// Shows `sheet` (the active sheet) on the rest of the current window and runs one
// frame of the canvas.
void show_canvas(CanvasView& view, Sheet& sheet, App& app, SheetNumbering numbering, OutputTiming timing,
                 const FrameInput& keys);

// The wheel of one frame over the canvas.
struct WheelInput {
  Vec2 lines;             // the toolkit's wheel: x horizontal, y vertical (up is positive)
  bool command = false;   // Ctrl: the toolkit's zoom gesture
  bool control = false;   // Super, the stand-in of the Control key: zoom instead of scroll
  bool shift = false;     // turns a vertical wheel into a horizontal scroll
  ToolMode tool = ToolMode::Selector;
  std::optional<Vec2> pointer;  // canvas-relative, when known
  Vec2 canvas_size;
};
// Scrolls (pan) or zooms about the pointer: Ctrl+wheel zooms like a pinch (about the
// canvas centre when the pointer is unknown); with the Pan tool or Super held the
// wheel zooms by the smooth-scroll rule; otherwise it pans.
void apply_wheel(CanvasView& view, const WheelInput& wheel);

// The signal net under `pointer` (screen points) as last drawn: the first wire within
// 10 points of its polyline, else the first data label whose rectangle holds the
// pointer, whose source is a block output. Its net is every wire and label with that
// source plus the source block. None when nothing qualifies.
std::optional<std::set<ObjectId>> net_under_pointer(const Sheet& sheet, Vec2 pointer);

// Draws the blocks, wires and labels waiting for placement with their origin at
// `origin_mm` (drawing-area millimetres).
void draw_placement_preview(SheetPainter& painter, const PendingPlacement& placement, const BlockRegistry& catalogue,
                            Vec2 origin_mm, const Rect& drawing_area, float scale);

}  // namespace qv
