// The whole sheet drawing with everything switched on: the generated sheet of 2,000
// blocks and 3,000 wires with 300 data labels, frame and title block, execution-order
// badges, signal types and ids on every block, crossing hops and the junction search
// over all wires. The reference is the plain loop over the same block primitives and
// wire segments, as for the renderer's own benchmark.
#include "generated_sheet.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/sheet_analysis.h"
#include "ratio.h"

namespace {

using namespace qv;
using bench::BM_PlainPrimitiveLoop;

constexpr float k_scale = 1.0f;
constexpr std::size_t k_labels = 300;

// The generated sheet analysed once, with labels on the starts of its first wires and
// every view mark on.
Sheet marked_sheet(const bench::GeneratedSheetFixture& f) {
  Sheet sheet = f.sheet;
  constexpr std::array<Direction, 4> k_orientations{Direction::Up, Direction::Down, Direction::Left, Direction::Right};
  std::uint64_t next = 1'000'000;
  for (std::size_t i = 0; i < k_labels; ++i) {
    DataLabel label;
    label.id = ObjectId{next++};
    label.name = "signal_" + std::to_string(i);
    label.pos_mm = sheet.connections[i * 10].points.front();
    label.orientation = k_orientations[i % k_orientations.size()];
    sheet.data_labels.push_back(std::move(label));
  }
  refresh_sheet_analysis(sheet, f.catalogue, f.hardware);
  sheet.show_execution_order = sheet.show_signal_types = sheet.show_block_ids = true;
  return sheet;
}

void BM_DrawMarkedSheet(benchmark::State& state) {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  Sheet sheet = marked_sheet(f);
  RecordingPainter painter(k_scale);
  painter.grid = GridStyle::None;
  const RenderContext context = f.context();
  for (auto _ : state) {
    painter.ops.clear();
    render_sheet(painter, sheet, context, {1, 1}, OutputTiming::Deferred, {{0, 0}, k_scale, 1 / k_scale});
    benchmark::DoNotOptimize(painter.ops.data());
  }
  state.counters["ops"] = static_cast<double>(painter.ops.size());
}

// Warm runs on one core for both sides: a single cold run flipped the verdict with the
// machine's load.
BENCHMARK(BM_DrawMarkedSheet)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);
BENCHMARK(BM_PlainPrimitiveLoop)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_DrawMarkedSheet"), bench::warm("BM_PlainPrimitiveLoop"), 3.0);

}  // namespace

int main(int argc, char** argv) {
  qv::bench::stay_on_this_core();
  return qv::bench::run_with_ratios(argc, argv);
}
