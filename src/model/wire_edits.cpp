/*
 * Edits wire point lists, either one point with its neighbours or a whole wire cut around a block.
 * A splice collects the block's ports, lets find_cut look for the segment under both, takes that
 * wire out of the sheet and has half_of build up to two replacements. Every early return comes
 * before the first change, so a splice that does not apply leaves the sheet untouched.
 */
#include "model/wire_edits.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "model/ports.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

bool same(float a, float b) { return std::fabs(a - b) <= k_float_epsilon; }

// A neighbour at `j` follows point `old` on each axis on which it shared its coordinate.
void follow(std::vector<Vec2>& points, std::size_t j, Vec2 old, Vec2 moved, std::span<const std::size_t> moving) {
  // A neighbour with its own move would otherwise be shifted twice.
  if (std::find(moving.begin(), moving.end(), j) != moving.end()) return;
  Vec2& n = points[j];
  // The axes are tested apart: when (10, 5) moves to (13, 7), a neighbour at (10, 20) becomes (13,
  // 20).
  if (same(n.x, old.x)) n.x = moved.x;
  if (same(n.y, old.y)) n.y = moved.y;
}

struct SpliceCut {
  std::size_t wire;    // index in the sheet's wires
  std::size_t second;  // index of the segment's end point
};

// Whether the input I and the output O both lie on the segment from P to P + D,
// closer than 1 mm, the input nearer to P.
bool ports_on_segment(Vec2 I, Vec2 O, Vec2 P, Vec2 D) {
  constexpr float k_reach_mm = 1.0f;
  const float length_squared = dot(D, D);
  bool on;
  // With almost no length there is nothing to divide by, so both ports are measured against P
  // itself.
  if (length_squared < k_float_epsilon) {
    on = distance(I, P) < k_reach_mm && distance(O, P) < k_reach_mm;
  } else {
    // The port's foot on the segment, 0 at P and 1 at the far end: P (0, 0), D (10, 0) and I (3,
    // 0.5) give 0.3.
    const float t_i = dot(I - P, D) / length_squared;
    const float t_o = dot(O - P, D) / length_squared;
    on = t_i >= 0 && t_i <= 1 && distance(I, P + D * t_i) < k_reach_mm && t_o >= 0 && t_o <= 1 &&
         distance(O, P + D * t_o) < k_reach_mm;
  }
  // Strict, so ports equally far from P do not match.
  return on && dot(I - P, I - P) < dot(O - P, O - P);
}

std::optional<SpliceCut> find_cut(const Sheet& sheet, Vec2 I, Vec2 O) {
  for (std::size_t w = 0; w < sheet.connections.size(); ++w) {
    const std::vector<Vec2>& points = sheet.connections[w].points;
    for (std::size_t k = 1; k < points.size(); ++k)
      if (ports_on_segment(I, O, points[k - 1], points[k] - points[k - 1])) return SpliceCut{w, k};
  }
  return std::nullopt;
}

Connection half_of(const Connection& cut, std::vector<Vec2> points, Project& ids) {
  Connection half;
  half.id = ids.next_object_id();
  half.points = simplify_wire_path(std::move(points));
  half.stroke_width = cut.stroke_width;
  half.stroke_color = cut.stroke_color;
  return half;
}

}  // namespace

void move_wire_point(std::vector<Vec2>& points, std::size_t i, Vec2 delta, std::span<const std::size_t> moving) {
  if (i >= points.size()) return;
  const Vec2 old = points[i];
  const Vec2 moved = old + delta;
  if (i > 0) follow(points, i - 1, old, moved, moving);
  if (i + 1 < points.size()) follow(points, i + 1, old, moved, moving);
  points[i] = moved;
}

void splice_block_into_wire(Sheet& sheet, ObjectId block_id, const BlockRegistry& catalogue, Project& ids) {
  const auto block =
      std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == block_id; });
  if (block == sheet.blocks.end()) return;
  std::vector<Vec2> inputs, outputs;
  for_each_port(*block, catalogue, [&](const PortHit& port) {
    (port.kind == PortKind::Input ? inputs : outputs).push_back(port.position);
  });
  if (inputs.size() != 1 || outputs.size() != 1) return;
  const Vec2 I = inputs[0], O = outputs[0];

  const std::optional<SpliceCut> cut = find_cut(sheet, I, O);
  if (!cut) return;
  // Moved out before the erase destroys it; cut->second still indexes these points.
  const Connection wire = std::move(sheet.connections[cut->wire]);
  sheet.connections.erase(sheet.connections.begin() + static_cast<std::ptrdiff_t>(cut->wire));

  // For (0, 0), (10, 0), (10, 5) with I (3, 0) and O (6, 0), second is 1: this half is (0, 0), (3,
  // 0), the other (6, 0), (10, 0), (10, 5).
  std::vector<Vec2> first(wire.points.begin(), wire.points.begin() + static_cast<std::ptrdiff_t>(cut->second));
  if (first.back() != I) first.push_back(I);
  if (first.size() >= 2) sheet.connections.push_back(half_of(wire, std::move(first), ids));

  std::vector<Vec2> second{O};
  for (std::size_t k = cut->second; k < wire.points.size(); ++k)
    if (wire.points[k] != second.back()) second.push_back(wire.points[k]);
  if (second.size() >= 2) sheet.connections.push_back(half_of(wire, std::move(second), ids));

  sheet.needs_analysis = true;
  sheet.needs_validation = true;
}

}  // namespace qv
