/*
 * Answers pointer queries by scanning a sheet's lists from the back, because later objects are
 * drawn on top. Wires go through polyline_within, which rejects far segments by their boxes and
 * measures the others with distance_to_segment. source_block_at combines the wire and label
 * searches to find a driving block. Nothing here changes the sheet.
 */
#include "model/hit_test.h"

#include <algorithm>

namespace qv {

namespace {

// The last index in [0, n) that `hit` accepts.
template <class Hit>
std::optional<std::size_t> last_hit(std::size_t n, Hit&& hit) {
  // The test runs before the decrement, so the body sees n - 1 down to 0, and n = 0 ends at once
  // instead of wrapping the unsigned index.
  for (std::size_t i = n; i-- > 0;)
    if (hit(i)) return i;
  return std::nullopt;
}

}  // namespace

float distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float length_squared = dot(ab, ab);
  if (length_squared < k_float_epsilon) return distance(p, a);
  // Clamping keeps the nearest point on the segment. For a = (0,0), b = (10,0), p = (13,4), the
  // ratio 130 / 100 becomes 1, so the result is the distance to b, 5.
  const float u = std::clamp(dot(p - a, ab) / length_squared, 0.0f, 1.0f);
  return distance(p, a + ab * u);
}

bool polyline_within(std::span<const Vec2> points, Vec2 p, float reach) {
  // A segment whose bounding box lies further than this from p is out of reach
  // whatever the rounding of its distance; the rest are measured exactly.
  const float outside = reach + 1;
  // Starting at 1 pairs each point with its predecessor; a polyline of no or one point has no
  // segment and is never hit.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Vec2 a = points[i - 1], b = points[i];
    if (std::min(a.x, b.x) - p.x > outside || p.x - std::max(a.x, b.x) > outside ||
        std::min(a.y, b.y) - p.y > outside || p.y - std::max(a.y, b.y) > outside)
      continue;
    if (distance_to_segment(p, a, b) <= reach) return true;
  }
  return false;
}

std::optional<std::size_t> topmost_block(const Sheet& sheet, Vec2 p) {
  return last_hit(sheet.blocks.size(), [&](std::size_t i) { return sheet.blocks[i].screen_bounds.contains(p); });
}

std::optional<std::size_t> topmost_label(const Sheet& sheet, Vec2 p) {
  return last_hit(sheet.data_labels.size(),
                  [&](std::size_t i) { return sheet.data_labels[i].screen_bounds.contains(p); });
}

std::optional<std::size_t> topmost_wire(const Sheet& sheet, Vec2 p) {
  return last_hit(sheet.connections.size(), [&](std::size_t i) {
    return polyline_within(sheet.connections[i].drawn_points, p, k_wire_hit_points);
  });
}

std::optional<std::size_t> wire_vertex_at(const Connection& wire, Vec2 p) {
  constexpr float reach_squared = k_wire_hit_points * k_wire_hit_points;
  for (std::size_t i = 0; i < wire.drawn_points.size(); ++i) {
    const Vec2 d = wire.drawn_points[i] - p;
    // Squares are compared to spare the root. The first vertex in wire order wins, even when a
    // later one lies closer.
    if (dot(d, d) <= reach_squared) return i;
  }
  return std::nullopt;
}

std::optional<ObjectId> source_block_at(const Sheet& sheet, Vec2 p, UndrivenWire undriven) {
  if (auto wire = topmost_wire(sheet, p)) {
    if (const SignalSource::Driven* driver = sheet.connections[*wire].source.driver()) return driver->block_id;
    if (undriven == UndrivenWire::EndsSearch) return std::nullopt;
  }
  if (auto label = topmost_label(sheet, p))
    if (const SignalSource::Driven* driver = sheet.data_labels[*label].source.driver()) return driver->block_id;
  return std::nullopt;
}

}  // namespace qv
