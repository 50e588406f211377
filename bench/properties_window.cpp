// The real frame of the application showing the renderer benchmark's sheet of 2,000
// blocks and 3,000 wires with a ProjectSettings block selected, its Properties window
// open with every group of rows, as a ratio to the same frame with one wire selected,
// which shows no property window. Needs a display (run under xvfb-run).
#include <GL/gl.h>
#include <imgui.h>

#include "app_window.h"
#include "generated_sheet.h"
#include "ratio.h"

namespace {

using namespace qv;

struct Screen {
  bench::AppWindow gui;
  ObjectId settings;  // the ProjectSettings block
  ObjectId wire;
};

Screen* g_screen = nullptr;

void run_frames(benchmark::State& state, bool properties) {
  if (!g_screen) {
    state.SkipWithError("no display");
    return;
  }
  App& app = *g_screen->gui.app;
  app.clear_selection();
  if (properties)
    app.selection.blocks.insert(g_screen->settings);
  else
    app.selection.connections.insert(g_screen->wire);
  Window& window = *g_screen->gui.window;
  const auto frame = [&] {
    window.begin_frame();
    app.update(window);
    window.render();
    glFinish();
    window.present();
  };
  for (int i = 0; i < 3; ++i) frame();  // the first frames analyse the sheet and lay the window out
  for (auto _ : state) frame();
}

void BM_FrameWithoutPropertiesWindow(benchmark::State& state) { run_frames(state, false); }
void BM_FrameWithProjectSettingsProperties(benchmark::State& state) { run_frames(state, true); }

BENCHMARK(BM_FrameWithoutPropertiesWindow)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FrameWithProjectSettingsProperties)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

QV_RATIO("BM_FrameWithProjectSettingsProperties/min_time:1.000/real_time",
         "BM_FrameWithoutPropertiesWindow/min_time:1.000/real_time", 1.5);

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  if (screen.gui.open()) {
    App& app = *screen.gui.app;
    Sheet sheet = bench::generated_sheet(app.block_registry);
    for (const Block& b : app.project.main_sheet().blocks)
      if (b.block_type_id == "ProjectSettings") {
        screen.settings = b.id;
        Block settings = b;
        settings.pos_mm = {15, 15 + bench::k_rows * bench::k_pitch_y};
        sheet.blocks.push_back(settings);
      }
    screen.wire = sheet.connections.front().id;
    app.project.sheets.insert_or_assign(app.project.main_sheet_id, sheet);
    g_screen = &screen;
  }
  const int result = bench::run_with_ratios(argc, argv);
  g_screen = nullptr;
  return result;
}
