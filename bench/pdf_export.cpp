// Exporting a project of 20 generated sheets (80 blocks and 120 wires each, frame and
// title block) to one PDF file, against drawing the same sheets through the recording
// painter at the same scale. The ratio is what pages, content streams, the embedded
// fonts and the file add to the drawing itself. Everything runs on one core, so that
// the export counts all its work and the host's other cores do not decide the figure;
// on one core the writer compresses on the exporting thread.
//
// Where the time goes (fastest warm runs on a shared, loaded host): the recording
// 1.6–2.7 ms; building the pages 3.1–4.9 ms; writing the document 31–42 ms, most of it
// level-9 Deflate of the 20 content streams by libdeflate (bench/pdf_document sets the
// writer against libdeflate's own compression of the same streams); the whole export
// 15–25 times the recording. Fresh memory is dear on a virtual host (some 20 µs for
// each page's first touch), so the writer compresses a page's text as the page is
// added, in the buffer of the page before, and each thread keeps its compressor:
// `faults` (page faults per export) reads 0 to 0.3, where all pages' texts in new
// memory and a new compressor per thread took some 460, about 9 ms. Deflate alone is
// several times the recording, so the aim of 4 cannot be reached by the export's own
// code; the aim of 25 keeps the compression at libdeflate's speed and everything else
// small beside it.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "base/platform.h"
#include "generated_sheet.h"
#include "model/pdf/pdf_document.h"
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
  auto faults = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  };
  const long before = faults();  // page faults: what fresh memory the export takes
  for (auto _ : state) {
    const auto exported = export_project_pdf(p.project, p.f.context(), p.file);
    if (!exported) state.SkipWithError(exported.failure().user_text().c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(p.file));
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(faults() - before), benchmark::Counter::kAvgIterations);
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

// Where the export's time goes: the pages built through the PDF painter, and the
// document written from them (content streams, font subsets, Deflate).
void BM_BuildPdfPages(benchmark::State& state) {
  ProjectFixture& p = fixture();
  const RenderContext context = p.f.context();
  const SheetFonts& fonts = *SheetFonts::builtin();
  std::vector<PdfOp> ops;
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (auto& [id, sheet] : p.project.sheets) {
      build_pdf_page(ops, sheet, context, p.project.sheet_numbering(id), fonts, OutputTiming::Immediate);
      count += ops.size();
      benchmark::DoNotOptimize(ops.data());
    }
  }
  state.counters["ops"] = static_cast<double>(count);
}

void BM_WriteExportDocument(benchmark::State& state) {
  ProjectFixture& p = fixture();
  const RenderContext context = p.f.context();
  const SheetFonts& fonts = *SheetFonts::builtin();
  std::vector<PdfPage> pages;
  for (auto& [id, sheet] : p.project.sheets)
    pages.push_back({build_pdf_page(sheet, context, p.project.sheet_numbering(id), fonts, OutputTiming::Immediate)});
  const std::vector<PdfFontFile> files = pdf_font_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto written = write_pdf_document(files, pages);
    if (!written) state.SkipWithError(written.failure().user_text().c_str());
    bytes = written ? written->size() : 0;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ExportProjectPdf)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);
BENCHMARK(BM_BuildPdfPages)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);
BENCHMARK(BM_WriteExportDocument)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);
BENCHMARK(BM_RecordSheets)->Unit(benchmark::kMillisecond)->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_ExportProjectPdf"), bench::warm("BM_RecordSheets"), 25.0);

}  // namespace

int main(int argc, char** argv) {
  // The compression too runs on the one core: the export counts all its work, whatever
  // the host's other cores are busy with.
  qv::bench::stay_on_this_core();
  return qv::bench::run_with_ratios(argc, argv);
}
