// Paste of a clipboard of 1,000 blocks and 1,500 wires (fresh ids, cleared caches, the
// group's extent) as a ratio to copying the same selection into the clipboard.
#include "control/action_handler/edit_commands.h"
#include "generated_sheet.h"
#include "ratio.h"

namespace {

using namespace qv;

struct Fixture {
  UiState state;
  Sheet sheet;
  Project project;

  Fixture() {
    sheet = bench::generated_sheet(load_block_registry());
    sheet.blocks.resize(1000);
    sheet.connections.resize(1500);
    // As drawn once: every block has recorded bounds and screen bounds.
    for (Block& b : sheet.blocks) {
      b.bounds_mm = Rect::from_center_size(b.pos_mm, {20, 10});
      b.screen_bounds = b.bounds_mm;
    }
    state.selection.sheet = sheet.file_path;
    for (const Block& b : sheet.blocks) state.selection.blocks.insert(b.id);
    for (const Connection& c : sheet.connections) state.selection.connections.insert(c.id);
    copy_selection_to_clipboard(state, sheet);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CopySelection(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    copy_selection_to_clipboard(f.state, f.sheet);
    benchmark::DoNotOptimize(f.state.clipboard.blocks.data());
  }
}

void BM_Paste(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    // Each paste draws from a fresh counter, as the first paste into the project does.
    f.project.next_id_counter = 0;
    f.project.ids_in_use.clear();
    PendingPlacement p = paste_placement(f.state.clipboard, f.project, f.sheet.blocks);
    benchmark::DoNotOptimize(p.blocks.data());
  }
}

BENCHMARK(BM_CopySelection)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

QV_RATIO("BM_Paste/min_time:1.000/real_time", "BM_CopySelection/min_time:1.000/real_time", 2.0);

}  // namespace

QV_BENCH_MAIN()
