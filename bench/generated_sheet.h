// A generated sheet for the renderer benchmarks: 2,000 blocks of a dozen everyday
// catalogue types on a 50 × 40 grid, and 3,000 wires between neighbours, each with an
// elbow, on a sheet large enough to hold them (smaller grids on request).
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/primitives/recording_painter.h"
#include "model/primitives/render_primitive.h"
#include "model/render/sheet_renderer.h"
#include "model/sheet.h"

namespace qv::bench {

inline constexpr int k_columns = 50;
inline constexpr int k_rows = 40;
inline constexpr float k_pitch_x = 40;  // mm
inline constexpr float k_pitch_y = 30;

inline Sheet generated_sheet(const BlockRegistry& catalogue, int columns = k_columns, int rows = k_rows) {
  static constexpr std::array<std::string_view, 12> k_types = {
      "Gain",      "Adder",        "Multiplier", "Integrator", "UnitDelay", "LogicAnd",
      "Max",       "Subtractor",   "RateLimiter", "SampleHold", "LogicOr", "FirstOrderLowPass"};
  Sheet sheet;
  sheet.area = {{0, 0}, {columns * k_pitch_x + 40, rows * k_pitch_y + 30}};
  sheet.needs_analysis = false;
  sheet.needs_validation = false;
  std::uint64_t next = 1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const std::size_t type = *catalogue.find_block_type(k_types[(r * columns + c) % k_types.size()]);
      sheet.blocks.push_back(Block::new_block(ObjectId{next++}, catalogue.block_types, type, 15 + c * k_pitch_x,
                                              15 + r * k_pitch_y));
    }
  // Every block feeds its right-hand neighbour, and every other block the one below.
  for (int r = 0; r < rows && sheet.connections.size() < 3000; ++r)
    for (int c = 0; c < columns && sheet.connections.size() < 3000; ++c) {
      const float x = 15 + c * k_pitch_x + 10, y = 15 + r * k_pitch_y;
      Connection right;
      right.id = ObjectId{next++};
      right.points = {{x, y}, {x + 10, y}, {x + 10, y + 5}, {x + k_pitch_x - 20, y + 5}};
      sheet.connections.push_back(right);
      if ((c % 2) == 0 && sheet.connections.size() < 3000) {
        Connection down;
        down.id = ObjectId{next++};
        down.points = {{x, y + 2.5f}, {x + 5, y + 2.5f}, {x + 5, y + k_pitch_y - 2.5f}};
        sheet.connections.push_back(down);
      }
    }
  return sheet;
}

// The generated sheet with what drawing it takes, made once per benchmark program.
struct GeneratedSheetFixture {
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware;
  Sheet sheet = generated_sheet(catalogue);
  Selection selection;
  std::set<ObjectId> highlights;

  RenderContext context() const { return {catalogue, hardware, selection, highlights, std::nullopt}; }
};

inline GeneratedSheetFixture& generated_sheet_fixture() {
  static GeneratedSheetFixture f;
  return f;
}

// The reference of the drawing benchmarks: the page, the area border, every block's
// catalogue primitives and every wire segment painted straight onto `painter`.
inline void paint_plain_primitives(RecordingPainter& painter, const Sheet& sheet, const BlockRegistry& catalogue,
                                   float scale) {
  const Vec2 area_min{sheet.margin_left_mm * scale, sheet.margin_top_mm * scale};
  painter.fill_page(Rect{{0, 0}, sheet.area.size() * scale}, 10);
  painter.rect_stroke(Rect{area_min, sheet.area.size() * scale}, 0, 2, {0, 0, 0, 255}, StrokePlacement::Centred);
  for (const Block& b : sheet.blocks) {
    const BlockType& type = catalogue.block_types[b.block_type_index];
    for (const PrimitiveKind& p : type.primitives)
      render_primitive(p, painter, false, false, std::nullopt, b.parameter_values, area_min + b.pos_mm * scale, scale,
                       b.transform, false);
  }
  for (const Connection& c : sheet.connections)
    for (std::size_t i = 1; i < c.points.size(); ++i)
      painter.line_segment(area_min + c.points[i - 1] * scale, area_min + c.points[i] * scale,
                           c.stroke_width * scale, c.stroke_color);
}

// The reference benchmark itself, at one point per millimetre.
inline void BM_PlainPrimitiveLoop(benchmark::State& state) {
  GeneratedSheetFixture& f = generated_sheet_fixture();
  RecordingPainter painter(1);
  for (auto _ : state) {
    painter.ops.clear();
    paint_plain_primitives(painter, f.sheet, f.catalogue, 1);
    benchmark::DoNotOptimize(painter.ops.data());
  }
  state.counters["ops"] = static_cast<double>(painter.ops.size());
}

}  // namespace qv::bench
