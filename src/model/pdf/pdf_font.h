// The two TrueType fonts of PDF pages: their metrics for measuring and placing text
// (load_pdf_font) and their embedding into a document as a Type0 font over a
// CIDFontType2 font with Identity-H encoding, a width array and a ToUnicode map
// (embed_pdf_font). Fonts are embedded whole, not subsetted.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/embedded_store.h"
#include "base/result.h"
#include "model/pdf/pdf_error.h"
#include "model/pdf/pdf_objects.h"

namespace qv {

// Metrics of one font for the PDF painter, in em (font units / units per em).
struct PdfFont {
  std::unordered_map<char32_t, float> advances;  // 0 for a mapped glyph without advance
  float ascender = 0;
  float descender = 0;  // negative
  float missing_advance = 0;  // of glyph 0, which a page shows for a character the font lacks
};

// A font as the document writer receives it.
struct PdfFontFile {
  std::string name;  // resource name, "F1" or "F2"
  Bytes bytes;       // the TrueType file; must outlive the call it is passed to
  int face_index = 0;
};

// What embedding leaves for the content streams.
struct EmbeddedPdfFont {
  std::string name;
  std::unordered_map<char32_t, std::uint16_t> glyph_ids;
  std::uint32_t object_number = 0;  // the Type0 font dictionary
};

// Reads the metrics of a TrueType file (face 0). Fails with "Failed to parse font: …".
Result<PdfFont, PdfError> load_pdf_font(Bytes ttf);

// Adds five objects to `doc`, in this order: the font file stream, the font descriptor,
// the ToUnicode stream, the CID font and the Type0 font. The width array holds glyph 0
// too, so that a character the font lacks advances as load_pdf_font measured it. Fails
// as load_pdf_font does.
Result<EmbeddedPdfFont, PdfError> embed_pdf_font(pdf::Document& doc, const PdfFontFile& font);

// F1, the proportional font (Open Sans Light, standing in for "Ubuntu Light"), and F2,
// the monospace font (Hack Regular), from the compiled-in font files, in that order.
std::vector<PdfFontFile> pdf_font_files();

}  // namespace qv
