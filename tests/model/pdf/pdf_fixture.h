// Shared pieces of the PDF tests: a small font with round metrics, the text and tags
// of operation lists, and the PDF tools of the system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"
#include "model/pdf/sheet_fonts.h"
#include "support/run_program.h"

namespace qv::test {

// Page height of A3 landscape in points, as the painter computes it.
inline const float k_page_height = 297.0f * k_points_per_mm;

// 'A' half an em, 'B' three quarters, 'Z' mapped without advance, the missing glyph
// half an em; ascender to descender is one em, so the em is the text size.
inline const PdfFont& round_font() {
  static const PdfFont font{{{U'A', 0.5f}, {U'B', 0.75f}, {U'Z', 0.0f}}, 0.75f, -0.25f, 0.5f};
  return font;
}

// Fonts of one metric each: `font` as F1 for the proportional family and as F2 for the
// monospace family, each asked for every character below U+10000.
inline SheetFonts single_fonts(const PdfFont& font) {
  const std::vector<CodeRange> all{{0, 0xFFFF}};
  return SheetFonts({{"F1", "", font}, {"F2", "", font}}, {{0, all}}, {{1, all}});
}

inline const SheetFonts& round_fonts() {
  static const SheetFonts fonts = single_fonts(round_font());
  return fonts;
}

struct RoundPainter {
  std::vector<PdfOp> ops;
  PdfPainter painter{ops, round_fonts()};
};

// The operations as content-stream text (no fonts: texts become 0000 per character).
inline std::string ops_text(const std::vector<PdfOp>& ops) { return pdf_content_stream(ops, {}); }

inline std::vector<PdfOpTag> tags(const std::vector<PdfOp>& ops) {
  std::vector<PdfOpTag> out;
  for (const PdfOp& op : ops) out.push_back(tag_of(op));
  return out;
}

// Runs a PDF tool with `args`, its output files in `folder` named after the tool and
// this process (tests of one folder run in parallel); its standard output and error,
// or none when it is not installed.
inline std::optional<std::string> run_pdf_tool(const char* tool, std::vector<std::string> args,
                                               const std::filesystem::path& folder, int& status) {
  const auto program = find_on_path(tool);
  if (!program) return std::nullopt;
  args.insert(args.begin(), program->string());
  const std::string stem = std::string(tool) + "." + std::to_string(getpid());
  const std::filesystem::path out = folder / (stem + ".out"), err = folder / (stem + ".err");
  status = run_program(args, out, err);
  std::string text = read_text(out) + read_text(err);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return text;
}

}  // namespace qv::test
