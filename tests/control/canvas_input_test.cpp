// The canvas tools over scripted input records: one screen point per millimetre with
// the drawing area at the origin, so pointer positions read as sheet positions, and
// the screen caches of the previous frame set by hand.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/edit_commands.h"
#include "control/canvas_fixture.h"
#include "control/canvas_input.h"

namespace qv {
namespace {

using test::block_of;
using test::wire_of;

// ---- Input records ----

CanvasInput pointer_at(Vec2 p) {
  CanvasInput in;
  in.pointer = p;
  return in;
}

// clicked is set for either button; releases tells which one it was and how many clicks in a row,
// so a double click is one record with a count of 2.
CanvasInput click(Vec2 p, int clicks = 1, PointerButton button = PointerButton::Primary) {
  CanvasInput in = pointer_at(p);
  in.clicked = true;
  in.releases = {{button, clicks}};
  return in;
}

// The first frame counts as started and dragged at once, with no delta set yet.
CanvasInput drag_start(Vec2 p) {
  CanvasInput in = pointer_at(p);
  in.drag_started = in.dragged = in.primary_down = true;
  return in;
}

CanvasInput drag_move(Vec2 p, Vec2 delta) {
  CanvasInput in = pointer_at(p);
  in.dragged = in.primary_down = true;
  in.drag_delta = delta;
  return in;
}

// The release has a click count of 0 and clicked is not set, so the end of a drag cannot pass for
// a click.
CanvasInput drag_stop(Vec2 p) {
  CanvasInput in = pointer_at(p);
  in.drag_stopped = true;
  in.releases = {{PointerButton::Primary, 0}};
  return in;
}

CanvasInput key(int glfw_key, bool ctrl = false) {
  CanvasInput in;
  in.keys.presses = {{glfw_key}};
  in.keys.ctrl = ctrl;
  return in;
}

// Turns the waiting actions into text so that they can be compared without being run;
// perform_frame_actions carries them out.
std::vector<std::string> queued(const AppState& app) {
  std::vector<std::string> texts;
  for (const Action& a : app.action_queue) texts.push_back(describe_action(a));
  return texts;
}

// A sheet "this.qvp" on a 400 × 300 drawing area, edited through the input records.
struct InputFixture {
  test::CanvasApp gui;
  AppState& app = *gui.app;
  Sheet& sheet = gui.sheet();
  Rect area{{0, 0}, {400, 300}};

  InputFixture() {
    sheet.file_path = "this.qvp";
    sheet.needs_analysis = sheet.needs_validation = false;
  }

  // A block drawn as an 8 × 8 square around its position.
  Block& add_block(std::string_view type, std::uint64_t id, Vec2 pos) {
    // The square is set by hand because nothing is drawn here. The returned reference points into
    // sheet.blocks and may dangle once another block is added, so use it before the next call.
    Block block = block_of(app.block_registry, type, ObjectId{id}, pos);
    block.screen_bounds = Rect::from_center_size(pos, {8, 8});
    sheet.blocks.push_back(std::move(block));
    return sheet.blocks.back();
  }
  Connection& add_wire(std::uint64_t id, std::vector<Vec2> points) {
    // The points are copied into the wire first and moved into drawn_points afterwards; the other
    // order would hand wire_of a moved-from list.
    Connection wire = wire_of(ObjectId{id}, points);
    wire.drawn_points = std::move(points);
    sheet.connections.push_back(std::move(wire));
    return sheet.connections.back();
  }
  void select(Selection selection) { app.selection = std::move(selection); }

  void frame(const CanvasInput& in) { handle_canvas_input(app, sheet, in, area, 1.0f); }
  // A primary drag from `from` to `to` over three frames.
  void drag(Vec2 from, Vec2 to, bool shift = false) {
    // The middle frame carries the whole distance as its delta, and Shift is the same in all
    // three.
    CanvasInput frames[] = {drag_start(from), drag_move(to, to - from), drag_stop(to)};
    for (CanvasInput& in : frames) {
      in.keys.shift = shift;
      frame(in);
    }
  }
  // Puts the application in the middle of a drawing without the clicks that lead there; one_shot
  // marks a wire begun from the Selector.
  void start_wire(std::vector<Vec2> points, bool one_shot = false) {
    app.tool_mode = ToolMode::Connection;
    app.wiring = true;
    app.wire_from_selector = one_shot;
    app.wire_points = std::move(points);
  }
};

// ---- Selector: drags ----

TEST(SelectorDrag, EmptyCanvasDrawsABandThatSelectsWithoutAnUndoStep) {
  const struct {
    const char* label;
    bool shift;
    std::set<ObjectId> blocks;
  } cases[] = {
      {"the band replaces the selection", false, {ObjectId{1}}},
      {"with Shift it adds to it", true, {ObjectId{1}, ObjectId{2}}},
  };
  for (const auto& c : cases) {
    InputFixture f;
    f.add_block("Pass", 1, {50, 50});
    f.add_block("Pass", 2, {150, 50});  // half inside the band
    // The band stops at y 130, so only one end of this wire is inside, yet it gets selected. Block
    // 2, which is half covered, does not.
    f.add_wire(3, {{40, 100}, {60, 200}});
    DataLabel label;
    label.id = ObjectId{4};
    label.screen_bounds = Rect::from_center_size({55, 120}, {10, 4});
    f.sheet.data_labels.push_back(label);
    // Block 2 starts out selected, so it can be in the result only when Shift keeps the old
    // selection.
    f.select({"this.qvp", {ObjectId{2}}, {}, {}});
    const Sheet before = f.sheet;

    f.frame(drag_start({30, 30}));
    EXPECT_TRUE(f.app.undo_history.undo_stack.empty()) << c.label;
    f.frame(drag_move({150, 130}, {120, 100}));
    const auto* band = std::get_if<DragState::RubberBand>(&f.app.drag_state.kind);
    ASSERT_TRUE(band) << c.label;
    EXPECT_EQ(band->band, (Rect{{30, 30}, {150, 130}})) << c.label;
    EXPECT_EQ(f.sheet, before) << c.label;

    // Shift is set on the release frame alone: its state at that moment decides between replacing
    // and adding.
    CanvasInput stop = drag_stop({150, 130});
    stop.keys.shift = c.shift;
    f.frame(stop);
    EXPECT_TRUE(f.app.drag_state.is_idle()) << c.label;
    EXPECT_EQ(f.app.selection, (Selection{"this.qvp", c.blocks, {ObjectId{3}}, {ObjectId{4}}})) << c.label;
    EXPECT_TRUE(f.app.undo_history.undo_stack.empty()) << c.label;
    EXPECT_FALSE(f.app.modified) << c.label;
  }
}

// A press on a port that already has wire ends picks up an end instead of starting a new wire. Two
// ends are within reach, wire 2's exactly on the port and wire 3's 0.5 away; the later wire wins
// although its end is further off.
TEST(SelectorDrag, FromAPortWithWireEndsMovesTheEndOfTheLastDrawnWire) {
  InputFixture f;
  f.add_block("Pass", 1, {100, 100});                  // input at (95, 100)
  f.add_wire(2, {{60, 100}, {95, 100}});               // ends at the input
  f.add_wire(3, {{95.5f, 100}, {95.5f, 150}});         // starts at it, drawn later

  f.frame(drag_start({95, 100}));
  ASSERT_TRUE(std::holds_alternative<DragState::WirePoint>(f.app.drag_state.kind));
  EXPECT_EQ(std::get<DragState::WirePoint>(f.app.drag_state.kind).index, 0u);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {}, {ObjectId{3}}, {}}));
  // The pointer's 112 and the start plus the delta, 112.1, both round to 112.5. The far end goes
  // from x 95.5 to 95 as well, so the segment stays vertical.
  f.frame(drag_move({95, 112}, {0.5f, 12.1f}));
  f.frame(drag_stop({95, 112}));

  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{60, 100}, {95, 100}}));
  EXPECT_EQ(f.sheet.connections[1].points, (std::vector<Vec2>{{95, 112.5f}, {95, 150}}));
  EXPECT_EQ(f.app.tool_mode, ToolMode::Selector);
  EXPECT_FALSE(f.app.wiring);
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);
}

TEST(SelectorDrag, MovedBlockLandsOnTheGridWithItsWireEnds) {
  InputFixture f;
  f.add_block("Pass", 1, {100, 100});
  f.add_wire(2, {{60, 100}, {95, 100}});
  f.select({"this.qvp", {ObjectId{1}}, {}, {}});

  // 103.6 is 41.44 steps of 2.5 and rounds to 41, so the block lands at 102.5. Its input lies 5 to
  // the left, at 97.5, and the attached end must land exactly there, while the free end at 60
  // stays.
  f.drag({100, 100}, {103.6f, 100});

  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{102.5f, 100}));
  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{60, 100}, {97.5f, 100}}));
  // The ends that follow the blocks are held for one drag only, so the list must be empty again
  // after the release.
  EXPECT_TRUE(f.app.attached_ends.empty());
  EXPECT_TRUE(f.sheet.needs_analysis && f.sheet.needs_validation);
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(f.app.action_queue.empty());
}

TEST(SelectorDrag, AWireBetweenTwoMovedBlocksKeepsBothEndsOnTheirPorts) {
  InputFixture f;
  f.add_block("Pass", 1, {100, 100});  // output at (105, 100)
  // Off the grid, its input at (145, 101.2); drawn large, to be taken away from the wire.
  Block& off_grid = f.add_block("Pass", 2, {150, 101.2f});
  off_grid.screen_bounds = Rect::from_center_size(off_grid.pos_mm, {30, 30});
  // The right end is 1.2 away from the second block's input and still counts as attached to it.
  f.add_wire(3, {{105, 100}, {145, 100}});
  f.select({"this.qvp", {ObjectId{1}, ObjectId{2}}, {}, {}});

  // 0.9 down: the first block snaps back up, the second on down.
  f.drag({160, 110}, {160, 110.9f});

  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{100, 100}));
  EXPECT_EQ(f.sheet.blocks[1].pos_mm, (Vec2{150, 102.5f}));
  // Before snapping, the blocks stand at 100.9 and 102.1. The right wire end, at 100.9, would
  // round to 100 by itself and come off its port, so it has to take the port's position, 102.5.
  EXPECT_EQ(f.sheet.connections[0].points.front(), (Vec2{105, 100}));
  EXPECT_EQ(f.sheet.connections[0].points.back(), (Vec2{145, 102.5f}));
}

TEST(SelectorDrag, FoldedWirePointLeavesTheWireSelectedForDeletion) {
  InputFixture f;
  f.add_block("Pass", 1, {200, 200});
  f.add_wire(2, {{10, 10}, {30, 10}});
  f.select({"this.qvp", {}, {ObjectId{2}}, {}});

  // 11 snaps to 10, onto the other end, which leaves the wire without length. The drag does not
  // remove it but queues a Delete, and as that works on the selection, the wire must still be
  // selected when it runs.
  f.drag({30, 10}, {11, 10});

  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{10, 10}, {10, 10}}));
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {}, {ObjectId{2}}, {}}));
  EXPECT_EQ(queued(f.app), std::vector<std::string>{"Edit(Delete)"});
  EXPECT_TRUE(f.sheet.needs_analysis);

  perform_frame_actions(f.app);
  EXPECT_TRUE(f.sheet.connections.empty());
  // The block is there to show that the Delete takes the wire alone.
  EXPECT_EQ(f.sheet.blocks.size(), 1u);
}

TEST(SelectorDrag, OnASheetThatMayNotBeEditedOnlyTheBandMoves) {
  InputFixture f;
  f.sheet.editable = false;
  f.add_block("Pass", 1, {100, 100});
  // The 30 mm are twelve grid steps, so rounding could not hide a move that got through.
  f.drag({100, 100}, {130, 100});
  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{100, 100}));
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {}, {}}));  // selection still happens
}

// ---- Wires from ports and the Connection tool ----

TEST(OneShotWire, ReleaseDecidesWhetherTheWireEndsWaitsOrIsDropped) {
  // The output has no wire yet, so the press starts one and switches to the Connection tool for
  // that wire only. A release at (105.3, 100.2) snaps back to the start at (105, 100): nothing has
  // been drawn so far, and the wire stays open for clicks.
  const struct {
    const char* label;
    Vec2 release;
    ToolMode tool;
    bool drawing;
    std::size_t wires;
  } cases[] = {
      {"back on its own port on the grid: keeps drawing", {105.3f, 100.2f}, ToolMode::Connection, true, 0},
      {"on empty canvas: dropped, back to the Selector", {200, 200}, ToolMode::Selector, false, 0},
      {"on an input: the wire is made, back to the Selector", {195, 150}, ToolMode::Selector, false, 1},
  };
  for (const auto& c : cases) {
    InputFixture f;
    f.add_block("Pass", 1, {100, 100});  // output at (105, 100)
    f.add_block("Pass", 2, {200, 150});  // input at (195, 150)

    f.frame(drag_start({105, 100}));
    EXPECT_EQ(f.app.tool_mode, ToolMode::Connection) << c.label;
    EXPECT_TRUE(f.app.wire_from_selector) << c.label;
    EXPECT_EQ(f.app.wire_points, (std::vector<Vec2>{{105, 100}})) << c.label;
    EXPECT_TRUE(f.app.undo_history.undo_stack.empty()) << c.label << ": no step before there is a wire";
    f.frame(drag_move(c.release, c.release - Vec2{105, 100}));
    f.frame(drag_stop(c.release));

    EXPECT_EQ(f.app.tool_mode, c.tool) << c.label;
    EXPECT_EQ(f.app.wiring, c.drawing) << c.label;
    EXPECT_EQ(f.app.wire_from_selector, c.drawing) << c.label;
    // Dragging adds no point by itself; a wire still open holds just its start.
    EXPECT_EQ(f.app.wire_points, (c.drawing ? std::vector<Vec2>{{105, 100}} : std::vector<Vec2>{})) << c.label;
    EXPECT_EQ(f.sheet.connections.size(), c.wires) << c.label;
    EXPECT_EQ(f.app.undo_history.undo_stack.size(), c.wires) << c.label << ": a wire made is one step";
    EXPECT_EQ(f.app.modified, c.wires > 0) << c.label;
  }
}

TEST(ConnectionTool, ClickAddsAPointAnElbowOrCompletesTheWire) {
  // Clicks are snapped before they are judged: 100.4 becomes 100, level with the last point, so no
  // elbow is needed. For (150, 120) the elbow follows x first and then y, giving (150, 100). 195.4
  // becomes 195, the second block's input, which completes the wire.
  const struct {
    const char* label;
    Vec2 click;
    std::vector<Vec2> drawing;      // the points afterwards while still drawing
    std::vector<Vec2> made;         // the wire made, when the click completed it
  } cases[] = {
      {"in line with the last point: one point", {150, 100.4f}, {{105, 100}, {150, 100}}, {}},
      {"elsewhere: the elbow and the point", {150, 120}, {{105, 100}, {150, 100}, {150, 120}}, {}},
      {"on an input: completed", {195.4f, 150}, {}, {{105, 100}, {195, 100}, {195, 150}}},
  };
  for (const auto& c : cases) {
    InputFixture f;
    f.add_block("Pass", 1, {100, 100});
    f.add_block("Pass", 2, {200, 150});
    f.start_wire({{105, 100}});

    f.frame(click(c.click));

    EXPECT_EQ(f.app.wire_points, c.drawing) << c.label;
    EXPECT_EQ(f.app.wiring, c.made.empty()) << c.label;
    EXPECT_EQ(f.app.tool_mode, ToolMode::Connection) << c.label;
    ASSERT_EQ(f.sheet.connections.size(), c.made.empty() ? 0u : 1u) << c.label;
    if (!c.made.empty()) {
      EXPECT_EQ(f.sheet.connections[0].points, c.made) << c.label;
    }
  }
}

TEST(ConnectionTool, FirstClickStartsAWireAndASecondaryClickEndsIt) {
  InputFixture f;
  f.app.tool_mode = ToolMode::Connection;
  // 10.9 is 4.36 grid steps and rounds to 4, which is 10.
  f.frame(click({10.9f, 20.1f}));
  EXPECT_TRUE(f.app.wiring);
  EXPECT_EQ(f.app.wire_points, (std::vector<Vec2>{{10, 20}}));
  f.frame(click({50, 20}));
  // The position of the secondary click is not added, so the wire ends at the last primary click.
  f.frame(click({80, 80}, 1, PointerButton::Secondary));
  ASSERT_EQ(f.sheet.connections.size(), 1u);
  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{10, 20}, {50, 20}}));
  EXPECT_FALSE(f.app.wiring);
}

TEST(ConnectionTool, EnterAddsTheWireAsOneUndoableEdit) {
  InputFixture f;
  // A single point makes no wire: Enter drops the drawing and leaves the sheet unmodified.
  f.start_wire({{10, 10}});
  f.frame(key(GLFW_KEY_ENTER));
  EXPECT_TRUE(f.sheet.connections.empty());
  EXPECT_FALSE(f.app.wiring);
  EXPECT_TRUE(f.app.wire_points.empty());
  EXPECT_FALSE(f.app.modified);

  // (50, 10) lies on the straight line between the other two and is removed. The keypad's Enter
  // works like the main one.
  f.start_wire({{10, 10}, {50, 10}, {60, 10}}, true);
  f.frame(key(GLFW_KEY_KP_ENTER));
  ASSERT_EQ(f.sheet.connections.size(), 1u);
  EXPECT_EQ(f.sheet.connections[0].points, (std::vector<Vec2>{{10, 10}, {60, 10}}));
  EXPECT_TRUE(f.app.modified && f.app.ports_dirty);
  EXPECT_FALSE(f.app.wiring);
  // Unlike a release on an input, Enter does not take a one-shot wire back to the Selector.
  EXPECT_EQ(f.app.tool_mode, ToolMode::Connection);  // left as it was
  EXPECT_TRUE(f.app.wire_from_selector);

  apply_history_step(f.app, HistoryDirection::Undo);
  EXPECT_TRUE(f.app.project.sheet(f.app.active_sheet).connections.empty());
}

// Escape discards even a wire that has length, which Enter would keep, and ends the one-shot mode
// with the same key press.
TEST(ConnectionTool, EscapeInOneShotModeReturnsToTheSelector) {
  InputFixture f;
  f.start_wire({{10, 10}, {50, 10}}, true);
  f.frame(key(GLFW_KEY_ESCAPE));
  EXPECT_FALSE(f.app.wiring);
  EXPECT_TRUE(f.app.wire_points.empty());
  EXPECT_FALSE(f.app.wire_from_selector);
  EXPECT_EQ(f.app.tool_mode, ToolMode::Selector);
  EXPECT_TRUE(f.sheet.connections.empty());
}

// ---- Selector: clicks ----

TEST(SelectorClick, DoubleClickOpensWhatTheBlockStandsFor) {
  // The list of sheets is split at commas, trimmed and rid of blanks: "a , ,b" leaves two names
  // and asks for a choice, " solo ," leaves one and opens it at once, " , " leaves none and does
  // nothing. A definition_sheet that is not text opens nothing either.
  const struct {
    const char* label;
    std::string_view type;
    std::string parameter;
    ParameterValue value;
    std::vector<std::string> actions;
    std::vector<std::string> choices;
  } cases[] = {
      {"subsystem", "Subsystem", "definition_sheet", test::text("Motor"), {"Sheet(OpenSheetByName(\"Motor\"))"}, {}},
      {"state machine", "StateMachine", "definition_sheet", test::text("Modes"),
       {"Sheet(OpenSheetByName(\"Modes\"))"}, {}},
      {"subsystem without a sheet name", "Subsystem", "definition_sheet", ParameterValue::float_value(1), {}, {}},
      {"mode selector, several sheets", "ModeSelector", "subsystem_sheets", test::text("a , ,b"), {}, {"a", "b"}},
      {"mode selector, one sheet", "ModeSelector", "subsystem_sheets", test::text(" solo ,"),
       {"Sheet(OpenSheetByName(\"solo\"))"}, {}},
      {"mode selector, only blanks", "ModeSelector", "subsystem_sheets", test::text(" , "), {}, {}},
  };
  for (const auto& c : cases) {
    InputFixture f;
    f.add_block(c.type, 1, {100, 100}).parameter_values.insert_or_assign(c.parameter, c.value);
    f.frame(click({101, 102}, 2));
    EXPECT_EQ(queued(f.app), c.actions) << c.label;
    EXPECT_EQ(f.app.subsystem_choices, c.choices) << c.label;
    EXPECT_EQ(f.app.open_subsystem_request, !c.choices.empty()) << c.label;
    if (!c.choices.empty()) {
      // The choice is placed at the click, not at the block's position (100, 100).
      EXPECT_EQ(f.app.open_subsystem_pos, (Vec2{101, 102})) << c.label;
    }
    EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {}, {}})) << c.label;
  }
}

TEST(SelectorClick, DoubleClickOnAnAnnotationStartsTheEditor) {
  InputFixture f;
  // Differs from the catalogue's default "Note", so the editor must have taken its text from this
  // block.
  f.add_block("Annotation", 1, {100, 100}).parameter_values.insert_or_assign("text", test::text("Gear 2"));
  f.frame(click({100, 100}, 1));
  EXPECT_FALSE(f.app.edit_active);
  f.frame(click({100, 100}, 2));
  EXPECT_TRUE(f.app.edit_active);
  EXPECT_EQ(f.app.edit_target, ObjectId{1});
  EXPECT_EQ(f.app.edit_text, "Gear 2");
}

// On a wire with a source, the click selects the driving block and asks for the view to be
// centred; without one it selects the wire like a plain click. Both clicks are 2 mm off their wire
// and still hit it.
TEST(SelectorClick, CtrlClickGoesToTheSourceOrFallsThroughToSelection) {
  InputFixture f;
  f.add_block("Pass", 1, {300, 200});
  f.add_wire(2, {{10, 50}, {90, 50}});  // unconnected
  f.add_wire(3, {{10, 80}, {90, 80}}).source = SignalSource::driven("y", ObjectId{1});

  CanvasInput unconnected = click({50, 52});
  unconnected.keys.ctrl = true;
  f.frame(unconnected);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {}, {ObjectId{2}}, {}}));
  EXPECT_FALSE(f.app.centre_request);

  CanvasInput driven = click({50, 82});
  driven.keys.ctrl = true;
  f.frame(driven);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {}, {}}));
  EXPECT_TRUE(f.app.centre_request);
}

TEST(SelectorClick, ShiftAddsAndAClickOnNothingKeepsTheSheet) {
  InputFixture f;
  f.add_block("Pass", 1, {100, 100});
  f.add_block("Pass", 2, {200, 100});
  // A click replaces a selection made on another sheet, along with its sheet name.
  f.select({"other.qvp", {ObjectId{9}}, {}, {}});

  f.frame(click({100, 100}));
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {}, {}}));
  CanvasInput shift_click = click({200, 100});
  shift_click.keys.shift = true;
  f.frame(shift_click);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}, ObjectId{2}}, {}, {}}));
  // Clicking on nothing empties the sets but keeps the sheet name, whereas Escape resets the
  // selection to its default.
  f.frame(click({300, 250}));
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {}, {}, {}}));
}

// The super key counts as Control here. While it is held, a drag on a block starts no move and
// leaves no history entry, but a click, with no wire under it to follow, still selects.
TEST(SelectorClick, ControlHeldLetsOnlyAPrimaryClickThrough) {
  InputFixture f;
  f.add_block("Pass", 1, {100, 100});
  CanvasInput drag = drag_start({100, 100});
  drag.keys.super = true;
  f.frame(drag);
  EXPECT_TRUE(f.app.undo_history.undo_stack.empty());
  EXPECT_TRUE(f.app.drag_state.is_idle());

  CanvasInput press = click({100, 100});
  press.keys.super = true;
  f.frame(press);
  EXPECT_EQ(f.app.selection, (Selection{"this.qvp", {ObjectId{1}}, {}, {}}));
}

// ---- Selector: keys ----

TEST(SelectorKeys, TextFieldElsewhereKeepsItsKeys) {
  const struct {
    const char* label;
    bool focused;
    CanvasInput in;
    std::vector<std::string> actions;
  } cases[] = {
      {"Delete", false, key(GLFW_KEY_DELETE), {"Edit(Delete)"}},
      {"Backspace", false, key(GLFW_KEY_BACKSPACE), {"Edit(Delete)"}},
      {"copy shortcut", false, key(GLFW_KEY_C, true), {"Edit(Copy)"}},
      {"cut shortcut", false, key(GLFW_KEY_X, true), {"Edit(Cut)"}},
      {"paste shortcut", false, key(GLFW_KEY_V, true), {"Edit(Paste)"}},
      {"Delete into a text field", true, key(GLFW_KEY_DELETE), {}},
      {"copy into a text field", true, key(GLFW_KEY_C, true), {}},
  };
  // Taken by copy because the table is const and the focus flag is set on the record.
  for (auto c : cases) {
    InputFixture f;
    f.select({"this.qvp", {ObjectId{1}}, {}, {}});
    c.in.other_widget_focused = c.focused;
    f.frame(c.in);
    EXPECT_EQ(queued(f.app), c.actions) << c.label;
  }

  // Escape in a text field gives up the typing only; on the canvas it clears the
  // selection, the drag and the highlights.
  for (const bool focused : {true, false}) {
    InputFixture f;
    const Selection selected{"this.qvp", {ObjectId{1}}, {}, {}};
    f.select(selected);
    f.app.usage_highlights = {ObjectId{1}};
    CanvasInput escape = key(GLFW_KEY_ESCAPE);
    escape.other_widget_focused = focused;
    f.frame(escape);
    EXPECT_EQ(f.app.selection, focused ? selected : Selection{}) << focused;
    EXPECT_EQ(f.app.usage_highlights.empty(), !focused) << focused;
  }
}

// ---- Placement ----

TEST(Placement, EscapeDropsTheGroupAndAClickInsideTheDrawingAreaPlacesIt) {
  // The drawing area ends at x 400, so the click at 450 is ignored and the group goes on waiting.
  // The next one, at (101, 49), snaps to (100, 50) and places it.
  InputFixture f;
  f.app.pending_placement = PendingPlacement{{block_of(f.app.block_registry, "Pass", ObjectId{5}, {})}, {}, {}, {}};
  f.frame(click({450, 100}));  // outside the drawing area
  EXPECT_TRUE(f.app.pending_placement);
  f.frame(click({101, 49}));
  EXPECT_FALSE(f.app.pending_placement);
  ASSERT_EQ(f.sheet.blocks.size(), 1u);
  EXPECT_EQ(f.sheet.blocks[0].pos_mm, (Vec2{100, 50}));

  f.app.pending_placement = PendingPlacement{{block_of(f.app.block_registry, "Pass", ObjectId{6}, {})}, {}, {}, {}};
  // Escape must reach the waiting group even while the Connection tool is active. The block placed
  // before stays, so the count remains 1.
  f.app.tool_mode = ToolMode::Connection;
  f.frame(key(GLFW_KEY_ESCAPE));
  EXPECT_FALSE(f.app.pending_placement);
  EXPECT_EQ(f.sheet.blocks.size(), 1u);
}

}  // namespace
}  // namespace qv
