// Frames of the strips above the canvas and of the toolbar only (ImGui layout, OpenGL
// rendering, presentation) for a project of 50 sheets, as a ratio to the same frames
// for a project of one sheet. Needs a display (run under xvfb-run).
#include <GL/gl.h>
#include <imgui.h>

#include <string>

#include "app_window.h"
#include "ratio.h"
#include "view/panels.h"

namespace {

using namespace qv;

constexpr int k_frames = 1000;

struct Screen {
  bench::AppWindow gui;
  Project one_sheet;
  Project fifty_sheets;
};

Screen* g_screen = nullptr;

// 49 sheets after the main one, of the three kinds in turn, with names of a usual length.
Project fifty_sheet_project(const Project& base) {
  Project project = base;
  const SheetType kinds[] = {SheetType::Subsystem, SheetType::StateDiagram, SheetType::Main};
  for (int i = 1; i < 50; ++i) {
    Sheet sheet;
    sheet.sheet_name = "Controller stage " + std::to_string(i);
    sheet.sheet_type = kinds[i % 3];
    project.add_sheet(sheet);
  }
  return project;
}

void draw_strips_and_toolbar(App& app) {
  const FrameLook look = apply_frame_style();
  show_top_strips(app, look);
  bool drawn = false;
  show_toolbar_window(app, look, drawn);
}

void frame() {
  Window& window = *g_screen->gui.window;
  window.begin_frame();
  draw_strips_and_toolbar(*g_screen->gui.app);
  window.render();
  glFinish();
  window.present();
}

void run_frames(benchmark::State& state, Project Screen::*project) {
  if (!g_screen) {
    state.SkipWithError("no display");
    return;
  }
  App& app = *g_screen->gui.app;
  app.project = g_screen->*project;
  app.active_sheet = app.project.main_sheet_id;
  app.modified = true;
  // Icons rasterised and the auto-sized toolbar measured before timing.
  frame();
  frame();
  for (auto _ : state) frame();
}

void BM_StripsOneSheet(benchmark::State& state) { run_frames(state, &Screen::one_sheet); }
void BM_StripsFiftySheets(benchmark::State& state) { run_frames(state, &Screen::fifty_sheets); }

// 1,000 frames a run; the median of five runs stands against the load of a shared machine.
BENCHMARK(BM_StripsOneSheet)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_StripsFiftySheets)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

QV_RATIO("BM_StripsFiftySheets/iterations:1000/repeats:5/real_time_median",
         "BM_StripsOneSheet/iterations:1000/repeats:5/real_time_median", 1.5);

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  if (screen.gui.open()) {
    screen.one_sheet = screen.gui.app->project;
    screen.fifty_sheets = fifty_sheet_project(screen.one_sheet);
    screen.gui.app->navigation_stack = {screen.one_sheet.main_sheet_id};
    g_screen = &screen;
  }
  const int result = bench::run_with_ratios(argc, argv);
  g_screen = nullptr;
  return result;
}
