// Shared pieces of the PDF tests: a small font with round metrics, and the text and
// tags of operation lists.
#pragma once

#include <string>
#include <vector>

#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"

namespace qv::test {

// Page height of A3 landscape in points, as the painter computes it.
inline const float k_page_height = 297.0f * k_points_per_mm;

// 'A' half an em, 'B' three quarters, 'Z' mapped without advance; line height = size.
inline const PdfFont& round_font() {
  static const PdfFont font{{{U'A', 0.5f}, {U'B', 0.75f}, {U'Z', 0.0f}}, 0.75f, -0.25f};
  return font;
}

struct RoundPainter {
  std::vector<PdfOp> ops;
  PdfPainter painter{ops, {"F1", &round_font()}, {"F2", &round_font()}};
};

// The operations as content-stream text (no fonts: texts become 0000 per character).
inline std::string ops_text(const std::vector<PdfOp>& ops) { return pdf_content_stream(ops, {}); }

inline std::vector<PdfOpTag> tags(const std::vector<PdfOp>& ops) {
  std::vector<PdfOpTag> out;
  for (const PdfOp& op : ops) out.push_back(tag_of(op));
  return out;
}

}  // namespace qv::test
