// The Edit commands, View toggles and Undo/Redo on the application, over a fixture
// sheet: two gains wired together, two input ports, two labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/edit_commands.h"
#include "support/recording_clipboard.h"
#include "control/app_state.h"

namespace qv {
namespace {

using test::RecordingClipboard;

// Fixture that drives a real application through its commands and reads the results back. A test
// narrows the selection, calls run, then looks at the sheet, the application clipboard, the undo
// history and the recorded system clipboard texts. Tests with a table of rows call reset at the
// start of a row, so that no row sees what the one before it did.
class EditCommands : public testing::Test {
 protected:
  // The order matters: the application must exist before the recorder moves into it, and reset
  // comes last because it uses both the application and clipboard_.
  EditCommands() : app_(std::make_unique<AppState>()) {
    auto recording = std::make_unique<RecordingClipboard>();
    // Taken before the move, since recording is null afterwards. The application owns the recorder
    // from then on and clipboard_ only looks at it.
    clipboard_ = recording.get();
    app_->system_clipboard = std::move(recording);
    reset(true);
  }
  ~EditCommands() override {
    // The recorder goes with the application, so clipboard_ must not be used past this point.
    app_.reset();
  }

  // The main sheet becomes the fixture, everything on it selected, the history empty.
  void reset(bool editable) {
    AppState& a = app();
    Sheet sheet;
    sheet.editable = editable;
    // Ids come from the project's counter, which reset does not turn back, so the four id members
    // are assigned again here.
    gain_1 = add_block(sheet, "Gain", {20, 20});
    gain_2 = add_block(sheet, "Gain", {60, 20});
    in_1 = add_port(sheet, "InputPort", "in_1", {20, 60});
    in_2 = add_port(sheet, "InputPort", "in_2", {20, 80});
    Connection wire;
    wire.id = a.project.next_object_id();
    wire.points = {{30, 20}, {45, 20}, {45, 25}, {50, 25}};
    // Filled only so that the paste test can see that a copy loses its drawn points.
    wire.drawn_points = {{1, 2}};
    sheet.connections.push_back(wire);
    // signal_02 is left out on purpose: the test for new labels expects that gap to be filled.
    for (const char* name : {"signal_01", "signal_03"}) {
      DataLabel label;
      label.id = a.project.next_object_id();
      label.name = name;
      label.pos_mm = {90, 40};
      sheet.data_labels.push_back(label);
    }
    // Building the sheet must not count as an edit. With these flags down, a test that finds them
    // up knows that the command raised them.
    sheet.needs_analysis = sheet.needs_validation = false;
    a.project.sheets.insert_or_assign(a.project.main_sheet_id, sheet);
    a.active_sheet = a.project.main_sheet_id;
    // Comes after the sheet is stored and made active, because select_all reads it through
    // active_sheet.
    select_all();
    a.clipboard = {};
    a.pending_placement.reset();
    a.undo_history.clear();
    a.modified = a.ports_dirty = false;
    // Pan is the starting tool so that a command's switch to Selector can be seen.
    a.tool_mode = ToolMode::Pan;
    clipboard_->texts.clear();
  }

  // Works on the sheet it is given, which need not belong to the project yet. It returns the id
  // and not a reference, because a later push_back may move the blocks in memory.
  ObjectId add_block(Sheet& sheet, const char* type, Vec2 at) {
    const auto index = app().block_registry.find_block_type(type);
    EXPECT_TRUE(index) << type;
    // An unknown type has already been reported as a failure above. Falling back to index 0 merely
    // lets the test run on to its end.
    Block b = Block::new_block(app().project.next_object_id(), app().block_registry.block_types, index.value_or(0),
                               at.x, at.y);
    // Makes the block look as if it had been drawn: a 10 by 10 box around its position, so one at
    // (20, 20) covers (15, 15) to (25, 25). The paste offset is worked out from this box.
    b.bounds_mm = {at - Vec2{5, 5}, at + Vec2{5, 5}};
    b.screen_bounds = {{0, 0}, {10, 10}};
    sheet.blocks.push_back(b);
    return b.id;
  }
  ObjectId add_port(Sheet& sheet, const char* type, const char* name, Vec2 at) {
    const ObjectId id = add_block(sheet, type, at);
    // add_block appends, so the last block is the one just made.
    sheet.blocks.back().parameter_values["port_name"] = ParameterValue::string_value(name);
    return id;
  }

  // Stores the sheet's file path beside the ids. Cut and Copy act only if that path is the active
  // sheet's, while Delete goes by the ids alone.
  void select_all() {
    Selection s;
    s.sheet = sheet().file_path;
    for (const Block& b : sheet().blocks) s.blocks.insert(b.id);
    for (const Connection& c : sheet().connections) s.connections.insert(c.id);
    for (const DataLabel& l : sheet().data_labels) s.data_labels.insert(l.id);
    app().selection = s;
  }

  AppState& app() { return *app_; }
  Sheet& sheet() { return app().project.sheet(app().active_sheet); }
  // Goes through dispatch_action, so the checks made on the way to a command are tested along with
  // the command itself.
  void run(EditCommand c) { dispatch_action(app(), {c}); }
  // Searches the active sheet and gives null if the id is not there. The pointer goes into the
  // block vector, so it holds only until blocks are added or removed.
  const Block* block(ObjectId id) {
    for (const Block& b : sheet().blocks)
      if (b.id == id) return &b;
    return nullptr;
  }

  ObjectId gain_1, gain_2, in_1, in_2;
  RecordingClipboard* clipboard_ = nullptr;

 private:
  std::unique_ptr<AppState> app_;
};

// ---- Cut, Copy, Paste, Delete ----

TEST_F(EditCommands, OnASheetThatMayNotBeEditedOnlyCopyActs) {
  struct Row {
    const char* label;
    EditCommand command;
    ToolMode tool_after;
    bool copies;
  };
  // Cut, Copy and Paste switch to the Selector tool even though the sheet refuses the edit; the
  // other three leave the tool at Pan.
  const Row rows[] = {
      {"Cut selects the tool and stops", EditCommand::Cut, ToolMode::Selector, false},
      {"Copy fills both clipboards", EditCommand::Copy, ToolMode::Selector, true},
      {"Paste selects the tool and stops", EditCommand::Paste, ToolMode::Selector, false},
      {"Delete stops", EditCommand::Delete, ToolMode::Pan, false},
      {"NewDataLabel stops", EditCommand::NewDataLabel, ToolMode::Pan, false},
      {"RotateCw stops", EditCommand::RotateCw, ToolMode::Pan, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    reset(false);
    // Without this, Paste would stop at the empty clipboard and the row would prove nothing about
    // the sheet. It also lets the rows that do not copy show that the clipboard still holds its
    // one block.
    app().clipboard.blocks.push_back(sheet().blocks[0]);  // something to paste
    const Sheet before = sheet();
    // Only the command itself runs under the capture, so the text compared below is exactly what
    // it printed.
    testing::internal::CaptureStdout();
    run(row.command);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(sheet(), before);
    EXPECT_EQ(app().tool_mode, row.tool_after);
    EXPECT_FALSE(app().pending_placement);
    EXPECT_TRUE(app().undo_history.undo_stack.empty());
    EXPECT_FALSE(app().modified);
    EXPECT_FALSE(app().selection.empty());
    if (row.copies) {
      EXPECT_EQ(app().clipboard.blocks.size(), 4u);
      // The text given to the system clipboard holds counts, not contents: two gains and two ports
      // make 4b, the wire 1c and the labels 2l.
      EXPECT_EQ(clipboard_->texts, std::vector<std::string>{"[Quorvane:4b,1c,2l]"});
      EXPECT_EQ(out, "Copied 4 blocks, 1 connections, 2 labels\n");
    } else {
      EXPECT_EQ(app().clipboard.blocks.size(), 1u);
      EXPECT_TRUE(clipboard_->texts.empty());
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(EditCommands, CutCopiesRemovesAndRecordsOneStep) {
  // One gain and one port out of four blocks, so that gain_1 and in_2 must remain, in their old
  // order.
  app().selection.blocks = {gain_2, in_1};
  app().selection.connections.clear();
  app().selection.data_labels = {sheet().data_labels[1].id};
  const Sheet before = sheet();
  run(EditCommand::Cut);

  ASSERT_EQ(app().clipboard.blocks.size(), 2u);
  EXPECT_EQ(app().clipboard.blocks[0].id, gain_2);
  EXPECT_EQ(app().clipboard.blocks[1].id, in_1);
  EXPECT_EQ(clipboard_->texts, std::vector<std::string>{"[Quorvane:2b,0c,1l]"});
  ASSERT_EQ(sheet().blocks.size(), 2u);
  EXPECT_EQ(sheet().blocks[0].id, gain_1);
  EXPECT_EQ(sheet().blocks[1].id, in_2);
  EXPECT_EQ(sheet().connections.size(), 1u);  // the wire from gain_1 to gain_2 stays
  ASSERT_EQ(sheet().data_labels.size(), 1u);
  EXPECT_EQ(sheet().data_labels[0].name, "signal_01");
  EXPECT_TRUE(app().selection.empty());
  // The selection forgets its sheet as well as its ids.
  EXPECT_FALSE(app().selection.sheet);
  EXPECT_TRUE(sheet().needs_analysis && sheet().needs_validation);
  EXPECT_TRUE(app().modified && app().ports_dirty);
  ASSERT_EQ(app().undo_history.undo_stack.size(), 1u);
  // The snapshot equals the sheet from before the command, so it has to be taken before blocks are
  // removed and before the analysis flags go up.
  EXPECT_EQ(app().undo_history.undo_stack.back().sheet, before);
}

// The ids still match blocks on the active sheet here; only the path differs. That alone must stop
// both commands, though the tool still changes.
TEST_F(EditCommands, CutAndCopyIgnoreTheSelectionOfAnotherSheet) {
  for (EditCommand c : {EditCommand::Cut, EditCommand::Copy}) {
    reset(true);
    app().selection.sheet = "other.json";
    const Sheet before = sheet();
    run(c);
    EXPECT_EQ(sheet(), before);
    EXPECT_TRUE(app().clipboard.blocks.empty());
    EXPECT_TRUE(clipboard_->texts.empty());
    EXPECT_EQ(app().tool_mode, ToolMode::Selector);
  }
}

// The counterpart of the test above: with the same foreign path Delete still acts, because it
// compares ids and not the sheet.
TEST_F(EditCommands, DeleteRemovesByIdWhateverTheSelectionsSheet) {
  app().selection.sheet = "other.json";
  app().selection.blocks = {gain_2};
  app().selection.connections.clear();
  app().selection.data_labels.clear();
  run(EditCommand::Delete);
  EXPECT_EQ(block(gain_2), nullptr);
  EXPECT_EQ(sheet().blocks.size(), 3u);
  EXPECT_EQ(sheet().connections.size(), 1u);  // it ended on the deleted block and stays
  EXPECT_TRUE(app().selection.empty());
  EXPECT_EQ(app().undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(app().modified);
  EXPECT_TRUE(app().clipboard.blocks.empty());  // Delete is no Cut

  run(EditCommand::Delete);  // nothing selected now
  // Still the one step from the first Delete; an empty selection adds none.
  EXPECT_EQ(app().undo_history.undo_stack.size(), 1u);
}

// ---- Paste and the application clipboard ----

TEST_F(EditCommands, CopyTakesTheSelectedItemsOfTheGivenSheetInSheetOrder) {
  // An empty list is still a custom symbol and differs from having none, so the copy must keep it
  // present.
  sheet().blocks[1].custom_primitives = std::vector<PrimitiveKind>{};
  // in_2 is named before gain_2, yet the copies come out as gain_2, in_2, the order in which they
  // stand on the sheet. An id that matches nothing is passed over.
  app().selection.blocks = {in_2, gain_2, ObjectId{12345}};  // the last is on no sheet
  copy_selection_to_clipboard(app(), sheet());
  ASSERT_EQ(app().clipboard.blocks.size(), 2u);
  EXPECT_EQ(app().clipboard.blocks[0].id, gain_2);
  EXPECT_EQ(app().clipboard.blocks[1].id, in_2);
  EXPECT_TRUE(app().clipboard.blocks[0].custom_primitives);  // the custom symbol comes along
  EXPECT_EQ(app().clipboard.connections.size(), 1u);
  EXPECT_EQ(app().clipboard.data_labels.size(), 2u);

  // Selected ids of another sheet copy nothing, and the old contents are gone.
  Sheet other;
  copy_selection_to_clipboard(app(), other);
  EXPECT_TRUE(app().clipboard.blocks.empty() && app().clipboard.connections.empty() &&
              app().clipboard.data_labels.empty());
}

TEST_F(EditCommands, PasteMakesFreshCopiesWaitingForTheirClick) {
  copy_selection_to_clipboard(app(), sheet());
  const Clipboard copied = app().clipboard;
  // Ids come from the project counter: all blocks, then the wire, then the labels.
  Project probe = app().project;
  std::vector<ObjectId> expected_ids;
  // Seven ids for four blocks, one wire and two labels. They are drawn from a copy of the project,
  // so the real counter does not move and Paste should hand out the same ones.
  for (int i = 0; i < 7; ++i) expected_ids.push_back(probe.next_object_id());

  run(EditCommand::Paste);
  ASSERT_TRUE(app().pending_placement);
  // A copy, since the second paste below replaces the waiting group and this one is compared with
  // it.
  const PendingPlacement first = *app().pending_placement;
  ASSERT_EQ(first.blocks.size(), 4u);
  ASSERT_EQ(first.connections.size(), 1u);
  ASSERT_EQ(first.data_labels.size(), 2u);
  std::vector<ObjectId> ids;
  for (const Block& b : first.blocks) ids.push_back(b.id);
  ids.push_back(first.connections[0].id);
  for (const DataLabel& l : first.data_labels) ids.push_back(l.id);
  EXPECT_EQ(ids, expected_ids);

  for (const Block& b : first.blocks) {
    // The fixture's blocks have both boxes filled, so empty ones here mean that Paste cleared
    // them. A copy must not keep the place where its original was drawn.
    EXPECT_TRUE(b.screen_bounds.is_empty());
    EXPECT_TRUE(b.bounds_mm.is_empty());
  }
  EXPECT_TRUE(first.connections[0].drawn_points.empty());
  // Only the drawn points are dropped; the wire's own points come over unchanged.
  EXPECT_EQ(first.connections[0].points, copied.connections[0].points);
  EXPECT_EQ(first.data_labels[1].name, "signal_03");
  EXPECT_EQ(first.blocks[0].pos_mm, copied.blocks[0].pos_mm);
  // Nothing else changes; the clipboard keeps its contents.
  EXPECT_EQ(sheet().blocks.size(), 4u);
  // Paste only prepares the group. The sheet is untouched, so there is nothing to undo yet.
  EXPECT_TRUE(app().undo_history.undo_stack.empty());
  EXPECT_FALSE(app().modified);
  EXPECT_EQ(app().clipboard.blocks, copied.blocks);
  EXPECT_EQ(app().tool_mode, ToolMode::Selector);

  // A second paste replaces the waiting group with new copies.
  run(EditCommand::Paste);
  ASSERT_TRUE(app().pending_placement);
  EXPECT_EQ(app().pending_placement->blocks.size(), 4u);
  EXPECT_NE(app().pending_placement->blocks[0].id, first.blocks[0].id);
  EXPECT_NE(app().pending_placement->data_labels[1].id, first.data_labels[1].id);
}

TEST_F(EditCommands, PasteWithAnEmptyClipboardKeepsTheWaitingGroup) {
  app().pending_placement = PendingPlacement{};
  // A recognisable offset: if Paste had put a new group in place, it would be gone.
  app().pending_placement->offset = {1, 2};
  run(EditCommand::Paste);
  ASSERT_TRUE(app().pending_placement);
  EXPECT_EQ(app().pending_placement->offset, (Vec2{1, 2}));
}

TEST_F(EditCommands, PasteOffsetIsTheCentreOfWhatHasAnExtent) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  Block drawn = sheet().blocks[0];  // bounds (15, 15)–(25, 25)
  Block never_drawn = sheet().blocks[1];
  // An empty box stands for a block that has not been drawn, which must not pull the centre
  // anywhere.
  never_drawn.bounds_mm = Rect::empty();
  Connection wire;
  wire.points = {{0, 10}, {40, 10}, {40, 30}};
  Connection broken;
  broken.points = {{nan, 0}, {20, nan}};  // y 0 and x 20 still count
  DataLabel label;
  label.pos_mm = {100, 100};

  struct Row {
    const char* label;
    Clipboard clipboard;
    Vec2 offset;
  };
  // The offset is the middle of the surrounding box, not the average of the points. The wire spans
  // x 0 to 40 and y 10 to 30, giving (20, 20). The drawn block with the label spans 15 to 100 both
  // ways, giving 57.5. Adding the broken wire stretches y to 0 to 30, so the middle falls to 15.
  const Row rows[] = {
      {"only wires: the middle of their points", {{}, {wire}, {}}, {20, 20}},
      {"blocks never drawn: no offset", {{never_drawn}, {}, {}}, {0, 0}},
      {"a drawn block", {{drawn, never_drawn}, {}, {}}, {20, 20}},
      {"a drawn block and a label", {{drawn}, {}, {label}}, {57.5f, 57.5f}},
      {"NaN coordinates are passed over", {{}, {wire, broken}, {}}, {20, 15}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const PendingPlacement p = paste_placement(row.clipboard, app().project, sheet().blocks);
    EXPECT_EQ(p.offset, row.offset);
  }
}

TEST_F(EditCommands, PastedPortBlocksTakeNamesFreeOnTheSheetAsItWas) {
  using Ports = std::vector<std::pair<const char*, const char*>>;  // type, port_name
  struct Row {
    const char* label;
    Ports on_sheet;
    Ports pasted;
    std::vector<std::string> names;
  };
  const Ports in_1_and_2 = {{"InputPort", "in_1"}, {"InputPort", "in_2"}};
  // The search starts one above the pasted name's own number, or at 1 if it has none, and goes up
  // to the first name not taken by a port of the same type. So in_4 becomes in_5 although in_3 is
  // free, and in_1 tries in_2, finds it taken and ends at in_3.
  const Row rows[] = {
      {"a taken name", in_1_and_2, {{"InputPort", "in_1"}}, {"in_3"}},
      {"a free name is never kept", in_1_and_2, {{"InputPort", "in_4"}}, {"in_5"}},
      {"a name without a number", in_1_and_2, {{"InputPort", "in"}}, {"in_3"}},
      {"a name without a number, in_1 free", {{"InputPort", "in_2"}}, {{"InputPort", "in"}}, {"in_1"}},
      {"output ports count only outputs", in_1_and_2, {{"OutputPort", "in_1"}}, {"in_2"}},
      {"two pasted ports may share a name", in_1_and_2, {{"InputPort", "in_1"}, {"InputPort", "in_2"}},
       {"in_3", "in_3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Sheet target, source;
    for (const auto& [type, name] : row.on_sheet) add_port(target, type, name, {0, 0});
    for (const auto& [type, name] : row.pasted) add_port(source, type, name, {0, 0});
    // Names are checked against the target's blocks only, not against the others being pasted.
    // That is why in_1 and in_2 pasted together both become in_3.
    const PendingPlacement p = paste_placement({source.blocks, {}, {}}, app().project, target.blocks);
    std::vector<std::string> names;
    for (const Block& b : p.blocks) names.push_back(*b.string_parameter("port_name"));
    EXPECT_EQ(names, row.names);
  }
}

TEST_F(EditCommands, NewDataLabelWaitsWithTheFirstFreeName) {
  // A block is already waiting, so the test also shows that the new label replaces the group and
  // does not join it.
  app().pending_placement = paste_placement({{sheet().blocks[0]}, {}, {}}, app().project, {});
  run(EditCommand::NewDataLabel);
  ASSERT_TRUE(app().pending_placement);
  const PendingPlacement& p = *app().pending_placement;
  EXPECT_TRUE(p.blocks.empty() && p.connections.empty());
  ASSERT_EQ(p.data_labels.size(), 1u);
  EXPECT_EQ(p.data_labels[0].name, "signal_02");  // between signal_01 and signal_03
  EXPECT_EQ(p.data_labels[0].orientation, Direction::Down);
  EXPECT_EQ(p.data_labels[0].pos_mm, Vec2{});
  EXPECT_TRUE(p.data_labels[0].source.is_unconnected());
  EXPECT_EQ(p.offset, Vec2{});
  EXPECT_TRUE(app().undo_history.undo_stack.empty());
  EXPECT_FALSE(app().modified);
}

// ---- Rotation and flips ----

TEST_F(EditCommands, TransformsTurnAndFlipTheSelectedBlocks) {
  using C = EditCommand;
  struct Row {
    const char* label;
    std::vector<EditCommand> commands;
    BlockTransform after;
  };
  // A turn back from zero wraps round to 270 degrees, and four turns clockwise wrap round to zero.
  const Row rows[] = {
      {"one turn clockwise", {C::RotateCw}, {Rotation::Ninety, false, false}},
      {"one turn back", {C::RotateCcw}, {Rotation::TwoSeventy, false, false}},
      {"four turns: no change", {C::RotateCw, C::RotateCw, C::RotateCw, C::RotateCw}, {}},
      {"there and back: no change", {C::RotateCw, C::RotateCcw}, {}},
      {"flipped horizontally", {C::FlipHorizontal}, {Rotation::Zero, true, false}},
      {"flipped vertically twice", {C::FlipVertical, C::FlipVertical}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    reset(true);
    app().selection.blocks = {gain_2};
    for (EditCommand c : row.commands) run(c);
    EXPECT_EQ(block(gain_2)->transform, row.after);
    EXPECT_EQ(block(gain_1)->transform, BlockTransform{});
    EXPECT_EQ(block(gain_2)->pos_mm, (Vec2{60, 20}));
    // History counts commands, not their net effect: four turns that end where they began still
    // leave four steps.
    EXPECT_EQ(app().undo_history.undo_stack.size(), row.commands.size());
  }
}

// A command with nothing to act on changes nothing: no undo step, and the project stays
// clean (no "*").
TEST_F(EditCommands, ACommandThatChangesNothingIsNoStep) {
  using C = EditCommand;
  const ObjectId wire = sheet().connections[0].id, label = sheet().data_labels[0].id;
  const struct {
    const char* label;
    Selection selection;
    std::vector<C> commands;
  } rows[] = {
      {"nothing selected", {}, {C::RotateCw, C::RotateCcw, C::FlipHorizontal, C::FlipVertical, C::Delete, C::Cut}},
      {"only a wire and a label selected",
       {sheet().file_path, {}, {wire}, {label}},
       {C::RotateCw, C::RotateCcw, C::FlipHorizontal, C::FlipVertical}},
      {"a block of another sheet selected",
       {"other.qvp", {ObjectId{0xBEEF}}, {}, {}},
       {C::RotateCw, C::FlipVertical, C::Delete, C::Cut}},
  };
  for (const auto& row : rows) {
    // With the foreign selection, Cut already stops at the sheet's path, while Delete and the
    // turns look for the id and find no such block.
    for (C c : row.commands) {
      SCOPED_TRACE(std::string(row.label) + ", command " + std::to_string(static_cast<int>(c)));
      reset(true);
      app().selection = row.selection;
      const Sheet before = sheet();
      run(c);
      EXPECT_EQ(sheet(), before);
      EXPECT_TRUE(app().undo_history.undo_stack.empty());
      EXPECT_FALSE(app().modified);
    }
  }
}

// ---- View toggles ----

TEST_F(EditCommands, ViewTogglesFlipOneFlagWithoutAnUndoStep) {
  // The flags concern what is shown, so they may be switched on a sheet that refuses edits.
  sheet().editable = false;
  for (ViewToggle t : {ViewToggle::ExecutionOrder, ViewToggle::BlockIds, ViewToggle::SignalTypes})
    dispatch_action(app(), {t});
  EXPECT_TRUE(sheet().show_execution_order && sheet().show_block_ids && sheet().show_signal_types);
  // A second toggle turns off just this flag; the execution order beside it stays on.
  dispatch_action(app(), {ViewToggle::BlockIds});
  EXPECT_FALSE(sheet().show_block_ids);
  EXPECT_TRUE(sheet().show_execution_order);
  EXPECT_TRUE(app().undo_history.undo_stack.empty());
  EXPECT_FALSE(app().modified || app().ports_dirty || sheet().needs_analysis);
  EXPECT_TRUE(app().log_entries.empty());
}

// ---- Undo and redo ----

TEST_F(EditCommands, FiftyOneEditsKeepFiftyAndUndoStopsAtTheOldest) {
  app().selection.blocks = {gain_1};
  // One more than the history holds. The 51st edit pushes out the oldest snapshot, the one of the
  // unflipped sheet.
  for (int i = 0; i < 51; ++i) run(EditCommand::FlipHorizontal);
  EXPECT_EQ(app().undo_history.undo_stack.size(), 50u);
  EXPECT_TRUE(block(gain_1)->transform.flip_horizontally);  // odd number of flips

  // The flips raised both flags; they are lowered so that the check after the undos sees what Undo
  // itself did.
  app().modified = false;
  app().ports_dirty = false;
  for (int i = 0; i < 50; ++i) run(EditCommand::Undo);
  // The snapshot before the first flip was dropped: the oldest is after one flip.
  EXPECT_TRUE(block(gain_1)->transform.flip_horizontally);
  EXPECT_TRUE(app().modified && app().ports_dirty);  // the sheet changed
  const Sheet oldest = sheet();
  app().modified = false;
  app().ports_dirty = false;
  // The 51st Undo finds an empty stack and must leave the sheet, the flags and the redo stack
  // alone.
  run(EditCommand::Undo);
  EXPECT_EQ(sheet(), oldest);
  // Each of the fifty undos that worked moved one step over to redo; the last one added nothing.
  EXPECT_EQ(app().undo_history.redo_stack.size(), 50u);
  EXPECT_TRUE(app().undo_history.undo_stack.empty());
  EXPECT_FALSE(app().modified || app().ports_dirty);  // nothing left to undo: nothing changed
  EXPECT_FALSE(app().selection.empty());
}

TEST_F(EditCommands, UndoThenRedoGivesTheSheetBackAndAnEditForgetsRedo) {
  app().selection.blocks = {gain_1};
  run(EditCommand::RotateCw);
  const Sheet rotated = sheet();
  sheet().editable = false;  // undo and redo work on a sheet that may not be edited
  run(EditCommand::Undo);
  EXPECT_EQ(block(gain_1)->transform.rotation, Rotation::Zero);
  // Analysis and validation are asked for again after an undo, since their results belonged to the
  // rotated sheet.
  EXPECT_TRUE(sheet().needs_analysis && sheet().needs_validation);
  run(EditCommand::Redo);
  // Redo must give back the whole rotated sheet; the only difference allowed is the flag cleared
  // by hand above.
  Sheet expected = rotated;
  expected.editable = false;
  EXPECT_EQ(sheet(), expected);

  // Undo and Redo did not need this, but the RotateCcw below does: on a locked sheet it would stop
  // and leave the redo stack as it was.
  sheet().editable = true;
  run(EditCommand::Undo);
  // A new edit after an undo starts another line of history, so the step waiting for redo has to
  // go.
  run(EditCommand::RotateCcw);
  EXPECT_TRUE(app().undo_history.redo_stack.empty());
  const Sheet now = sheet();
  run(EditCommand::Redo);
  EXPECT_EQ(sheet(), now);
}

// Both sheets share one history, and each step remembers the sheet it came from. Undo and Redo act
// on the newest step only while its sheet is the active one.
TEST_F(EditCommands, UndoNeverPutsOneSheetsContentIntoAnother) {
  const SheetId a = app().active_sheet;
  app().selection.blocks = {gain_1};
  run(EditCommand::RotateCw);
  const Sheet a_edited = sheet();

  Sheet b_content;
  b_content.sheet_name = "B";
  const SheetId b = app().project.add_sheet(b_content);
  app().active_sheet = b;
  const Sheet b_before = sheet();
  // The newest step belongs to A while B is active, so nothing happens and the step stays on the
  // stack, ready for A.
  apply_history_step(app(), HistoryDirection::Undo);
  EXPECT_EQ(app().project.sheet(b), b_before);
  EXPECT_EQ(app().project.sheet(a), a_edited);
  EXPECT_EQ(app().undo_history.undo_stack.size(), 1u);

  app().active_sheet = a;
  apply_history_step(app(), HistoryDirection::Undo);
  EXPECT_EQ(block(gain_1)->transform.rotation, Rotation::Zero);
  EXPECT_EQ(app().project.sheet(b), b_before);
  ASSERT_EQ(app().undo_history.redo_stack.size(), 1u);
  // The step keeps A's id as it moves to the redo stack, which is what lets Redo make the same
  // check.
  EXPECT_EQ(app().undo_history.redo_stack.back().sheet_id, a);

  // Redo waits for A in the same way.
  app().active_sheet = b;
  apply_history_step(app(), HistoryDirection::Redo);
  EXPECT_EQ(app().project.sheet(b), b_before);
  app().active_sheet = a;
  apply_history_step(app(), HistoryDirection::Redo);
  EXPECT_EQ(block(gain_1)->transform.rotation, Rotation::Ninety);
}

}  // namespace
}  // namespace qv
