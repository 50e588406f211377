// The pen that stands in for the pointer with the Connection tool, and over a port
// with the Selector tool: its tip is the exact point a wire would start or end at. The
// pen is an SVG drawing, rasterised once per canvas theme at the display's density.
#pragma once

#include <string>

#include "base/geometry.h"
#include "base/result.h"
#include "view/window.h"  // IconImage

namespace qv {

struct App;

// ---- The image ----
// The pen's SVG on a 40 × 40 view box: dark with a white outline for a dark canvas,
// white with a dark outline for a light one.
std::string connection_cursor_svg(bool dark_theme);
// The texture's width and height in pixels: 22 points at `pixels_per_point`, rounded.
int connection_cursor_pixels(float pixels_per_point);
// The pen rasterised for the theme at that density.
Result<IconImage> connection_cursor_image(bool dark_theme, float pixels_per_point);

// ---- On screen ----
// Where the pen is drawn for a pointer at `pointer`: 22 × 22 points, tip on the pointer.
Rect connection_cursor_rect(Vec2 pointer);
// Hides the system pointer for this frame and draws the pen at the pointer, above every
// window; nothing when the pointer is outside the window. The texture is made on the
// first frame that needs it (the theme's name is its key); when rasterising fails
// nothing is drawn and the next frame tries again.
void show_connection_cursor(App& app, bool dark_theme);

}  // namespace qv
