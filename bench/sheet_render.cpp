// The sheet renderer over the recording painter on a generated sheet of 2,000 blocks
// and 3,000 wires, every block in view, against a plain loop that paints the same
// primitives and wire segments straight onto the same painter. The ratio is what the
// renderer's own work costs: culling tests, selection and error look-ups, parameter
// choice, the caches it writes, the frame, and the crossing and junction searches.
#include "generated_sheet.h"
#include "model/render/sheet_renderer.h"
#include "ratio.h"

namespace {

using namespace qv;
using bench::BM_PlainPrimitiveLoop;

constexpr float k_scale = 1.0f;

void BM_RenderSheet(benchmark::State& state) {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  f.selection.sheet = f.sheet.file_path;  // the selection applies, with one block in it
  f.selection.blocks = {f.sheet.blocks[7].id};
  RecordingPainter painter(k_scale);
  painter.grid = GridStyle::None;
  const RenderContext context = f.context();
  for (auto _ : state) {
    painter.ops.clear();
    render_sheet(painter, f.sheet, context, {}, OutputTiming::Immediate, {{0, 0}, k_scale, 1 / k_scale});
    benchmark::DoNotOptimize(painter.ops.data());
  }
  state.counters["ops"] = static_cast<double>(painter.ops.size());
}

// Warm runs on one core for both sides: a single cold run flipped the verdict with the
// machine's load.
BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);
BENCHMARK(BM_PlainPrimitiveLoop)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_RenderSheet"), bench::warm("BM_PlainPrimitiveLoop"), 2.0);

}  // namespace

int main(int argc, char** argv) {
  qv::bench::stay_on_this_core();
  return qv::bench::run_with_ratios(argc, argv);
}
