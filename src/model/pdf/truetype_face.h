// One TrueType face read by FreeType: the metrics and character map that PDF fonts are
// measured and embedded by, and the glyph outlines rasterised for the canvas, so that
// both read a font one way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/embedded_store.h"  // Bytes
#include "base/result.h"
#include "model/pdf/pdf_error.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace qv {

// A glyph's coverage, 0 (none) to 255 (full), one byte a pixel, rows top first.
// `left` and `top` place it from the pen on the baseline: the bitmap's top-left pixel
// lies `left` pixels right of the pen and `top` pixels above the baseline.
struct GlyphBitmap {
  int width = 0, height = 0;
  int left = 0, top = 0;
  std::vector<std::uint8_t> coverage;
};

class TrueTypeFace {
 public:
  // Parses face `face_index` of `ttf`, whose bytes must outlive the face. Fails with
  // "Failed to parse font: " and FreeType's description of the fault.
  static Result<TrueTypeFace, PdfError> open(Bytes ttf, int face_index = 0);

  float units_per_em() const;
  // Ascender and descender in font units: the horizontal header's, or the OS/2 table's
  // typographic values when its USE_TYPO_METRICS bit (7) asks for them.
  std::pair<float, float> ascender_descender() const;
  // The PostScript name from the font's name table, when it has one.
  std::optional<std::string> postscript_name() const;
  // Horizontal advance in font units; 0 when the font gives none.
  float advance(unsigned glyph) const;
  // Calls visit(code point, glyph) for every mapped code point of the Unicode
  // subtables, subtables in the order the font lists them, code points ascending.
  void for_each_unicode_mapping(const std::function<void(std::uint32_t, unsigned)>& visit) const;

  // The glyph's outline scaled to `pixels_per_em` and moved right by `shift_x` pixels,
  // unhinted, with 256 levels of coverage; empty for a glyph without outline.
  GlyphBitmap render(unsigned glyph, float pixels_per_em, float shift_x = 0) const;

 private:
  struct LibraryDone {
    void operator()(FT_LibraryRec_* l) const;
  };
  struct FaceDone {
    void operator()(FT_FaceRec_* f) const;
  };
  // Declared in this order so that the face goes before its library.
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library_;
  std::unique_ptr<FT_FaceRec_, FaceDone> face_;
};

}  // namespace qv
