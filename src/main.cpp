// Quorvane: opens the main window and runs the frame loop.
#include <cstdio>
#include <memory>

#include <imgui.h>

#include "view/app_icon.h"
#include "view/window.h"

int main() {
  auto window = qv::Window::open({});
  if (!window) {
    std::fprintf(stderr, "Failed to launch the app: %s\n", window.error().c_str());
    return 1;
  }
  std::unique_ptr<qv::Window> w(*window);
  w->set_icon(qv::load_window_icon());
  while (!w->should_close()) {
    w->begin_frame(0.1);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::TextUnformatted("Quorvane");
    ImGui::End();
    w->end_frame();
  }
  return 0;
}
