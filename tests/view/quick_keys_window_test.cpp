// Under Xvfb, with the keys and the pointer of a user typing at full speed on a busy
// machine: every key pressed and let go between two frames acts once, in the order it
// was typed, whether a text field, a shortcut or the canvas takes it; Add Block takes the
// letters typed as it opens; Escape in a field gives the typing up. First through the
// window's own callbacks, then through an X server of the test's own with the X Test
// extension, as `xdotool key --delay 30` types.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "view/user_screen.h"
#include "view/x_server.h"

namespace qv {
namespace {

using test::Tool;
using test::UserScreen;

struct QuickScreen : UserScreen {
  // A Constant whose value is 70, selected.
  void constant_of_70() {
    frames(3);
    add_block("constant", "Constant", {80, 80});
    select(block("Constant"));
    set_row("Value", "70");
    ASSERT_EQ(value(), 70.0f);
  }
  float value() { return block("Constant").parameter_values.at("value").as_float(); }
  // Clicks the field on the row of `label` until it holds the keyboard.
  void focus_row(std::string_view label) {
    const ImVec2 at = field_in_row(label);
    for (int tries = 0; tries < 20 && !field_active(); ++tries) click(at);
    ASSERT_TRUE(field_active()) << label;
  }
  // Frames as the run loop draws them: the pointer and the buttons are the display's.
  void real_frame() {
    window->begin_frame(0);
    app->update(*window);
    ImGui::Render();
  }
};

// Within one frame: End, three BackSpaces, "42" and Return into the Value field of the
// Constant "70" give 42, not 742; End, two BackSpaces, "17" and Return then give 17.
TEST(QuickKeys, EveryKeyTappedWithinAFrameReachesTheValueField) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  s.constant_of_70();
  s.focus_row("Value");
  s.tap(GLFW_KEY_END);
  for (int i = 0; i < 3; ++i) s.tap(GLFW_KEY_BACKSPACE);
  s.tap_text("42");
  s.tap(GLFW_KEY_ENTER);
  s.frames_until_taken();
  EXPECT_EQ(s.value(), 42.0f);
  EXPECT_FALSE(UserScreen::field_active()) << "Return let go of the field";

  s.focus_row("Value");
  s.tap(GLFW_KEY_END);
  for (int i = 0; i < 2; ++i) s.tap(GLFW_KEY_BACKSPACE);
  s.tap_text("17");
  s.tap(GLFW_KEY_ENTER);
  s.frames_until_taken();
  EXPECT_EQ(s.value(), 17.0f);
}

// Within one frame in the Name field: Ctrl+A, "Tank", two Left arrows, "X", Home, "Z"
// and Return.
TEST(QuickKeys, ArrowsAndCtrlAWithinAFrameReachTheNameField) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  s.constant_of_70();
  s.focus_row("Name");
  s.tap(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.tap_text("Tank");
  s.tap(GLFW_KEY_LEFT);
  s.tap(GLFW_KEY_LEFT);
  s.tap_text("X");
  s.tap(GLFW_KEY_HOME);
  s.tap_text("Z");
  s.tap(GLFW_KEY_ENTER);
  s.frames_until_taken();
  EXPECT_EQ(s.block("Constant").display_name, "ZTaXnk");
}

// Within one frame on the canvas: R twice turns the selected block twice, Ctrl+Z then
// takes the second turn back.
TEST(QuickKeys, ShortcutsTappedWithinAFrameActOnceEachInOrder) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  s.frames(3);
  s.add_block("gain", "Gain", {80, 80});
  s.select(s.block("Gain"));
  ASSERT_FALSE(UserScreen::field_active());
  s.tap(GLFW_KEY_R);
  s.tap(GLFW_KEY_R);
  s.frames_until_taken();
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::OneEighty);
  s.tap(GLFW_KEY_R);
  s.tap(GLFW_KEY_Z, GLFW_MOD_CONTROL);
  s.frames_until_taken();
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::OneEighty) << "turned, and the turn taken back";
}

// The click on Add Block and the letters typed right after it reach the window in one
// frame: the search field takes them all, and none reaches the canvas's shortcuts (R
// would turn the selected block).
TEST(QuickKeys, AddBlockTakesTheLettersTypedAsItOpens) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("gain", "Gain", {80, 80});
  s.select(s.block("Gain"));
  app.block_search_text = "scope";
  s.pointer = s.tool_button(Tool::AddBlock);
  s.frame();
  s.button_event(true);
  s.button_event(false);
  s.tap_text("adder");
  s.frames_until_taken();
  EXPECT_TRUE(app.show_add_block);
  EXPECT_EQ(app.block_search_text, "adder");
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::Zero);
  s.buttons_from_events = false;
  test::save_screenshot(s.shot(), "add_block_letters_typed_as_it_opens.png");
}

// Escape tapped within the frame of the typing gives the typing up: a number field and
// the Name field show and keep the value from before the edit, and the project is as it
// was, with no undo step and no unsaved mark.
TEST(QuickKeys, EscapeInAFieldGivesTheTypingUp) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.constant_of_70();
  const std::string name = s.block("Constant").display_name;
  const std::size_t steps = app.undo_history.undo_stack.size();
  const bool modified = app.modified;
  const std::string title = s.title;

  s.focus_row("Value");
  s.tap(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.tap_text("5");
  s.tap(GLFW_KEY_ESCAPE);
  s.frames_until_taken();
  EXPECT_FALSE(UserScreen::field_active());
  EXPECT_EQ(s.value(), 70.0f);

  s.focus_row("Name");
  s.tap(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.tap_text("Tank");
  s.tap(GLFW_KEY_ESCAPE);
  s.frames_until_taken();
  EXPECT_FALSE(UserScreen::field_active());
  EXPECT_EQ(s.block("Constant").display_name, name);
  EXPECT_EQ(app.undo_history.undo_stack.size(), steps);
  EXPECT_EQ(app.modified, modified);
  EXPECT_EQ(s.title, title);

  // Typed a frame at a time, the same.
  s.focus_row("Name");
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.type_keys("Tank");
  EXPECT_EQ(s.block("Constant").display_name, "Tank") << "the Name field takes each letter as it comes";
  s.key(GLFW_KEY_ESCAPE);
  s.frames(2);
  EXPECT_EQ(s.block("Constant").display_name, name);
  EXPECT_EQ(app.undo_history.undo_stack.size(), steps);
  EXPECT_EQ(s.title, title);
}

// Rolled keys, as fast typists press them: each key goes down before the one before it
// comes up. In the Value field End, BackSpace, then "9" rolled over Return give 12349
// from 12345; on the canvas R rolled over L turns the block and takes up a new label to
// place. Each key
// acts once, in the order it went down.
TEST(QuickKeys, RolledKeysActOnceEachInOrder) {
  QuickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.constant_of_70();
  s.set_row("Value", "12345");
  ASSERT_EQ(s.value(), 12345.0f);
  s.focus_row("Value");
  const auto rolled = [&](int first, int second) {
    s.press(first);
    s.press(second);
    s.release(first);
    s.release(second);
  };
  rolled(GLFW_KEY_END, GLFW_KEY_BACKSPACE);
  s.press(GLFW_KEY_9);
  s.character('9');
  rolled(GLFW_KEY_9, GLFW_KEY_ENTER);
  s.frames_until_taken();
  EXPECT_EQ(s.value(), 12349.0f);

  s.click(s.on_screen({150, 150}));  // off the field: the keys are the canvas's
  s.select(s.block("Constant"));
  ASSERT_FALSE(UserScreen::field_active());
  ASSERT_FALSE(app.pending_placement);
  rolled(GLFW_KEY_R, GLFW_KEY_L);
  s.frames_until_taken();
  EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::Ninety);
  EXPECT_TRUE(app.pending_placement && app.pending_placement->data_labels.size() == 1)
      << "L took a new label to place after R turned the block";
}

// ---- Through an X server ----

// The keys reach the server 15 ms apart, within what one frame takes here: the window
// takes them in one poll, and every one of them acts, in order.
TEST(QuickKeysThroughTheXServer, EveryKeyTappedWithinAFrameReachesTheValueField) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  QuickScreen s;
  ASSERT_TRUE(s.app);
  s.constant_of_70();
  s.focus_row("Value");
  int left = 0, top = 0;
  glfwGetWindowPos(s.window->handle(), &left, &top);
  x.input->move(left + 5, top + 5);
  x.input->tap("End");
  for (int i = 0; i < 3; ++i) x.input->tap("BackSpace");
  x.input->type("42");
  x.input->tap("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 40; ++i) s.real_frame();
  EXPECT_EQ(s.value(), 42.0f);
  EXPECT_FALSE(UserScreen::field_active()) << "Return let go of the field";
}

// Keys repeated with no gap at all, as `xdotool key --delay 0` sends them: the X server
// may stamp a press with the very millisecond of the one before. Each press acts once,
// in the field (End, three BackSpaces, two Left arrows and "9" make 1234567 into 12934,
// three times over) and on the canvas (R three times turns the block three quarters).
TEST(QuickKeysThroughTheXServer, KeysRepeatedWithNoGapActOnceEach) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  QuickScreen s;
  ASSERT_TRUE(s.app);
  s.constant_of_70();
  int left = 0, top = 0;
  glfwGetWindowPos(s.window->handle(), &left, &top);
  for (int round = 0; round < 3; ++round) {
    s.set_row("Value", "1234567");
    s.focus_row("Value");
    x.input->move(left + 5, top + 5);
    x.input->tap("End", 0);
    for (int i = 0; i < 3; ++i) x.input->tap("BackSpace", 0);
    for (int i = 0; i < 2; ++i) x.input->tap("Left", 0);
    x.input->tap("9", 0);
    x.input->tap("Return", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 40; ++i) s.real_frame();
    EXPECT_EQ(s.value(), 12934.0f) << "round " << round;
  }
  s.click(s.on_screen({150, 150}));
  s.select(s.block("Constant"));
  ASSERT_FALSE(UserScreen::field_active());
  ASSERT_EQ(s.block("Constant").transform.rotation, Rotation::Zero);
  x.input->move(left + 5, top + 5);
  for (int i = 0; i < 3; ++i) x.input->tap("r", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 40; ++i) s.real_frame();
  EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::TwoSeventy);
}

// A click on Add Block and "adder" typed right after it, all before the next frame.
TEST(QuickKeysThroughTheXServer, AddBlockTakesTheLettersTypedAsItOpens) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  QuickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("gain", "Gain", {80, 80});
  s.select(s.block("Gain"));
  app.block_search_text = "scope";
  int left = 0, top = 0;
  glfwGetWindowPos(s.window->handle(), &left, &top);
  const ImVec2 button = s.tool_button(Tool::AddBlock);
  x.input->move(left + static_cast<int>(button.x), top + static_cast<int>(button.y));
  s.real_frame();
  s.real_frame();
  x.input->button(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  x.input->button(1, false);
  x.input->type("adder");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 40; ++i) s.real_frame();
  EXPECT_TRUE(app.show_add_block);
  EXPECT_EQ(app.block_search_text, "adder");
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::Zero);
}

}  // namespace
}  // namespace qv
