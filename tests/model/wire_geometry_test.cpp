/*
 * Checks the geometry of wire paths: dropping needless points, testing whether a position hits a
 * path, and finding where a wire crosses earlier ones. The functions' results are compared with
 * literal paths or booleans, mostly from tables of labelled rows. The crossing tests depend on the
 * order of the wires in the list and on their ids, so they build their wires through a small
 * helper.
 */
#include <gtest/gtest.h>

#include "model/wire_geometry.h"

namespace qv {
namespace {

using Path = std::vector<Vec2>;

// A path of two points is returned as it is, even when both are equal, while three equal points
// shrink to one. In the u-turn, (10, 0) goes because it lies on the line of its neighbours, though
// not between them. An offset of 0.001 is enough to keep a point.
TEST(SimplifyWirePath, Cases) {
  const struct {
    const char* label;
    Path in;
    Path out;
  } cases[] = {
      {"two points unchanged", {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
      {"straight middle dropped", {{0, 0}, {10, 0}, {20, 0}, {20, 10}}, {{0, 0}, {20, 0}, {20, 10}}},
      {"repeated start", {{0, 0}, {0, 0}, {5, 0}}, {{0, 0}, {5, 0}}},
      {"repeat then straight", {{0, 0}, {10, 0}, {10, 0}, {20, 0}}, {{0, 0}, {20, 0}}},
      {"u-turn collapses", {{0, 0}, {10, 0}, {5, 0}}, {{0, 0}, {5, 0}}},
      {"nearly aligned kept", {{0, 0}, {10, 0.001f}, {20, 0}}, {{0, 0}, {10, 0.001f}, {20, 0}}},
      {"vertical run", {{5, 0}, {5, 3}, {5, 8}, {5, 9}}, {{5, 0}, {5, 9}}},
      {"corner kept", {{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}}},
      {"all equal", {{1, 1}, {1, 1}, {1, 1}}, {{1, 1}}},
      {"second pass", {{0, 0}, {0, 5}, {0, 5}, {0, 10}, {10, 10}}, {{0, 0}, {0, 10}, {10, 10}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(simplify_wire_path(c.in), c.out) << c.label;
}

// The limit is inclusive. A diagonal segment is hit near its end points but not in its middle.
TEST(PointOnWirePath, ToleranceOfOneAndAQuarterMillimetre) {
  const Path vertical{{10, 0}, {10, 20}};
  const Path diagonal{{0, 0}, {10, 10}};
  const struct {
    const char* label;
    const Path& path;
    Vec2 p;
    bool hit;
  } cases[] = {
      {"1.25 beside a vertical segment", vertical, {11.25f, 10}, true},
      {"1.26 beside a vertical segment", vertical, {11.26f, 10}, false},
      {"1 beyond the end", vertical, {10, 21}, true},
      {"1.26 beyond the end", vertical, {10, 21.26f}, false},
      {"middle of a diagonal", diagonal, {5, 5}, false},
      {"end of a diagonal", diagonal, {10.5f, 9.5f}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(point_on_wire_path(c.path, c.p.x, c.p.y), c.hit) << c.label;

  const Path single{{3, 3}};
  // (4, 4) is about 1.41 away from (3, 3) but only 1 along each axis, so the tolerance applies per
  // axis.
  EXPECT_TRUE(point_on_wire_path(single, 4, 4));
  EXPECT_FALSE(point_on_wire_path(single, 4.5f, 3));
  EXPECT_FALSE(point_on_wire_path(Path{}, 0, 0));
}

Connection wire(std::uint64_t id, Path points) {
  Connection c;
  c.id = ObjectId{id};
  c.points = std::move(points);
  return c;
}

// The result holds one list of points per segment of the wire asked about, so {{}} means one
// segment without crossings. The last argument is that wire's index in the list.
TEST(WireCrossings, ReportedOnTheHorizontalSegmentOfTheLaterWire) {
  const Connection vertical = wire(1, {{20, 0}, {20, 30}});
  const Connection horizontal = wire(2, {{0, 10}, {40, 10}});

  const std::vector<Connection> later_horizontal{vertical, horizontal};
  EXPECT_EQ(wire_crossings(horizontal, later_horizontal, 1), (std::vector<Path>{{{20, 10}}}));
  EXPECT_EQ(wire_crossings(vertical, later_horizontal, 0), (std::vector<Path>{{}}));

  // Drawn the other way round, the crossing is found on the vertical later wire and
  // reported on neither.
  const std::vector<Connection> later_vertical{horizontal, vertical};
  EXPECT_EQ(wire_crossings(horizontal, later_vertical, 0), (std::vector<Path>{{}}));
  EXPECT_EQ(wire_crossings(vertical, later_vertical, 1), (std::vector<Path>{{}}));
}

TEST(WireCrossings, EdgeCases) {
  const Connection vertical = wire(1, {{20, 0}, {20, 30}});
  const Connection vertical2 = wire(3, {{20, 0}, {20, 30}});
  // A crossing at an end point of a segment does not count, as the T-junction shows. A wire of one
  // point has no segments and gives an empty outer list, unlike {{}}.
  const struct {
    const char* label;
    std::vector<Connection> earlier;
    Connection later;
    std::vector<Path> expected;
  } cases[] = {
      {"t-junction at an end point", {vertical}, wire(2, {{0, 10}, {20, 10}}), {{}}},
      {"corner on corner", {wire(1, {{0, 0}, {10, 0}, {10, 10}})}, wire(2, {{10, 10}, {20, 10}}), {{}}},
      {"same id skipped", {wire(2, {{20, 0}, {20, 30}})}, wire(2, {{0, 10}, {40, 10}}), {{}}},
      {"point reported once for two wires", {vertical, vertical2}, wire(2, {{0, 10}, {40, 10}}), {{{20, 10}}}},
      {"overlapping horizontals", {wire(1, {{0, 10}, {30, 10}})}, wire(2, {{10, 10}, {40, 10}}), {{}}},
      {"diagonal never crosses", {vertical}, wire(2, {{0, 0}, {40, 20}}), {{}}},
      {"one point", {vertical}, wire(2, {{20, 10}}), {}},
      {"within tolerance", {wire(1, {{21, 0}, {21, 30}})}, wire(2, {{0, 10}, {40, 10}}), {{{21, 10}}}},
      {"second segment",
       {vertical},
       wire(2, {{0, 0}, {0, 10}, {40, 10}}),
       {{}, {{20, 10}}}},
      {"slightly tilted segment not reported", {vertical}, wire(2, {{0, 10}, {40, 10.5f}}), {{}}},
  };
  for (const auto& c : cases) {
    std::vector<Connection> wires = c.earlier;
    // The wire under test goes last, so its index equals the number of earlier wires.
    wires.push_back(c.later);
    EXPECT_EQ(wire_crossings(c.later, wires, c.earlier.size()), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace qv
