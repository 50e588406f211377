// Extract to Subsystem as the window performs it, the sheet action through the
// dispatch: the model simulates as before, sample for sample; the wires the
// extraction draws keep clear of blocks; Undo takes the new sheet away with the
// blocks' return, and Redo brings both back.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/simulation.h"
#include "control/app_state.h"
#include "hardware/hardware_registry.h"
#include "model/extraction/extraction_fixture.h"
#include "model/ports.h"
#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"

namespace qv {
namespace {

Block* find_block(Sheet& sheet, ObjectId id) {
  const auto found = std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == id; });
  return found == sheet.blocks.end() ? nullptr : &*found;
}

class ExtractionAction : public ::testing::Test {
 protected:
  AppState app;

  Sheet& main() { return app.project.main_sheet(); }
  const BlockRegistry& catalogue() { return app.block_registry; }

  ObjectId add(std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
    Block b = Block::new_block(app.project.next_object_id(), catalogue().block_types,
                               catalogue().find_block_type(type).value(), at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    main().blocks.push_back(std::move(b));
    return main().blocks.back().id;
  }
  void wire(std::vector<Vec2> points) {
    Connection c;
    c.id = app.project.next_object_id();
    c.points = std::move(points);
    main().connections.push_back(std::move(c));
  }
  Vec2 port(ObjectId block, PortKind kind, std::string_view name) {
    return find_named_port(*find_block(main(), block), catalogue(), kind, name).value();
  }

  // Draws the active sheet as the canvas does, which leaves the blocks' drawn bounds.
  void draw() {
    const HardwareRegistry hardware;
    const Selection selection;
    const std::set<ObjectId> highlights;
    RecordingPainter painter(1);
    render_sheet(painter, app.project.sheet(app.active_sheet), {catalogue(), hardware, selection, highlights, std::nullopt},
                 {1, 1}, OutputTiming::Immediate, {{0, 0}, 1, 1});
  }

  // The frame's part after an action: ports synchronised, the sheet drawn.
  void perform(const Action& action) {
    dispatch_action(app, action);
    synchronise_ports_if_requested(app);
    draw();
  }

  void extract(const std::set<ObjectId>& blocks) {
    draw();
    app.selection.sheet = main().file_path;
    app.selection.blocks = blocks;
    perform({SheetAction{SheetAction::ExtractToSubsystem{}}});
  }

  // The scopes' samples of a run; the run's refusals fail the test.
  ScopeTraces simulate() {
    app.log_entries.clear();
    start_simulation(app, app.project);
    await_simulation(app);
    for (const LogEntry& e : app.log_entries) ADD_FAILURE() << e.text;
    return app.scope_traces;
  }

  const SheetMap::Entry* extracted_sheet() { return find_sheet_by_name(app.project, "Subsystem", SheetType::Subsystem); }
};

// The user's PI loop: Step → Subtractor → (Gain ‖ Integrator) → Adder → Second Order
// Transfer Function → Scope, fed back through a flipped Unit Delay; Kp = Ki = 1, so the
// loop is s³ + 1.414 s² + 2 s + 1 (and the delay). Gain, Integrator and Adder are
// extracted.
TEST_F(ExtractionAction, TheUsersLoopSimulatesAsBefore) {
  for (Block& b : main().blocks)
    if (b.block_type_id == "ProjectSettings") {
      b.parameter_values.insert_or_assign("timestep", ParameterValue::float_value(0.01f));
      b.parameter_values.insert_or_assign("duration", ParameterValue::float_value(20));
    }
  const ObjectId step = add("StepSource", {40, 80});
  const ObjectId error = add("Subtractor", {80, 80});
  const ObjectId kp = add("Gain", {125, 80});
  const ObjectId ki = add("Integrator", {125, 110});
  const ObjectId sum = add("Adder", {170, 80});
  const ObjectId plant = add("SecondOrderTransferFunction", {230, 80});
  const ObjectId scope = add("Scope", {305, 80});
  const ObjectId delay = add("UnitDelay", {230, 140});
  find_block(main(), delay)->transform.flip_horizontally = true;
  using K = PortKind;
  wire({port(step, K::Output, "out"), port(error, K::Input, "a")});
  wire({port(error, K::Output, "out"), port(kp, K::Input, "in")});
  wire({{97.5f, 80}, {97.5f, 110}, port(ki, K::Input, "in")});
  wire({port(kp, K::Output, "out"), port(sum, K::Input, "a")});
  wire({port(ki, K::Output, "out"), {170, 110}, port(sum, K::Input, "b")});
  wire({port(sum, K::Output, "out"), port(plant, K::Input, "in")});
  wire({port(plant, K::Output, "out"), port(scope, K::Input, "in")});
  wire({{270, 80}, {270, 140}, port(delay, K::Input, "in")});
  wire({port(delay, K::Output, "out"), {80, 140}, port(error, K::Input, "b")});
  main().needs_analysis = true;
  app.ports_dirty = true;
  synchronise_ports_if_requested(app);

  const ScopeTraces before = simulate();
  ASSERT_TRUE(before.contains(scope.value));
  const TraceSeries& y = before.at(scope.value).at("y0");
  ASSERT_EQ(y.size(), 2001u);
  EXPECT_GT(y.back().value, 0.9);  // the PI loop settles at the step's 1
  EXPECT_LT(y.back().value, 1.1);

  const Sheet parent_before = main();
  extract({kp, ki, sum});
  ASSERT_TRUE(extracted_sheet());
  for (ObjectId moved : {kp, ki, sum}) EXPECT_FALSE(find_block(main(), moved));
  test::expect_new_wires_clear_of_blocks(parent_before, main(), catalogue());

  const ScopeTraces after = simulate();
  ASSERT_TRUE(after.contains(scope.value));
  const TraceSeries& y_after = after.at(scope.value).at("y0");
  ASSERT_EQ(y_after.size(), y.size());
  for (std::size_t k = 0; k < y.size(); ++k) {
    ASSERT_EQ(y_after[k].time, y[k].time) << k;
    ASSERT_EQ(y_after[k].value, y[k].value) << "sample " << k;
  }
}

// In the PI Controller example, Ki, the anti-windup subtractor and 1/s extracted: the
// wire to in_1 leaves the error signal's net clear of Kp's triangle.
TEST_F(ExtractionAction, ThePiExampleIsRewiredAroundItsBlocks) {
  perform({FileAction{FileAction::OpenExample{3}}});
  std::set<ObjectId> chosen;
  for (const char* id : {"8EC8", "6458", "3295"}) {
    const auto b = std::find_if(main().blocks.begin(), main().blocks.end(),
                                [&](const Block& block) { return format_object_id(block.id) == id; });
    ASSERT_NE(b, main().blocks.end()) << id;
    chosen.insert(b->id);
  }
  const ScopeTraces before = simulate();
  const Sheet parent_before = main();
  extract(chosen);
  ASSERT_TRUE(extracted_sheet());
  test::expect_new_wires_clear_of_blocks(parent_before, main(), catalogue());
  EXPECT_EQ(simulate(), before);
}

// One Undo on the parent: the blocks are back and the new sheet, with its tab, is gone.
// Redo: the extraction again, the sheet under its id and with its contents.
TEST_F(ExtractionAction, UndoRemovesTheNewSheetAndRedoRestoresIt) {
  const ObjectId source = add("Constant", {40, 60});
  const ObjectId gain = add("Gain", {100, 60});
  const ObjectId scope = add("Scope", {170, 60});
  wire({port(source, PortKind::Output, "out"), port(gain, PortKind::Input, "in")});
  wire({port(gain, PortKind::Output, "out"), port(scope, PortKind::Input, "in")});
  main().needs_analysis = true;
  const std::size_t sheets_before = app.project.sheets.size();
  const Sheet parent_before = main();

  extract({gain});
  const SheetMap::Entry* added = extracted_sheet();
  ASSERT_TRUE(added);
  const SheetId added_id = added->id;
  const Sheet added_sheet = added->sheet;
  ASSERT_EQ(app.project.sheets.size(), sheets_before + 1);

  perform({EditCommand::Undo});
  EXPECT_EQ(app.project.sheets.size(), sheets_before);
  EXPECT_FALSE(extracted_sheet());
  EXPECT_TRUE(find_block(main(), gain));
  ASSERT_EQ(main().connections.size(), parent_before.connections.size());
  for (std::size_t i = 0; i < parent_before.connections.size(); ++i)
    EXPECT_EQ(main().connections[i].points, parent_before.connections[i].points);
  for (const Block& b : main().blocks) EXPECT_NE(b.block_type_id, "Subsystem");

  perform({EditCommand::Redo});
  ASSERT_EQ(app.project.sheets.size(), sheets_before + 1);
  const Sheet* again = app.project.sheets.find(added_id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sheet_name, added_sheet.sheet_name);
  EXPECT_EQ(again->blocks.size(), added_sheet.blocks.size());
  ASSERT_EQ(again->connections.size(), added_sheet.connections.size());
  for (std::size_t i = 0; i < added_sheet.connections.size(); ++i)
    EXPECT_EQ(again->connections[i].points, added_sheet.connections[i].points);
  EXPECT_FALSE(find_block(main(), gain));

  // And undone once more, it goes again.
  perform({EditCommand::Undo});
  EXPECT_FALSE(app.project.sheets.contains(added_id));
}

// Undo pressed on the tab of the sheet an extraction made, here inside a subsystem
// opened from Main: the extraction is taken back on its parent, which is shown with the
// path that led to it. From a tab that the step does not concern, Undo does nothing.
TEST_F(ExtractionAction, UndoOnTheNewSheetsTabGoesBackOnItsParent) {
  const SheetId main_id = app.project.main_sheet_id;
  const SheetId parent = app.project.add_sheet(Sheet::new_subsystem("Inner"));
  std::set<ObjectId> gains;
  for (float x : {60.0f, 120.0f}) {
    Sheet& inner = app.project.sheet(parent);
    inner.blocks.push_back(Block::new_block(app.project.next_object_id(), catalogue().block_types,
                                            catalogue().find_block_type("Gain").value(), x, 60));
    gains.insert(inner.blocks.back().id);
  }
  app.active_sheet = parent;
  app.navigation_stack = {main_id, parent};
  draw();
  app.selection.sheet = app.project.sheet(parent).file_path;
  app.selection.blocks = gains;
  perform({SheetAction{SheetAction::ExtractToSubsystem{}}});
  const SheetMap::Entry* made = extracted_sheet();
  ASSERT_TRUE(made);
  const SheetId added = made->id;
  const auto gains_on_parent = [&] {
    return std::count_if(app.project.sheet(parent).blocks.begin(), app.project.sheet(parent).blocks.end(),
                         [](const Block& b) { return b.block_type_id == "Gain"; });
  };
  ASSERT_EQ(gains_on_parent(), 0);

  app.active_sheet = main_id;
  app.navigation_stack = {main_id};
  perform({EditCommand::Undo});
  EXPECT_TRUE(app.project.sheets.contains(added)) << "Main's tab: not Main's step";
  EXPECT_EQ(app.active_sheet, main_id);

  app.active_sheet = added;
  app.navigation_stack = {main_id, parent, added};
  perform({EditCommand::Undo});
  EXPECT_FALSE(app.project.sheets.contains(added));
  EXPECT_EQ(gains_on_parent(), 2);
  EXPECT_EQ(app.active_sheet, parent);
  EXPECT_EQ(app.navigation_stack, (std::vector<SheetId>{main_id, parent}));

  perform({EditCommand::Redo});
  EXPECT_TRUE(app.project.sheets.contains(added));
  EXPECT_EQ(gains_on_parent(), 0);
  EXPECT_EQ(app.active_sheet, parent);
}

}  // namespace
}  // namespace qv
