/*
 * Checks where the ports of placed blocks lie and which port a point or a wire end touches.
 * for_each_port takes a block's symbol, its own or the catalogue's, and reports each port in sheet
 * coordinates; find_port_at, port_kind_at and nearest_port search those positions. Wire ends
 * follow a different rule, wire_end_meets, and PortLookup must give the same answers as applying
 * that rule to the ports one after another. Both rules use 1.25 mm, but one is a circle with its
 * edge included and the other a square with its edge excluded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "model/catalogue_fixture.h"
#include "model/ports.h"

namespace qv {
namespace {

using test::in_port;
using test::out_port;

// 0: one output at local (5, 2); 1: an input at (-5, 0) and an output at (5, 0).
BlockRegistry port_catalogue() {
  return test::registry_of({test::block_type("Probe", {}, {test::rect(0, 4), out_port("y", {5, 2})}),
                            test::block_type("Pass", {}, {in_port("u", {-5, 0}), out_port("y", {5, 0})})});
}

Block block_at(std::size_t type, Vec2 pos, BlockTransform transform = {}) {
  Block b;
  b.block_type_index = type;
  b.pos_mm = pos;
  b.transform = transform;
  return b;
}

// Keeps the order in which the ports are visited, which the checks on the last port and on whole
// lists depend on.
std::vector<PortHit> ports_of(const Block& block, const BlockRegistry& catalogue) {
  std::vector<PortHit> ports;
  for_each_port(block, catalogue, [&](const PortHit& p) { ports.push_back(p); });
  return ports;
}

TEST(PortGeometry, FlipThenRotateThenMove) {
  const BlockRegistry catalogue = port_catalogue();
  const Block pass = block_at(1, {100, 50});
  // The order of steps shows in "(5, 2) Ninety, flipped vertically": the flip gives (5, -2), the
  // quarter turn maps (x, y) to (-y, x) and gives (2, 5), and the move gives (102, 55). Turning
  // first would end at (98, 45).
  const struct {
    const char* label;
    std::size_t type;
    BlockTransform transform;
    Vec2 expected;
  } cases[] = {
      {"(5, 0) unturned", 1, {}, {105, 50}},
      {"(5, 0) Ninety", 1, {Rotation::Ninety, false, false}, {100, 55}},
      {"(5, 0) Ninety, flipped horizontally", 1, {Rotation::Ninety, true, false}, {100, 45}},
      {"(5, 0) OneEighty", 1, {Rotation::OneEighty, false, false}, {95, 50}},
      {"(5, 0) TwoSeventy", 1, {Rotation::TwoSeventy, false, false}, {100, 45}},
      {"(5, 2) flipped vertically", 0, {Rotation::Zero, false, true}, {105, 48}},
      {"(5, 2) Ninety", 0, {Rotation::Ninety, false, false}, {98, 55}},
      {"(5, 2) Ninety, flipped vertically", 0, {Rotation::Ninety, false, true}, {102, 55}},
      {"(5, 2) TwoSeventy, flipped horizontally", 0, {Rotation::TwoSeventy, true, false}, {102, 55}},
      {"(5, 2) OneEighty, both flips", 0, {Rotation::OneEighty, true, true}, {105, 52}},
  };
  for (const auto& c : cases) {
    const std::vector<PortHit> ports = ports_of(block_at(c.type, {100, 50}, c.transform), catalogue);
    ASSERT_FALSE(ports.empty()) << c.label;
    // The output is the last port of both types, so back() picks it whether or not an input comes
    // before it.
    EXPECT_EQ(ports.back(), (PortHit{PortKind::Output, c.expected})) << c.label;
  }
  EXPECT_EQ(ports_of(pass, catalogue),
            (std::vector<PortHit>{{PortKind::Input, {95, 50}}, {PortKind::Output, {105, 50}}}));
}

TEST(PortGeometry, CustomSymbolFirstAndNoneOutsideTheCatalogue) {
  const BlockRegistry catalogue = port_catalogue();
  Block custom = block_at(1, {10, 10});
  // The catalogue entry of type 1 has two ports, but the block's own symbol replaces it entirely,
  // so only (10, 10) + (0, 5) is reported.
  custom.custom_primitives = std::vector<PrimitiveKind>{in_port("a", {0, 5})};
  EXPECT_EQ(ports_of(custom, catalogue), (std::vector<PortHit>{{PortKind::Input, {10, 15}}}));

  // The catalogue holds indices 0 and 1, so 2 is the first one past its end; such a block has no
  // symbol and no ports.
  const Block unknown = block_at(2, {10, 10});
  EXPECT_EQ(block_symbol(unknown, catalogue), nullptr);
  EXPECT_TRUE(ports_of(unknown, catalogue).empty());
}

TEST(PortSearch, FirstInScanOrderOrNearest) {
  const BlockRegistry catalogue = port_catalogue();
  // Output of the first block at (15, 10), input of the second at (16, 10).
  const std::vector<Block> blocks{block_at(1, {10, 10}), block_at(1, {21, 10})};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An empty PortHit stands for a miss. At (16, 10) the first block's output is 1 mm away and
  // within reach, so the scan stops there, while nearest_port goes on to the input at distance 0.
  // The values 13.75 and 1.25 are exact in binary, so that case really lies on the edge. A NaN
  // coordinate meets nothing.
  const struct {
    const char* label;
    Vec2 point;
    PortHit first;
    PortHit nearest;
  } cases[] = {
      {"earlier block wins, nearest takes the nearer",
       {16, 10},
       {PortKind::Output, {15, 10}},
       {PortKind::Input, {16, 10}}},
      {"exactly 1.25 mm away", {13.75f, 10}, {PortKind::Output, {15, 10}}, {PortKind::Output, {15, 10}}},
      {"equally near: the first", {15.5f, 10}, {PortKind::Output, {15, 10}}, {PortKind::Output, {15, 10}}},
      {"1.26 mm away", {5, 11.26f}, {}, {}},
      {"nothing near", {50, 50}, {}, {}},
      {"not a number", {nan, 10}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_port_at(blocks, catalogue, c.point), c.first) << c.label;
    EXPECT_EQ(port_kind_at(blocks, catalogue, c.point), c.first.kind) << c.label;
    EXPECT_EQ(nearest_port(blocks, catalogue, c.point), c.nearest) << c.label;
  }
}

TEST(WireEndTest, SquareWithEdgesExcluded) {
  // Each axis is tested alone: (11.2, 11.2) is 1.2 off on both, which is inside the square
  // although the distance is about 1.7.
  const struct {
    const char* label;
    Vec2 end;
    bool meets;
  } cases[] = {
      {"on the port", {10, 10}, true},
      {"1.24 on both axes", {11.24f, 8.76f}, true},
      {"exactly 1.25 on x", {11.25f, 10}, false},
      {"exactly 1.25 on y", {10, 8.75f}, false},
      {"corner of the square, outside the circle", {11.2f, 11.2f}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_end_meets(c.end, {10, 10}), c.meets) << c.label;
}

TEST(WireEndTest, LookupFindsTheFirstPortInTheOrderGiven) {
  // The order is deliberately unsorted and (10, 10) occurs twice; index 4 can never be the answer
  // because index 1 lies at the same place.
  const std::vector<Vec2> ports{{20, 10}, {10, 10}, {10.5f, 10}, {30, 30}, {10, 10}};
  const PortLookup lookup(ports);
  const struct {
    const char* label;
    Vec2 end;
    std::optional<std::size_t> port;
  } cases[] = {
      {"two ports met: the first given, not the nearest", {10.4f, 10}, 1},
      {"only the later one within reach", {11.7f, 10}, 2},
      {"1.24 short of a port", {18.76f, 10}, 0},
      {"exactly 1.25 from the nearest", {8.75f, 10}, std::nullopt},
      {"near on x, far on y", {30, 31.3f}, std::nullopt},
      {"nowhere near", {50, 50}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup.first_met_by(c.end), c.port) << c.label;

  // Agrees with testing every port, across the reach's edges.
  for (float x = 7; x < 23; x += 0.05f)
    for (float y : {8.75f, 9.0f, 10.0f, 11.25f}) {
      // The reference result: a plain scan in the given order that stops at the first port met. On
      // the rows 8.75 and 11.25 the ports at y = 10 are exactly 1.25 away, so both sides must find
      // nothing there.
      std::optional<std::size_t> first;
      for (std::size_t i = 0; i < ports.size() && !first; ++i)
        if (wire_end_meets({x, y}, ports[i])) first = i;
      ASSERT_EQ(lookup.first_met_by({x, y}), first) << x << ", " << y;
    }
}

}  // namespace
}  // namespace qv
