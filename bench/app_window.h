// The window and the application object of a benchmark that measures real frames:
// a 1280 × 800 window in the light style with a new project, the update check pointed
// at a closed loopback port. Needs a display (run under xvfb-run).
#pragma once

#include <GL/gl.h>
#include <imgui.h>

#include <cstdio>
#include <memory>

#include "service/update_check.h"
#include "view/app.h"
#include "view/window.h"

namespace qv::bench {

struct AppWindow {
  std::unique_ptr<Window> window;
  std::unique_ptr<App> app;

  // Opens both; false (with the reason on the standard error stream) without a display.
  bool open() {
    set_update_manifest_url("http://127.0.0.1:9/latest.json");  // no request leaves the machine
    auto opened = Window::open({.title = "bench", .width = 1280, .height = 800, .visible = true});
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return false;
    }
    window.reset(*opened);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsLight();
    app = std::make_unique<App>(*ImGui::GetCurrentContext());
    return true;
  }
  // One whole frame of the application, rendered, finished by the GPU and presented.
  void frame() {
    window->begin_frame();
    app->update(*window);
    window->render();
    glFinish();
    window->present();
  }
  // The application's textures need the window's GL context: the app goes first.
  ~AppWindow() { app.reset(); }
};

}  // namespace qv::bench
