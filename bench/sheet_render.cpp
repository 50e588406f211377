// The sheet renderer over the recording painter on a generated sheet of 2,000 blocks
// and 3,000 wires, every block in view, against a plain loop that paints the same
// primitives and wire segments straight onto the same painter. The ratio is what the
// renderer's own work costs: culling tests, selection and error look-ups, parameter
// choice, and the caches it writes.
#include "generated_sheet.h"
#include "model/primitives/recording_painter.h"
#include "model/primitives/render_primitive.h"
#include "model/render/sheet_renderer.h"
#include "ratio.h"

namespace {

using namespace qv;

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

void BM_PlainPrimitiveLoop(benchmark::State& state) {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  RecordingPainter painter(k_scale);
  const Vec2 area_min{f.sheet.margin_left_mm * k_scale, f.sheet.margin_top_mm * k_scale};
  for (auto _ : state) {
    painter.ops.clear();
    painter.fill_page(Rect{{0, 0}, f.sheet.area.size() * k_scale}, 10);
    painter.rect_stroke(Rect{area_min, f.sheet.area.size() * k_scale}, 0, 2, {0, 0, 0, 255}, StrokePlacement::Centred);
    for (const Block& b : f.sheet.blocks) {
      const BlockType& type = f.catalogue.block_types[b.block_type_index];
      for (const PrimitiveKind& p : type.primitives)
        render_primitive(p, painter, false, false, std::nullopt, b.parameter_values, area_min + b.pos_mm * k_scale,
                         k_scale, b.transform, false);
    }
    for (const Connection& c : f.sheet.connections)
      for (std::size_t i = 1; i < c.points.size(); ++i)
        painter.line_segment(area_min + c.points[i - 1] * k_scale, area_min + c.points[i] * k_scale,
                             c.stroke_width * k_scale, c.stroke_color);
    benchmark::DoNotOptimize(painter.ops.data());
  }
  state.counters["ops"] = static_cast<double>(painter.ops.size());
}

BENCHMARK(BM_RenderSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPrimitiveLoop)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_RenderSheet", "BM_PlainPrimitiveLoop", 2.0);

}  // namespace

QV_BENCH_MAIN()
