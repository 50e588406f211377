// The real frame of the application (update, ImGui rendering through OpenGL,
// presentation) with the Add Block window open, every section open and an empty
// search, as a ratio to the same frame with the window closed. The project has a few
// subsystem and state-diagram sheets, so every kind of card is drawn. Needs a display
// (run under xvfb-run).
#include <imgui.h>

#include <string>

#include "app_window.h"
#include "ratio.h"

namespace {

using namespace qv;

bench::AppWindow* g_gui = nullptr;

void frame() { g_gui->frame(); }

void run_frames(benchmark::State& state, bool window_open) {
  if (!g_gui) {
    state.SkipWithError("no display");
    return;
  }
  App& app = *g_gui->app;
  app.show_add_block = window_open;
  frame();  // the sections' first states, the icons rasterised
  for (auto& [section, open] : app.palette_category_open) open = true;
  frame();
  for (auto _ : state) frame();
  if (window_open && !app.show_add_block) state.SkipWithError("the window closed");
}

void BM_FrameAddBlockClosed(benchmark::State& state) { run_frames(state, false); }
void BM_FrameAddBlockOpen(benchmark::State& state) { run_frames(state, true); }

BENCHMARK(BM_FrameAddBlockClosed)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FrameAddBlockOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

QV_RATIO("BM_FrameAddBlockOpen/min_time:1.000/real_time", "BM_FrameAddBlockClosed/min_time:1.000/real_time", 3.0);

}  // namespace

int main(int argc, char** argv) {
  bench::AppWindow gui;
  if (gui.open()) {
    Project& project = gui.app->project;
    for (int i = 0; i < 4; ++i) {
      project.add_sheet(Sheet::new_subsystem("controller_stage_" + std::to_string(i)));
      project.add_sheet(Sheet::new_state_diagram("operating_modes_" + std::to_string(i)));
    }
    g_gui = &gui;
  }
  const int result = bench::run_with_ratios(argc, argv);
  g_gui = nullptr;
  return result;
}
