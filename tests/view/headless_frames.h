// The frame of the application without a window: ImGui runs on a bare context with a
// built font atlas, and the test plays the pointer, the keys and typed text.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "view/app.h"

namespace qv::test {

inline const ImVec2 k_display(1200, 800);

class HeadlessFrames {
 public:
  HeadlessFrames() : context_(ImGui::CreateContext()) {
    app_ = std::make_unique<App>(*context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = k_display;
    // The keys ImGui's own widgets read, mapped as the GLFW backend maps them.
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::StyleColorsLight();
  }
  ~HeadlessFrames() {
    app_.reset();
    ImGui::DestroyContext(context_);
  }
  HeadlessFrames(const HeadlessFrames&) = delete;
  HeadlessFrames& operator=(const HeadlessFrames&) = delete;
  App& app() { return *app_; }

  // One frame with the given pointer, buttons, wheel and keys; the keys are held down
  // for this frame only, and `typed` text is entered.
  FrameIo frame(const FrameInput& keys = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.KeyCtrl = keys.ctrl || ctrl;
    io.KeyShift = keys.shift;
    io.KeyAlt = keys.alt;
    io.KeySuper = keys.super || super;
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    for (const KeyEvent& press : keys.presses) io.KeysDown[press.glfw_key] = true;
    io.AddInputCharactersUTF8(typed.c_str());
    typed.clear();
    io.MousePos = pointer;
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = buttons[i];
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    FrameIo frame_io{keys, {}, {}};
    app_->run_frame(frame_io);
    ImGui::Render();
    wheel = 0;
    return frame_io;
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

  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool buttons[3] = {false, false, false};
  float wheel = 0;
  bool ctrl = false, super = false;
  std::string typed;

 private:
  ImGuiContext* context_;
  std::unique_ptr<App> app_;
};

// A frame's input with one press of `glfw_key`.
inline FrameInput key(int glfw_key, bool ctrl = false, bool shift = false, bool alt = false) {
  FrameInput input;
  input.ctrl = ctrl;
  input.shift = shift;
  input.alt = alt;
  input.presses.push_back({glfw_key, false, ctrl, shift, alt, false});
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

}  // namespace qv::test
