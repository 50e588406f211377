// The application without a window: ImGui runs on a bare context with a built font
// atlas, and the test plays the pointer, the keys, typed text and the text-field
// focus. HeadlessFrames runs
// the application's whole frames; HeadlessWindow draws one window's contents and reads
// back the texts they drew.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "support/terminal_lines.h"
#include "support/wait_until.h"
#include "view/app.h"

namespace qv::test {

inline const ImVec2 k_display(1200, 800);

// A bare GUI context with the application on it, the font atlas built and the keys
// of ImGui's own widgets mapped as the GLFW backend maps them; the pointer, buttons and
// typed text that the next frame takes.
class BareApp {
 public:
  BareApp(const BareApp&) = delete;
  BareApp& operator=(const BareApp&) = delete;
  App& app() { return *app_; }

  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool buttons[3] = {false, false, false};
  std::string typed;

 protected:
  BareApp() : context_(ImGui::CreateContext()) {
    app_ = std::make_unique<App>(*context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = k_display;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;  // a text field's own undo (Ctrl+Z) and redo (Ctrl+Y)
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // built; nothing is drawn, so no RGBA copy
  }
  ~BareApp() {
    app_.reset();
    ImGui::DestroyContext(context_);
  }
  // Hands the pointer, the buttons and the typed text to ImGui for the next frame.
  void feed_input() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.AddInputCharactersUTF8(typed.c_str());
    typed.clear();
    io.MousePos = pointer;
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = buttons[i];
  }

 private:
  ImGuiContext* context_;
  std::unique_ptr<App> app_;
};

class HeadlessFrames : public BareApp {
 public:
  HeadlessFrames() { ImGui::StyleColorsLight(); }

  // One frame with the given pointer, buttons, wheel and keys; the keys are held down
  // for this frame only, and `typed` text is entered. The held modifiers (`ctrl`,
  // `shift`, `super`) join the frame's own.
  FrameIo frame(const FrameInput& keys = {}) {
    feed_input();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = keys.ctrl || ctrl;
    io.KeyShift = keys.shift || shift;
    io.KeyAlt = keys.alt;
    io.KeySuper = keys.super || super;
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    for (const KeyEvent& press : keys.presses) io.KeysDown[press.glfw_key] = true;
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    if (text_focus) io.WantTextInput = true;  // as if a text field were being edited
    FrameIo frame_io{keys, {}, {}, std::exchange(close_request, false)};
    frame_io.input.ctrl = io.KeyCtrl;
    frame_io.input.shift = io.KeyShift;
    frame_io.input.super = io.KeySuper;
    app().run_frame(frame_io);
    ImGui::Render();
    wheel = 0;
    return frame_io;
  }
  // Frames, 10 ms apart, until `done` holds after one: for work that answers from
  // other threads. False when it never held.
  bool frames_until(const std::function<bool()>& done) {
    return step_until(
        [&] {
          frame();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        done);
  }
  // Press and release `button` (0 primary, 1 secondary) at `at`.
  void click(ImVec2 at, int button = 0) {
    pointer = at;
    frame();
    buttons[button] = true;
    frame();
    buttons[button] = false;
    frame();
  }

  float wheel = 0;
  bool ctrl = false, shift = false, super = false;
  bool text_focus = false;
  bool close_request = false;  // the next frame's window was asked to close
};

// One window's contents, drawn by `content` at the top left. Each frame returns the
// texts the contents drew (read through ImGui's log; a tooltip ends the log) and keeps
// the last item's rectangle.
class HeadlessWindow : public BareApp {
 public:
  explicit HeadlessWindow(ImVec2 size = ImVec2(700, 500)) : size_(size) {}

  std::string frame() {
    feed_input();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size_);
    ImGui::Begin("contents", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToBuffer(0);  // 0: collapsed sections stay closed
    origin = ImGui::GetCursorScreenPos();
    centre_x = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() / 2;
    if (content) content();
    last_item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    return text;
  }
  // Presses and releases the primary button at `at`; the texts of the last frame.
  std::string click(ImVec2 at) {
    pointer = at;
    frame();
    buttons[0] = true;
    frame();
    buttons[0] = false;
    return frame();
  }
  // Types `text`, one character per frame; the texts of the last frame.
  std::string type(std::string_view text) {
    std::string shown;
    for (char c : text) {
      typed = std::string(1, c);
      shown = frame();
    }
    return shown;
  }

  std::function<void()> content;
  ImVec2 origin;       // where the contents start
  float centre_x = 0;  // the window's middle
  ImRect last_item;

 private:
  ImVec2 size_;
};

// A frame's input with one press of `glfw_key`, the modifiers held then and recorded with it.
inline FrameInput key(int glfw_key, bool ctrl = false, bool shift = false, bool alt = false, bool super = false) {
  FrameInput input;
  input.ctrl = ctrl;
  input.shift = shift;
  input.alt = alt;
  input.super = super;
  input.presses.push_back({glfw_key, false, ctrl, shift, alt, super});
  return input;
}

// The queued actions in the notation kind(payload), front first.
inline std::vector<std::string> queued_actions(const UiState& state) {
  std::vector<std::string> out;
  for (const Action& action : state.action_queue) out.push_back(describe_action(action));
  return out;
}

inline bool window_shown(const char* title) {
  const ImGuiWindow* w = ImGui::FindWindowByName(title);
  return w && w->Active;
}

inline std::vector<std::string> terminal_texts(const App& app) { return terminal_line_texts(app.terminal); }

// The text after the "# [HH:MM:SS] " stamp.
inline std::string unstamped(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

}  // namespace qv::test
