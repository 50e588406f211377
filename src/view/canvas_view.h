// The canvas view: pan and zoom of the sheet on screen, one for the application.
#pragma once

#include "base/geometry.h"

namespace qv {

struct CanvasView {
  Vec2 content_size;  // the sheet area on screen, points
  Vec2 pan;           // offset of the sheet area's top-left corner from the canvas's
  float zoom = 1.0f;  // kept within 0.1 to 5.0
  float dpi = 96.0f;  // screen points per inch at zoom 1

  // Screen points per millimetre.
  float scale() const { return dpi * zoom / 25.4f; }
};

}  // namespace qv
