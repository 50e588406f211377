// The application in a real window under Xvfb, driven as a user drives it: each frame
// takes the pointer and buttons of the test (the desktop's pointer belongs to whichever
// test window it last entered), and keys and typed characters go in through the
// window's own GLFW callbacks, the way X key events arrive, so that ImGui's fields and
// the application's shortcuts both take them.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <cfloat>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/drawn_text.h"
#include "view/field_pointer.h"
#include "view/menu_pointer.h"
#include "view/screen.h"

namespace qv::test {

struct UserScreen : Screen {
  using Screen::Screen;

  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  std::array<bool, 3> buttons{};
  std::string title;  // the window title the last frame set

  // One frame with the test's pointer and buttons and the keys sent since the last.
  IconImage frame() {
    window->begin_scripted_frame({pointer.x, pointer.y}, buttons);
    FrameIo io{window->input(), {}, {}, false};
    // Modifiers held through the callbacks: the desktop's own key state knows none.
    const ImGuiIO& gui = ImGui::GetIO();
    io.input.ctrl = gui.KeyCtrl;
    io.input.shift = gui.KeyShift;
    io.input.alt = gui.KeyAlt;
    app->run_frame(io);
    title = io.title;
    window->render();
    IconImage shot = window->read_pixels();
    window->present();
    return shot;
  }
  IconImage frames(int n) {
    IconImage shot;
    for (int i = 0; i < n; ++i) shot = frame();
    return shot;
  }
  void move(ImVec2 at) {
    pointer = at;
    frame();
  }
  // Presses and releases the primary button at `at`.
  void click(ImVec2 at) {
    move(at);
    buttons[0] = true;
    frame();
    buttons[0] = false;
    frame();
  }

  // A key pressed in one frame and let go before the next, with Ctrl and Shift (GLFW
  // modifier bits) held around it.
  void key(int glfw_key, int mods = 0) {
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, mods);
    send_key(glfw_key, GLFW_PRESS, mods);
    frame();
    send_key(glfw_key, GLFW_RELEASE, mods);
    if (mods & GLFW_MOD_SHIFT) send_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0);
    if (mods & GLFW_MOD_CONTROL) send_key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
    frame();
  }
  // Types `text` (ASCII), one character a frame, as the keyboard's characters arrive.
  void type(std::string_view text) {
    GLFWcharfun on_char = glfwSetCharCallback(window->handle(), nullptr);
    glfwSetCharCallback(window->handle(), on_char);
    for (char c : text) {
      on_char(window->handle(), static_cast<unsigned char>(c));
      frame();
    }
  }

  // Clicks the text field at `at`, selects all it holds (Ctrl+A), types `text` and
  // presses Enter; returns the text the field started from.
  std::string enter(ImVec2 at, std::string_view text) {
    click(at);
    const std::string shown = active_field_text();
    key(GLFW_KEY_A, GLFW_MOD_CONTROL);
    type(text);
    key(GLFW_KEY_ENTER);
    return shown;
  }

  // The middles of the text fields met moving down the column `x` through `area`.
  std::vector<ImVec2> fields_down(const Rect& area, float x) {
    return text_fields_down([&](ImVec2 at) { move(at); }, area, x);
  }
  // The field in `area` (column `x`) that starts its edit from `text`; none when no field does.
  std::optional<ImVec2> field_showing(const Rect& area, float x, std::string_view text) {
    for (const ImVec2& at : fields_down(area, x)) {
      click(at);
      const bool found = active_field_text() == text;
      key(GLFW_KEY_ENTER);  // the text unchanged: nothing is taken
      if (found) return at;
    }
    return std::nullopt;
  }

  // File ▸ Open Example ▸ the example in row `row`, with the pointer.
  void open_example(int row) {
    click(title_centre(*app, 1));
    move(item_centre(0, 2));  // "Open Example" opens its submenu when hovered
    frame();
    click(item_centre(1, row));
    frames(2);
  }

  std::string drawn(const Rect& area) const { return drawn_text(area); }
  std::string properties_text() const { return app->properties_rect ? drawn_text(*app->properties_rect) : ""; }

 private:
  void send_key(int glfw_key, int action, int mods) {
    GLFWkeyfun on_key = glfwSetKeyCallback(window->handle(), nullptr);
    glfwSetKeyCallback(window->handle(), on_key);
    on_key(window->handle(), glfw_key, glfwGetKeyScancode(glfw_key), action, mods);
  }
};

}  // namespace qv::test
