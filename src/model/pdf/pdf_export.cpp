#include "model/pdf/pdf_export.h"

#include "base/platform.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"
#include "model/topology/sheet_analysis.h"

namespace qv {

namespace {

constexpr float k_page_width_mm = 420.0f;
constexpr float k_page_height_mm = 297.0f;

// Fonts, then one page per sheet drawn into one reused operation list; the file at
// `path` is replaced with the document.
PdfExportStatus export_sheets(std::span<const Sheet* const> sheets, std::span<const SheetNumbering> numbering,
                              const RenderContext& context, OutputTiming timing, const std::filesystem::path& path) {
  const std::vector<PdfFontFile> files = pdf_font_files();
  auto f1 = load_pdf_font(files[0].bytes);
  if (!f1) return PdfExportError{PdfExportError::Kind::Pdf, f1.failure().message};
  auto f2 = load_pdf_font(files[1].bytes);
  if (!f2) return PdfExportError{PdfExportError::Kind::Pdf, f2.failure().message};
  auto writer = PdfDocumentWriter::create(files);
  if (!writer) return PdfExportError{PdfExportError::Kind::Pdf, writer.failure().message};
  std::vector<PdfOp> ops;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    build_pdf_page(ops, *sheets[i], context, numbering[i], *f1, *f2, timing);
    writer->add_page(ops, k_page_width_mm, k_page_height_mm);
  }
  const auto bytes = std::move(*writer).finish();
  if (!bytes) return PdfExportError{PdfExportError::Kind::Pdf, bytes.failure().message};
  const Status written = platform::write_file_atomically(path, *bytes);
  if (!written) return PdfExportError{PdfExportError::Kind::File, written.error()};
  return Unit{};
}

}  // namespace

std::vector<PdfOp> build_pdf_page(const Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                                  const PdfFont& f1, const PdfFont& f2, OutputTiming timing) {
  std::vector<PdfOp> ops;
  build_pdf_page(ops, sheet, context, numbering, f1, f2, timing);
  return ops;
}

void build_pdf_page(std::vector<PdfOp>& ops, const Sheet& sheet, const RenderContext& context,
                    SheetNumbering numbering, const PdfFont& f1, const PdfFont& f2, OutputTiming timing) {
  const float width = k_page_width_mm * k_points_per_mm, height = k_page_height_mm * k_points_per_mm;
  ops.assign({
      pdf_op::SetFillColor{1, 1, 1}, pdf_op::MoveTo{0, 0},          pdf_op::LineTo{width, 0},
      pdf_op::LineTo{width, height}, pdf_op::LineTo{0, height},     pdf_op::ClosePath{},
      pdf_op::Fill{false},           pdf_op::BeginLayer{k_pdf_layer},
  });
  // The renderer writes its geometry caches in painter units: a copy keeps the live
  // sheet's screen caches for the canvas. A sheet never shown yet is analysed first,
  // so that its blocks show their order and faults like its wires.
  Sheet drawn = sheet;
  if (drawn.needs_analysis) refresh_sheet_analysis(drawn, context.catalogue, context.hardware);
  PdfPainter painter(ops, {"F1", &f1}, {"F2", &f2}, k_page_height_mm);
  render_sheet(painter, drawn, context, numbering, timing, {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
  ops.push_back(pdf_op::EndLayer{});
}

PdfExportStatus export_sheet_pdf(const Sheet& sheet, const RenderContext& context, const std::filesystem::path& path,
                                 SheetNumbering numbering, OutputTiming timing) {
  const Sheet* const sheets[] = {&sheet};
  return export_sheets(sheets, {&numbering, 1}, context, timing, path);
}

PdfExportStatus export_project_pdf(const Project& project, const RenderContext& context,
                                   const std::filesystem::path& path) {
  std::vector<const Sheet*> sheets;
  std::vector<SheetNumbering> numbering;
  for (const auto& [id, sheet] : project.sheets) {
    sheets.push_back(&sheet);
    numbering.push_back(project.sheet_numbering(id));
  }
  return export_sheets(sheets, numbering, context, project.output_timing(), path);
}

}  // namespace qv
