// Exporting a project of 20 generated sheets (80 blocks and 120 wires each, frame and
// title block) to one PDF file, against drawing the same sheets through the recording
// painter at the same scale. The ratio is what pages, content streams, the embedded
// fonts and the file add to the drawing itself. Level-9 Deflate is most of it: the two
// font files (530 KB) and the 20 content streams (70 KB each, some 4,300 operations)
// take about 50 times the recording's time on one core, shared out in 64 KiB pieces
// over the cores; the aim is out of reach at that level.
#include <unistd.h>

#include <filesystem>

#include "base/platform.h"
#include "generated_sheet.h"
#include "model/pdf/pdf_export.h"
#include "model/pdf/pdf_painter.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int k_sheets = 20;

struct ProjectFixture {
  bench::GeneratedSheetFixture& f = bench::generated_sheet_fixture();
  Project project;
  std::filesystem::path file;

  ProjectFixture() {
    project.main_sheet() = bench::generated_sheet(f.catalogue, 10, 8);
    for (int s = 1; s < k_sheets; ++s) project.add_sheet(bench::generated_sheet(f.catalogue, 10, 8));
    // Memory-backed where the system has it, so the disk's sync time does not count.
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path folder =
        std::filesystem::is_directory(shm) ? shm : platform::private_temp_folder().value();
    file = folder / ("qv_bench_export_" + std::to_string(getpid()) + ".pdf");
  }
  ~ProjectFixture() { std::filesystem::remove(file); }
};

ProjectFixture& fixture() {
  static ProjectFixture f;
  return f;
}

void BM_ExportProjectPdf(benchmark::State& state) {
  ProjectFixture& p = fixture();
  for (auto _ : state) {
    const auto exported = export_project_pdf(p.project, p.f.context(), p.file);
    if (!exported) state.SkipWithError(exported.failure().user_text().c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(p.file));
}

void BM_RecordSheets(benchmark::State& state) {
  ProjectFixture& p = fixture();
  RecordingPainter painter(k_points_per_mm);
  painter.grid = GridStyle::None;
  const RenderContext context = p.f.context();
  std::size_t ops = 0;
  for (auto _ : state) {
    ops = 0;
    for (auto& [id, sheet] : p.project.sheets) {
      painter.ops.clear();
      render_sheet(painter, sheet, context, p.project.sheet_numbering(id), OutputTiming::Immediate,
                   {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
      ops += painter.ops.size();
      benchmark::DoNotOptimize(painter.ops.data());
    }
  }
  state.counters["ops"] = static_cast<double>(ops);
}

BENCHMARK(BM_ExportProjectPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSheets)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_ExportProjectPdf", "BM_RecordSheets", 4.0);

}  // namespace

QV_BENCH_MAIN()
