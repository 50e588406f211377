// The re-analysis a redraw runs after an edit (topology with execution order,
// validation, the duplicate state check) on the generated sheet of 2,000 blocks and
// 3,000 wires, against one drawing of that sheet through the recording painter.
#include "model/topology/sheet_analysis.h"

#include <set>

#include "generated_sheet.h"
#include "model/primitives/recording_painter.h"
#include "model/render/sheet_renderer.h"
#include "platforms/stm32/hardware_registry.h"
#include "ratio.h"

namespace {

using namespace qv;

struct Fixture {
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware = HardwareRegistry::from_embedded();
  Sheet sheet = bench::generated_sheet(catalogue);
  Selection selection;
  std::set<ObjectId> highlights;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReanalyseSheet(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    refresh_sheet_analysis(f.sheet, f.catalogue, f.hardware);
    benchmark::DoNotOptimize(f.sheet.blocks.data());
  }
  std::size_t driven = 0;
  for (const Block& b : f.sheet.blocks)
    for (const auto& [name, source] : b.input_sources) driven += source.driver() ? 1 : 0;
  state.counters["driven_inputs"] = static_cast<double>(driven);
}

void BM_RenderSheet(benchmark::State& state) {
  Fixture& f = fixture();
  RecordingPainter painter(1.0f);
  painter.grid = GridStyle::None;
  const RenderContext context{f.catalogue, f.hardware, f.selection, f.highlights, std::nullopt};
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
