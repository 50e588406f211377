/*
 * Draws sheets onto A3 pages and saves them as one PDF. Both export entry points reduce their
 * input to two parallel lists, sheets and numberings, and hand them to one shared routine. It
 * builds each page as a list of operations, passes that list to the document writer and only then
 * reuses it for the next sheet. Notes and unmapped characters gathered on the way end up in the
 * returned report. The file is written last, so a font or document failure returns before the
 * target path is touched.
 */
#include "model/pdf/pdf_export.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"
#include "base/text.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"
#include "model/topology/sheet_analysis.h"

namespace qv {

namespace {

// The background, the painter and the size check share these two values, but the note on oversized
// sheets spells out 420 × 297 mm in its text and must be changed with them.
constexpr float k_page_width_mm = 420.0f;
constexpr float k_page_height_mm = 297.0f;

// Appends `note` unless `notes` holds it.
void note_once(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// Fonts, then one page per sheet drawn into one reused operation list; the file at
// `path` is replaced with the document.
PdfExportStatus export_sheets(std::span<const Sheet* const> sheets, std::span<const SheetNumbering> numbering,
                              const RenderContext& context, OutputTiming timing, const std::filesystem::path& path) {
  const Result<SheetFonts, PdfError>& fonts = SheetFonts::builtin();
  if (!fonts) return PdfExportError{PdfExportError::Kind::Pdf, fonts.failure().message};
  const std::vector<PdfFontFile> files = pdf_font_files();
  auto writer = PdfDocumentWriter::create(files);
  if (!writer) return PdfExportError{PdfExportError::Kind::Pdf, writer.failure().message};
  PdfExportReport report;
  std::set<char32_t> missing;
  std::vector<PdfOp> ops;
  // `numbering` is read at the same index as `sheets`, so it must hold at least as many entries.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::vector<std::string> notes;
    // The caller's context is const and may carry its own `notes` pointer; the copy sends this
    // sheet's notes to the local list, which lives for one pass of the loop.
    RenderContext noting = context;
    noting.notes = &notes;
    build_pdf_page(ops, *sheets[i], noting, numbering[i], *fonts, timing, &missing);
    writer->add_page(ops, k_page_width_mm, k_page_height_mm);
    const Vec2 size = sheets[i]->area.size();
    // One side too long is enough: a 500 × 200 mm sheet gets the note, while exactly 420 × 297 mm
    // does not.
    if (size.x > k_page_width_mm || size.y > k_page_height_mm)
      notes.push_back("# Sheet \"" + sheets[i]->sheet_name + "\" is larger than the A3 page, which cuts it at " +
                      "420 × 297 mm.");
    for (std::string& note : notes) note_once(report.notes, std::move(note));
  }
  if (!missing.empty()) report.notes.push_back(missing_characters_note(missing));
  const auto bytes = std::move(*writer).finish();
  if (!bytes) return PdfExportError{PdfExportError::Kind::Pdf, bytes.failure().message};
  const Status written = platform::write_file_atomically(path, *bytes);
  if (!written) return PdfExportError{PdfExportError::Kind::File, written.error()};
  return report;
}

}  // namespace

std::string missing_characters_note(const std::set<char32_t>& missing) {
  if (missing.empty()) return {};
  std::string list;
  for (char32_t c : missing) {
    char code[16];
    // Four digits are the minimum, not the limit: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    if (!list.empty()) list += ", ";
    list += code;
    // Control characters (below 0x20, 0x7F, 0x80 to 0x9F) are listed by code alone, since quoting
    // them would put unprintable characters into the note.
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      list += " \u201C";
      append_utf8(list, c);
      list += "\u201D";
    }
  }
  return "# No font holds " + list + "; drawn as \uFFFD on the canvas and in the PDF.";
}

std::vector<PdfOp> build_pdf_page(const Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                                  const SheetFonts& fonts, OutputTiming timing) {
  std::vector<PdfOp> ops;
  build_pdf_page(ops, sheet, context, numbering, fonts, timing);
  return ops;
}

void build_pdf_page(std::vector<PdfOp>& ops, const Sheet& sheet, const RenderContext& context,
                    SheetNumbering numbering, const SheetFonts& fonts, OutputTiming timing,
                    std::set<char32_t>* missing) {
  const float width = k_page_width_mm * k_points_per_mm, height = k_page_height_mm * k_points_per_mm;
  // The white rectangle comes before BeginLayer, so hiding the layer leaves the page background
  // visible. The EndLayer pushed after rendering closes this BeginLayer.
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
  PdfPainter painter(ops, fonts, k_page_height_mm);
  render_sheet(painter, drawn, context, numbering, timing, {{0, 0}, k_points_per_mm, 1 / k_points_per_mm});
  ops.push_back(pdf_op::EndLayer{});
  // Inserting rather than assigning lets one set collect the characters of all pages of an export.
  if (missing) missing->insert(painter.missing_characters().begin(), painter.missing_characters().end());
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
  // The list points into `project`, which must stay unchanged until the export returns.
  for (const auto& [id, sheet] : project.sheets) {
    sheets.push_back(&sheet);
    numbering.push_back(project.sheet_numbering(id));
  }
  return export_sheets(sheets, numbering, context, project.output_timing(), path);
}

}  // namespace qv
