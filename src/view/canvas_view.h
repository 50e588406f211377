// The canvas view: pan and zoom of the sheet on screen (one for the application), and
// the arithmetic of the canvas: zoom limits and steps, the pan limits, centring,
// the mapping between sheet millimetres and screen points, and the scrollbars. All of
// it is plain computation, testable without a window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "control/screen_mapping.h"
#include "model/ids.h"
#include "model/sheet.h"

namespace qv {

inline constexpr float k_min_zoom = 0.1f;
inline constexpr float k_max_zoom = 5.0f;
inline constexpr float k_scrollbar_thickness = 7.0f;

struct CanvasView {
  Vec2 content_size;  // the sheet area on screen, points
  Vec2 pan;           // offset of the sheet area's top-left corner from the canvas's
  float zoom = 1.0f;  // kept within 0.1 to 5.0
  float dpi = 96.0f;  // screen points per inch at zoom 1
  // How far the pan may place the sheet's top below the canvas's: the room a strip above
  // the canvas left when it went away, so that the sheet stays where the user sees it.
  // It shrinks as the user scrolls the sheet up, and goes once the sheet is back.
  float top_slack = 0;
  // The notes of the last drawing of each sheet of the project of `notes_generation`
  // (AppState::project_generation), so that each is logged once, when it first appears.
  std::map<SheetId, std::vector<std::string>> drawing_notes;
  std::uint64_t notes_generation = 0;

  // Screen points per millimetre.
  float scale() const { return dpi * zoom / 25.4f; }
  // Millimetres per screen point (the value at zoom 1 when the scale is vanishingly small).
  float mm_per_point() const;
};

float clamp_zoom(float zoom);

// Sets the zoom to `new_zoom` (clamped) and, when it moved by more than `epsilon`,
// moves `pan` so that the canvas-relative point `c` keeps showing the same sheet point.
void zoom_about(CanvasView& view, float new_zoom, Vec2 c, float epsilon);

// A wheel or trackpad scroll `scroll_y` (points) with the zoom modifier: zoom by
// (scroll_y × 0.001 + 1) about `c`.
void wheel_zoom(CanvasView& view, float scroll_y, Vec2 c);

// The zoom controls' steps: zoom × factor within the limits (×0.8 out, ×1.25 in).
float zoom_step(float zoom, float factor);
// "{}%" with the zoom in percent, rounded half away from zero.
std::string zoom_percent_text(float zoom);

// Windows drawn over the canvas in the last frame (screen rectangles) that the sheet
// may scroll out from under.
struct CanvasObstacles {
  std::optional<Rect> properties;
  std::optional<Rect> console;  // only while the console is docked
  std::optional<Rect> toolbar;
};

// `pan` kept within the limits for a sheet of `content` points on `canvas`: centred on
// an axis where the sheet is smaller than the canvas, else between the position
// that shows the sheet's far edge (past the obstacles) and 0 (`top_slack` downwards).
Vec2 clamped_pan(Vec2 pan, const Rect& canvas, Vec2 content, const CanvasObstacles& obstacles, float top_slack = 0);
// The canvas's top edge moved by `moved` points (a strip above it came or went): the
// pan takes the change up, so that the drawing stays where it was on screen.
void follow_canvas_top(CanvasView& view, float moved);

// The pan that shows the sheet point `point_mm` (drawing-area millimetres) at the
// centre of `canvas`.
Vec2 centred_pan(const Rect& canvas, const Sheet& sheet, Vec2 point_mm, float scale);

// The sheet's drawing area on screen (control/screen_mapping.h maps points in it).
Rect drawing_area_on_screen(const Rect& canvas, const CanvasView& view, const Sheet& sheet);

// A scrollbar thumb: where it is drawn, the pan range (negative) and the length the
// thumb can travel. None when the sheet fits on that axis.
struct ScrollbarThumb {
  Rect rect;
  float range = 0;
  float travel = 0;
};
std::optional<ScrollbarThumb> vertical_scrollbar(const Rect& canvas, float content_height, float pan_y);
std::optional<ScrollbarThumb> horizontal_scrollbar(const Rect& canvas, float content_width, float pan_x);
// The pan on the thumb's axis after dragging the thumb by `delta` points.
float drag_scrollbar(float pan, float delta, const ScrollbarThumb& thumb);

}  // namespace qv
