// Writing a PDF document of one page with 100,000 operations (wires, boxes and texts
// as the sheet renderer paints them) and its fonts, against libdeflate's level-9
// compression of the same streams alone, one after the other: the two fonts' subsets and the page's content stream. The
// ratio is what reading the fonts, subsetting them, writing the operators and
// serialising add to the compression that every export needs.
#include <libdeflate.h>

#include "model/pdf/pdf_document.h"
#include <set>

#include "model/pdf/pdf_painter.h"
#include "model/pdf/sheet_fonts.h"
#include "model/pdf/truetype_subset.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr std::size_t k_operations = 100'000;

struct Fixture {
  std::vector<PdfFontFile> fonts = pdf_font_files();
  std::vector<PdfPage> pages = std::vector<PdfPage>(1);
  std::vector<std::string> streams;  // as the writer compresses them

  Fixture() {
    std::vector<PdfOp>& ops = pages[0].ops;
    PdfPainter painter(ops, *SheetFonts::builtin());
    for (int i = 0; ops.size() < k_operations; ++i) {
      const float x = static_cast<float>(i % 97) * 11.3f, y = static_cast<float>(i % 89) * 9.1f;
      painter.line_segment({x, y}, {x + 40, y}, 0.7f, {0, 0, 0, 255});
      painter.line_segment({x + 40, y}, {x + 40, y + 25}, 0.7f, {0, 0, 0, 255});
      painter.rect_stroke({{x, y}, {x + 30, y + 20}}, 0, 0.5f, {0, 0, 0, 255}, StrokePlacement::Centred);
      painter.text({x + 15, y + 10}, {HAlign::Center, VAlign::Center}, "Gain " + std::to_string(i),
                   {i % 2 ? FontFamily::Proportional : FontFamily::Monospace, 7}, {0, 0, 0, 255}, 0);
    }
    std::vector<EmbeddedPdfFont> embedded;
    for (const PdfFontFile& f : fonts) embedded.push_back(*read_pdf_font_glyphs(f));
    std::vector<PdfGlyphUse> used(fonts.size());
    const std::string content = pdf_content_stream(pages[0].ops, embedded, used);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      if (i >= 2 && used[i].empty()) continue;
      std::set<std::uint16_t> glyphs{0};
      for (const auto& [glyph, code] : used[i]) glyphs.insert(glyph);
      streams.push_back(*subset_truetype(fonts[i].bytes, glyphs));
    }
    streams.push_back(content);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WritePdfDocument(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = write_pdf_document(f.fonts, f.pages);
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.counters["ops"] = static_cast<double>(f.pages[0].ops.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LibdeflateLevel9(benchmark::State& state) {
  Fixture& f = fixture();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  std::string out;
  for (auto _ : state) {
    for (const std::string& s : f.streams) {
      out.resize(libdeflate_zlib_compress_bound(compressor, s.size()));
      out.resize(libdeflate_zlib_compress(compressor, s.data(), s.size(), out.data(), out.size()));
      benchmark::DoNotOptimize(out.data());
    }
  }
  libdeflate_free_compressor(compressor);
  std::size_t input = 0;
  for (const std::string& s : f.streams) input += s.size();
  state.counters["input_bytes"] = static_cast<double>(input);
}

BENCHMARK(BM_WritePdfDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateLevel9)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_WritePdfDocument", "BM_LibdeflateLevel9", 1.5);

}  // namespace

QV_BENCH_MAIN()
