// Find All Usages of one block on a generated project of 20 sheets × 200 blocks × 300
// wires with recorded signal sources, against one pass over the same sheets' input
// sources: listing the usages should cost little more than reading every input once.
#include <string>

#include "model/search_results.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int k_sheets = 20, k_blocks = 200, k_wires = 300;

// Every block reads the two blocks before it on its sheet; every tenth block also
// reads block 1 of the main sheet, whose usages are listed. Each wire carries the
// output of a block of its sheet, and every twentieth wire has a label.
Project generated_project() {
  Project project;
  std::uint64_t next = 1;
  for (int s = 0; s < k_sheets; ++s) {
    Sheet sheet;
    sheet.sheet_name = "Sheet_" + std::to_string(s);
    for (int b = 0; b < k_blocks; ++b) {
      Block block;
      block.id = ObjectId{next + static_cast<std::uint64_t>(b)};
      block.block_type_id = "Gain";
      block.block_type_index = 99;  // beyond the catalogue: listed by its type name
      if (b >= 2) {
        block.input_sources["a"] = SignalSource::driven("y", ObjectId{block.id.value - 1});
        block.input_sources["b"] = SignalSource::driven("y", ObjectId{block.id.value - 2});
      }
      if (b % 10 == 5) block.input_sources["c"] = SignalSource::driven("y", ObjectId{1});
      sheet.blocks.push_back(std::move(block));
    }
    for (int w = 0; w < k_wires; ++w) {
      Connection wire;
      wire.id = ObjectId{next + k_blocks + static_cast<std::uint64_t>(w)};
      wire.source = SignalSource::driven("y", ObjectId{next + static_cast<std::uint64_t>(w % k_blocks)});
      if (w % 20 == 0) {
        DataLabel label;
        label.id = ObjectId{wire.id.value + 100'000};
        label.name = "signal_" + std::to_string(w);
        label.source = wire.source;
        sheet.data_labels.push_back(std::move(label));
      }
      sheet.connections.push_back(std::move(wire));
    }
    next += k_blocks + k_wires;
    if (s == 0)
      project.main_sheet() = std::move(sheet);
    else
      project.add_sheet(std::move(sheet));
  }
  return project;
}

const Project& project() {
  static const Project p = generated_project();
  return p;
}

void BM_FindAllUsages(benchmark::State& state) {
  const BlockRegistry registry;
  Selection selection;
  selection.blocks = {ObjectId{1}};
  for (auto _ : state) {
    std::vector<SearchResult> results = find_all_usages(project(), registry, selection, project().main_sheet_id);
    if (results.size() < k_sheets * k_blocks / 10) state.SkipWithError("usages missing");
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_FindAllUsages)->Unit(benchmark::kMicrosecond);

// The reference: every input source of every block read once.
void BM_ReadInputSources(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t driven = 0;
    for (const auto& [id, sheet] : project().sheets)
      for (const Block& block : sheet.blocks)
        for (const auto& [port, source] : block.input_sources) {
          const SignalSource::Driven* d = source.driver();
          driven += d && d->block_id == ObjectId{1};
        }
    benchmark::DoNotOptimize(driven);
  }
}
BENCHMARK(BM_ReadInputSources)->Unit(benchmark::kMicrosecond);

// The aim is what a user would notice. The list comes up in the frame of the click;
// here the reference reads 4,000 blocks in about 30 µs, so 30 is about 1 ms, and a
// project ten times larger still lists its usages within that frame (16 ms). Today's
// figure, near 4 (about 0.1 ms), is far inside it.
QV_RATIO("BM_FindAllUsages", "BM_ReadInputSources", 30.0);

}  // namespace

QV_BENCH_MAIN()
