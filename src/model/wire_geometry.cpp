/*
 * Simplifies wire paths, hit-tests them and finds where wires cross. Segment tests accept
 * deviations up to tol, while simplification compares coordinates exactly. Both wire_crossings
 * overloads hand crossings_with a visitor that picks the other wires; it gathers the hits of one
 * wire at a time, then files them by segment of the examined wire.
 */
#include "model/wire_geometry.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv {

namespace {

constexpr float tol = k_wire_tolerance_mm;

// The ends may come in either order.
bool within(float v, float a, float b) { return std::min(a, b) - tol <= v && v <= std::max(a, b) + tol; }
bool is_vertical(Vec2 a, Vec2 b) { return std::fabs(a.x - b.x) <= tol; }
bool is_horizontal(Vec2 a, Vec2 b) { return std::fabs(a.y - b.y) <= tol; }

// The segment part of the hit test: vertical first, then horizontal, diagonals never.
bool point_on_segment(Vec2 a, Vec2 b, Vec2 p) {
  // A segment within tol on both axes counts as vertical.
  if (is_vertical(a, b)) return std::fabs(p.x - a.x) <= tol && within(p.y, a.y, b.y);
  if (is_horizontal(a, b)) return std::fabs(p.y - a.y) <= tol && within(p.x, a.x, b.x);
  return false;
}

bool contains(const std::vector<Vec2>& points, Vec2 p) { return std::find(points.begin(), points.end(), p) != points.end(); }

// One pass of simplification; true when it dropped a point.
bool drop_straight_middles(std::vector<Vec2>& points) {
  std::vector<Vec2> kept;
  kept.reserve(points.size());
  kept.push_back(points.front());
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const Vec2 prev = points[i - 1], cur = points[i], next = points[i + 1];
    const bool horizontal_run = prev.y == cur.y && cur.y == next.y;
    const bool vertical_run = prev.x == cur.x && cur.x == next.x;
    // Direction is not looked at, so (0, 0), (10, 0), (5, 0) loses (10, 0).
    if (!horizontal_run && !vertical_run) kept.push_back(cur);
  }
  kept.push_back(points.back());
  const bool dropped = kept.size() != points.size();
  points = std::move(kept);
  return dropped;
}

// The crossings of `wire` with the wires that `for_each_index` visits, in its order.
template <class ForEachIndex>
std::vector<std::vector<Vec2>> crossings_with(const Connection& wire, std::span<const Connection> wires,
                                              ForEachIndex for_each_index) {
  const std::vector<Vec2>& w = wire.points;
  const std::size_t segments = w.size() < 2 ? 0 : w.size() - 1;
  std::vector<std::vector<Vec2>> result(segments);
  std::vector<Vec2> reported;
  std::vector<Vec2> candidates;  // of one other wire

  for_each_index([&](std::size_t k) {
    const Connection& other = wires[k];
    if (other.id == wire.id) return;
    const std::vector<Vec2>& o = other.points;

    candidates.clear();
    for (std::size_t i = 0; i < segments; ++i) {
      const Vec2 a = w[i], b = w[i + 1];
      const bool a_vertical = is_vertical(a, b), a_horizontal = is_horizontal(a, b);
      for (std::size_t j = 0; j + 1 < o.size(); ++j) {
        const Vec2 c = o[j], d = o[j + 1];
        std::optional<Vec2> hit;
        if (a_vertical && is_horizontal(c, d)) {
          // The vertical segment gives x, the horizontal one y: (4, 0) to (4, 9) meets (0, 5) to
          // (10, 5) at (4, 5).
          if (within(c.y, a.y, b.y) && within(a.x, c.x, d.x)) hit = Vec2{a.x, c.y};
        } else if (a_horizontal && !a_vertical && is_vertical(c, d)) {
          if (within(c.x, a.x, b.x) && within(a.y, c.y, d.y)) hit = Vec2{c.x, a.y};
        }
        // Hits exactly on an end point of either segment are left out, so a corner or a wire
        // ending there gives no crossing.
        if (!hit || *hit == a || *hit == b || *hit == c || *hit == d || contains(candidates, *hit)) continue;
        candidates.push_back(*hit);
      }
    }

    for (const Vec2& p : candidates) {
      if (contains(reported, p)) continue;
      for (std::size_t i = 0; i < segments; ++i) {
        if (!point_on_segment(w[i], w[i + 1], p)) continue;
        // Only a horizontal segment records the crossing. When the first segment holding p is not
        // horizontal, the search still stops and p stays unreported.
        if (std::fabs(w[i].y - w[i + 1].y) < k_float_epsilon) {
          result[i].push_back(p);
          reported.push_back(p);
        }
        break;
      }
    }
  });
  return result;
}


}  // namespace

std::vector<Vec2> simplify_wire_path(std::vector<Vec2> points) {
  if (points.size() <= 2) return points;
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // A pass can bring equal points together: (0, 0), (10, 0), (0, 0), (0, 5) becomes (0, 0), (0,
  // 0), (0, 5), and the next leaves (0, 0), (0, 5).
  while (points.size() > 2 && drop_straight_middles(points)) {
  }
  return points;
}

bool wire_path_is_point(std::span<const Vec2> points) {
  // An empty path counts as a point; front() is then never called.
  return std::all_of(points.begin(), points.end(), [&](Vec2 p) { return p == points.front(); });
}

bool point_on_wire_path(std::span<const Vec2> points, float x, float y) {
  const Vec2 p{x, y};
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (point_on_segment(points[i], points[i + 1], p)) return true;
  // Lets a diagonal segment be hit at its ends, and a path of one point be hit at all.
  for (const Vec2& q : points)
    if (std::fabs(x - q.x) <= tol && std::fabs(y - q.y) <= tol) return true;
  return false;
}

std::vector<std::vector<Vec2>> wire_crossings(const Connection& wire, std::span<const Connection> wires,
                                              std::size_t n) {
  return crossings_with(wire, wires, [&](auto visit) {
    for (std::size_t k = 0; k < n && k < wires.size(); ++k) visit(k);
  });
}

std::vector<std::vector<Vec2>> wire_crossings(const Connection& wire, std::span<const Connection> wires,
                                              std::span<const std::uint32_t> candidates) {
  return crossings_with(wire, wires, [&](auto visit) {
    // Each index must be below wires.size(); a repeated one adds no second copy of a point.
    for (std::uint32_t k : candidates) visit(k);
  });
}

}  // namespace qv
