/*
 * Computes where the sheet lies on the canvas. Pan is the offset in points from the canvas's
 * top-left corner to the sheet's, so it turns negative as the sheet scrolls up or left, and the
 * scrollbar ranges are negative for the same reason. Zooming and centring do not apply the pan
 * limits themselves; clamped_pan does that as a separate step.
 */
#include "view/canvas_view.h"

#include <algorithm>
#include <cmath>

#include "model/render/sheet_renderer.h"

namespace qv {

float CanvasView::mm_per_point() const {
  const float s = scale();
  // The fallback is 25.4 / 96, the millimetres per point at 96 points per inch.
  return std::abs(s) > k_float_epsilon ? 1.0f / s : 0.26458335f;
}

float clamp_zoom(float zoom) { return std::clamp(zoom, k_min_zoom, k_max_zoom); }

void zoom_about(CanvasView& view, float new_zoom, Vec2 c, float epsilon) {
  const float old_zoom = view.zoom;
  // Clamped before the ratio is taken, so zooming on at a limit leaves the pan alone.
  new_zoom = clamp_zoom(new_zoom);
  view.zoom = new_zoom;
  // With pan 0 and c at 100, going from zoom 1 to 2 gives 100 - 100 * 2 / 1 = -100.
  if (std::abs(new_zoom - old_zoom) > epsilon) view.pan = c - (c - view.pan) * new_zoom / old_zoom;
}

void wheel_zoom(CanvasView& view, float scroll_y, Vec2 c) {
  // A scroll of 100 multiplies the zoom by 1.1; one of -1000 or less gives a factor of zero or
  // below, which the clamp turns into the minimum zoom.
  zoom_about(view, (scroll_y * 0.001f + 1.0f) * view.zoom, c, k_float_epsilon);
}

float zoom_step(float zoom, float factor) { return std::min(std::max(zoom * factor, k_min_zoom), k_max_zoom); }

std::string zoom_percent_text(float zoom) { return std::to_string(std::lround(zoom * 100.0f)) + "%"; }

Vec2 clamped_pan(Vec2 pan, const Rect& canvas, Vec2 content, const CanvasObstacles& obstacles, float top_slack) {
  const float w = canvas.width(), h = canvas.height();
  if (w > content.x) {
    pan.x = (w - content.x) / 2;
  } else {
    float right_edge = canvas.max.x;
    if (obstacles.properties && obstacles.properties->min.x < right_edge) right_edge = obstacles.properties->min.x;
    if (obstacles.console && obstacles.console->min.x < right_edge) right_edge = obstacles.console->min.x;
    // The leftmost obstacle counts. On a canvas 1000 wide from x = 0 with a panel starting at 800,
    // 200 points are hidden, so a sheet of 1500 may pan from -700 to 0.
    const float hidden = std::max(canvas.max.x - right_edge, 0.0f);
    pan.x = std::clamp(pan.x, w - content.x - hidden, 0.0f);
  }
  if (h > content.y) {
    pan.y = (h - content.y) / 2;
  } else {
    const float extra = obstacles.toolbar ? obstacles.toolbar->height() + 20 : 0.0f;
    pan.y = std::clamp(pan.y, h - content.y - extra, std::max(top_slack, 0.0f));
  }
  return pan;
}

void follow_canvas_top(CanvasView& view, float moved) {
  view.pan.y -= moved;
  // Without the raised slack, clamped_pan would pull the sheet back to the canvas's top. If the
  // edge moves by -30, a pan of 0 becomes 30 and the slack at least 30.
  view.top_slack = std::max(view.top_slack, view.pan.y);
}

Vec2 centred_pan(const Rect& canvas, const Sheet& sheet, Vec2 point_mm, float scale) {
  // The margins are added because the point is measured from the drawing area, the pan from the
  // sheet's corner.
  return canvas.center() - canvas.min - (point_mm + Vec2{sheet.margin_left_mm, sheet.margin_top_mm}) * scale;
}

Rect drawing_area_on_screen(const Rect& canvas, const CanvasView& view, const Sheet& sheet) {
  return drawing_area_rect(sheet, canvas.min + view.pan, view.scale());
}

std::optional<ScrollbarThumb> vertical_scrollbar(const Rect& canvas, float content_height, float pan_y) {
  const float track = canvas.height() - k_scrollbar_thickness;
  const float range = std::min(track - content_height, 0.0f);
  if (!(range < 0)) return std::nullopt;
  // A track of 400 and content of 800 give a thumb of 200 and a range of -400; a pan of -200 then
  // puts the thumb 100 down.
  const float length = track * track / content_height;
  const float top = canvas.min.y + (track - length) * pan_y / range;
  return ScrollbarThumb{{{canvas.max.x - k_scrollbar_thickness, top}, {canvas.max.x, top + length}}, range,
                        track - length};
}

std::optional<ScrollbarThumb> horizontal_scrollbar(const Rect& canvas, float content_width, float pan_x) {
  const float track = canvas.width() - k_scrollbar_thickness;
  const float range = std::min(track - content_width, 0.0f);
  if (!(range < 0)) return std::nullopt;
  const float length = track * track / content_width;
  const float left = canvas.min.x + (track - length) * pan_x / range;
  return ScrollbarThumb{{{left, canvas.max.y - k_scrollbar_thickness}, {left + length, canvas.max.y}}, range,
                        track - length};
}

float drag_scrollbar(float pan, float delta, const ScrollbarThumb& thumb) {
  if (!(thumb.travel > 0)) return pan;
  // The negative range reverses the sign: with range -400 and travel 200, dragging by 50 changes
  // the pan by -100.
  return std::clamp(pan + delta * thumb.range / thumb.travel, thumb.range, 0.0f);
}

}  // namespace qv
