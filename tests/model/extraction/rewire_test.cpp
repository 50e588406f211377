/*
 * Exercises three steps used when wires are laid anew around a block: estimating the block's
 * bounds, finding where an existing wire can be tapped, and connecting outputs to the inputs a
 * plan names. The first two run as tables of independent cases, so a failing row prints its label
 * and the rest still run. The last builds a small sheet and plan by hand, lets the call change the
 * sheet in place, and reads back the wires, their ids and the inputs' sources.
 */
#include "model/extraction/rewire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/catalogue_fixture.h"

namespace qv {
namespace {

using test::block_type;
using test::in_port;
using test::out_port;
using test::registry_of;
using test::text;

TEST(EstimateBlockBounds, Table) {
  const BlockRegistry catalogue = registry_of({block_type("T")});
  RectPrimitive rect = test::rect(0, 10);
  RectPrimitive tall = rect;
  tall.height_parameter = "h";
  TextPrimitive label = test::label("ab");
  TextPrimitive small = label;
  small.size = 0.5f;
  small.y_offset_parameter = "dy";
  TablePrimitive table;
  table.width = 40;
  table.data_source = "rows";
  PolygonPrimitive polygon;
  polygon.points = {{0, 0}, {10, 5}};
  polygon.y_offset_parameter = "dy";
  // This rectangle sits off centre, at x 8 to 12, so that the order of flip and turn shows in the
  // result. Flipped first it spans x -12 to -8, and the quarter turn then takes it to y -12 to -8.
  // Turned first it would end at y 8 to 12.
  RectPrimitive side = test::rect(0, 2);
  side.center_offset = {10, 0};
  side.width = 4;

  const struct {
    const char* label;
    PrimitiveKind primitive;
    ParameterMap parameters;
    BlockTransform transform;
    Rect expected;
  } cases[] = {
      {"rect", rect, {}, {}, {{-15, -5}, {15, 5}}},
      {"rect height from a parameter", tall, {{"h", ParameterValue::float_value(20)}}, {}, {{-15, -10}, {15, 10}}},
      {"unreadable parameter keeps the height", tall, {{"h", text("tall")}}, {}, {{-15, -5}, {15, 5}}},
      {"text of at least four characters' width", label, {}, {}, {{-4.8f, -2.4f}, {4.8f, 2.4f}}},
      {"sized text moved by a parameter", small, {{"dy", ParameterValue::int_value(3)}}, {}, {{-2.4f, 1.8f}, {2.4f, 4.2f}}},
      {"table of three rows", table, {{"rows", text("a\nb\nc\n")}}, {}, {{0, 0}, {40, 21}}},
      {"table without its data", table, {}, {}, {{0, 0}, {40, 16}}},
      {"polygon moved by a parameter", polygon, {{"dy", ParameterValue::int_value(3)}}, {}, {{0, 3}, {10, 8}}},
      {"port square", in_port("u", {-15, 0}), {}, {}, {{-17.5f, -2.5f}, {-12.5f, 2.5f}}},
      {"flipped, then turned", side, {}, {Rotation::Ninety, true, false}, {{-1, -12}, {1, -8}}},
  };
  for (const auto& c : cases) {
    Block block = Block::new_block(ObjectId{1}, catalogue.block_types, 0, 0, 0);
    // The primitive under test becomes the block's whole symbol, so the bounds come from that one
    // shape.
    block.custom_primitives = std::vector<PrimitiveKind>{c.primitive};
    block.parameter_values = c.parameters;
    block.transform = c.transform;
    const Rect got = estimate_block_bounds(block, catalogue);
    EXPECT_EQ(got, c.expected) << c.label << ": (" << got.min.x << ", " << got.min.y << ") (" << got.max.x << ", "
                               << got.max.y << ")";
  }
  // Type index 5 lies beyond the single type registered above, so the block has no symbol to
  // measure and the estimate must be an empty rectangle.
  Block without_symbol = Block::new_block(ObjectId{1}, catalogue.block_types, 5, 0, 0);
  EXPECT_TRUE(estimate_block_bounds(without_symbol, catalogue).is_empty());
}

TEST(NearestTapPoint, Table) {
  const struct {
    const char* label;
    std::vector<Vec2> points;
    Vec2 target;
    std::optional<Vec2> expected;
  } cases[] = {
      {"on a horizontal run, snapped", {{0, 0}, {20, 0}, {20, 20}}, {7, 10}, Vec2{7.5f, 0}},
      {"on a vertical run, clamped", {{0, 0}, {20, 0}, {20, 20}}, {30, 30}, Vec2{20, 20}},
      {"the first of equally near", {{0, 0}, {0, 10}, {10, 10}}, {5, 5}, Vec2{0, 5}},
      {"oblique runs offer nothing", {{0, 0}, {10, 10}}, {5, 5}, std::nullopt},
      {"one point offers nothing", {{3, 3}}, {3, 3}, std::nullopt},
  };
  // A target is projected onto each axis-parallel run and the closest result wins. From (7, 10)
  // the horizontal run is 10 away and the vertical one 13, so x 7 is taken and snapped to 7.5. The
  // oblique case fails even though its target lies exactly on the wire.
  for (const auto& c : cases) EXPECT_EQ(nearest_tap_point(c.points, c.target), c.expected) << c.label;
}

// Two outputs of the Subsystem block to two scopes: the nearer pair is wired first,
// whatever the plan's order.
TEST(RewireAfterExtraction, ShorterJobsFirst) {
  const BlockRegistry catalogue =
      registry_of({block_type("Subsystem", {}, {out_port("out_1", {15, 0}), out_port("out_2", {15, 20})}),
                   block_type("Scope", {}, {in_port("in", {-15, 0})})});
  Sheet parent;
  // With the pins added, out_1 at (15, 0) faces an input at (65, 0), a span of 50, while out_2 at
  // (15, 20) faces one at (25, 20), a span of 10.
  parent.blocks = {Block::new_block(ObjectId{1}, catalogue.block_types, 0, 0, 0),
                   Block::new_block(ObjectId{2}, catalogue.block_types, 1, 80, 0),
                   Block::new_block(ObjectId{3}, catalogue.block_types, 1, 40, 20)};
  ExtractionPlan plan;
  plan.outputs = {{"out_1", "in", "y", ObjectId{2}, ObjectId{9}, SignalType::Float},
                  {"out_2", "in", "y", ObjectId{3}, ObjectId{9}, SignalType::Float}};
  Project ids;
  // The counter fixes the ids of the new wires, so they reveal the order of wiring: 100 goes to
  // the first wire made.
  ids.next_id_counter = 100;
  rewire_after_extraction(parent, plan, catalogue, ObjectId{1}, ids);

  ASSERT_EQ(parent.connections.size(), 2u);
  EXPECT_EQ(parent.connections[0].id, make_object_id(100));
  EXPECT_EQ(parent.connections[0].points, (std::vector<Vec2>{{15, 20}, {25, 20}}));
  EXPECT_EQ(parent.connections[1].id, make_object_id(101));
  EXPECT_EQ(parent.connections[1].points, (std::vector<Vec2>{{15, 0}, {65, 0}}));
  // Sources are checked by block, not by wiring order: the farther scope still reads out_1.
  EXPECT_EQ(parent.blocks[1].input_sources.at("in"), SignalSource::driven("out_1", ObjectId{1}));
  EXPECT_EQ(parent.blocks[2].input_sources.at("in"), SignalSource::driven("out_2", ObjectId{1}));
  EXPECT_TRUE(parent.needs_analysis && parent.needs_validation);
}

}  // namespace
}  // namespace qv
