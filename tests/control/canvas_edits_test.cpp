/*
 * Exercises two canvas edits directly on the application state, without input records:
 * place_pending, which puts a waiting group on the sheet at a clicked point, and finish_wire,
 * which turns the points drawn so far into a connection. Each test builds a fresh fixture, sets up
 * a group or a list of points, makes the call and compares the sheet, the selection, the flags and
 * the undo history. Expected positions lie on a 2.5 mm grid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "control/action_handler/edit_commands.h"
#include "control/canvas_edits.h"
#include "control/canvas_fixture.h"

namespace qv {
namespace {

using test::block_of;
using test::wire_of;

// gui has to stay the first member: app and sheet are references into it, and members are
// initialised in order of declaration.
struct PlaceFixture {
  test::CanvasApp gui;
  AppState& app = *gui.app;
  Sheet& sheet = gui.sheet();

  PlaceFixture() {
    sheet.file_path = "this.qvp";
    // Both start cleared so that a test can tell which of them an edit raises.
    sheet.needs_analysis = sheet.needs_validation = false;
  }
  Block block(std::string_view type, std::uint64_t id, Vec2 pos = {}) {
    return block_of(app.block_registry, type, ObjectId{id}, pos);
  }
  void wait(PendingPlacement group) { app.pending_placement = std::move(group); }
};

TEST(PlacePending, SnapsTheClickHalvesAwayFromZero) {
  // 101.25 is 40.5 steps of 2.5 and goes to 41, which is 102.5; -1.25 is -0.5 steps and goes to
  // -1, which is -2.5. Rounding halves to even would give 100 and 0.
  const struct {
    const char* label;
    Vec2 click, expected;
  } cases[] = {
      {"nearest grid point", {101.2f, 48.8f}, {100, 50}},
      {"halves away from zero", {101.25f, 48.75f}, {102.5f, 50}},
      {"negative halves too", {-1.25f, -3.75f}, {-2.5f, -5}},
  };
  for (const auto& c : cases) {
    PlaceFixture f;
    f.wait({{f.block("Pass", 1)}, {}, {}, {}});
    place_pending(f.app, f.sheet, c.click);
    ASSERT_EQ(f.sheet.blocks.size(), 1u) << c.label;
    EXPECT_EQ(f.sheet.blocks[0].pos_mm, c.expected) << c.label;
  }
}

TEST(PlacePending, GroupLandsCentredOnTheClickAndIsSelected) {
  PlaceFixture f;
  f.app.show_add_block = true;
  f.app.selection = {"other.qvp", {ObjectId{77}}, {}, {}};
  Block pasted = f.block("Pass", 1, {5, 5});
  // Filled in to show that placing empties them, since they describe the old position.
  pasted.screen_bounds = {{0, 0}, {10, 10}};
  pasted.bounds_mm = {{0, 0}, {3, 3}};
  DataLabel label;
  label.id = ObjectId{3};
  label.pos_mm = {10, 10.3f};
  label.screen_bounds = {{0, 0}, {5, 5}};
  // The last member is the group's centre, so a click at (50, 50) shifts everything by (40, 40).
  // The wire's far end comes to x 56.1 and snaps to 55, the label's y to 50.3 and snaps to 50.
  f.wait({{pasted}, {wire_of(ObjectId{2}, {{5, 10}, {16.1f, 10}})}, {label}, {10, 10}});

  place_pending(f.app, f.sheet, {50, 50});

  ASSERT_EQ(f.sheet.blocks.size(), 1u);
  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{45, 45}));
  EXPECT_TRUE(f.sheet.blocks[0].screen_bounds.is_empty());
  EXPECT_TRUE(f.sheet.blocks[0].bounds_mm.is_empty());
  ASSERT_EQ(f.sheet.connections.size(), 1u);
  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{45, 50}, {55, 50}}));
  ASSERT_EQ(f.sheet.data_labels.size(), 1u);
  EXPECT_EQ(f.sheet.data_labels[0].pos_mm, (Vec2{50, 50}));
  EXPECT_TRUE(f.sheet.data_labels[0].screen_bounds.is_empty());

  // The objects keep the ids they had in the group, and the old selection on other.qvp goes, sheet
  // name included.
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {ObjectId{2}}, {ObjectId{3}}}));
  EXPECT_FALSE(f.app.pending_placement);
  EXPECT_FALSE(f.app.show_add_block);
  EXPECT_TRUE(f.sheet.needs_analysis && f.sheet.needs_validation);
  EXPECT_TRUE(f.app.modified && f.app.ports_dirty);
}

TEST(PlacePending, OneUndoRestoresTheSheet) {
  PlaceFixture f;
  f.sheet.connections = {wire_of(ObjectId{50}, {{0, 50}, {200, 50}})};
  const Sheet before = f.sheet;
  // Placed at (100, 50), the block has its ports at x 95 and 105, both on the wire. The new block
  // and the cut must share one history entry, or a single undo would not bring the sheet back.
  f.wait({{f.block("Pass", 1)}, {}, {}, {}});

  place_pending(f.app, f.sheet, {100, 50});  // onto the wire: it is cut in two
  EXPECT_EQ(f.sheet.connections.size(), 2u);

  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);
  apply_history_step(f.app, HistoryDirection::Undo);
  Sheet expected = before;
  expected.needs_analysis = expected.needs_validation = true;  // the undo step asks for both
  EXPECT_EQ(f.sheet, expected);
}

TEST(PlacePending, NothingWaitingDoesNothing) {
  PlaceFixture f;
  const Sheet before = f.sheet;
  place_pending(f.app, f.sheet, {10, 10});
  EXPECT_EQ(f.sheet, before);
  EXPECT_TRUE(f.app.undo_history.undo_stack.empty());
  EXPECT_FALSE(f.app.modified);
}

TEST(PlacePending, ASecondStartBlockIsDropped) {
  PlaceFixture f;
  f.sheet.blocks = {f.block("Start", 1, {10, 10})};
  const std::vector<Block> before = f.sheet.blocks;
  f.wait({{f.block("Start", 2)}, {}, {}, {}});
  place_pending(f.app, f.sheet, {50, 50});
  EXPECT_EQ(f.sheet.blocks, before);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {}, {}, {}}));  // empty, but named
  // The step is recorded although the only block of the group was dropped.
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);

  // Only a Start already on the sheet blocks a new one: two within the same group both land.
  PlaceFixture two;
  two.wait({{two.block("Start", 1), two.block("Start", 2, {20, 0})}, {}, {}, {}});
  place_pending(two.app, two.sheet, {50, 50});
  EXPECT_EQ(two.sheet.blocks.size(), 2u);
}

TEST(PlacePending, NewStatesAreNumberedAfterTheSheets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
  // New ids follow the largest one present, so 3 gives 4. -2.7 becomes -2 and gives -1, where
  // rounding down would give -2. Text and NaN do not count, and at the top of the range the id
  // repeats instead of overflowing.
  const struct {
    const char* label;
    std::vector<ParameterValue> on_sheet;  // state ids of the State blocks already there
    std::size_t placed;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"after 0, 3 and 1.9",
       {ParameterValue::int_value(0), ParameterValue::int_value(3), ParameterValue::float_value(1.9f)},
       1,
       {4}},
      {"Float truncated toward zero", {ParameterValue::float_value(-2.7f)}, 1, {-1}},
      {"no State yet: from 0", {}, 2, {0, 1}},
      {"no numeric id: from 0", {ParameterValue::string_value("7"), ParameterValue::float_value(nan)}, 1, {0}},
      {"the largest Int repeats", {ParameterValue::int_value(int_max)}, 1, {int_max}},
      {"a Float beyond the Int range counts as the largest", {ParameterValue::float_value(1e20f)}, 1, {int_max}},
  };
  for (const auto& c : cases) {
    PlaceFixture f;
    std::uint64_t id = 1;
    for (const ParameterValue& v : c.on_sheet) {
      Block existing = f.block("State", id++);
      existing.parameter_values.insert_or_assign("state_id", v);
      f.sheet.blocks.push_back(existing);
    }
    PendingPlacement group;
    for (std::size_t i = 0; i < c.placed; ++i) {
      Block pasted = f.block("State", 100 + i, {20.0f * static_cast<float>(i), 0});
      // 7 is in none of the expected lists, so a pasted id that was kept would show.
      pasted.parameter_values.insert_or_assign("state_id", ParameterValue::int_value(7));
      group.blocks.push_back(pasted);
    }
    f.wait(group);
    place_pending(f.app, f.sheet, {50, 50});

    std::vector<std::int32_t> ids;
    for (std::size_t i = c.on_sheet.size(); i < f.sheet.blocks.size(); ++i)
      ids.push_back(f.sheet.blocks[i].parameter_values.at("state_id").as_int());
    EXPECT_EQ(ids, c.expected) << c.label;
  }
}

TEST(FinishWire, AddsTheDrawnWire) {
  PlaceFixture f;
  f.app.tool_mode = ToolMode::Connection;
  f.app.wiring = true;
  // (10, 0) lies on the straight line between its neighbours and must go, while (20, 0) is a
  // corner and stays.
  f.app.wire_points = {{0, 0}, {10, 0}, {20, 0}, {20, 10}};
  const Sheet before = f.sheet;

  finish_wire(f.app, f.sheet);

  ASSERT_EQ(f.sheet.connections.size(), 1u);
  const Connection& wire = f.sheet.connections[0];
  EXPECT_NE(wire.id, ObjectId{});
  EXPECT_EQ(wire.points, (std::vector<Vec2>{{0, 0}, {20, 0}, {20, 10}}));
  EXPECT_EQ(wire.stroke_width, 0.5f);
  EXPECT_EQ(wire.stroke_color, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(wire.signal.signal_type, SignalType::Float);
  EXPECT_TRUE(wire.source.is_unconnected());
  EXPECT_TRUE(f.sheet.needs_analysis);
  EXPECT_FALSE(f.sheet.needs_validation);
  // Called on the history directly, undo hands back the sheet with both flags still cleared;
  // apply_history_step would raise them.
  EXPECT_EQ(f.app.undo_history.undo(f.app.active_sheet, f.sheet, f.app.project.sheets), before);
  EXPECT_FALSE(f.app.wiring);
  EXPECT_TRUE(f.app.wire_points.empty());
  EXPECT_EQ(f.app.tool_mode, ToolMode::Connection);  // not a one-shot wire
}

TEST(FinishWire, NoLengthAddsNothingButEndsAOneShotWire) {
  // Equal points make no length, so there must be no wire, history entry or modified mark. The
  // drawing state is cleared all the same, and a wire begun from the Selector returns to that
  // tool.
  const struct {
    const char* label;
    std::vector<Vec2> drawn;
  } cases[] = {
      {"one point", {{5, 5}}},
      {"two points on top of each other", {{5, 5}, {5, 5}}},
      {"three points on top of each other", {{5, 5}, {5, 5}, {5, 5}}},
  };
  for (const auto& c : cases) {
    PlaceFixture f;
    f.app.tool_mode = ToolMode::Connection;
    f.app.wiring = true;
    f.app.wire_from_selector = true;
    f.app.wire_points = c.drawn;
    const Sheet before = f.sheet;

    finish_wire(f.app, f.sheet);

    EXPECT_EQ(f.sheet, before) << c.label;
    EXPECT_TRUE(f.app.undo_history.undo_stack.empty()) << c.label;
    EXPECT_FALSE(f.app.modified) << c.label;
    EXPECT_FALSE(f.app.wiring) << c.label;
    EXPECT_FALSE(f.app.wire_from_selector) << c.label;
    EXPECT_TRUE(f.app.wire_points.empty()) << c.label;
    EXPECT_EQ(f.app.tool_mode, ToolMode::Selector) << c.label;
  }
}

}  // namespace
}  // namespace qv
