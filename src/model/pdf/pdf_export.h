// PDF export: sheets drawn by the sheet renderer onto A3 landscape pages (420 × 297 mm,
// whatever a sheet's own area), the fonts embedded as subsets, the file written
// atomically.
// The renderer draws copies of the sheets, so the geometry caches that the canvas
// hit-tests keep their screen units.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/output_timing.h"
#include "model/pdf/pdf_error.h"
#include "model/pdf/pdf_font.h"
#include "model/pdf/pdf_op.h"
#include "model/pdf/sheet_fonts.h"
#include "model/project.h"
#include "model/render/sheet_renderer.h"

namespace qv {

// Why an export failed: the fonts or the document (a PdfError), or writing the file
// (the operating system's message).
struct PdfExportError {
  enum class Kind : std::uint8_t { Pdf, File };
  Kind kind = Kind::Pdf;
  std::string message;

  // "PdfError: {message}" for a PdfError, the system's message for a file failure.
  std::string user_text() const { return kind == Kind::Pdf ? PdfError{message}.user_text() : message; }
};

// What a successful export has to tell: the drawing's notes ("# …": title-block values
// set smaller or cut, what the page edge cuts, characters no font holds), each once.
struct PdfExportReport {
  std::vector<std::string> notes;
};

using PdfExportStatus = Result<PdfExportReport, PdfExportError>;

// One page: the white A3 background, then the layer "Content" holding the sheet drawn
// at 2.83465 points per millimetre with the given numbering and output timing, cut at
// the sheet's page edge (and the A3 page's). `sheet` itself is not touched; a
// stale analysis runs on the drawn copy first. Characters that no font holds are added
// to `missing` when it is given.
std::vector<PdfOp> build_pdf_page(const Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                                  const SheetFonts& fonts, OutputTiming timing);
// The same page into `ops`, which is emptied first (its capacity is kept).
void build_pdf_page(std::vector<PdfOp>& ops, const Sheet& sheet, const RenderContext& context,
                    SheetNumbering numbering, const SheetFonts& fonts, OutputTiming timing,
                    std::set<char32_t>* missing = nullptr);

// The note on characters that no font holds, drawn as U+FFFD on the canvas and on
// paper alike; empty when there are none.
std::string missing_characters_note(const std::set<char32_t>& missing);

// A one-page file of `sheet`.
PdfExportStatus export_sheet_pdf(const Sheet& sheet, const RenderContext& context, const std::filesystem::path& path,
                                 SheetNumbering numbering, OutputTiming timing);
// A file of every sheet in project order, each numbered within its title and drawn
// with the project's output timing.
PdfExportStatus export_project_pdf(const Project& project, const RenderContext& context,
                                   const std::filesystem::path& path);

}  // namespace qv
