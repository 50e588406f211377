/*
 * Turns blocks, their ports and the points of existing wires into rectangles and axis-parallel
 * segments, and builds paths between two port positions. route_candidates generates five-point
 * shapes, shortest stubs first, and hands them one by one to check_route_candidate, which tidies a
 * shape and tests its end directions and its pieces; the first to pass is returned. stub_route
 * builds a single shape without consulting any constraint. Nothing is remembered between calls, so
 * the caller passes in the ends, facings (port_world_position, then port_facing) and constraints.
 */
#include "model/routing/wire_router.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/grid.h"
#include "model/ports.h"
#include "model/primitives/render_primitive.h"
#include "model/routing/route_geometry.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_obstacle_clearance = 1.25f;  // kept between a path and a rectangle
constexpr float k_wire_clearance = 1.25f;      // overlap a path may share with a parallel wire
constexpr float k_close_point = 0.01f;         // points this close count as one
constexpr float k_port_half_size = 2.5f;

// The direction of the segment's larger coordinate difference; none when they are equal.
std::optional<Direction> segment_direction(Vec2 a, Vec2 b) {
  // An end off the grid can make the first or last piece slightly slanted, so the larger
  // difference decides: dx = 2.5 and dy = 0.3 is Right. Coordinates grow downwards, hence dy > 0
  // is Down.
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (std::fabs(dx) > std::fabs(dy)) return dx > 0 ? Direction::Right : Direction::Left;
  if (std::fabs(dy) > std::fabs(dx)) return dy > 0 ? Direction::Down : Direction::Up;
  return std::nullopt;
}

// Whether the path leaves its start outwards along `start_facing` and enters its end
// against `end_facing`.
bool leaves_and_enters(const WirePath& path, Direction start_facing, Direction end_facing) {
  if (path.size() < 2) return false;
  // A piece without a direction compares unequal to every facing, so a zero-length first or last
  // piece fails here. An end port facing Left has to be entered moving Right.
  return segment_direction(path[0], path[1]) == start_facing &&
         segment_direction(path[path.size() - 2], path.back()) == opposite(end_facing);
}

// Whether the horizontal run at height `y` from x = a to x = b passes within the
// clearance of `r`. Swapping every point's axes gives the vertical test.
bool run_hits_rect(float y, float a, float b, Vec2 r_min, Vec2 r_max) {
  // The limits are inclusive, and this clearance comes on top of the growth done by
  // block_obstacles. A block whose drawn bottom is y = 10 arrives here as 11.25, so a run below it
  // at 12.5 still hits.
  return std::fabs((r_min.y + r_max.y) / 2 - y) <= (r_max.y - r_min.y) / 2 + k_obstacle_clearance &&
         std::min(a, b) <= r_max.x + k_obstacle_clearance && std::max(a, b) >= r_min.x - k_obstacle_clearance;
}

// Whether the horizontal run at height `y` from x = a to x = b runs along the
// horizontal wire piece (x1, y1)–(x2, y1) for more than the clearance.
bool run_along_wire(float y, float a, float b, float y1, float x1, float x2) {
  // Strict comparisons let a run share up to 1.25 mm with the end of a wire: a run from 0 to 10
  // passes a wire from 8.75 to 20 but not one from 8 to 20. A short wire well inside the run
  // counts too, such as 4 to 5.
  return std::fabs(y - y1) <= k_wire_clearance && std::min(a, b) < std::max(x1, x2) - k_wire_clearance &&
         std::max(a, b) > std::min(x1, x2) + k_wire_clearance;
}

Vec2 swapped(Vec2 p) { return {p.y, p.x}; }

bool segment_blocked(Vec2 a, Vec2 b, std::span<const Rect> obstacles, std::span<const WireSegment> segments) {
  const bool horizontal = is_level(a.y, b.y);
  const bool vertical = is_level(a.x, b.x);
  for (const Rect& r : obstacles) {
    if (horizontal && run_hits_rect(a.y, a.x, b.x, r.min, r.max)) return true;
    if (vertical && run_hits_rect(a.x, a.y, b.y, swapped(r.min), swapped(r.max))) return true;
  }
  // Wires are compared only with a path piece on the same axis, which is what lets a path cross
  // them at a right angle.
  for (const WireSegment& s : segments) {
    if (horizontal && is_level(s.a.y, s.b.y) && run_along_wire(a.y, a.x, b.x, s.a.y, s.a.x, s.b.x)) return true;
    if (vertical && is_level(s.a.x, s.b.x) && run_along_wire(a.x, a.y, b.y, s.a.x, s.a.y, s.b.y)) return true;
  }
  return false;
}

}  // namespace

// ---- Ports ----

std::optional<PortAnchor> port_world_position(std::span<const Block> blocks, ObjectId block, std::string_view port,
                                              const BlockRegistry& catalogue) {
  const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.id == block; });
  if (found == blocks.end()) return std::nullopt;
  const std::vector<PrimitiveKind>* symbol = block_symbol(*found, catalogue);
  if (!symbol) return std::nullopt;
  for (const PrimitiveKind& p : *symbol) {
    const auto* in = std::get_if<InputPrimitive>(&p);
    const auto* out = std::get_if<OutputPrimitive>(&p);
    // Offsets and directions in the symbol are relative to the block, so its placement is applied
    // to both. port_obstacles uses the same port_position, which puts the anchor at the centre of
    // that port's square.
    if (in && in->name == port)
      return PortAnchor{port_position(*found, in->center_offset), transform_direction(found->transform, in->direction),
                        true};
    if (out && out->name == port)
      return PortAnchor{port_position(*found, out->center_offset),
                        transform_direction(found->transform, out->direction), false};
  }
  return std::nullopt;
}

Direction port_facing(const PortAnchor& anchor) {
  return anchor.is_input ? opposite(anchor.direction) : anchor.direction;
}

// ---- Constraints ----

std::vector<WireSegment> axis_parallel_segments(std::span<const Vec2> points) {
  std::vector<WireSegment> segments;
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list. Fewer than two
  // points give no segments.
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (is_level(points[i].x, points[i + 1].x) || is_level(points[i].y, points[i + 1].y))
      segments.push_back({points[i], points[i + 1]});
  return segments;
}

std::vector<Rect> block_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded) {
  std::vector<Rect> obstacles;
  for (const Block& block : blocks) {
    if (std::find(excluded.begin(), excluded.end(), block.id) != excluded.end()) continue;
    const Rect& b = block.bounds_mm;
    // The extent is tested before growing; afterwards even an empty rectangle would be 2.5 mm wide
    // and block paths.
    if (b.max.x > b.min.x && b.max.y > b.min.y) obstacles.push_back(b.expanded(k_obstacle_clearance));
  }
  return obstacles;
}

std::vector<Rect> port_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded,
                                 std::span<const PortRef> exempt, const BlockRegistry& catalogue) {
  std::vector<Rect> obstacles;
  for (const Block& block : blocks) {
    if (std::find(excluded.begin(), excluded.end(), block.id) != excluded.end()) continue;
    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    for (const PrimitiveKind& p : *symbol) {
      const auto* in = std::get_if<InputPrimitive>(&p);
      const auto* out = std::get_if<OutputPrimitive>(&p);
      if (!in && !out) continue;
      const std::string& name = in ? in->name : out->name;
      // An exemption goes by block id and port name, so it lifts the square of every Input and
      // Output of that name on the block.
      const bool is_exempt = std::any_of(exempt.begin(), exempt.end(),
                                         [&](const PortRef& e) { return e.block == block.id && e.port == name; });
      if (is_exempt) continue;
      const Vec2 at = port_position(block, in ? in->center_offset : out->center_offset);
      obstacles.push_back(Rect::from_center_size(at, {2 * k_port_half_size, 2 * k_port_half_size}));
    }
  }
  return obstacles;
}

std::vector<Rect> sheet_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded,
                                  const BlockRegistry& catalogue) {
  std::vector<Rect> obstacles = block_obstacles(blocks, excluded);
  // With no port exempt, the blocks at both ends of a wire belong in `excluded`; otherwise a level
  // first piece would start inside its own port's square and be blocked.
  const std::vector<Rect> ports = port_obstacles(blocks, excluded, {}, catalogue);
  obstacles.insert(obstacles.end(), ports.begin(), ports.end());
  return obstacles;
}

// ---- Paths ----

std::optional<WirePath> route_candidates(Vec2 start, Vec2 end, Direction start_facing, Direction end_facing,
                                         std::span<const Rect> obstacles, std::span<const WireSegment> segments) {
  // A NaN distance would pass through std::min and make the conversion to int below undefined.
  if (!is_finite(start) || !is_finite(end)) return std::nullopt;
  const std::vector<Rect> usable_obstacles = finite_only(obstacles);
  const std::vector<WireSegment> usable_segments = finite_only(segments);

  // Longer detours for ends farther apart: 40 to 80 steps of the two stubs together.
  const float steps = std::trunc((std::fabs(end.x - start.x) + std::fabs(end.y - start.y)) / k_grid_mm);
  // The cap is applied before the conversion, so a huge distance cannot overflow the int. Ends 10
  // mm apart in x and 5 in y are 6 steps, giving a limit of 2 * 26 = 52.
  const int limit = 2 * static_cast<int>(std::min(steps + 20, 40.0f));
  const Vec2 out_of_start = direction_vector(start_facing), out_of_end = direction_vector(end_facing);
  // k is the length of both stubs together in grid steps, so the first path accepted has the
  // shortest total. Within one k the longer start stub goes first: k = 4 tries (3, 1), (2, 2), (1,
  // 3). At the limit of 80 that is at most 6320 candidates.
  for (int k = 2; k <= limit; ++k) {
    for (int j = k - 1; j >= 1; --j) {
      const int i = k - j;
      const Vec2 p1 = snap_to_grid(start + (k_grid_mm * static_cast<float>(j)) * out_of_start);
      const Vec2 p2 = snap_to_grid(end + (k_grid_mm * static_cast<float>(i)) * out_of_end);
      // The first corner runs level from p1 and then turns towards p2, the second does the
      // reverse. From (0, 0) facing Right to (20, 10) facing Left with one step each, p1 is (2.5,
      // 0), p2 is (17.5, 10) and the corners are (17.5, 0) and (2.5, 10).
      for (const Vec2 corner : {Vec2{p2.x, p1.y}, Vec2{p1.x, p2.y}})
        if (auto path = check_route_candidate({start, p1, corner, p2, end}, start_facing, end_facing,
                                              usable_obstacles, usable_segments))
          return path;
    }
  }
  return std::nullopt;
}

std::optional<WirePath> check_route_candidate(WirePath candidate, Direction start_facing, Direction end_facing,
                                              std::span<const Rect> obstacles, std::span<const WireSegment> segments) {
  // Turns away a wrongly directed shape before the copying and simplifying below.
  if (!leaves_and_enters(candidate, start_facing, end_facing)) return std::nullopt;
  WirePath kept;
  kept.reserve(candidate.size());
  // Of neighbouring points that nearly coincide the last is kept, so the exact end point survives.
  // Such pairs are common: when p1 and p2 share a height, the first corner equals p2.
  for (std::size_t i = 0; i < candidate.size(); ++i)
    if (i + 1 == candidate.size() || distance(candidate[i], candidate[i + 1]) > k_close_point)
      kept.push_back(candidate[i]);
  WirePath path = simplify_wire_path(std::move(kept));
  // Checked again: a detour folding back on itself no longer leaves or enters right.
  if (!leaves_and_enters(path, start_facing, end_facing)) return std::nullopt;
  for (std::size_t i = 0; i + 1 < path.size(); ++i)
    if (segment_blocked(path[i], path[i + 1], obstacles, segments)) return std::nullopt;
  return path;
}

WirePath stub_route(Vec2 start, Vec2 end, Direction start_facing, Direction end_facing) {
  const Vec2 ps = snap_to_grid(start + k_grid_mm * direction_vector(start_facing));
  const Vec2 pe = snap_to_grid(end + k_grid_mm * direction_vector(end_facing));
  const auto horizontal = [](Direction d) { return d == Direction::Left || d == Direction::Right; };
  WirePath points{start, ps};
  if (horizontal(start_facing) && horizontal(end_facing)) {
    // Both stubs are level, so the path changes height halfway between them. From (0, 0) facing
    // Right to (20, 10) facing Left, the stubs end at x = 2.5 and 17.5 and the vertical piece lies
    // at x = 10.
    const float mx = snap_to_grid((ps.x + pe.x) / 2);
    points.push_back({mx, ps.y});
    points.push_back({mx, pe.y});
  } else if (!horizontal(start_facing) && !horizontal(end_facing)) {
    const float my = snap_to_grid((ps.y + pe.y) / 2);
    points.push_back({ps.x, my});
    points.push_back({pe.x, my});
  } else if (!horizontal(start_facing)) {
    // With one upright and one level stub a single corner is enough: it continues the line of the
    // start stub until it meets the line of the end stub.
    points.push_back({ps.x, pe.y});
  } else {
    points.push_back({pe.x, ps.y});
  }
  points.push_back(pe);
  points.push_back(end);
  return simplify_wire_path(std::move(points));
}

}  // namespace qv
