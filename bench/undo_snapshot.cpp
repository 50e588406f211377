// One edit gesture's undo snapshot, App::push_undo_snapshot of the generated sheet of
// 2,000 blocks and 3,000 wires (with a full history, so each push also drops the
// oldest snapshot), as a ratio to one render of the same sheet through the recording
// painter: an edit must not cost a frame.
#include <imgui.h>

#include <memory>
#include <set>

#include "generated_sheet.h"
#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"
#include "ratio.h"
#include "service/update_check.h"
#include "view/app.h"

namespace {

using namespace qv;

struct Fixture {
  ImGuiContext* gui = ImGui::CreateContext();
  std::unique_ptr<App> app;
  Sheet sheet;
  Fixture() {
    // No request may leave the machine: the update check gets a closed loopback port.
    set_update_manifest_url("http://127.0.0.1:9/latest.json");
    app = std::make_unique<App>(*gui);
    sheet = bench::generated_sheet(app->block_registry);
    app->project.main_sheet() = sheet;
  }
  ~Fixture() {
    app.reset();
    ImGui::DestroyContext(gui);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PushUndoSnapshot(benchmark::State& state) {
  Fixture& f = fixture();
  App& app = *f.app;
  for (std::size_t i = 0; i < app.undo_history.max_depth; ++i) app.push_undo_snapshot(f.sheet);
  for (auto _ : state) app.push_undo_snapshot(f.sheet);
  state.counters["snapshots"] = static_cast<double>(app.undo_history.undo_stack.size());
}

void BM_RenderSheet(benchmark::State& state) {
  Fixture& f = fixture();
  const HardwareRegistry hardware;
  const Selection selection;
  const std::set<ObjectId> highlights;
  RecordingPainter painter(1.0f);
  painter.grid = GridStyle::None;
  const RenderContext context{f.app->block_registry, hardware, selection, highlights, std::nullopt};
  for (auto _ : state) {
    painter.ops.clear();
    render_sheet(painter, f.sheet, context, {}, OutputTiming::Immediate, {{0, 0}, 1.0f, 1.0f});
    benchmark::DoNotOptimize(painter.ops.data());
  }
}

BENCHMARK(BM_PushUndoSnapshot)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

QV_RATIO("BM_PushUndoSnapshot/min_time:1.000/real_time", "BM_RenderSheet/min_time:1.000/real_time", 1.0);

}  // namespace

QV_BENCH_MAIN()
