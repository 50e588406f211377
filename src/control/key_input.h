// Keyboard input of one frame as events, which ImGui 1.86 does not keep, the queue
// that hands the window's key, character and button events to frames in order, and the
// mapping between GLFW's key numbers and the key names of the settings file. Only the
// numbers come from GLFW (its header); nothing here needs a window.
#pragma once

#include <bitset>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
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

// ---- The window's input events, frame by frame ----

// One event as the window heard it: a key going down, repeating or coming up, a typed
// character, or a pointer button going down or up.
struct InputEvent {
  enum class Kind { Key, Character, Button };
  Kind kind = Kind::Key;
  int code = 0;    // GLFW_KEY_*, a Unicode code point, or GLFW_MOUSE_BUTTON_*
  int action = 0;  // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT (keys and buttons)
  int mods = 0;    // GLFW_MOD_* bits held with it (keys and buttons)
  Vec2 pointer{};  // buttons: where the pointer was, in window coordinates
};

// The events of the window in the order they came, handed to frames so that no widget
// misses one however long a frame takes. ImGui 1.86 reads keys and buttons as the state
// of each frame: a key pressed and let go between two frames was never down for it, and
// a text field acts on the characters of a frame before its keys and on one editing key
// a frame. So a frame takes events in order until one that it could not act on in its
// place: a second change of the same key or button; a press that acts (not a letter
// typed into a text field) after another, or after a character; a character after such
// a press; a modifier changing after a press or a character; a key or a character
// after a button changed, or a button after a press or a character. The rest waits for
// the next frame, which should come at once. A repeat of a key that already went down
// in the frame is dropped: it stands for holding the key, not for a press to come later.
class InputQueue {
 public:
  void push(const InputEvent& event) { events_.push_back(event); }
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }

  // The events of the next frame, taken from the queue; `text_field` tells whether a
  // text field holds the keyboard (its letters act only as characters).
  std::vector<InputEvent> take_frame(bool text_field);

  // The keys held after the events taken so far.
  bool key_down(int glfw_key) const;
  bool ctrl() const;
  bool shift() const;
  bool alt() const;
  bool super() const;
  // Whether `button` (0 to 7) is held after the events taken so far.
  bool button_down(int button) const { return button >= 0 && button < 8 && buttons_.test(static_cast<std::size_t>(button)); }

 private:
  std::deque<InputEvent> events_;
  std::bitset<512> keys_;
  std::bitset<8> buttons_;
};

// Keys typed into a text field are the field's. The user takes the keyboard from a field
// by a click, by Enter, Escape or Tab, or by a command chord (Ctrl, Alt or Super held);
// a field that lets go of it otherwise (its window hidden by a dialog the application
// opened, its block gone with a replaced project) leaves what is typed next to no one:
// the letters meant for it reach neither the canvas nor a shortcut until the user does
// one of those, or a field takes the keyboard again.
class TypingGuard {
 public:
  // Call at the start of a frame, before its keys go anywhere, with whether the user
  // moved the keyboard in it (moves_the_keyboard, or a click); true while the frame's
  // keys are to reach no one.
  bool begin_frame(bool user_moved_keyboard);
  // Call at the end of the frame, with whether a text field holds the keyboard.
  void end_frame(bool field_has_keyboard);
  bool holding() const { return holding_; }

 private:
  bool field_had_keyboard_ = false;
  bool user_moved_ = false;
  bool holding_ = false;
};

// Whether the frame's presses take the keyboard from a field: Enter, Escape or Tab, or
// a key pressed with Ctrl, Alt or Super held.
bool moves_the_keyboard(const FrameInput& input);

// Whether the GLFW key is one of the Shift, Control, Alt and Super keys.
bool is_modifier_key(int glfw_key);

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
