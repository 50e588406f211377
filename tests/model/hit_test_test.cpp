#include <gtest/gtest.h>

#include <optional>

#include "model/hit_test.h"

namespace qv {
namespace {

Connection drawn_wire(std::vector<Vec2> on_screen) {
  Connection w;
  w.points = {{0, 0}, {1, 0}};
  w.drawn_points = std::move(on_screen);
  return w;
}

TEST(ScreenHits, DistanceToSegment) {
  const struct {
    const char* label;
    Vec2 p, a, b;
    float expected;
  } cases[] = {
      {"beside the middle", {5, 3}, {0, 0}, {10, 0}, 3},
      {"before the start", {-3, 4}, {0, 0}, {10, 0}, 5},
      {"past the end", {13, -4}, {0, 0}, {10, 0}, 5},
      {"zero length", {3, 4}, {0, 0}, {0, 0}, 5},
      {"shorter than the epsilon", {3, 4}, {0, 0}, {1e-4f, 0}, 5},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(distance_to_segment(c.p, c.a, c.b), c.expected) << c.label;
}

TEST(ScreenHits, TopmostBlockAndLabelByRectangle) {
  Sheet sheet;
  sheet.blocks.resize(3);
  sheet.blocks[0].screen_bounds = {{0, 0}, {100, 100}};
  sheet.blocks[1].screen_bounds = {{50, 50}, {150, 150}};
  // blocks[2] was never drawn: its rectangle is empty.
  sheet.data_labels.resize(2);
  sheet.data_labels[0].screen_bounds = {{0, 0}, {20, 10}};
  sheet.data_labels[1].screen_bounds = {{10, 0}, {30, 10}};
  const struct {
    const char* label;
    Vec2 p;
    std::optional<std::size_t> block, data_label;
  } cases[] = {
      {"overlap: the later one", {60, 60}, 1, std::nullopt},
      {"only the first", {10, 60}, 0, std::nullopt},
      {"edge included", {150, 150}, 1, std::nullopt},
      {"label overlap: the later one", {15, 5}, 0, 1},
      {"label edge", {0, 10}, 0, 0},
      {"outside everything", {200, 5}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topmost_block(sheet, c.p), c.block) << c.label;
    EXPECT_EQ(topmost_label(sheet, c.p), c.data_label) << c.label;
  }
}

TEST(ScreenHits, TopmostWireSkipsWiresNotDrawn) {
  Sheet sheet;
  sheet.connections = {drawn_wire({{0, 0}, {100, 0}, {100, 100}}), drawn_wire({{0, 20}, {100, 20}}), drawn_wire({}),
                       drawn_wire({{0, 0}})};
  sheet.connections[2].points = {{0, 0}, {100, 0}};  // in the model, but not on screen yet
  const struct {
    const char* label;
    Vec2 p;
    std::optional<std::size_t> wire;
  } cases[] = {
      {"near both: the later one", {50, 10}, 1},
      {"exactly 10 points off", {110, 50}, 0},
      {"10.5 points off", {110.5f, 50}, std::nullopt},
      {"near the undrawn and one-point wires only", {0, -5}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(topmost_wire(sheet, c.p), c.wire) << c.label;
}

TEST(ScreenHits, FirstVertexWithinTenPoints) {
  const Connection wire = drawn_wire({{0, 0}, {8, 0}, {8, 100}});
  EXPECT_EQ(wire_vertex_at(wire, {4, 0}), 0u);  // both within reach: the first
  EXPECT_EQ(wire_vertex_at(wire, {8, 110}), 2u);
  EXPECT_EQ(wire_vertex_at(wire, {8, 50}), std::nullopt);  // on the segment, far from its vertices
}

}  // namespace
}  // namespace qv
