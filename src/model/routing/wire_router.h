// The wire router: orthogonal paths on the 2.5 mm grid between ports, around blocks,
// ports and existing wires. Three ways of finding a path, which callers try in an
// order of their own: a cost-driven grid search (route_wire), a search over L-shaped
// detours (route_candidates) and a fixed stub shape that always succeeds (stub_route).
// The router never changes a sheet; it reads blocks and the catalogue and returns
// point lists, every one passed through simplify_wire_path. Millimetres, y downwards.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/primitives/primitive.h"

namespace qv {

// A routed polyline. Consecutive points differ in one coordinate only, except next to
// an exact start or end point off the grid.
using WirePath = std::vector<Vec2>;

// One axis-parallel piece of an existing wire, which new wires may cross but not run along.
struct WireSegment {
  Vec2 a;
  Vec2 b;
  friend bool operator==(const WireSegment&, const WireSegment&) = default;
};

// A port placed on the sheet: its position, its signal-flow direction after the
// block's flips and rotation, and whether it is an Input primitive.
struct PortAnchor {
  Vec2 position;
  Direction direction = Direction::Right;
  bool is_input = false;
  friend bool operator==(const PortAnchor&, const PortAnchor&) = default;
};

// One named port of one block.
struct PortRef {
  ObjectId block;
  std::string port;
  friend bool operator==(const PortRef&, const PortRef&) = default;
};

// ---- Ports ----
// The first Input or Output primitive named `port` (byte for byte) of the first block
// with id `block`; none when there is no such block, symbol or port.
std::optional<PortAnchor> port_world_position(std::span<const Block> blocks, ObjectId block, std::string_view port,
                                              const BlockRegistry& catalogue);
// The side a port faces, the way a wire leaves it: an output's flow direction, the
// reverse of an input's.
Direction port_facing(const PortAnchor& anchor);

// ---- Constraints ----
// One segment per pair of consecutive points equal in x or in y (within 2^-23).
std::vector<WireSegment> axis_parallel_segments(std::span<const Vec2> points);
// The drawn bounds of every block not excluded, grown by 1.25 mm; blocks without an
// extent (never drawn) give none.
std::vector<Rect> block_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded);
// A 5 × 5 mm square around every port of every block not excluded, unless exempt.
std::vector<Rect> port_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded,
                                 std::span<const PortRef> exempt, const BlockRegistry& catalogue);
// What a routed wire between two ports keeps clear of: block_obstacles, then
// port_obstacles with no exempt port.
std::vector<Rect> sheet_obstacles(std::span<const Block> blocks, std::span<const ObjectId> excluded,
                                  const BlockRegistry& catalogue);

// ---- Paths ----
// The cheapest grid path from snap(start) to snap(end) that reaches the end moving in
// `arrival` (any other arrival costs 100 more), within a box 25 mm around both ends of
// at most 200 × 200 grid points. None when the box is larger, the end is walled in,
// or an end is not finite.
std::optional<WirePath> route_wire(Vec2 start, Vec2 end, std::span<const Rect> obstacles,
                                   std::span<const WireSegment> segments, Direction arrival);
// The first two-corner detour from the exact start to the exact end that leaves the
// start port along its facing, enters the end port against its facing and touches
// no obstacle and runs along no wire; none when there is none or an end is not finite.
std::optional<WirePath> route_candidates(Vec2 start, Vec2 end, Direction start_facing, Direction end_facing,
                                         std::span<const Rect> obstacles, std::span<const WireSegment> segments);
// One detour of route_candidates, simplified, or none when it is rejected.
std::optional<WirePath> check_route_candidate(WirePath candidate, Direction start_facing, Direction end_facing,
                                              std::span<const Rect> obstacles, std::span<const WireSegment> segments);
// The fixed shape: a 2.5 mm stub out of each port, joined by one or two corners.
WirePath stub_route(Vec2 start, Vec2 end, Direction start_facing, Direction end_facing);

}  // namespace qv

template <>
struct std::hash<qv::PortRef> {
  std::size_t operator()(const qv::PortRef& p) const noexcept {
    return std::hash<qv::ObjectId>{}(p.block) * 31 + std::hash<std::string>{}(p.port);
  }
};
