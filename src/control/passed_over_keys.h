// Key presses the window library passes over. GLFW 3.3 on X11 takes a key press stamped
// with the same millisecond as the last press of that key that it passed on for an
// input method's copy of it, and drops it; the release that follows is then the release
// of a key it holds up, and goes too. A user (or `xdotool key --delay 0`) tapping a key
// twice within one millisecond loses the second tap. So the window reads the display's
// events before GLFW takes them, and this works out, from GLFW's own rules, which of
// them GLFW will pass over; as GLFW's callbacks come, the events it passed over are
// put in their place among them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "control/key_input.h"

namespace qv {

// An event of the display as the window read it before GLFW took it.
struct DisplayEvent {
  enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, Other };
  Kind kind = Kind::Other;
  bool ours = false;        // sent by the server (not by a program) to the application's window
  unsigned code = 0;        // the key code (keys) or the server's button number (buttons)
  std::uint64_t time = 0;   // the server's milliseconds
  int glfw_key = -1;        // the GLFW key of the key code; -1 for none
  int glfw_button = -1;     // the GLFW button of the button number; -1 for none
  int mods = 0;             // GLFW_MOD_* held before it
};

class PassedOverKeys {
 public:
  // What GLFW's rules depend on.
  struct GlfwRules {
    // GLFW keeps an input method's context for the window (it found an input method
    // with a usable style as it started): it takes a press in the millisecond of the
    // last press of its key for the input method's copy.
    bool input_method = true;
    // The server reports a held key as presses alone (XKB's detectable auto-repeat), so
    // GLFW takes every release as one.
    bool autorepeat_detected = true;
  };
  // The events GLFW is about to take from the display, in order.
  void expect(std::vector<DisplayEvent> events, GlfwRules rules);

  // GLFW's callbacks, in order: each returns the events to hand on, those GLFW passed
  // over before the callback's own first, the callback's own last (a press of a key
  // handed on as up is handed on as a press, not a repeat). `keycode`: the callback's
  // scan code, the server's key code.
  std::vector<InputEvent> key(const InputEvent& event, unsigned keycode);
  std::vector<InputEvent> character(const InputEvent& event);
  std::vector<InputEvent> button(const InputEvent& event);
  // After GLFW took the events: those it passed over at the end.
  std::vector<InputEvent> finish();

 private:
  struct Pending {
    DisplayEvent event;
    bool passed_over = false;  // GLFW will not call back for it
  };
  // GLFW's own state of the keys, as far as the events it took tell.
  struct GlfwKeys {
    std::array<std::uint64_t, 256> press_time{};  // by key code
    std::array<bool, 512> down{};                 // by GLFW key
  };

  void predict();
  bool passed_over(const DisplayEvent& e, const DisplayEvent* next, GlfwKeys& keys) const;
  void apply(const DisplayEvent& e);
  // Hands on the pending events before `until` that GLFW passed over; those it would
  // have called back for and did not are left out.
  void hand_on_before(std::size_t until, std::vector<InputEvent>& out);
  void hand_on(const InputEvent& event, std::vector<InputEvent>& out);

  std::vector<Pending> pending_;
  bool autorepeat_detected_ = true;
  bool drops_same_millisecond_ = true;  // GLFW has an input method's context to guard against
  bool took_a_copy_ = false;            // yet it took a press in its key's last millisecond
  GlfwKeys glfw_;
  std::array<bool, 512> handed_down_{};  // keys handed on as down
};

}  // namespace qv
