/*
 * Draws the current tool's feedback on top of the sheet, once per call and without changing the UI
 * state. Two coordinate systems meet here: port positions and the points of the unfinished wire
 * are in sheet millimetres and are converted before painting, while the pointer, the rubber band
 * and the drawn points of finished wires are used directly as screen points. draw_tool_overlays
 * picks the branch by tool mode, and only the Selector branch can return true.
 */
#include "view/tool_overlays.h"

#include <variant>

#include "control/canvas_input.h"
#include "model/grid.h"
#include "model/hit_test.h"
#include "model/ports.h"
#include "view/canvas_painter.h"
#include "view/canvas_view.h"

namespace qv {

namespace {

// The sizes in millimetres are multiplied by the scale at each use, so they grow with the zoom;
// the band's corner radius stays the same on screen.
constexpr float k_port_disc_mm = 2.0f;
constexpr float k_wire_reach_mm = 1.25f;
constexpr float k_wire_highlight_mm = 1.8f;
constexpr float k_wire_width_mm = 0.5f;
constexpr float k_band_radius = 5.0f;  // points
const Rgba k_can_connect = straight_alpha({40, 130, 70, 100});
const Rgba k_port_blue = straight_alpha({36, 79, 144, 90});
const Rgba k_band_fill = straight_alpha({0, 119, 204, 80});

// Fewer than two points draw nothing, since the loop starts at the second.
void draw_polyline(SheetPainter& painter, const std::vector<Vec2>& points, float width, Rgba color) {
  for (std::size_t i = 1; i < points.size(); ++i) painter.line_segment(points[i - 1], points[i], width, color);
}

void draw_connection_overlays(const UiState& state, const Sheet& sheet, SheetPainter& painter,
                              const Rect& drawing_area, float scale, float mm_per_point,
                              std::optional<Vec2> pointer) {
  const std::vector<Vec2>& drawn = state.wire_points;
  // Without a pointer in the drawing area the hover highlight and the preview are left out, but
  // the points already placed are still drawn.
  const bool inside = pointer && drawing_area.contains(*pointer);
  if (inside) {
    // What the next click would meet: a port (green when the wire may end there), else a wire.
    const PortKind start =
        state.wiring && !drawn.empty() ? port_kind_at(sheet.blocks, state.block_registry, drawn.front())
                                       : PortKind::None;
    const PortHit port = nearest_port(sheet.blocks, state.block_registry,
                                      screen_to_sheet(*pointer, drawing_area, mm_per_point));
    if (port.kind != PortKind::None) {
      // A wire that began away from any port has start None and may end at any port. Otherwise a
      // port of the same kind as the start stays blue.
      const bool connects = state.wiring && (start == PortKind::None || port.kind != start);
      painter.circle_filled(sheet_to_screen(port.position, drawing_area, scale), k_port_disc_mm * scale,
                            connects ? k_can_connect : k_port_blue);
    } else {
      // Wires are tested only when no port was found, and the first within reach wins, so crossing
      // wires never light up together.
      for (const Connection& wire : sheet.connections)
        if (polyline_within(wire.drawn_points, *pointer, k_wire_reach_mm * scale)) {
          draw_polyline(painter, wire.drawn_points, k_wire_highlight_mm * scale,
                        state.wiring ? k_can_connect : k_port_blue);
          break;
        }
    }
  }
  if (!state.wiring || drawn.empty()) return;
  if (inside) {
    const Vec2 last = drawn.back();
    // The preview ends at the grid point chosen for the pointer, not under the pointer itself, and
    // bends once at the elbow.
    const Vec2 target = snap_to_grid(screen_to_sheet(*pointer, drawing_area, mm_per_point));
    const Vec2 elbow = wire_elbow(last, target);
    draw_polyline(painter,
                  {sheet_to_screen(last, drawing_area, scale), sheet_to_screen(elbow, drawing_area, scale),
                   sheet_to_screen(target, drawing_area, scale)},
                  k_wire_width_mm * scale, k_preview_grey);
  }
  // The placed points are stored in sheet coordinates, so they are converted on each draw and
  // follow panning and zooming. Drawn last, they cover the grey preview where the two overlap.
  std::vector<Vec2> placed;
  placed.reserve(drawn.size());
  for (Vec2 p : drawn) placed.push_back(sheet_to_screen(p, drawing_area, scale));
  draw_polyline(painter, placed, k_wire_width_mm * scale, painter.line_color());
}

bool draw_selector_overlays(const UiState& state, const Sheet& sheet, SheetPainter& painter,
                            const Rect& drawing_area, float scale, float mm_per_point, std::optional<Vec2> pointer) {
  // A rubber band excludes the port highlight, and returning false keeps the connection cursor
  // away while it is dragged.
  if (const auto* band = std::get_if<DragState::RubberBand>(&state.drag_state.kind)) {
    painter.rect_filled(band->band, k_band_radius, k_band_fill);
    painter.rect_stroke(band->band, k_band_radius, 1, painter.selected_color(), StrokePlacement::Centred);
    return false;
  }
  // Any other drag in progress also suppresses the port highlight, so only an idle pointer inside
  // the area goes on to the port search.
  if (!state.drag_state.is_idle() || !pointer || !drawing_area.contains(*pointer)) return false;
  const PortHit port =
      find_port_at(sheet.blocks, state.block_registry, screen_to_sheet(*pointer, drawing_area, mm_per_point));
  if (port.kind == PortKind::None) return false;
  painter.circle_filled(sheet_to_screen(port.position, drawing_area, scale), k_port_disc_mm * scale, k_port_blue);
  return true;
}

}  // namespace

bool draw_tool_overlays(const UiState& state, const Sheet& sheet, SheetPainter& painter, const Rect& drawing_area,
                        float scale, float mm_per_point, std::optional<Vec2> pointer) {
  switch (state.tool_mode) {
    case ToolMode::Connection:
      draw_connection_overlays(state, sheet, painter, drawing_area, scale, mm_per_point, pointer);
      return false;
    case ToolMode::Selector:
      return draw_selector_overlays(state, sheet, painter, drawing_area, scale, mm_per_point, pointer);
    case ToolMode::Pan:
      return false;
  }
  // Reached only if the mode holds a value outside the enumerators, as each case returns.
  return false;
}

}  // namespace qv
