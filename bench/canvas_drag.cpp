// The application's frames (update and ImGui's draw lists; no window, no OpenGL) while
// 200 selected blocks of the generated 2,000-block sheet are dragged: 300 frames of one
// scripted gesture (press on a selected block, a steady pull, release onto the grid), as
// a ratio to the same 300 frames with the pointer resting there and no button down.
#include <imgui.h>

#include <memory>

#include "generated_sheet.h"
#include "ratio.h"
#include "service/update_check.h"
#include "view/app.h"

namespace {

using namespace qv;

constexpr int k_frames = 300;
constexpr int k_selected = 200;
constexpr std::size_t k_grabbed = 53;  // a selected block in view at the start zoom
const ImVec2 k_step(1.5f, 0.5f);      // the pull of one frame, points

// An ImGui context with a built font atlas and the application on it.
struct Screen {
  ImGuiContext* context = ImGui::CreateContext();
  std::unique_ptr<App> app;
  Sheet sheet;
  ImVec2 grab;  // where the gesture presses

  Screen() {
    set_update_manifest_url("http://127.0.0.1:9/latest.json");  // no request leaves the machine
    app = std::make_unique<App>(*context);  // adds its fonts to the atlas built below
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL backend: large draw lists
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::StyleColorsLight();
    sheet = bench::generated_sheet(app->block_registry);
  }
  ~Screen() {
    app.reset();
    ImGui::DestroyContext(context);
  }
};

Screen* g_screen = nullptr;

// One frame with the pointer at `at` and the primary button as given.
void frame(ImVec2 at, bool primary_down) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60;
  io.MousePos = at;
  io.MouseDown[ImGuiMouseButton_Left] = primary_down;
  ImGui::NewFrame();
  FrameIo frame_io;
  g_screen->app->run_frame(frame_io);
  ImGui::Render();
}

// The generated sheet at the start zoom with its first 200 blocks selected and nothing
// to undo.
void reset() {
  App& app = *g_screen->app;
  app.project.sheets.insert_or_assign(app.project.main_sheet_id, g_screen->sheet);
  app.canvas_view.zoom = 1.0f;
  app.canvas_view.pan = {};
  app.undo_history.clear();
  app.clear_selection();
  app.selection.sheet = g_screen->sheet.file_path;
  for (int i = 0; i < k_selected; ++i) app.selection.blocks.insert(g_screen->sheet.blocks[i].id);
}

void run_gesture(benchmark::State& state, bool drag) {
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    frame(g_screen->grab, false);
    state.ResumeTiming();
    ImVec2 at = g_screen->grab;
    for (int i = 0; i < k_frames; ++i) {
      const bool pulling = drag && i > 0 && i < k_frames - 1;
      if (pulling) at = ImVec2(at.x + k_step.x, at.y + k_step.y);
      frame(at, pulling || (drag && i == 0));
    }
  }
}

void BM_DragSelectedBlocks(benchmark::State& state) { run_gesture(state, true); }
void BM_SameFramesWithoutInput(benchmark::State& state) { run_gesture(state, false); }

// Three gestures a run; the median of five runs stands against the load of a shared machine.
BENCHMARK(BM_SameFramesWithoutInput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_DragSelectedBlocks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

QV_RATIO("BM_DragSelectedBlocks/iterations:3/repeats:5/real_time_median",
         "BM_SameFramesWithoutInput/iterations:3/repeats:5/real_time_median", 1.3);

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  g_screen = &screen;
  reset();
  frame({0, 0}, false);  // lays the blocks out on screen
  const Rect& bounds = screen.app->project.main_sheet().blocks[k_grabbed].screen_bounds;
  screen.grab = ImVec2(bounds.center().x, bounds.center().y);
  const int result = bench::run_with_ratios(argc, argv);
  g_screen = nullptr;
  return result;
}
