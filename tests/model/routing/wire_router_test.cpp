/*
 * Checks the steps that lead from two block ports to a drawn wire: where a port lies and which way
 * it faces, the grid search, the fixed candidate shapes and their check, the plain stub shape, and
 * the obstacles built from blocks and ports. Coordinates are in millimetres, y grows downwards,
 * and the router snaps to a 2.5 mm grid. A missing path means that no route was found or that a
 * candidate was rejected. Expected paths are compared point by point, so the choice between
 * equally good routes is fixed here as well.
 */
#include "model/routing/wire_router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/catalogue_fixture.h"

namespace qv {
namespace {

using test::block_type;
using test::in_port;
using test::out_port;
using test::registry_of;

// NaN compares false with everything, so a plain range check can let it through. The cases below
// make sure it neither blocks a route nor becomes part of one.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

std::string path_text(const std::optional<WirePath>& path) {
  if (!path) return "none";
  std::string text;
  for (const Vec2& p : *path) text += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
  return text;
}

// Equal point by point (so -0 equals 0), or both none.
bool same_path(const std::optional<WirePath>& a, const std::optional<WirePath>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Uses EXPECT so that one wrong row does not end a table; the label and both paths in the message
// show which row failed and how.
void expect_path(const std::optional<WirePath>& got, const std::optional<WirePath>& expected, const char* label) {
  EXPECT_TRUE(same_path(got, expected)) << label << ": " << path_text(got) << "vs " << path_text(expected);
}

// A point obstacle: it blocks exactly one grid point.
Rect at(float x, float y) { return {{x, y}, {x, y}}; }

// The order of flip and turn shows in the numbers. Flipping first takes (4, 1) to (-4, 1) and the
// quarter turn then gives (-1, -4), so the port is at (99, 46). Turning first would put it at
// (101, 54). The direction goes the same way: Right, Left, Up.
TEST(PortWorldPosition, FlipsThenTurnsOffsetAndDirection) {
  OutputPrimitive out = out_port("y", {4, 1});
  InputPrimitive in = in_port("u", {4, 1});
  const BlockRegistry catalogue = registry_of({block_type("T", {}, {out, in})});
  Block block = Block::new_block(ObjectId{7}, catalogue.block_types, 0, 100, 50);
  block.transform = {Rotation::Ninety, true, false};
  const std::vector<Block> blocks{block};

  const std::optional<PortAnchor> y = port_world_position(blocks, ObjectId{7}, "y", catalogue);
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, (PortAnchor{{99, 46}, Direction::Up, false}));
  EXPECT_EQ(port_facing(*y), Direction::Up);

  const std::optional<PortAnchor> u = port_world_position(blocks, ObjectId{7}, "u", catalogue);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (PortAnchor{{99, 46}, Direction::Up, true}));
  // The signal moves Up into the input, so the port faces Down, the side the wire comes from. An
  // output faces the way its signal leaves.
  EXPECT_EQ(port_facing(*u), Direction::Down);

  // An unknown port name and an unknown block id both give no anchor.
  EXPECT_FALSE(port_world_position(blocks, ObjectId{7}, "missing", catalogue));
  EXPECT_FALSE(port_world_position(blocks, ObjectId{8}, "y", catalogue));
}

// One row of the route_wire table. The arrival is the direction in which the path should move as
// it enters the end, not the side that the port faces.
struct RouteCase {
  const char* label;
  Vec2 start, end;
  std::vector<Rect> obstacles;
  std::vector<WireSegment> segments;
  Direction arrival;
  std::optional<WirePath> expected;
};

TEST(RouteWire, Table) {
  // Snapping rounds to the nearest grid point: 9.9 / 2.5 = 3.96 gives 4, so 10, and 1.1 / 2.5 =
  // 0.44 gives 0. The reach ends between 179 steps (447.5 mm) and 180 steps (450 mm). A wire
  // counts as blocked ground only along its own direction, so a path may cross it but not run on
  // it. A wanted arrival that cannot be met costs extra but still gives a route.
  const RouteCase cases[] = {
      {"ends on one grid point give that point", {1, 1}, {0.5f, -0.2f}, {}, {}, Direction::Right, WirePath{{0, 0}}},
      {"447.5 mm apart is searched", {0, 0}, {447.5f, 0}, {}, {}, Direction::Right, WirePath{{0, 0}, {447.5f, 0}}},
      {"450 mm apart is refused", {0, 0}, {450, 0}, {}, {}, Direction::Right, std::nullopt},
      {"ends are snapped", {0.4f, -0.6f}, {9.9f, 1.1f}, {}, {}, Direction::Right, WirePath{{0, 0}, {10, 0}}},
      {"an obstacle outside the box blocks nothing", {0, 0}, {10, 0}, {{{-40, -10}, {-30, 10}}}, {},
       Direction::Right, WirePath{{0, 0}, {10, 0}}},
      {"a vertical wire is crossed", {0, 0}, {10, 0}, {}, {{{5, -10}, {5, 10}}}, Direction::Right,
       WirePath{{0, 0}, {10, 0}}},
      {"a horizontal wire on the line forces a detour", {0, 0}, {10, 0}, {}, {{{-5, 0}, {15, 0}}},
       Direction::Right, WirePath{{0, 0}, {0, 2.5f}, {7.5f, 2.5f}, {7.5f, 0}, {10, 0}}},
      // Going above costs the same; the heap's order of equal f picks the way below.
      {"equal-cost detours", {0, 0}, {10, 0}, {at(5, 0)}, {}, Direction::Right,
       WirePath{{0, 0}, {2.5f, 0}, {2.5f, 2.5f}, {7.5f, 2.5f}, {7.5f, 0}, {10, 0}}},
      {"arrival moving Right", {0, 0}, {10, 10}, {}, {}, Direction::Right, WirePath{{0, 0}, {0, 10}, {10, 10}}},
      {"arrival moving Down", {0, 0}, {10, 10}, {}, {}, Direction::Down,
       WirePath{{0, 0}, {0, 7.5f}, {10, 7.5f}, {10, 10}}},
      // The goal is open only to its right: reached moving Left at 100 extra.
      {"the only arrival against the wanted one", {0, 0}, {10, 0}, {{{7.5f, -2.5f}, {7.5f, 2.5f}}, at(10, -2.5f), at(10, 2.5f)},
       {}, Direction::Right, WirePath{{0, 0}, {5, 0}, {5, -5}, {12.5f, -5}, {12.5f, 0}, {10, 0}}},
      {"a walled-in goal", {0, 0}, {10, 0}, {{{7.5f, -2.5f}, {12.5f, -2.5f}}, {{7.5f, 2.5f}, {12.5f, 2.5f}}, at(7.5f, 0), at(12.5f, 0)},
       {}, Direction::Left, std::nullopt},
      {"a non-finite obstacle is skipped", {0, 0}, {10, 0}, {{{nan_value, -10}, {20, inf_value}}}, {},
       Direction::Right, WirePath{{0, 0}, {10, 0}}},
      {"a non-finite wire is skipped", {0, 0}, {10, 0}, {}, {{{-5, 0}, {inf_value, 0}}}, Direction::Right,
       WirePath{{0, 0}, {10, 0}}},
      {"a NaN end has no route", {0, 0}, {nan_value, 0}, {}, {}, Direction::Right, std::nullopt},
      {"an infinite end has no route", {-inf_value, 0}, {0, 0}, {}, {}, Direction::Right, std::nullopt},
  };
  for (const RouteCase& c : cases)
    expect_path(route_wire(c.start, c.end, c.obstacles, c.segments, c.arrival), c.expected, c.label);
}

TEST(RouteCandidates, StraightRowIsTheFirstCandidate) {
  // The ports face each other on one row, so the candidate runs straight and its inner points are
  // merged away, leaving the two ends.
  expect_path(route_candidates({0, 0}, {20, 0}, Direction::Right, Direction::Left, {}, {}),
              (WirePath{{0, 0}, {20, 0}}), "k = 2, j = 1, i = 1");
}

TEST(RouteCandidates, BlockedFirstCandidateGivesWayToTheNext) {
  // Candidate A of k = 2 runs along y = 0 through the block; candidate B turns down at once.
  const std::vector<Rect> obstacles{{{14, -5}, {16, 5}}};
  // The block covers x from 14 to 16 and y from -5 to 5. The second shape drops at x = 2.5 and
  // returns at y = 20, so it stays clear on both runs.
  expect_path(route_candidates({0, 0}, {20, 20}, Direction::Right, Direction::Left, obstacles, {}),
              WirePath{{0, 0}, {2.5f, 0}, {2.5f, 20}, {20, 20}}, "candidate B");
}

TEST(RouteCandidates, NonFiniteEndsGiveNone) {
  EXPECT_FALSE(route_candidates({nan_value, 0}, {20, 0}, Direction::Right, Direction::Left, {}, {}));
  EXPECT_FALSE(route_candidates({0, 0}, {20, inf_value}, Direction::Right, Direction::Left, {}, {}));
}

// Tests the check alone, with hand-made candidates. The path is simplified before its directions
// are judged, so a short stub that folds back cannot hide that the wire really leaves the wrong
// way.
TEST(CheckRouteCandidate, Table) {
  struct Case {
    const char* label;
    WirePath candidate;
    Direction start_facing, end_facing;
    std::vector<Rect> obstacles;
    std::vector<WireSegment> segments;
    std::optional<WirePath> expected;
  };
  // The first run must move the way the start faces, and the last run against the way the end
  // faces: moving Down enters a port that faces Up. The distance to an obstacle is inclusive, so
  // an edge 1.25 mm away rejects the run and one 1.5 mm away does not. A parallel wire 1 mm beside
  // the run rejects it, but touching at one end point or crossing at a right angle does not.
  const Case cases[] = {
      {"a clean corner is simplified", {{0, 0}, {2.5f, 0}, {10, 0}, {10, 7.5f}, {10, 10}}, Direction::Right,
       Direction::Up, {}, {}, WirePath{{0, 0}, {10, 0}, {10, 10}}},
      // The corner lies behind the start: after simplification the path leaves Left.
      {"folding back is rejected", {{0, 0}, {2.5f, 0}, {-10, 0}, {-10, 2.5f}, {-10, 5}}, Direction::Right,
       Direction::Up, {}, {}, std::nullopt},
      {"leaving against the start facing is rejected", {{0, 0}, {0, 10}}, Direction::Right, Direction::Up, {}, {},
       std::nullopt},
      {"fewer than two points are rejected", {{0, 0}}, Direction::Right, Direction::Left, {}, {}, std::nullopt},
      {"a run within 1.25 mm of an obstacle is rejected", {{0, 0}, {20, 0}}, Direction::Right, Direction::Left,
       {{{5, 1.25f}, {8, 4}}}, {}, std::nullopt},
      {"a run clear of an obstacle passes", {{0, 0}, {20, 0}}, Direction::Right, Direction::Left,
       {{{5, 1.5f}, {8, 4}}}, {}, WirePath{{0, 0}, {20, 0}}},
      {"a run along a wire is rejected", {{0, 0}, {20, 0}}, Direction::Right, Direction::Left, {},
       {{{10, 1}, {30, 1}}}, std::nullopt},
      {"meeting a wire end to end passes", {{0, 0}, {20, 0}}, Direction::Right, Direction::Left, {},
       {{{20, 0}, {30, 0}}}, WirePath{{0, 0}, {20, 0}}},
      {"crossing a wire at right angles passes", {{0, 0}, {20, 0}}, Direction::Right, Direction::Left, {},
       {{{10, -10}, {10, 10}}}, WirePath{{0, 0}, {20, 0}}},
  };
  for (const Case& c : cases)
    expect_path(check_route_candidate(c.candidate, c.start_facing, c.end_facing, c.obstacles, c.segments),
                c.expected, c.label);
}

// stub_route takes no obstacles or wires, so its shape depends only on the two ends and their
// facings.
TEST(StubRoute, Shapes) {
  struct Case {
    const char* label;
    Vec2 start, end;
    Direction start_facing, end_facing;
    WirePath expected;
  };
  // Two horizontal ports meet at the middle x, (0 + 20) / 2 = 10. With two vertical ports the
  // middle 21 / 2 = 10.5 is snapped to 10, while the end itself stays at 21. Mixed facings need
  // just one corner.
  const Case cases[] = {
      {"both horizontal meet in the middle", {0, 0}, {20, 10}, Direction::Right, Direction::Left,
       {{0, 0}, {10, 0}, {10, 10}, {20, 10}}},
      {"both vertical meet in the middle", {0, 0}, {10, 21}, Direction::Down, Direction::Up,
       {{0, 0}, {0, 10}, {10, 10}, {10, 21}}},
      {"vertical then horizontal", {0, 0}, {20, 10}, Direction::Down, Direction::Left,
       {{0, 0}, {0, 10}, {20, 10}}},
      {"horizontal then vertical", {0, 0}, {20, 10}, Direction::Right, Direction::Up,
       {{0, 0}, {20, 0}, {20, 10}}},
      {"stubs folding back on one row merge into it", {0, 0}, {20, 0}, Direction::Left, Direction::Right,
       {{0, 0}, {20, 0}}},
  };
  for (const Case& c : cases)
    expect_path(stub_route(c.start, c.end, c.start_facing, c.end_facing), c.expected, c.label);
}

TEST(RoutingConstraints, SegmentsAndObstacles) {
  // The slanted step from (10, 0) to (15, 5) is left out, so the result can have gaps between its
  // segments.
  EXPECT_EQ(axis_parallel_segments(std::vector<Vec2>{{0, 0}, {10, 0}, {15, 5}, {15, 20}}),
            (std::vector<WireSegment>{{{0, 0}, {10, 0}}, {{15, 5}, {15, 20}}}));

  const BlockRegistry catalogue = registry_of({block_type("T", {}, {in_port("u", {-5, 0}), out_port("y", {5, 0})})});
  std::vector<Block> blocks;
  // The blocks sit at x = 10, 20 and 30 with ports 5 mm to each side, so the y of one block lies
  // on the u of the next.
  for (std::uint64_t id : {1, 2, 3}) blocks.push_back(Block::new_block(ObjectId{id}, catalogue.block_types, 0, 10.0f * id, 0));
  // The bounds are set by hand to control which blocks have an area. The second has zero width and
  // so gives no block obstacle.
  blocks[0].bounds_mm = {{5, -5}, {15, 5}};
  blocks[1].bounds_mm = {{20, 0}, {20, 5}};  // no extent
  blocks[2].bounds_mm = {{25, -5}, {35, 5}};
  const ObjectId excluded[] = {ObjectId{3}};
  // Block 1 grows by 1.25 mm on every side, from 5..15 to 3.75..16.25 in x. Block 3 is missing
  // because it is excluded.
  EXPECT_EQ(block_obstacles(blocks, excluded), (std::vector<Rect>{{{3.75f, -6.25f}, {16.25f, 6.25f}}}));

  const PortRef exempt[] = {{ObjectId{1}, "u"}};
  // Each port gives a square of 2.5 mm to every side. The exempt u of block 1 is skipped, and
  // block 3 is excluded with both its ports. Block 2 still counts although its bounds have no
  // area. Its u at x = 15 coincides with the y of block 1, and both squares stay in the list, as
  // duplicates are not merged.
  EXPECT_EQ(port_obstacles(blocks, excluded, exempt, catalogue),
            (std::vector<Rect>{{{12.5f, -2.5f}, {17.5f, 2.5f}}, {{12.5f, -2.5f}, {17.5f, 2.5f}}, {{22.5f, -2.5f}, {27.5f, 2.5f}}}));
}

}  // namespace
}  // namespace qv
