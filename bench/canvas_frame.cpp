// The real frame of the application (update, ImGui rendering through OpenGL,
// presentation) showing the generated sheet of 2,000 blocks and 3,000 wires, as a
// ratio to the frame showing the same sheet without blocks and wires: at the start
// zoom (a part of the sheet in view, the rest culled) and zoomed out until the whole
// sheet is in view. Needs a display (run under xvfb-run).
#include <GL/gl.h>
#include <imgui.h>

#include "app_window.h"
#include "generated_sheet.h"
#include "ratio.h"

namespace {

using namespace qv;

struct Screen {
  bench::AppWindow gui;
  Sheet full;
  Sheet empty;
};

Screen* g_screen = nullptr;

void show(const Sheet& sheet, float zoom) {
  App& app = *g_screen->gui.app;
  app.project.sheets.insert_or_assign(app.project.main_sheet_id, sheet);
  app.canvas_view.zoom = zoom;
  app.canvas_view.pan = {};
}

void run_frames(benchmark::State& state, const Sheet& sheet, float zoom) {
  if (!g_screen) {
    state.SkipWithError("no display");
    return;
  }
  show(sheet, zoom);
  Window& window = *g_screen->gui.window;
  for (auto _ : state) {
    window.begin_frame();
    g_screen->gui.app->update(window);
    window.render();
    glFinish();
    window.present();
  }
}

void BM_FrameEmptySheet(benchmark::State& state) { run_frames(state, g_screen ? g_screen->empty : Sheet{}, 1.0f); }
void BM_FrameGeneratedSheet(benchmark::State& state) { run_frames(state, g_screen ? g_screen->full : Sheet{}, 1.0f); }
void BM_FrameEmptySheetWhole(benchmark::State& state) { run_frames(state, g_screen ? g_screen->empty : Sheet{}, 0.15f); }
void BM_FrameGeneratedSheetWhole(benchmark::State& state) {
  run_frames(state, g_screen ? g_screen->full : Sheet{}, 0.15f);
}

// Warm: the first frames of a sheet build caches that later frames reuse.
BENCHMARK(BM_FrameEmptySheet)->Unit(benchmark::kMillisecond)->MinTime(0.25)->UseRealTime()->Apply(bench::warm_runs);
BENCHMARK(BM_FrameGeneratedSheet)->Unit(benchmark::kMillisecond)->MinTime(0.25)->UseRealTime()->Apply(bench::warm_runs);
BENCHMARK(BM_FrameEmptySheetWhole)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.25)
    ->UseRealTime()
    ->Apply(bench::warm_runs);
BENCHMARK(BM_FrameGeneratedSheetWhole)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.25)
    ->UseRealTime()
    ->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_FrameGeneratedSheet"), bench::warm("BM_FrameEmptySheet"), 2.0);
// Every block's symbol and every wire drawn, against a page with its border only.
QV_RATIO(bench::warm("BM_FrameGeneratedSheetWhole"), bench::warm("BM_FrameEmptySheetWhole"), 10.0);

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  if (screen.gui.open()) {
    screen.full = bench::generated_sheet(screen.gui.app->block_registry);
    screen.empty = screen.full;
    screen.empty.blocks.clear();
    screen.empty.connections.clear();
    g_screen = &screen;
  }
  const int result = bench::run_with_ratios(argc, argv);
  g_screen = nullptr;
  return result;
}
