#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "control/key_input.h"

namespace qv {
namespace {

ShortcutKey key(const char* name) { return *shortcut_key_from_name(name); }

TEST(KeyInput, GlfwMappingRoundTrips) {
  for (std::size_t i = 0; i < k_shortcut_key_count; ++i) {
    const ShortcutKey k = shortcut_key_at(i);
    for (int g : glfw_keys_of(k)) EXPECT_EQ(shortcut_key_of_glfw(g), k) << shortcut_key_name(k);
  }
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_R), key("R"));
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_KP_7), key("Num7"));
  EXPECT_EQ(shortcut_key_of_glfw(GLFW_KEY_F25), key("F25"));
  EXPECT_FALSE(shortcut_key_of_glfw(GLFW_KEY_LEFT_SHIFT));
  EXPECT_TRUE(glfw_keys_of(key("F30")).empty());
}

TEST(KeyInput, ShortcutPressedNeedsExactModifiers) {
  const AppShortcuts d = AppShortcuts::defaults();
  auto frame = [](int k, bool ctrl, bool shift, bool super = false) {
    FrameInput in;
    in.presses.push_back({k, false, ctrl, shift, false, super});
    in.ctrl = ctrl, in.shift = shift, in.super = super;
    return in;
  };
  const struct {
    const char* label;
    Shortcut s;
    FrameInput in;
    bool pressed;
  } cases[] = {
      {"R alone", d.rotate_cw, frame(GLFW_KEY_R, false, false), true},
      {"Shift+R is not rotate_cw", d.rotate_cw, frame(GLFW_KEY_R, false, true), false},
      {"Shift+R is rotate_ccw", d.rotate_ccw, frame(GLFW_KEY_R, false, true), true},
      {"Ctrl+Shift+Z redo", d.redo, frame(GLFW_KEY_Z, true, true), true},
      {"Ctrl+Z is not redo", d.redo, frame(GLFW_KEY_Z, true, false), false},
      {"Super is not looked at", d.selector, frame(GLFW_KEY_S, false, false, true), true},
      {"other key", d.label, frame(GLFW_KEY_K, false, false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_pressed(c.s, c.in), c.pressed) << c.label;
}

// A rebound shortcut that another action already holds names that action: a menu
// action, an editing shortcut or another rebindable one; the defaults share nothing.
TEST(KeyInput, AShortcutHeldTwiceNamesTheOtherHolder) {
  const AppShortcuts d = AppShortcuts::defaults();
  for (const char* action : {"Rotate (CW)", "Rotate (CCW)", "Selector Mode", "New Label", "Undo", "Save"})
    EXPECT_EQ(other_shortcut_holder(d, action), std::nullopt) << action;
  const struct {
    const char* label;
    Shortcut AppShortcuts::*field;
    Shortcut now;
    const char* action;
    std::optional<std::string_view> holder;
  } cases[] = {
      {"Ctrl+S", &AppShortcuts::rotate_cw, {key("S"), true, false, false}, "Rotate (CW)", "Save"},
      {"Ctrl+Shift+S", &AppShortcuts::label, {key("S"), true, true, false}, "New Label", "Save As"},
      {"Ctrl+F", &AppShortcuts::selector, {key("F"), true, false, false}, "Selector Mode", "Find"},
      {"Ctrl+C", &AppShortcuts::rotate_ccw, {key("C"), true, false, false}, "Rotate (CCW)", "Copy"},
      {"R: the other rotation's", &AppShortcuts::selector, {key("R"), false, false, false}, "Selector Mode",
       "Rotate (CW)"},
      {"Alt+S is free", &AppShortcuts::selector, {key("S"), false, false, true}, "Selector Mode", std::nullopt},
  };
  for (const auto& c : cases) {
    AppShortcuts s = d;
    s.*c.field = c.now;
    EXPECT_EQ(other_shortcut_holder(s, c.action), c.holder) << c.label;
  }
  // Both holders are told of each other.
  AppShortcuts s = d;
  s.label = d.selector;
  EXPECT_EQ(other_shortcut_holder(s, "Selector Mode"), "New Label");
  EXPECT_EQ(other_shortcut_holder(s, "New Label"), "Selector Mode");
}

}  // namespace
}  // namespace qv
