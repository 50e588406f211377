// One frame of dragging a selection: 500 selected blocks among 1,000 on the sheet,
// with 1,000 wire ends attached to their ports (one wire into each selected block,
// one out of it, each already bent by an earlier frame), moved by one frame's delta.
// Reference: the undo snapshot taken when the drag starts, one copy of the same sheet.
#include <cstddef>

#include "control/input_selection.h"
#include "model/ports.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int k_blocks = 1000;
constexpr int k_columns = 40;
constexpr float k_pitch_mm = 40;
constexpr float k_mm_per_point = 0.2646f;  // zoom 1 at 96 dpi

struct Fixture {
  UiState state;
  Sheet sheet;
  Rect drawing_area;

  Fixture() {
    state.block_registry = load_block_registry();
    const std::size_t gain = *state.block_registry.find_block_type("Gain");
    sheet.area = {{0, 0}, {k_columns * k_pitch_mm + 60, (k_blocks / k_columns) * k_pitch_mm + 60}};
    drawing_area = {{0, 0}, sheet.area.size() / k_mm_per_point};
    std::uint64_t next = 1;
    for (int i = 0; i < k_blocks; ++i) {
      const Vec2 pos{20 + (i % k_columns) * k_pitch_mm, 20 + (i / k_columns) * k_pitch_mm};
      Block block = Block::new_block(ObjectId{next++}, state.block_registry.block_types, gain, pos.x, pos.y);
      block.screen_bounds = Rect::from_center_size(pos / k_mm_per_point, Vec2{15, 10} / k_mm_per_point);
      // A wire to each port, leaving sideways.
      for_each_port(block, state.block_registry, [&](const PortHit& port) {
        Connection wire;
        wire.id = ObjectId{next++};
        const float away = port.kind == PortKind::Input ? -10.0f : 10.0f;
        wire.points = {port.position, port.position + Vec2{away, 0}};
        sheet.connections.push_back(wire);
      });
      if (i % 2 == 0) state.selection.blocks.insert(block.id);
      sheet.blocks.push_back(block);
    }
    state.selection.sheet = sheet.file_path;
    state.attached_ends = find_attached_ends(state, sheet);
    move(1);  // the first frame bends the attached two-point wires
  }

  void move(float sign) {
    move_selection(state, sheet, drawing_area, Vec2{1.3f, 0.8f} * sign, k_mm_per_point);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MoveSelection(benchmark::State& state) {
  Fixture& f = fixture();
  float sign = -1;
  for (auto _ : state) {
    f.move(sign);
    sign = -sign;
    benchmark::DoNotOptimize(f.sheet.blocks.data());
  }
  state.counters["attached_ends"] = static_cast<double>(f.state.attached_ends.size());
}

void BM_UndoSnapshot(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Sheet snapshot = f.sheet;
    benchmark::DoNotOptimize(snapshot.blocks.data());
  }
}

BENCHMARK(BM_MoveSelection)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UndoSnapshot)->MinTime(1.0)->UseRealTime();

QV_RATIO("BM_MoveSelection/min_time:1.000/real_time", "BM_UndoSnapshot/min_time:1.000/real_time", 1.0);

}  // namespace

QV_BENCH_MAIN()
