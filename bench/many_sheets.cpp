// Loading projects of 10,000 and 40,000 empty sheets (parse, records, repairs): the
// time must grow about linearly with the sheet count, so the ratio of the two stays
// near 4.
#include <string>

#include "base/json.h"
#include "model/project_file.h"
#include "ratio.h"

namespace {

using namespace qv;

std::string project_text(int sheets) {
  Project p;
  p.main_sheet().iso_data.date_of_issue = "2026-06-17";
  for (int s = 1; s < sheets; ++s) {
    Sheet sheet = Sheet::new_subsystem("Sheet_" + std::to_string(s));
    sheet.iso_data.date_of_issue = "2026-06-17";
    p.add_sheet(std::move(sheet));
  }
  return project_file_text(p);
}

const std::string& text_of(int sheets) {
  static const std::string small = project_text(10'000);
  static const std::string large = project_text(40'000);
  return sheets == 10'000 ? small : large;
}

// The texts are made before any benchmark runs, not inside the first one.
const bool k_made = !text_of(10'000).empty() && !text_of(40'000).empty();

void BM_LoadSheets(benchmark::State& state) {
  const BlockRegistry catalogue;
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<Project> p = parse_project_file(catalogue, text);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadSheets)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_LoadSheets/40000"), bench::warm("BM_LoadSheets/10000"), 5.0);

}  // namespace

QV_BENCH_MAIN()
