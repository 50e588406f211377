// The configurable shortcuts of the frame: which one acts when several are pressed,
// modifiers, key repeats, and nothing while a text field is being edited.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "view/headless_frames.h"
#include "view/frame_front.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::key;

// Shift is set on the frame and on each press alike, and the presses keep the order of `keys`, so
// a case can list the key of lower precedence first.
FrameInput presses(std::initializer_list<int> keys, bool shift = false) {
  FrameInput input;
  input.shift = shift;
  for (int k : keys) input.presses.push_back({k, false, false, shift, false, false});
  return input;
}

// Precedence comes from the function and not from the order of the presses: S is listed before R,
// yet the rotation is queued and the tool stays Pan. S sets the tool directly while the others
// queue an action, so each case checks both.
TEST(KeyboardShortcuts, OneOfTheFourActsInOrderOfPrecedence) {
  FrameInput held_r = presses({GLFW_KEY_R});
  held_r.presses[0].repeat = true;
  const struct {
    const char* label;
    FrameInput input;
    std::vector<std::string> queued;
    ToolMode tool;
  } cases[] = {
      {"R", presses({GLFW_KEY_R}), {"Edit(RotateCw)"}, ToolMode::Pan},
      {"R and S together", presses({GLFW_KEY_S, GLFW_KEY_R}), {"Edit(RotateCw)"}, ToolMode::Pan},
      {"Shift+R", presses({GLFW_KEY_R}, true), {"Edit(RotateCcw)"}, ToolMode::Pan},
      {"R with Super", key(GLFW_KEY_R, false, false, false, true), {"Edit(RotateCw)"}, ToolMode::Pan},
      {"R with Alt", key(GLFW_KEY_R, false, false, true), {}, ToolMode::Pan},
      {"R held (a repeat)", held_r, {"Edit(RotateCw)"}, ToolMode::Pan},
      {"S and L", presses({GLFW_KEY_L, GLFW_KEY_S}), {}, ToolMode::Selector},
      {"L", presses({GLFW_KEY_L}), {"Edit(NewDataLabel)"}, ToolMode::Pan},
      {"Ctrl+C is the canvas's", key(GLFW_KEY_C, true), {}, ToolMode::Pan},
  };
  HeadlessFrames gui;
  App& app = gui.app();
  for (const auto& c : cases) {
    // The cases share one application, and the S and L case leaves the tool on Selector; without
    // the reset it would leak into the next case.
    app.action_queue.clear();
    app.tool_mode = ToolMode::Pan;
    test_configurable_shortcuts(app, c.input);
    EXPECT_EQ(test::queued_actions(app), c.queued) << c.label;
    EXPECT_EQ(app.tool_mode, c.tool) << c.label;
  }
}

TEST(KeyboardShortcuts, RedoWinsOverUndoAndBothActAtOnce) {
  HeadlessFrames gui;
  App& app = gui.app();
  // Keys of their own, so that the menu's Ctrl+Z does not take them first.
  app.settings.shortcuts.undo = {*shortcut_key_from_name("F1"), false, false, false};
  app.settings.shortcuts.redo = {*shortcut_key_from_name("F2"), false, false, false};
  Sheet& sheet = app.project.main_sheet();
  // The snapshot differs from the live sheet only in its description, so "before" means an undo
  // ran and "" means the live state stands or was redone.
  Sheet before = sheet;
  before.description = "before";
  app.undo_history.push(app.active_sheet, before);

  test_configurable_shortcuts(app, presses({GLFW_KEY_F1, GLFW_KEY_F2}));
  EXPECT_EQ(app.project.main_sheet().description, "");  // redo won, with nothing to redo
  test_configurable_shortcuts(app, presses({GLFW_KEY_F1}));
  EXPECT_EQ(app.project.main_sheet().description, "before");
  // The undo just made left "" to redo and nothing more to undo. Had undo won here, the
  // description would have stayed "before".
  test_configurable_shortcuts(app, presses({GLFW_KEY_F2, GLFW_KEY_F1}));
  EXPECT_EQ(app.project.main_sheet().description, "");
  // Undo and redo change the project inside the call, unlike the rotations, which wait in the
  // queue.
  EXPECT_TRUE(app.action_queue.empty());
}

TEST(KeyboardShortcuts, NothingWhileATextFieldIsEdited) {
  HeadlessFrames gui;
  App& app = gui.app();
  // The rotation needs a selected block to turn; without one the second half could not show a
  // change.
  app.selection.blocks = {app.project.main_sheet().blocks.front().id};
  gui.text_focus = true;
  gui.frame(presses({GLFW_KEY_R}));
  EXPECT_TRUE(app.undo_history.undo_stack.empty());
  gui.text_focus = false;
  // The same press without the focus turns the block once, to Ninety, so the focus alone held the
  // first one back, and that press was dropped rather than delayed.
  gui.frame(presses({GLFW_KEY_R}));
  EXPECT_EQ(app.undo_history.undo_stack.size(), 1u);
  EXPECT_EQ(app.project.main_sheet().blocks.front().transform.rotation, Rotation::Ninety);
}

}  // namespace
}  // namespace qv
