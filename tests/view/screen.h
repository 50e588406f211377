// The application in a real window of 1280 × 800 (under Xvfb), in the light or the
// dark style, with its frames read back as screenshots for review.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/wait_until.h"
#include "view/clipboard_guard.h"
#include "test_paths.h"
#include "view/app.h"
#include "view/window.h"

namespace qv::test {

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
    guard_desktop_clipboard(&app->system_clipboard);
  }
  // The application's textures need the window's GL context: the app goes first.
  ~Screen() { app.reset(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Sheet& sheet() { return app->project.sheet(app->active_sheet); }

  // A frame with the pointer at `at` and `button` (the secondary one unless named) held
  // as given, in place of the desktop's (other tests' windows share the display). Only
  // its draw lists are built: nothing reads the window back.
  void frame_with_pointer(ImVec2 at, bool held, ImGuiMouseButton button = ImGuiMouseButton_Right) {
    pointer_frame(at, held, button);
    ImGui::Render();
  }
  // frame_with_pointer, painted, and its pixels.
  IconImage shot_with_pointer(ImVec2 at, bool held, ImGuiMouseButton button = ImGuiMouseButton_Right) {
    pointer_frame(at, held, button);
    window->render();
    IconImage shot = window->read_pixels();
    window->present();
    return shot;
  }

  // Whether the panes' analyses are being computed on their worker, which no test holds.
  bool analysing() const { return app->analysis_job && !app->analysis_job->held(); }

  // Draws `n` frames and returns the pixels of the last, which waits for the panes'
  // analyses: it shows their results, however long the worker took.
  IconImage frames(int n) {
    IconImage shot;
    for (int i = 0; i < n; ++i) {
      if (i + 1 == n)
        for (const auto deadline = std::chrono::steady_clock::now() + k_answer_limit;
             analysing() && std::chrono::steady_clock::now() < deadline;) {
          window->begin_frame();
          app->update(*window);
          window->render();
          window->present();
        }
      window->begin_frame();
      app->update(*window);
      window->render();
      if (i + 1 == n) shot = window->read_pixels();  // reading back costs more than drawing
      window->present();
    }
    return shot;
  }

 private:
  void pointer_frame(ImVec2 at, bool held, ImGuiMouseButton button) {
    std::array<bool, 3> buttons{};
    buttons[static_cast<std::size_t>(button)] = held;
    window->begin_scripted_frame({at.x, at.y}, buttons);
    FrameIo frame_io;
    app->run_frame(frame_io);
  }
};

// The RGBA bytes of the pixel at (x, y) of a shot.
inline const std::uint8_t* pixel(const IconImage& shot, float x, float y) {
  return &shot.rgba[(static_cast<std::size_t>(y) * shot.width + static_cast<std::size_t>(x)) * 4];
}

// Saves a screenshot into the test output folder.
inline void save_screenshot(const IconImage& shot, const std::string& name) {
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + name, shot).ok());
}

}  // namespace qv::test
