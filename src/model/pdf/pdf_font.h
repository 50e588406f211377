// The TrueType fonts of PDF pages: their metrics for measuring and placing text
// (load_pdf_font), the glyph of each character (read_pdf_font_glyphs), and their
// embedding into a document as a subset of the glyphs the document shows: a Type0 font
// over a CIDFontType2 font with Identity-H encoding, the whole font's glyph ids as
// CIDs, a width array and a ToUnicode map (embed_pdf_font).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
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
  std::string name;  // resource name, "F1", "F2", …
  Bytes bytes;       // the TrueType file; must outlive the call it is passed to
  int face_index = 0;
};

// A font as the content streams use it: its resource name and the glyph of each
// character.
struct EmbeddedPdfFont {
  std::string name;
  std::unordered_map<char32_t, std::uint16_t> glyph_ids;
  std::uint32_t object_number = 0;  // the Type0 font dictionary, once embedded
};

// The glyphs a document shows, each with the character it shows (the first one
// written with it), which the ToUnicode map gives back to text extraction.
using PdfGlyphUse = std::map<std::uint16_t, std::uint32_t>;

// Reads the metrics of a TrueType file (face 0). Fails with "Failed to parse font: …".
Result<PdfFont, PdfError> load_pdf_font(Bytes ttf);

// The glyph of every character of the font's Unicode subtables; the first subtable
// that maps a character decides. Fails as load_pdf_font does.
Result<EmbeddedPdfFont, PdfError> read_pdf_font_glyphs(const PdfFontFile& font);

// Adds five objects to `doc`, in this order: the font file stream (the subset of the
// glyphs in `used`, glyph 0 and their components), the font descriptor, the ToUnicode
// stream, the CID font and the Type0 font. The font is named by its PostScript name
// after a subset tag ("ABCDEF+Hack-Regular"). Returns the Type0 font's number; fails as
// load_pdf_font does.
Result<std::uint32_t, PdfError> embed_pdf_font(pdf::Document& doc, const PdfFontFile& font, const PdfGlyphUse& used);

// Six capital letters that tell one subset of a font from another, drawn from the
// font's name and the glyphs it holds: the same glyphs give the same tag.
std::string pdf_subset_tag(std::string_view postscript_name, const PdfGlyphUse& used);

}  // namespace qv
