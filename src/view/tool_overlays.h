// What the tool in use draws over the sheet: with the Connection tool the port or wire
// under the pointer and the wire being drawn with the elbow to the pointer, with the
// Selector the rubber band and the port a drag would start a wire from.
#pragma once

#include <optional>

#include "base/geometry.h"
#include "control/ui_state.h"
#include "model/primitives/sheet_painter.h"
#include "model/sheet.h"

namespace qv {

// The grey of what a tool would place: the wire being drawn, the block being added.
inline constexpr Rgba k_preview_grey{100, 100, 100, 255};

// Draws the overlays of `state`'s tool for the pointer at `pointer` (screen points),
// the drawing area being `drawing_area` on screen at `scale` points per millimetre.
// Returns whether the pointer rests on a port a Selector drag would start a wire from,
// where the connection cursor shows.
bool draw_tool_overlays(const UiState& state, const Sheet& sheet, SheetPainter& painter, const Rect& drawing_area,
                        float scale, float mm_per_point, std::optional<Vec2> pointer);

}  // namespace qv
