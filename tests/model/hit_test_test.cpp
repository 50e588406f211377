/*
 * Checks how a pointer position on screen is resolved to blocks, labels, wires and wire vertices,
 * and from there to the block driving a signal. The tests fill a Sheet by hand with screen
 * rectangles and drawn points, because the lookups go by those and not by the model geometry, and
 * then run tables of positions through them. Among overlapping elements the later in the list
 * wins, and a wire is caught up to and including 10 points away. The last test combines the
 * lookups: wires are asked before labels.
 */
#include <gtest/gtest.h>

#include <optional>

#include "model/hit_test.h"

namespace qv {
namespace {

// The model points are a fixed short segment unrelated to the drawn ones, so a lookup that
// measured against points instead of drawn_points would give other results.
Connection drawn_wire(std::vector<Vec2> on_screen) {
  Connection w;
  w.points = {{0, 0}, {1, 0}};
  w.drawn_points = std::move(on_screen);
  return w;
}

TEST(ScreenHits, DistanceToSegment) {
  // Beyond either end the distance runs to the end point: (13, -4) lies (3, -4) from (10, 0),
  // which gives 5. A segment 0.0001 long counts as its start point; projecting onto it would give
  // about 4.99994, outside the tolerance of EXPECT_FLOAT_EQ.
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
  // Blocks and labels are looked up independently, so a label does not hide the block beneath it:
  // (15, 5) finds block 0 and label 1.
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
  // (50, 10) is 10 points from wire 0 and from wire 1, and the higher index wins. At (0, -5) the
  // single point of wire 3 is just as near as wire 0, but one point makes no segment, so the later
  // position in the list does not help it.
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
  // Here the lowest index in reach wins, the reverse of the topmost lookups: (4, 0) is 4 points
  // from vertices 0 and 1. The limit is inclusive, as (8, 110) is exactly 10 from vertex 2.
  const Connection wire = drawn_wire({{0, 0}, {8, 0}, {8, 100}});
  EXPECT_EQ(wire_vertex_at(wire, {4, 0}), 0u);  // both within reach: the first
  EXPECT_EQ(wire_vertex_at(wire, {8, 110}), 2u);
  EXPECT_EQ(wire_vertex_at(wire, {8, 50}), std::nullopt);  // on the segment, far from its vertices
}

// Driven wires under an unconnected one and one in error; labels under and beside them.
TEST(ScreenHits, SourceBlockUnderThePointer) {
  Sheet sheet;
  sheet.connections = {drawn_wire({{0, 0}, {100, 0}}), drawn_wire({{0, 40}, {100, 40}}),
                       drawn_wire({{0, 42}, {100, 42}}), drawn_wire({{0, 200}, {100, 200}})};
  sheet.connections[0].source = SignalSource::driven("y", ObjectId{1});
  sheet.connections[1].source = SignalSource::driven("y", ObjectId{2});
  sheet.connections[2].source = SignalSource::unconnected();
  sheet.connections[3].source = SignalSource::error("two drivers");
  const struct {
    Rect bounds;
    SignalSource source;
  } labels[] = {
      {{{40, -5}, {60, 5}}, SignalSource::driven("y", ObjectId{3})},
      {{{40, 35}, {60, 45}}, SignalSource::driven("y", ObjectId{4})},
      {{{300, 0}, {340, 10}}, SignalSource::driven("y", ObjectId{5})},
      {{{300, 0}, {320, 10}}, SignalSource::unconnected()},
  };
  for (const auto& l : labels) {
    DataLabel& label = sheet.data_labels.emplace_back();
    label.screen_bounds = l.bounds;
    label.source = l.source;
  }

  // Only the topmost wire in reach is considered. (90, 50) is 8 points from the unconnected wire
  // and 10 from the driven one at y = 40, yet the driven one is not used. Labels follow the same
  // rule: at (310, 5) the unconnected label ends the search.
  const struct {
    const char* label;
    Vec2 p;
    std::optional<ObjectId> passing, ending;  // with UndrivenWire::PassesToLabels, ::EndsSearch
  } cases[] = {
      {"a driven wire wins over the label under it", {50, 0}, ObjectId{1}, ObjectId{1}},
      {"exactly 10 points from a driven wire", {50, -10}, ObjectId{1}, ObjectId{1}},
      {"unconnected topmost wire: the label, not the wire below", {50, 41}, ObjectId{4}, std::nullopt},
      {"unconnected topmost wire, no label: nothing from the wire below", {90, 50}, std::nullopt, std::nullopt},
      {"wire in error over no label", {50, 200}, std::nullopt, std::nullopt},
      {"a driven label alone", {330, 5}, ObjectId{5}, ObjectId{5}},
      {"an unconnected label over a driven one", {310, 5}, std::nullopt, std::nullopt},
      {"nothing there", {500, 500}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_block_at(sheet, c.p, UndrivenWire::PassesToLabels), c.passing) << c.label;
    EXPECT_EQ(source_block_at(sheet, c.p, UndrivenWire::EndsSearch), c.ending) << c.label;
  }
}

}  // namespace
}  // namespace qv
