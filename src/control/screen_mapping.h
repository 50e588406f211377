// The mapping between sheet millimetres and screen points for a sheet whose drawing
// area lies on screen at `drawing_area` (view/canvas_view.h computes it).
#pragma once

#include "base/geometry.h"

namespace qv {

inline Vec2 sheet_to_screen(Vec2 p_mm, const Rect& drawing_area, float scale) { return drawing_area.min + p_mm * scale; }
inline Vec2 screen_to_sheet(Vec2 s, const Rect& drawing_area, float mm_per_point) {
  return (s - drawing_area.min) * mm_per_point;
}

}  // namespace qv
