// The zoom controls in the canvas's bottom-right corner: "-" (×0.8), the zoom in
// percent (back to 100 %), "+" (×1.25), each zooming about the canvas centre.
#pragma once

#include <optional>

#include "base/geometry.h"
#include "view/canvas_view.h"

namespace qv {

inline constexpr float k_zoom_controls_width = 105;
inline constexpr float k_zoom_controls_height = 26;

// Where the controls go on `canvas`: right edge 19 points from the canvas's, bottom
// edge 30 points above its bottom, or 6 points above `keep_clear` (the toolbar) when
// they would lie on it; none when that does not leave them inside.
std::optional<Rect> zoom_controls_area(const Rect& canvas, std::optional<Rect> keep_clear = std::nullopt);

// Sets the zoom to `new_zoom` after a click, keeping the canvas centre in place.
void zoom_from_controls(CanvasView& view, const Rect& canvas, float new_zoom);

// Places the controls' area on the canvas and draws the three buttons in it.
void show_zoom_controls(const Rect& canvas, CanvasView& view, std::optional<Rect> keep_clear = std::nullopt);

// The three buttons, in the current area.
void show_zoom_buttons(const Rect& canvas, CanvasView& view);

}  // namespace qv
