/*
 * Runs two in-place edits on drawn wires and compares the results: moving one point of a path, and
 * cutting a wire around a block that lies on it. A fresh path or sheet is built for each table
 * row, because the edit overwrites its argument. The splice tests share one small block catalogue,
 * and a row picks its block type by index there. Sheets are reduced to their wire paths where only
 * the geometry and the wire order matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/catalogue_fixture.h"
#include "model/wire_edits.h"

namespace qv {
namespace {

using Path = std::vector<Vec2>;
using test::in_port;
using test::out_port;

// A neighbour takes over the coordinate it shared with the point before the move. In the first row
// (10, 0) moves to (12, 3): (0, 0) shared y and becomes (0, 3), while (10, 10) shared x and
// becomes (12, 10).
TEST(MoveWirePoint, NeighboursKeepTheirSharedCoordinate) {
  const Path l_shape{{0, 0}, {10, 0}, {10, 10}};
  const struct {
    const char* label;
    Path points;
    std::size_t i;
    Vec2 delta;
    // Indices that count as moving too. With {0, 1}, point 1 keeps (10, 0) although it shares y =
    // 0 with point 0.
    std::vector<std::size_t> moving;
    Path expected;
  } cases[] = {
      {"corner of an L: both legs stay axis-parallel", l_shape, 1, {2, 3}, {}, {{0, 3}, {12, 3}, {12, 10}}},
      {"end of an L drags its leg along", l_shape, 0, {0, 5}, {}, {{0, 5}, {10, 5}, {10, 10}}},
      {"a neighbour sharing no coordinate stays", {{0, 0}, {10, 10}}, 0, {1, 1}, {}, {{1, 1}, {10, 10}}},
      {"a moving neighbour is left alone", {{0, 0}, {10, 0}}, 0, {0, 5}, {0, 1}, {{0, 5}, {10, 0}}},
      {"index past the end", l_shape, 3, {5, 5}, {}, l_shape},
  };
  for (const auto& c : cases) {
    Path points = c.points;
    move_wire_point(points, c.i, c.delta, c.moving);
    EXPECT_EQ(points, c.expected) << c.label;
  }
}

// 0: one input at (-5, 0), one output at (5, 0); 1: two inputs and an output.
BlockRegistry splice_catalogue() {
  // A block at x = 45 thus has its input at 40 and its output at 50.
  return test::registry_of(
      {test::block_type("Pass", {}, {test::rect(0, 4), in_port("u", {-5, 0}), out_port("y", {5, 0})}),
       test::block_type("Sum", {}, {in_port("a", {-5, 0}), in_port("b", {-5, 2.5f}), out_port("y", {5, 0})})});
}

struct SpliceCase {
  const char* label;
  Vec2 pos;
  std::size_t type = 0;
  bool flipped = false;
  std::vector<Path> expected;  // the sheet's wires afterwards
};

std::vector<Path> paths_of(const Sheet& sheet) {
  std::vector<Path> paths;
  for (const Connection& c : sheet.connections) paths.push_back(c.points);
  return paths;
}

TEST(SpliceBlockIntoWire, CutsTheWireAroundTheBlock) {
  const Path wire{{0, 0}, {100, 0}};
  // The halves end at the ports themselves, not at their projections on the wire, so ports at y =
  // 0.9 leave both halves slightly tilted. A half that would have no length is dropped.
  const SpliceCase cases[] = {
      {"input at 40, output at 50", {45, 0}, 0, false, {{{0, 0}, {40, 0}}, {{50, 0}, {100, 0}}}},
      {"ports 0.9 mm off the wire", {45, 0.9f}, 0, false, {{{0, 0}, {40, 0.9f}}, {{50, 0.9f}, {100, 0}}}},
      {"input on the first point: only the second half", {5, 0}, 0, false, {{{10, 0}, {100, 0}}}},
      {"output on the last point: only the first half", {95, 0}, 0, false, {{{0, 0}, {90, 0}}}},
  };
  for (const SpliceCase& c : cases) {
    Project project;
    Sheet sheet;
    Connection old;
    old.id = ObjectId{7};
    old.points = wire;
    old.stroke_width = 1.5f;
    old.stroke_color = {200, 0, 0, 255};
    old.signal.signal_type = SignalType::Logic;
    old.source = SignalSource::driven("y", ObjectId{9});
    sheet.connections = {old};
    // Cleared so that the final check can tell that the splice set both.
    sheet.needs_analysis = sheet.needs_validation = false;
    Block block;
    block.id = ObjectId{1};
    block.pos_mm = c.pos;
    sheet.blocks = {block};

    splice_block_into_wire(sheet, ObjectId{1}, splice_catalogue(), project);

    EXPECT_EQ(paths_of(sheet), c.expected) << c.label;
    for (std::size_t i = 0; i < sheet.connections.size(); ++i) {
      const Connection& half = sheet.connections[i];
      // A new Project per row restarts the numbering, and a dropped half uses up no id.
      EXPECT_EQ(half.id, make_object_id(i)) << c.label << ": fresh ids in order";
      EXPECT_EQ(half.stroke_width, 1.5f) << c.label;
      EXPECT_EQ(half.stroke_color, old.stroke_color) << c.label;
      // Stroke width and colour carry over to the halves, but the Logic type and the driven source
      // do not.
      EXPECT_EQ(half.signal.signal_type, SignalType::Float) << c.label;
      EXPECT_TRUE(half.source.is_unconnected()) << c.label;
    }
    EXPECT_TRUE(sheet.needs_analysis && sheet.needs_validation) << c.label;
  }
}

TEST(SpliceBlockIntoWire, LeavesTheSheetAlone) {
  const std::vector<Path> wires{{{0, 0}, {100, 0}}};
  // Flipping puts the input at 50 and the output at 40, against the wire's direction. The 1 mm
  // limit is exclusive: 0.9 is cut above, 1 is not. At x = 98 the output lies at 103, past the
  // wire's end at 100.
  const SpliceCase cases[] = {
      {"flipped: output before the input", {45, 0}, 0, true, wires},
      {"two inputs", {45, 0}, 1, false, wires},
      {"exactly 1 mm off the wire", {45, 1}, 0, false, wires},
      {"output beyond the wire's end", {98, 0}, 0, false, wires},
      {"block type outside the catalogue", {45, 0}, 5, false, wires},
  };
  for (const SpliceCase& c : cases) {
    Project project;
    Sheet sheet;
    sheet.connections.resize(1);
    sheet.connections[0].points = wires[0];
    sheet.needs_analysis = sheet.needs_validation = false;
    Block block;
    block.id = ObjectId{1};
    block.pos_mm = c.pos;
    block.block_type_index = c.type;
    block.transform.flip_horizontally = c.flipped;
    sheet.blocks = {block};
    const Sheet before = sheet;

    splice_block_into_wire(sheet, ObjectId{1}, splice_catalogue(), project);
    EXPECT_EQ(sheet, before) << c.label;
    splice_block_into_wire(sheet, ObjectId{2}, splice_catalogue(), project);
    EXPECT_EQ(sheet, before) << c.label << ": no block with the id";
  }
}

TEST(SpliceBlockIntoWire, OneCutPerCallOnTheFirstMatchingSegment) {
  Project project;
  Sheet sheet;
  sheet.connections.resize(2);
  sheet.connections[0].id = ObjectId{100};
  sheet.connections[0].points = {{0, 20}, {0, 0}, {100, 0}};  // matches on its second segment
  sheet.connections[1].id = ObjectId{101};
  sheet.connections[1].points = {{20, 0}, {80, 0}};
  Block block;
  block.id = ObjectId{1};
  block.pos_mm = {45, 0};
  sheet.blocks = {block};

  splice_block_into_wire(sheet, ObjectId{1}, splice_catalogue(), project);
  // The cut wire leaves its place and its halves go to the end, so the untouched wire now comes
  // first. The first half keeps the points before the matching segment.
  EXPECT_EQ(paths_of(sheet), (std::vector<Path>{{{20, 0}, {80, 0}}, {{0, 20}, {0, 0}, {40, 0}}, {{50, 0}, {100, 0}}}));
}

}  // namespace
}  // namespace qv
