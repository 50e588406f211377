#include "model/pdf/pdf_export.h"

#include "base/platform.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"
#include "model/topology/sheet_analysis.h"

namespace qv {

namespace {

constexpr float k_page_width_mm = 420.0f;
constexpr float k_page_height_mm = 297.0f;

// The metrics of F1 and F2, for measuring and placing text on the pages.
struct PageFonts {
  PdfFont f1, f2;
};

Result<PageFonts, PdfExportError> load_page_fonts(const std::vector<PdfFontFile>& files) {
  auto f1 = load_pdf_font(files[0].bytes);
  if (!f1) return PdfExportError{PdfExportError::Kind::Pdf, f1.failure().message};
  auto f2 = load_pdf_font(files[1].bytes);
  if (!f2) return PdfExportError{PdfExportError::Kind::Pdf, f2.failure().message};
  return PageFonts{std::move(*f1), std::move(*f2)};
}

// Serialises the pages and replaces the file at `path` with them.
PdfExportStatus write_pages(const std::vector<PdfFontFile>& fonts, const std::vector<PdfPage>& pages,
                            const std::filesystem::path& path) {
  const auto bytes = write_pdf_document(fonts, pages);
  if (!bytes) return PdfExportError{PdfExportError::Kind::Pdf, bytes.failure().message};
  const Status written = platform::write_file_atomically(path, *bytes);
  if (!written) return PdfExportError{PdfExportError::Kind::File, written.error()};
  return Unit{};
}

PdfPage a3_page(std::vector<PdfOp> ops) { return {std::move(ops), k_page_width_mm, k_page_height_mm}; }

}  // namespace

std::vector<PdfOp> build_pdf_page(const Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                                  const PdfFont& f1, const PdfFont& f2, OutputTiming timing) {
  const float width = k_page_width_mm * k_points_per_mm, height = k_page_height_mm * k_points_per_mm;
  std::vector<PdfOp> ops{
      pdf_op::SetFillColor{1, 1, 1}, pdf_op::MoveTo{0, 0},          pdf_op::LineTo{width, 0},
      pdf_op::LineTo{width, height}, pdf_op::LineTo{0, height},     pdf_op::ClosePath{},
      pdf_op::Fill{false},           pdf_op::BeginLayer{k_pdf_layer},
  };
  // The renderer writes its geometry caches in painter units: a copy keeps the live
  // sheet's screen caches for the canvas. A sheet never shown yet is analysed first,
  // so that its blocks show their order and faults like its wires.
  Sheet drawn = sheet;
  if (drawn.needs_analysis) refresh_sheet_analysis(drawn, context.catalogue, context.hardware);
  PdfPainter painter(ops, {"F1", &f1}, {"F2", &f2}, k_page_height_mm);
  render_sheet(painter, drawn, context, numbering, timing, {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
  ops.push_back(pdf_op::EndLayer{});
  return ops;
}

PdfExportStatus export_sheet_pdf(const Sheet& sheet, const RenderContext& context, const std::filesystem::path& path,
                                 SheetNumbering numbering, OutputTiming timing) {
  const std::vector<PdfFontFile> files = pdf_font_files();
  const auto fonts = load_page_fonts(files);
  if (!fonts) return fonts.failure();
  const std::vector<PdfPage> pages{a3_page(build_pdf_page(sheet, context, numbering, fonts->f1, fonts->f2, timing))};
  return write_pages(files, pages, path);
}

PdfExportStatus export_project_pdf(const Project& project, const RenderContext& context,
                                   const std::filesystem::path& path) {
  const std::vector<PdfFontFile> files = pdf_font_files();
  const auto fonts = load_page_fonts(files);
  if (!fonts) return fonts.failure();
  const OutputTiming timing = project.output_timing();
  std::vector<PdfPage> pages;
  pages.reserve(project.sheets.size());
  for (const auto& [id, sheet] : project.sheets)
    pages.push_back(
        a3_page(build_pdf_page(sheet, context, project.sheet_numbering(id), fonts->f1, fonts->f2, timing)));
  return write_pages(files, pages, path);
}

}  // namespace qv
