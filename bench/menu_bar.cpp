// 1,000 real frames of the application (update, ImGui rendering through OpenGL,
// presentation) with the menu bar, and with its Edit menu open (eleven items with
// images), as ratios to the same frames without a menu bar. Needs a display (run under
// xvfb-run).
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>

#include "app_window.h"
#include "ratio.h"

namespace {

using namespace qv;

struct Screen {
  bench::AppWindow gui;
  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool pressed = false;

  // One frame with the pointer played here rather than read from the desktop.
  void frame() {
    gui.window->begin_scripted_frame({pointer.x, pointer.y}, {pressed, false, false});
    FrameIo frame_io;
    gui.app->run_frame(frame_io);
    gui.window->render();
    glFinish();
    gui.window->present();
  }
};

Screen* g_screen = nullptr;

enum class Bar { None, Closed, EditOpen };

void run_frames(benchmark::State& state, Bar bar) {
  if (!g_screen) {
    state.SkipWithError("no display");
    return;
  }
  Screen& screen = *g_screen;
  screen.gui.app->menu = bar == Bar::None ? NativeMenu{} : build_native_menu();
  screen.pointer = ImVec2(-FLT_MAX, -FLT_MAX);
  screen.frame();
  if (bar == Bar::EditOpen) {
    // "Edit" is the third title; the pointer stays on it, which keeps the menu open.
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = style.ItemSpacing.x;
    for (const char* title : {"Quorvane", "File"}) x += ImGui::CalcTextSize(title).x + 2 * style.ItemSpacing.x;
    screen.pointer = ImVec2(x + 10, ImGui::GetFrameHeight() / 2);
    screen.frame();
    screen.pressed = true;
    screen.frame();
    screen.pressed = false;
    screen.frame();
  }
  for (auto _ : state) screen.frame();
}

void BM_FrameWithoutMenuBar(benchmark::State& state) { run_frames(state, Bar::None); }
void BM_FrameWithMenuBar(benchmark::State& state) { run_frames(state, Bar::Closed); }
void BM_FrameWithEditMenuOpen(benchmark::State& state) { run_frames(state, Bar::EditOpen); }

BENCHMARK(BM_FrameWithoutMenuBar)->Unit(benchmark::kMicrosecond)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_FrameWithMenuBar)->Unit(benchmark::kMicrosecond)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_FrameWithEditMenuOpen)->Unit(benchmark::kMicrosecond)->Iterations(1000)->UseRealTime();

QV_RATIO("BM_FrameWithMenuBar/iterations:1000/real_time", "BM_FrameWithoutMenuBar/iterations:1000/real_time", 1.2);
QV_RATIO("BM_FrameWithEditMenuOpen/iterations:1000/real_time", "BM_FrameWithoutMenuBar/iterations:1000/real_time",
         1.2);

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  if (screen.gui.open()) {
    glfwSwapInterval(0);  // frames as fast as they are made, not at the display's pace
    g_screen = &screen;
  }
  const int result = bench::run_with_ratios(argc, argv);
  g_screen = nullptr;
  return result;
}
