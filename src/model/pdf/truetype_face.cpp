/*
 * Wraps a FreeType library and one face, and answers from them the font's metrics, its character
 * map and rendered glyph bitmaps. A face comes from open, which checks what the other methods rely
 * on, so those methods use the handle and its horizontal header without testing them again.
 * Metrics are left in font units, while render works at a pixel size. Rendering and walking the
 * character map are const here but change state inside the FreeType face (its size, glyph slot and
 * selected charmap), so calls on one face must not overlap.
 */
#include "model/pdf/truetype_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {
namespace {

// FreeType's own description of an error code.
const char* freetype_error_text(FT_Error error_code) {
#undef FTERRORS_H_
// These macros turn FreeType's error list, included below, into a switch: each listed error
// becomes a case that returns its text. FT_ERROR_BASE drops the module part of the code, which the
// case values do not carry.
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error_code)) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  // Reached for a code that the list does not hold.
  return "unknown error";
}

PdfError font_parse_error(std::string_view what) { return PdfError{"Failed to parse font: " + std::string(what)}; }

// Subtables that map Unicode: platform 0 (any encoding), Windows Unicode BMP, and
// Windows full Unicode in the formats made for it.
bool is_unicode_subtable(const FT_CharMapRec& map, long format) {
  if (format == 8 || format == 14) return false;  // mixed 16/32-bit codes; variation sequences
  if (map.platform_id == 0) return true;
  if (map.platform_id != 3) return false;
  // Encoding 1 is taken in any format but the two refused above; encoding 10 only in format 12 or
  // 13.
  return map.encoding_id == 1 || (map.encoding_id == 10 && (format == 12 || format == 13));
}

}  // namespace

void TrueTypeFace::LibraryDone::operator()(FT_LibraryRec_* l) const { FT_Done_FreeType(l); }
void TrueTypeFace::FaceDone::operator()(FT_FaceRec_* f) const { FT_Done_Face(f); }

// Each handle goes to its owner as soon as it exists, so every early return below releases what
// was made so far.
Result<TrueTypeFace, PdfError> TrueTypeFace::open(Bytes ttf, int face_index) {
  TrueTypeFace face;
  FT_Library library = nullptr;
  if (FT_Error e = FT_Init_FreeType(&library)) return font_parse_error(freetype_error_text(e));
  face.library_.reset(library);
  FT_Face ft_face = nullptr;
  // FreeType reads from these bytes for as long as the face lives and makes no copy of them.
  if (FT_Error e = FT_New_Memory_Face(library, ttf.data(), static_cast<FT_Long>(ttf.size()), face_index, &ft_face))
    return font_parse_error(freetype_error_text(e));
  face.face_.reset(ft_face);
  if (!FT_IS_SFNT(ft_face) || ft_face->units_per_EM == 0) return font_parse_error("not a TrueType font");
  // ascender_descender dereferences this table without a null check, so a font lacking it is
  // refused here.
  if (!FT_Get_Sfnt_Table(ft_face, FT_SFNT_HHEA))
    return font_parse_error(freetype_error_text(FT_Err_Horiz_Header_Missing));
  return face;
}

float TrueTypeFace::units_per_em() const { return static_cast<float>(face_->units_per_EM); }

std::pair<float, float> TrueTypeFace::ascender_descender() const {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_.get(), FT_SFNT_OS2));
  // FreeType sets version 0xFFFF when the font has no OS/2 table.
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)))
    return {static_cast<float>(os2->sTypoAscender), static_cast<float>(os2->sTypoDescender)};
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_.get(), FT_SFNT_HHEA));
  return {static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender)};
}

std::optional<std::string> TrueTypeFace::postscript_name() const {
  const char* name = FT_Get_Postscript_Name(face_.get());
  return name ? std::optional<std::string>(name) : std::nullopt;
}

float TrueTypeFace::advance(unsigned glyph) const {
  FT_Fixed advance = 0;
  // With FT_LOAD_NO_SCALE the result is in whole font units, not 16.16 pixels, so it needs no
  // shift.
  if (FT_Get_Advance(face_.get(), glyph, FT_LOAD_NO_SCALE, &advance)) return 0;
  return static_cast<float>(advance);
}

void TrueTypeFace::for_each_unicode_mapping(const std::function<void(std::uint32_t, unsigned)>& visit) const {
  for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
    FT_CharMap map = face_->charmaps[i];
    // A subtable that FreeType cannot select is passed over. A code point held by two accepted
    // subtables is visited once for each.
    if (!is_unicode_subtable(*map, FT_Get_CMap_Format(map)) || FT_Set_Charmap(face_.get(), map)) continue;
    FT_UInt glyph = 0;
    // Glyph 0 is FreeType's sign that no character is left, so an empty subtable visits nothing.
    for (FT_ULong c = FT_Get_First_Char(face_.get(), &glyph); glyph != 0; c = FT_Get_Next_Char(face_.get(), c, &glyph))
      visit(static_cast<std::uint32_t>(c), glyph);
  }
}

GlyphBitmap TrueTypeFace::render(unsigned glyph, float pixels_per_em, float shift_x) const {
  GlyphBitmap out;
  FT_Face face = face_.get();
  // Sizes are 26.6 fixed point, and at 72 dpi a point is a pixel: 12.5 pixels per em becomes 800.
  const auto ppem = static_cast<FT_F26Dot6>(std::lround(pixels_per_em * 64));
  if (ppem <= 0 || FT_Set_Char_Size(face, 0, ppem, 72, 72)) return out;
  // Unhinted, as PDF viewers set a page's text: the outline keeps its shape at every size.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return out;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return out;
  // The shift is applied to the outline before rendering, so a fraction of a pixel changes the
  // coverage: 0.25 becomes 16 units of 1/64.
  FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround(shift_x * 64)), 0);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return out;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return out;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  for (int y = 0; y < out.height; ++y) {
    // Rows are stepped by pitch, since a bitmap row may be longer than its width; the output rows
    // are packed.
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::uint8_t* to = &out.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width)];
    // Fewer grey levels are stretched to 0..255: with 17 greys levels is 16, and a value of 8
    // becomes 127.
    if (levels == 255)
      std::memcpy(to, row, static_cast<std::size_t>(out.width));
    else
      for (int x = 0; x < out.width; ++x) to[x] = static_cast<std::uint8_t>(row[x] * 255 / levels);
  }
  return out;
}

}  // namespace qv
