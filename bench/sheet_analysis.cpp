// The re-analysis a redraw runs after an edit (topology with execution order,
// validation, the duplicate state check) on the generated sheet of 2,000 blocks and
// 3,000 wires, against one drawing of that sheet through the recording painter.
#include "generated_sheet.h"
#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/sheet_analysis.h"
#include "ratio.h"

namespace {

using namespace qv;

void BM_ReanalyseSheet(benchmark::State& state) {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  for (auto _ : state) {
    refresh_sheet_analysis(f.sheet, f.catalogue, f.hardware);
    benchmark::DoNotOptimize(f.sheet.blocks.data());
  }
}

void BM_RenderSheet(benchmark::State& state) {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  RecordingPainter painter(1.0f);
  painter.grid = GridStyle::None;
  const RenderContext context = f.context();
  for (auto _ : state) {
    painter.ops.clear();
    render_sheet(painter, f.sheet, context, {}, OutputTiming::Immediate, {{0, 0}, 1.0f, 1.0f});
    benchmark::DoNotOptimize(painter.ops.data());
  }
}

BENCHMARK(BM_ReanalyseSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_ReanalyseSheet", "BM_RenderSheet", 2.0);

}  // namespace

QV_BENCH_MAIN()
