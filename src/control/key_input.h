// Keyboard input of one frame as events, which ImGui 1.86 does not keep, and the
// mapping between GLFW's key numbers and the key names of the settings file. Only the
// numbers come from GLFW (its header); nothing here needs a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/app_settings.h"

namespace qv {

struct KeyEvent {
  int glfw_key = 0;    // GLFW_KEY_*
  bool repeat = false;
  bool ctrl = false, shift = false, alt = false, super = false;  // modifiers recorded with the press
};

// This frame's key presses (repeats included) and the modifier state of the frame.
struct FrameInput {
  std::vector<KeyEvent> presses;
  bool ctrl = false, shift = false, alt = false, super = false;
};

// GLFW's numbers of the keys the editing actions read (key_input.cpp checks them
// against GLFW's own), so that they need not include GLFW's header.
namespace key_code {
inline constexpr int k_escape = 256;
inline constexpr int k_enter = 257;
inline constexpr int k_backspace = 259;
inline constexpr int k_delete = 261;
inline constexpr int k_keypad_enter = 335;
}  // namespace key_code

// At least one press (or repeat) of the GLFW key this frame.
bool key_pressed(const FrameInput& input, int glfw_key);

// GLFW key → settings key name; none for keys the name set lacks.
std::optional<ShortcutKey> shortcut_key_of_glfw(int glfw_key);
// The GLFW keys that produce a settings key (a main key and perhaps a keypad key).
std::vector<int> glfw_keys_of(ShortcutKey key);

// "Ctrl+N", "Ctrl+Shift+S": how the menu's fixed shortcuts are shown.
std::string fixed_shortcut_label(bool shift, char letter);

// The action a key combination already starts besides `action` (one of the rows of
// the Shortcuts tab: "Save", "Rotate (CW)", …; also "Quit" and "Find"): the first
// other holder of `action`'s own shortcut, in the tab's order; none when no other
// action holds it.
std::optional<std::string_view> other_shortcut_holder(const AppShortcuts& shortcuts, std::string_view action);

// At least one press of the shortcut's key this frame, with the frame's Ctrl (the
// command key), Shift and Alt states equal to the shortcut's flags. Super (the
// control-key stand-in) is not looked at.
bool shortcut_pressed(const Shortcut& s, const FrameInput& input);

}  // namespace qv
