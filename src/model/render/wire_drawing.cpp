// Wires with their state colours and crossing hops, the junction dots where a wire end
// meets another wire, and the data labels.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_set>

#include "model/render/sheet_extras.h"
#include "model/render/sheet_sizes.h"
#include "model/topology/proximity_grid.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr Rgba k_opaque_black{0, 0, 0, 255};
constexpr Rgba k_error_red{255, 0, 0, 255};
constexpr Rgba k_handle_outline{255, 255, 255, 255};
constexpr float k_emphasised_width_mm = 0.75f;  // selected or highlighted wires
constexpr float k_hop_radius_mm = 2;

// Opaque black follows the theme's line colour.
Rgba themed(Rgba color, Rgba line) { return color == k_opaque_black ? line : color; }

// The 17 points of a hop over a crossing at x = 0, travelling right: a semicircle of
// the hop radius from (−r, 0) over (0, −r) to (r, 0), towards smaller y. Travelling
// left the same points are taken in reverse, so both directions draw one shape.
std::array<Vec2, 17> make_hop_offsets() {
  std::array<Vec2, 17> offsets{};
  for (int k = 0; k <= 8; ++k) {
    const double a = std::numbers::pi * k / 16;  // from the right foot
    const float x = static_cast<float>(k_hop_radius_mm * std::cos(a));
    const float y = static_cast<float>(-k_hop_radius_mm * std::sin(a));
    offsets[16 - k] = {x, y};
    offsets[k] = {-x, y};
  }
  offsets[8] = {0, -k_hop_radius_mm};  // the apex exactly, not cos(π/2) ≈ 6e-17
  return offsets;
}
const std::array<Vec2, 17> k_hop_offsets = make_hop_offsets();

// The wire's path in millimetres with a hop at each crossing of a horizontal segment,
// in the direction of travel. Consecutive equal points are appended once.
void build_hopped_path(const std::vector<Vec2>& points, std::vector<std::vector<Vec2>>& crossings,
                       std::vector<Vec2>& path) {
  path.clear();
  if (points.empty()) return;
  path.push_back(points.front());
  auto append = [&](Vec2 p) {
    if (p != path.back()) path.push_back(p);
  };
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec2 a = points[i], b = points[i + 1];
    if (i < crossings.size() && !crossings[i].empty() && std::fabs(a.y - b.y) < k_float_epsilon) {
      std::vector<Vec2>& xs = crossings[i];
      const bool rightwards = b.x >= a.x;
      std::stable_sort(xs.begin(), xs.end(),
                       [rightwards](Vec2 p, Vec2 q) { return rightwards ? p.x < q.x : p.x > q.x; });
      for (const Vec2& c : xs) {
        append({rightwards ? c.x - k_hop_radius_mm : c.x + k_hop_radius_mm, a.y});
        for (std::size_t k = 0; k < k_hop_offsets.size(); ++k) {
          const Vec2 o = k_hop_offsets[rightwards ? k : k_hop_offsets.size() - 1 - k];
          append({c.x + o.x, a.y + o.y});
        }
      }
    }
    append(b);
  }
}

// Wire state colour, first match: selected, highlighted, conflicting source, no source,
// the wire's own colour.
Rgba wire_color(const Connection& wire, bool highlighted, Rgba line) {
  if (wire.marked) return k_selection_blue;
  if (highlighted) return k_highlight_orange;
  if (wire.source.is_error()) return k_error_red;
  if (wire.source.is_unconnected()) return k_unconnected_grey;
  return themed(wire.stroke_color, line);
}

// As the wire's colour, but highlighting does not colour junctions.
Rgba junction_color(const Connection& wire, Rgba line) { return wire_color(wire, false, line); }

// One drawing's shared state and scratch space. The grid over the wires' boxes narrows
// the crossing and junction searches to the wires near each; the exact tests decide.
struct WireDrawing {
  SheetPainter& painter;
  Sheet& sheet;
  const RenderContext& context;
  Vec2 origin;  // the drawing area's top-left corner
  float scale;
  Rgba line;
  bool selection_applies;
  std::vector<Rect> boxes;
  ProximityGrid grid;
  std::vector<std::uint32_t> nearby;
  std::vector<Vec2> path;  // millimetres while built, then painter units

  Vec2 to_painter(Vec2 mm) const { return origin + mm * scale; }
};

void draw_wire(WireDrawing& d, std::size_t index) {
  Connection& wire = d.sheet.connections[index];
  const std::set<ObjectId>& selected = d.context.selection.connections;
  wire.marked = d.selection_applies && !selected.empty() && selected.contains(wire.id);
  const bool highlighted = d.context.highlights.contains(wire.id);
  const float width = (wire.marked || highlighted ? k_emphasised_width_mm : wire.stroke_width) * d.scale;
  const Rgba color = wire_color(wire, highlighted, d.line);

  // Only earlier wires count, so each crossing hops once, on the later wire. Wires that
  // cross lie within twice the tolerance of each other.
  d.grid.candidates_near(d.boxes[index].expanded(2 * k_wire_tolerance_mm), d.nearby);
  d.nearby.erase(std::lower_bound(d.nearby.begin(), d.nearby.end(), index), d.nearby.end());
  std::vector<std::vector<Vec2>> crossings;
  if (!d.nearby.empty()) crossings = wire_crossings(wire, d.sheet.connections, d.nearby);
  build_hopped_path(wire.points, crossings, d.path);
  // One path, so that corners are joined instead of notched where segments meet.
  for (Vec2& p : d.path) p = d.to_painter(p);
  d.painter.polyline(d.path, width, color);

  wire.drawn_points.resize(wire.points.size());
  for (std::size_t i = 0; i < wire.points.size(); ++i) wire.drawn_points[i] = d.to_painter(wire.points[i]);

  if (!wire.marked) return;
  const Vec2 half{d.scale, d.scale};
  for (const Vec2& v : wire.drawn_points) {
    const Rect handle{v - half, v + half};
    d.painter.rect_filled(handle, 0, color);
    d.painter.rect_stroke(handle, 0, 0.3f * d.scale, k_handle_outline, StrokePlacement::Centred);
  }
}

// A dot wherever a wire's first or last point touches another wire, in the colour of
// the first wire in sheet order that ends there.
void draw_junctions(WireDrawing& d) {
  const std::vector<Connection>& wires = d.sheet.connections;
  struct Junction {
    Vec2 at;
    Rgba color;
  };
  std::vector<Junction> junctions;
  // Exact positions already listed; −0 is keyed as +0, as they compare equal.
  std::unordered_set<std::uint64_t> listed;
  auto key = [](Vec2 p) {
    return (std::uint64_t{std::bit_cast<std::uint32_t>(p.x + 0.0f)} << 32) | std::bit_cast<std::uint32_t>(p.y + 0.0f);
  };
  auto touches_other_wire = [&](std::size_t self, Vec2 p) {
    bool found = false;
    d.grid.for_each_candidate(p, [&](std::uint32_t j) {
      if (!found && j != self) found = point_on_wire_path(wires[j].points, p.x, p.y);
    });
    return found;
  };

  for (std::size_t i = 0; i < wires.size(); ++i) {
    const Connection& wire = wires[i];
    if (wire.points.empty()) continue;
    const Rgba color = junction_color(wire, d.line);
    for (const Vec2 end : {wire.points.front(), wire.points.back()}) {
      if (listed.contains(key(end)) || !touches_other_wire(i, end)) continue;
      listed.insert(key(end));
      junctions.push_back({end, color});
    }
  }
  for (const Junction& j : junctions) d.painter.circle_filled(d.to_painter(j.at), d.scale, j.color);
}

struct LabelPlacement {
  TextAnchor anchor;
  Vec2 offset;  // from the dot, in units of 1.25 mm
};

LabelPlacement label_placement(Direction orientation) {
  switch (orientation) {
    case Direction::Up: return {{HAlign::Center, VAlign::Bottom}, {0, -1}};
    case Direction::Down: return {{HAlign::Center, VAlign::Top}, {0, 1}};
    case Direction::Left: return {{HAlign::Right, VAlign::Center}, {-1, 0}};
    case Direction::Right: break;
  }
  return {{HAlign::Left, VAlign::Center}, {1, 0}};
}

void draw_label(WireDrawing& d, DataLabel& label) {
  const std::set<ObjectId>& selected = d.context.selection.data_labels;
  Rgba color = d.line;
  if (d.selection_applies && !selected.empty() && selected.contains(label.id))
    color = k_selection_blue;
  else if (d.context.highlights.contains(label.id))
    color = k_highlight_orange;
  else if (label.source.is_error())
    color = k_error_red;

  const float z = d.scale;
  const Vec2 q = d.to_painter(label.pos_mm);
  d.painter.circle_filled(q, z, color);

  const FontKind font{FontFamily::Monospace, 3 * z};
  const LabelPlacement placement = label_placement(label.orientation);
  const Vec2 at = q + placement.offset * (1.25f * z);
  const Rect box = anchored_text_rect(at, placement.anchor, d.painter.text_size(label.name, font))
                       .expanded(sheet_mm::k_label_box_margin * z);
  d.painter.rect_filled(box, sheet_mm::k_label_box_radius * z, d.painter.background_color());
  d.painter.text(at, placement.anchor, label.name, font, color);
  label.screen_bounds = Rect{q - Vec2{z, z}, q + Vec2{z, z}}.united(box);
}

}  // namespace

void draw_wires_junctions_and_labels(SheetPainter& painter, Sheet& sheet, const RenderContext& context,
                                     const Rect& area, float scale) {
  std::vector<Rect> boxes;
  boxes.reserve(sheet.connections.size());
  for (const Connection& w : sheet.connections) boxes.push_back(proximity_box(w.points));
  ProximityGrid grid(boxes, k_wire_tolerance_mm);
  WireDrawing d{painter, sheet, context, area.min, scale, painter.line_color(),
                context.selection.belongs_to(sheet.file_path), std::move(boxes), std::move(grid), {}, {}};
  for (std::size_t i = 0; i < sheet.connections.size(); ++i) draw_wire(d, i);
  draw_junctions(d);
  for (DataLabel& label : sheet.data_labels) draw_label(d, label);
}

}  // namespace qv
