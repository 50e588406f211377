// The search for the block driving what lies under a secondary click, on the generated
// sheet of 3,000 wires as the canvas draws it at zoom 1, with the click on empty sheet
// between the wires, so every wire is measured. Reference: one pass over the same
// wires' recorded points, finding the one nearest the click.
#include <limits>

#include "generated_sheet.h"
#include "model/hit_test.h"
#include "model/primitives/recording_painter.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr float k_points_per_mm = 1 / 0.2646f;  // zoom 1 at 96 dpi

Sheet& drawn_sheet() {
  static Sheet& sheet = [&]() -> Sheet& {
    bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
    RecordingPainter painter(k_points_per_mm);
    painter.grid = GridStyle::None;
    render_sheet(painter, f.sheet, f.context(), {}, OutputTiming::Immediate,
                 {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
    return f.sheet;
  }();
  return sheet;
}

// Halfway between two rows of blocks, left of a column of vertical wires: more than
// 10 points from every wire.
Vec2 empty_spot(const Sheet& sheet) {
  const Vec2 area_min{sheet.margin_left_mm, sheet.margin_top_mm};
  return (area_min + Vec2{15 + 24 * bench::k_pitch_x + 30, 15 + 20 * bench::k_pitch_y + 16}) * k_points_per_mm;
}

void BM_SourceSearch(benchmark::State& state) {
  const Sheet& sheet = drawn_sheet();
  const Vec2 click = empty_spot(sheet);
  if (topmost_wire(sheet, click)) state.SkipWithError("the click lies on a wire");
  for (auto _ : state) {
    auto source = source_block_at(sheet, click, UndrivenWire::PassesToLabels);
    benchmark::DoNotOptimize(source);
  }
}

void BM_PassOverRecordedPoints(benchmark::State& state) {
  const Sheet& sheet = drawn_sheet();
  const Vec2 click = empty_spot(sheet);
  for (auto _ : state) {
    float nearest = std::numeric_limits<float>::max();
    for (const Connection& wire : sheet.connections)
      for (Vec2 p : wire.drawn_points) {
        const Vec2 d = p - click;
        nearest = std::min(nearest, dot(d, d));
      }
    benchmark::DoNotOptimize(nearest);
  }
}

BENCHMARK(BM_SourceSearch)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_PassOverRecordedPoints)->MinTime(0.5)->UseRealTime();
QV_RATIO("BM_SourceSearch/min_time:0.500/real_time", "BM_PassOverRecordedPoints/min_time:0.500/real_time", 3.0);

}  // namespace

QV_BENCH_MAIN()
