// What lies under the pointer on the canvas: tests in screen points against the
// on-screen geometry the renderer recorded when it last drew the sheet (block and
// label rectangles, wire polylines). A sheet not drawn yet has none, and the tests
// then find nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/geometry.h"
#include "model/sheet.h"

namespace qv {

// How far from a wire's polyline or vertex the pointer still hits it, in points.
inline constexpr float k_wire_hit_points = 10.0f;

// Distance from p to the segment a–b; to a when the segment has (nearly) no length.
float distance_to_segment(Vec2 p, Vec2 a, Vec2 b);
// Whether some segment of the polyline lies within `reach` of p.
bool polyline_within(std::span<const Vec2> points, Vec2 p, float reach);

// Index of the last block (the one drawn on top) whose rectangle holds p, edges included.
std::optional<std::size_t> topmost_block(const Sheet& sheet, Vec2 p);
// Index of the last data label whose rectangle holds p, edges included.
std::optional<std::size_t> topmost_label(const Sheet& sheet, Vec2 p);
// Index of the last drawn wire (two or more points on screen) within 10 points of p.
std::optional<std::size_t> topmost_wire(const Sheet& sheet, Vec2 p);
// Index of the wire's first on-screen vertex within 10 points of p.
std::optional<std::size_t> wire_vertex_at(const Connection& wire, Vec2 p);

// The block whose output drives what lies under p: the topmost wire within 10 points,
// else the topmost label holding p. A topmost wire not driven by a block output either
// ends the search or hands it to the labels, never to the wire below.
enum class UndrivenWire : std::uint8_t { EndsSearch, PassesToLabels };
std::optional<ObjectId> source_block_at(const Sheet& sheet, Vec2 p, UndrivenWire undriven);

}  // namespace qv
