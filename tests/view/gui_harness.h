// The application's frames for the GUI tests: HeadlessFrames runs them on a bare ImGui
// context with a built font atlas while the test plays the pointer and the keys;
// HeadlessWindow does the same for the contents of one window; Screen runs the frames
// in a real window (under Xvfb) and reads the pixels back for screenshots.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/terminal_lines.h"
#include "view/app.h"
#include "view/window.h"

namespace qv::test {

inline const ImVec2 k_headless_display(1200, 800);

// A bare GUI context (no native window) with the application on it and the font
// atlas built; the pointer and the mouse buttons that the next frame reads.
class BareApp {
 public:
  BareApp(const BareApp&) = delete;
  BareApp& operator=(const BareApp&) = delete;
  App& app() { return *app_; }

  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool buttons[3] = {false, false, false};

 protected:
  BareApp() : context_(ImGui::CreateContext()) {
    app_ = std::make_unique<App>(*context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = k_headless_display;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~BareApp() {
    app_.reset();
    ImGui::DestroyContext(context_);
  }
  // Hands the pointer and the buttons to ImGui for the next frame.
  void feed_pointer() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = pointer;
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = buttons[i];
  }

 private:
  ImGuiContext* context_;
  std::unique_ptr<App> app_;
};

// The application's whole frames.
class HeadlessFrames : public BareApp {
 public:
  HeadlessFrames() { ImGui::StyleColorsLight(); }

  // One frame with the given pointer, buttons, wheel and keys.
  FrameIo frame(const FrameInput& keys = {}) {
    feed_pointer();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = keys.ctrl || ctrl;
    io.KeyShift = keys.shift;
    io.KeyAlt = keys.alt;
    io.KeySuper = keys.super || super;
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    FrameIo frame_io{keys, {}, {}};
    app().run_frame(frame_io);
    ImGui::Render();
    wheel = 0;
    return frame_io;
  }
  // Moves the pointer to `at`, then presses and releases the primary button there;
  // the click is reported in the last of the three frames.
  void click(ImVec2 at) {
    pointer = at;
    frame();
    buttons[0] = true;
    frame();
    buttons[0] = false;
    frame();
  }

  float wheel = 0;
  bool ctrl = false, super = false;
};

// One window's contents, drawn by `content` at the top left of a bare context with the
// application's fonts. Each frame returns the texts the contents drew (read through
// ImGui's log; a tooltip ends the log) and keeps the last item's rectangle.
class HeadlessWindow : public BareApp {
 public:
  explicit HeadlessWindow(ImVec2 size = ImVec2(700, 500)) : size_(size) {}

  std::string frame() {
    feed_pointer();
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
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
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

// A key press with the given modifiers held.
inline FrameInput key(int glfw_key, bool ctrl, bool shift = false, bool alt = false) {
  FrameInput input;
  input.ctrl = ctrl;
  input.shift = shift;
  input.alt = alt;
  input.presses.push_back({glfw_key, false, ctrl, shift, alt, false});
  return input;
}

// Whether a window of that title was drawn in the last frame.
inline bool window_shown(const char* title) {
  const ImGuiWindow* w = ImGui::FindWindowByName(title);
  return w && w->Active;
}

inline std::vector<std::string> terminal_texts(const App& app) { return terminal_line_texts(app.terminal); }

// The text after the "# [HH:MM:SS] " stamp.
inline std::string unstamped(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

// The application in a real window of 1280 × 800, in the light or the dark style.
struct Screen {
  std::unique_ptr<Window> window;
  std::unique_ptr<App> app;

  explicit Screen(bool dark = false) {
    auto opened = Window::open({.title = "Quorvane", .width = 1280, .height = 800, .visible = true});
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened) return;
    window.reset(*opened);
    ImGui::GetIO().IniFilename = nullptr;
    if (dark)
      ImGui::StyleColorsDark();
    else
      ImGui::StyleColorsLight();
    app = std::make_unique<App>(*ImGui::GetCurrentContext());
  }
  ~Screen() { app.reset(); }

  // Draws `n` frames and returns the pixels of the last.
  IconImage frames(int n) {
    IconImage shot;
    for (int i = 0; i < n; ++i) {
      window->begin_frame();
      app->update(*window);
      window->render();
      shot = window->read_pixels();
      window->present();
    }
    return shot;
  }
  Sheet& sheet() { return app->project.sheet(app->active_sheet); }
};

// Saves a screenshot into the test output folder.
inline void save_screenshot(const IconImage& shot, const std::string& name) {
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + name, shot).ok());
}

}  // namespace qv::test
