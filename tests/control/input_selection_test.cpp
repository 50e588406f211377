/*
 * Checks the pointer's work on a sheet: where a wire may be finished, how a drag moves the
 * selection together with what hangs on its ports, and how a click on a wire or label leads to the
 * block that drives it. The drag tests work on a bare state and sheet; attached wire ends are
 * collected into the state before the first move, and each move reads and updates them there. The
 * source tests use a whole app and set the on-screen geometry by hand, since the click is matched
 * against that.
 */
#include <gtest/gtest.h>

#include "control/action_handler/dispatch.h"
#include "control/canvas_fixture.h"
#include "control/input_selection.h"

namespace qv {
namespace {

using test::block_of;
using test::wire_of;

UiState canvas_state() {
  UiState state;
  state.block_registry = test::canvas_catalogue();
  return state;
}

// Each row gives the points drawn so far and a target t. The first drawn point decides what the
// target may be: from the output (55, 50) the output (105, 50) is refused, while from the empty
// spot (20, 20) the same output is accepted.
TEST(CanFinishWire, WhereAWireMayEnd) {
  // Ports: input (45, 50), output (55, 50); input (95, 50), output (105, 50). A wire
  // runs along y = 100.
  const UiState base = canvas_state();
  Sheet sheet;
  sheet.blocks = {block_of(base.block_registry, "Pass", ObjectId{1}, {50, 50}),
                  block_of(base.block_registry, "Pass", ObjectId{2}, {100, 50})};
  sheet.connections = {wire_of(ObjectId{3}, {{0, 100}, {50, 100}})};
  const struct {
    const char* label;
    std::vector<Vec2> drawn;
    // The one-shot row has both wiring false and no points, and is refused even over the input at
    // (95, 50). With wiring true, a missing start does not matter and the target alone decides.
    bool wiring, one_shot;
    // In the 0.9 mm row the target (25.9, 100) lies on the wire at y = 100, which would do by
    // itself, but it is too close to the first point (25, 100).
    Vec2 t;
    bool accepted;
  } cases[] = {
      {"output to output", {{55, 50}}, true, false, {105, 50}, false},
      {"output to input", {{55, 50}}, true, false, {95, 50}, true},
      {"input to output", {{95, 50}}, true, false, {55, 50}, true},
      {"from anywhere to an output", {{20, 20}}, true, false, {105, 50}, true},
      {"from anywhere to nothing", {{20, 20}}, true, false, {70, 70}, false},
      {"output onto a wire", {{55, 50}}, true, false, {25, 100}, true},
      {"0.9 mm from the start, on a wire", {{25, 100}, {25, 80}}, true, false, {25.9f, 100}, false},
      {"one-shot no longer drawn", {}, false, true, {95, 50}, false},
      {"no points yet, at a port", {}, true, false, {95, 50}, true},
      {"no points yet, at nothing", {}, true, false, {70, 70}, false},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, so no points or flags carry over from the row before.
    UiState state = canvas_state();
    state.wire_points = c.drawn;
    state.wiring = c.wiring;
    state.wire_from_selector = c.one_shot;
    EXPECT_EQ(can_finish_wire(sheet, state, c.t), c.accepted) << c.label;
  }
}

// A Pass block at (50, 50) drawn 20 × 10 points at 0.5 mm per point on a drawing area
// of 800 × 600 points (400 × 300 mm), selected.
struct MoveFixture {
  UiState state = canvas_state();
  Sheet sheet;
  const Rect area{{0, 0}, {800, 600}};
  static constexpr float mm_per_point = 0.5f;

  // The selection names the sheet by its path. The two strings must agree, or moves leave the
  // sheet alone.
  MoveFixture() {
    sheet.file_path = "this.qvp";
    Block block = block_of(state.block_registry, "Pass", ObjectId{1}, {50, 50});
    // 20 × 10 points at 0.5 mm each make 10 × 5 mm, so the block reaches 5 mm sideways and 2.5 mm
    // up and down from its position.
    block.screen_bounds = {{90, 90}, {110, 100}};
    sheet.blocks = {block};
    state.selection.sheet = "this.qvp";
    state.selection.blocks = {ObjectId{1}};
  }
  // Call before the first move, while the wire ends still lie on the ports they belong to.
  void start_drag() { state.attached_ends = find_attached_ends(state, sheet); }
  // The delta is in sheet millimetres, not in screen points: {0, 10} takes the block from y = 50
  // to y = 60.
  void move(Vec2 delta) { move_selection(state, sheet, area, delta, mm_per_point); }
  const std::vector<Vec2>& wire(std::size_t i) const { return sheet.connections[i].points; }
};

TEST(MoveSelection, DogLegOnTheGridThenTheLastSegmentStaysHorizontal) {
  MoveFixture f;
  f.sheet.connections = {wire_of(ObjectId{10}, {{102.5f, 50}, {55, 50}})};  // ends at the output
  f.start_drag();
  // A reference is the wire's id and the index of the point: here the second point, at (55, 50).
  ASSERT_EQ(f.state.attached_ends, (std::vector<WirePointRef>{{ObjectId{10}, 1}}));

  f.move({0, 10});  // midway is 78.75: the leg goes to 80, halves away from zero
  // The expected 80 comes from a 2.5 mm grid: 78.75 / 2.5 = 31.5, which rounds to 32, and 32 × 2.5
  // = 80.
  EXPECT_EQ(f.wire(0), (std::vector<Vec2>{{102.5f, 50}, {80, 50}, {80, 60}, {55, 60}}));
  // The leg put two points before the end, so its index goes from 1 to 3. With the old index the
  // next move would pull the corner at (80, 50) instead of the end.
  EXPECT_EQ(f.state.attached_ends, (std::vector<WirePointRef>{{ObjectId{10}, 3}}));
  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{50, 60}));

  // Moving along the last segment only changes its length, from 80–55 to 80–60, so no further leg
  // is added.
  f.move({5, 0});
  EXPECT_EQ(f.wire(0), (std::vector<Vec2>{{102.5f, 50}, {80, 50}, {80, 60}, {60, 60}}));
}

TEST(MoveSelection, AttachedWiresWithoutDogLeg) {
  MoveFixture f;
  Block second = block_of(f.state.block_registry, "Pass", ObjectId{2}, {100, 50});
  f.sheet.blocks.push_back(second);
  f.state.selection.blocks.insert(ObjectId{2});
  f.sheet.connections = {wire_of(ObjectId{10}, {{55, 50}, {95, 50}}),       // both ends on moved blocks
                         wire_of(ObjectId{11}, {{20, 50}, {45, 50}}),       // one end, moved a hair
                         wire_of(ObjectId{12}, {{45, 30}, {45, 48.75f}})};  // 1.25 mm off the input
  f.start_drag();
  // The wire between the two blocks is listed once for each end. The third wire is missing because
  // 1.25 mm from the input is too far to count as attached.
  EXPECT_EQ(f.state.attached_ends,
            (std::vector<WirePointRef>{{ObjectId{10}, 0}, {ObjectId{10}, 1}, {ObjectId{11}, 1}}));

  // Wire 11 has a free end at (20, 50), yet that end shifts too: for so small a step the wire
  // stays straight instead of getting a leg 0.0001 mm high.
  f.move({0, 1e-4f});
  EXPECT_EQ(f.wire(0), (std::vector<Vec2>{{55, 50 + 1e-4f}, {95, 50 + 1e-4f}}));
  EXPECT_EQ(f.wire(1), (std::vector<Vec2>{{20, 50 + 1e-4f}, {45, 50 + 1e-4f}}));
  EXPECT_EQ(f.wire(2), (std::vector<Vec2>{{45, 30}, {45, 48.75f}}));
}

TEST(MoveSelection, LabelsAndSelectedWires) {
  MoveFixture f;
  DataLabel at_port, beside_port, chosen;
  // Not selected, but on the output at (55, 50), so it travels with the block. Its neighbour 1.3
  // mm below the port stays, and the third moves because it is selected itself.
  at_port.id = ObjectId{20}, at_port.pos_mm = {55, 50};
  beside_port.id = ObjectId{21}, beside_port.pos_mm = {55, 51.3f};
  chosen.id = ObjectId{22}, chosen.pos_mm = {200, 200};
  f.sheet.data_labels = {at_port, beside_port, chosen};
  f.sheet.connections = {wire_of(ObjectId{10}, {{55, 50}, {80, 50}})};  // at a port, but selected
  f.state.selection.data_labels = {ObjectId{22}};
  f.state.selection.connections = {ObjectId{10}};
  f.start_drag();
  // A selected wire moves as a whole. Listed as attached as well, its end at (55, 50) would be
  // moved a second time.
  EXPECT_TRUE(f.state.attached_ends.empty());

  f.move({2.5f, 5});
  EXPECT_EQ(f.sheet.data_labels[0].pos_mm, (Vec2{57.5f, 55}));
  EXPECT_EQ(f.sheet.data_labels[1].pos_mm, (Vec2{55, 51.3f}));
  EXPECT_EQ(f.sheet.data_labels[2].pos_mm, (Vec2{202.5f, 205}));
  EXPECT_EQ(f.wire(0), (std::vector<Vec2>{{57.5f, 55}, {82.5f, 55}}));
}

TEST(MoveSelection, SelectionOfAnotherSheetMovesNothing) {
  MoveFixture f;
  f.sheet.connections = {wire_of(ObjectId{10}, {{55, 50}, {80, 50}})};
  f.start_drag();
  f.state.selection.sheet = "other.qvp";
  // A full copy, so the comparison covers blocks and wires alike. The attached end was found
  // before the selection changed sheets, and it must not move either.
  const Sheet before = f.sheet;
  f.move({10, 10});
  EXPECT_EQ(f.sheet, before);
}

TEST(MoveSelection, BlocksStayInsideTheDrawingArea) {
  // The block is 10 × 5 mm on a 400 × 300 mm drawing area.
  const struct {
    const char* label;
    Rect bounds;  // on screen
    Vec2 delta;
    // The limits are the area less half the block: 50 + 400 = 450 is held at 400 - 5 = 395, and 50
    // - 60 = -10 at 5. A block 1000 points wide takes 500 mm of 400, so no position fits and it
    // goes to the middle, 200. Empty bounds have no half size, hence 400 and 0.
    Vec2 expected;
  } cases[] = {
      {"inside", {{90, 90}, {110, 100}}, {10, 10}, {60, 60}},
      {"past the right and lower edges", {{90, 90}, {110, 100}}, {400, 300}, {395, 297.5f}},
      {"past the left and upper edges", {{90, 90}, {110, 100}}, {-60, -60}, {5, 2.5f}},
      {"wider than the area: in the middle across", {{0, 90}, {1000, 100}}, {10, 10}, {200, 60}},
      {"taller than the area: in the middle down", {{90, 0}, {110, 700}}, {10, 10}, {60, 150}},
      {"never drawn: only its position kept inside", Rect::empty(), {400, -60}, {400, 0}},
  };
  for (const auto& c : cases) {
    MoveFixture f;
    f.sheet.blocks[0].screen_bounds = c.bounds;
    // No start_drag is needed, as this sheet has no wires.
    f.move(c.delta);
    EXPECT_EQ(f.sheet.blocks[0].pos_mm, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A Pass block (id 1) on the sheet, a wire drawn along y = 0 and a label over its
// middle, as the renderer left them on screen.
struct SourceFixture {
  // Declared first because app and sheet refer into it, and members are initialised in the order
  // of declaration.
  test::CanvasApp gui;
  AppState& app = *gui.app;
  Sheet& sheet = gui.sheet();

  SourceFixture(SignalSource wire_source, SignalSource label_source) {
    sheet.blocks = {block_of(app.block_registry, "Pass", ObjectId{1}, {50, 50})};
    Connection wire = wire_of(ObjectId{10}, {{0, 0}, {100, 0}});
    // The points on screen are set apart from the sheet's points; here both have the same numbers,
    // so a click at (50, 0) meets the wire and the label's box from (40, -5) to (60, 5).
    wire.drawn_points = {{0, 0}, {100, 0}};
    wire.source = std::move(wire_source);
    DataLabel label;
    label.id = ObjectId{20};
    label.screen_bounds = {{40, -5}, {60, 5}};
    label.source = std::move(label_source);
    sheet.connections = {wire};
    sheet.data_labels = {label};
  }
};

// The wire is asked before the label. When it has no driver, or an error, the answer is false and
// the driven label beneath is not tried in its place; selection and view stay as they were.
TEST(GoToSource, UnconnectedWireOverADrivenLabelFallsThrough) {
  SourceFixture f(SignalSource::unconnected(), SignalSource::driven("y", ObjectId{1}));
  EXPECT_FALSE(go_to_source(f.app, f.sheet, {50, 0}));
  EXPECT_EQ(f.app.selection, Selection{});
  EXPECT_FALSE(f.app.centre_request);

  SourceFixture error(SignalSource::error("two drivers"), SignalSource::driven("y", ObjectId{1}));
  EXPECT_FALSE(go_to_source(error.app, error.sheet, {50, 0}));
  EXPECT_FALSE(go_to_source(f.app, f.sheet, {50, 30}));  // nothing under the pointer
}

TEST(GoToSource, SelectsCentresAndFlashesABlockOnThisSheet) {
  SourceFixture f(SignalSource::driven("y", ObjectId{1}), SignalSource::unconnected());
  // An earlier selection that has to be replaced, not added to.
  f.app.selection.blocks = {ObjectId{7}};
  EXPECT_TRUE(go_to_source(f.app, f.sheet, {50, 0}));
  EXPECT_EQ(f.app.selection, (Selection{f.sheet.file_path, {ObjectId{1}}, {}, {}}));
  EXPECT_TRUE(f.app.centre_request);
  EXPECT_EQ(f.app.centre_point, (Vec2{50, 50}));
  EXPECT_EQ(f.app.usage_highlights, std::set<ObjectId>{ObjectId{1}});
  // The flash needs an end time along with the highlighted block.
  EXPECT_TRUE(f.app.highlight_expiry.has_value());
  EXPECT_TRUE(f.app.action_queue.empty());
}

TEST(GoToSource, AsksForTheSheetOfABlockElsewhere) {
  SourceFixture f(SignalSource::unconnected(), SignalSource::driven("y", ObjectId{99}));
  // Without the wire, the same click reaches the label. Its driver, block 99, is not on this
  // sheet.
  f.sheet.connections.clear();
  ASSERT_FALSE(f.app.navigation_stack.empty());
  EXPECT_TRUE(go_to_source(f.app, f.sheet, {50, 0}));
  EXPECT_EQ(f.app.focus_block_request, ObjectId{99});
  ASSERT_EQ(f.app.action_queue.size(), 1u);
  // Ids are written as four hexadecimal digits: 99 is 0x63, hence 0063.
  EXPECT_EQ(describe_action(f.app.action_queue.front()), "Sheet(GoToSource(0063))");

  // Without a navigation path nothing can be done, and the click is still taken.
  SourceFixture lost(SignalSource::unconnected(), SignalSource::driven("y", ObjectId{99}));
  lost.sheet.connections.clear();
  lost.app.navigation_stack.clear();
  EXPECT_TRUE(go_to_source(lost.app, lost.sheet, {50, 0}));
  // The request to focus a block is not left behind, since no sheet change follows that could use
  // it up.
  EXPECT_EQ(lost.app.focus_block_request, ObjectId{});
  EXPECT_TRUE(lost.app.action_queue.empty());
}

}  // namespace
}  // namespace qv
