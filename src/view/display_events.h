// The events of the X display the window is on, read before GLFW takes them, for the
// key presses GLFW passes over (control/passed_over_keys.h). No X11 header is included
// here: its macros (Status, None, Bool) would clash with the project's names.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "control/passed_over_keys.h"

struct GLFWwindow;

namespace qv {

class DisplayEvents {
 public:
  // None when GLFW does not run on an X display.
  static std::unique_ptr<DisplayEvents> of(GLFWwindow* window);

  // Waits at most `seconds` for an event of the display, unless one waits already.
  void wait(double seconds);
  // The events waiting for GLFW, in order, read from the display without taking them.
  std::vector<DisplayEvent> waiting();
  // What GLFW's handling of the display's key events depends on.
  PassedOverKeys::GlfwRules glfw_rules() const { return rules_; }

 private:
  DisplayEvents(void* display, unsigned long window);
  void* display_;
  unsigned long window_;
  PassedOverKeys::GlfwRules rules_;  // found once: GLFW sets both up as it starts
  std::array<int, 256> glfw_keys_{};  // by key code; -1 for none
};

}  // namespace qv
