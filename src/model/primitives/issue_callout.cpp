#include "model/primitives/sheet_painter.h"

namespace qv {

void draw_issue_callout(SheetPainter& painter, std::string_view message, Rgba color, Vec2 target, float scale) {
  constexpr float k_text_mm = 3, k_padding_mm = 2, k_radius_mm = 2, k_pointer_half_width_mm = 2;
  const float z = scale;
  const FontKind font{FontFamily::Monospace, k_text_mm * z};
  const Vec2 size = painter.text_size(message, font) + Vec2{2 * k_padding_mm * z, 2 * k_padding_mm * z};
  const Rect box = Rect::from_min_size({target.x - size.x / 2, target.y - k_padding_mm * z - size.y}, size);
  painter.rect_filled(box, k_radius_mm * z, color);
  painter.text(box.min + Vec2{k_padding_mm * z, k_padding_mm * z}, {HAlign::Left, VAlign::Top}, message, font,
               {255, 255, 255, 255}, 0);
  const float half = k_pointer_half_width_mm * z;
  const Vec2 pointer[3] = {{box.center().x - half, box.max.y}, {box.center().x + half, box.max.y}, target};
  painter.convex_polygon(pointer, color);
}

}  // namespace qv
