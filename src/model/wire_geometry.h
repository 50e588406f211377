// Geometry of wires: bare polylines in sheet millimetres that are meant to be
// orthogonal. A diagonal segment is never shortened, is hit only at its end points
// and never crosses anything. Hit and crossing tests allow 1.25 mm, half the grid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/primitives/primitive.h"
#include "model/sheet.h"

namespace qv {

inline constexpr float k_wire_tolerance_mm = 1.25f;

// The same path without repeated points and without the middle points of straight
// horizontal or vertical runs (exact comparisons).
std::vector<Vec2> simplify_wire_path(std::vector<Vec2> points);

// Whether the path has no extent: fewer than two points, or all of them the same.
bool wire_path_is_point(std::span<const Vec2> points);

// Whether (x, y) lies within tolerance of a horizontal or vertical segment, or of a point.
bool point_on_wire_path(std::span<const Vec2> points, float x, float y);

// Where wire `wire` (the n-th of `wires`) crosses wires 0 … n-1: one list per segment
// of `wire`. Crossings are reported only on exactly horizontal segments of the later
// wire, each point once; meeting at a corner or an end point is no crossing.
std::vector<std::vector<Vec2>> wire_crossings(const Connection& wire, std::span<const Connection> wires,
                                              std::size_t n);
// The same over the wires at `candidates` only (ascending indices below n): equal to the
// above when every wire of 0 … n-1 left out lies more than twice the tolerance away.
std::vector<std::vector<Vec2>> wire_crossings(const Connection& wire, std::span<const Connection> wires,
                                              std::span<const std::uint32_t> candidates);

}  // namespace qv
