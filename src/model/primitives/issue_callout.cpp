/*
 * Draws a message as a filled box with a pointer down to a target point; the box is measured
 * separately, so that a caller can learn its place without drawing it.
 */
#include "model/primitives/sheet_painter.h"

namespace qv {
namespace {

constexpr float k_callout_text_mm = 3, k_callout_padding_mm = 2;

FontKind callout_font(float scale) { return {FontFamily::Monospace, k_callout_text_mm * scale}; }

}  // namespace

Rect issue_callout_box(SheetPainter& painter, std::string_view message, Vec2 target, float scale) {
  const float padding = k_callout_padding_mm * scale;
  const Vec2 size = painter.text_size(message, callout_font(scale)) + Vec2{2 * padding, 2 * padding};
  // Centres the box over the target and leaves one padding between them for the pointer. At scale
  // 1, a 20 by 3 text with its target at (100, 50) gives a 24 by 7 box from (88, 41) to (112, 48).
  return Rect::from_min_size({target.x - size.x / 2, target.y - padding - size.y}, size);
}

void draw_issue_callout(SheetPainter& painter, std::string_view message, Rgba color, Vec2 target, float scale) {
  constexpr float k_radius_mm = 2, k_pointer_half_width_mm = 2;
  const float z = scale;
  const Rect box = issue_callout_box(painter, message, target, scale);
  painter.rect_filled(box, k_radius_mm * z, color);
  painter.text(box.min + Vec2{k_callout_padding_mm * z, k_callout_padding_mm * z}, {HAlign::Left, VAlign::Top}, message,
               callout_font(scale), {255, 255, 255, 255}, 0);
  const float half = k_pointer_half_width_mm * z;
  const Vec2 pointer[3] = {{box.center().x - half, box.max.y}, {box.center().x + half, box.max.y}, target};
  painter.convex_polygon(pointer, color);
}

}  // namespace qv
