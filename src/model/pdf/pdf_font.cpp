#include "model/pdf/pdf_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "model/pdf/truetype_subset.h"

namespace qv {
namespace {

// FreeType's own description of an error code.
const char* freetype_error_text(FT_Error error_code) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error_code)) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return "unknown error";
}

PdfError parse_error(std::string_view what) { return PdfError{"Failed to parse font: " + std::string(what)}; }

bool is_scalar_value(FT_ULong c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Subtables that map Unicode: platform 0 (any encoding), Windows Unicode BMP, and
// Windows full Unicode in the formats made for it.
bool is_unicode_subtable(const FT_CharMapRec& map, long format) {
  if (format == 8 || format == 14) return false;  // mixed 16/32-bit codes; variation sequences
  if (map.platform_id == 0) return true;
  if (map.platform_id != 3) return false;
  return map.encoding_id == 1 || (map.encoding_id == 10 && (format == 12 || format == 13));
}

// One parsed TrueType face. The font bytes must outlive it.
class TrueTypeFace {
 public:
  static Result<TrueTypeFace, PdfError> open(Bytes ttf, int face_index) {
    TrueTypeFace face;
    FT_Library library = nullptr;
    if (FT_Error e = FT_Init_FreeType(&library)) return parse_error(freetype_error_text(e));
    face.library_.reset(library);
    FT_Face ft_face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(library, ttf.data(), static_cast<FT_Long>(ttf.size()), face_index, &ft_face))
      return parse_error(freetype_error_text(e));
    face.face_.reset(ft_face);
    if (!FT_IS_SFNT(ft_face) || ft_face->units_per_EM == 0) return parse_error("not a TrueType font");
    if (!FT_Get_Sfnt_Table(ft_face, FT_SFNT_HHEA)) return parse_error(freetype_error_text(FT_Err_Horiz_Header_Missing));
    return face;
  }

  float units_per_em() const { return static_cast<float>(face_->units_per_EM); }

  // Ascender and descender in font units: the horizontal header's, or the OS/2
  // table's typographic values when its USE_TYPO_METRICS bit (7) asks for them.
  std::pair<float, float> ascender_descender() const {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_.get(), FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)))
      return {static_cast<float>(os2->sTypoAscender), static_cast<float>(os2->sTypoDescender)};
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_.get(), FT_SFNT_HHEA));
    return {static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender)};
  }

  // The PostScript name from the font's name table, when it has one.
  std::optional<std::string> postscript_name() const {
    const char* name = FT_Get_Postscript_Name(face_.get());
    return name ? std::optional<std::string>(name) : std::nullopt;
  }

  // Horizontal advance in font units; 0 when the font gives none.
  float advance(FT_UInt glyph) const {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_.get(), glyph, FT_LOAD_NO_SCALE, &advance)) return 0;
    return static_cast<float>(advance);
  }

  // Calls visit(code point, glyph) for every mapped code point of the Unicode
  // subtables, subtables in the order the font lists them, code points ascending.
  template <class Visit>
  void for_each_unicode_mapping(Visit&& visit) const {
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
      FT_CharMap map = face_->charmaps[i];
      if (!is_unicode_subtable(*map, FT_Get_CMap_Format(map)) || FT_Set_Charmap(face_.get(), map)) continue;
      FT_UInt glyph = 0;
      for (FT_ULong c = FT_Get_First_Char(face_.get(), &glyph); glyph != 0; c = FT_Get_Next_Char(face_.get(), c, &glyph))
        visit(c, glyph);
    }
  }

 private:
  struct LibraryDone {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
  };
  struct FaceDone {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
  };
  // Declared in this order so that the face goes before its library.
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library_;
  std::unique_ptr<FT_FaceRec_, FaceDone> face_;
};

void append_hex4(std::string& out, std::uint32_t value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "<%04X>", value);
  out.append(buf, static_cast<std::size_t>(n));
}

// The ToUnicode CMap of glyph → the character it shows, in ascending glyph order,
// entries in groups of at most 100. A character beyond U+FFFF is written as its
// UTF-16 surrogate pair.
std::string to_unicode_cmap(const std::string& name, const PdfGlyphUse& unicode) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo 3 dict dup begin\n"
      "/Registry (FontSpecific) def\n/Ordering (" + name + ") def\n/Supplement 0 def\nend def\n"
      "/CMapName /FontSpecific-" + name + " def\n/CMapType 2 def\n/WMode 0 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = unicode.begin();
  for (std::size_t left = unicode.size(); left > 0;) {
    const std::size_t group = std::min<std::size_t>(left, 100);
    out += std::to_string(group) + " beginbfchar\n";
    for (std::size_t i = 0; i < group; ++i, ++it) {
      append_hex4(out, it->first);
      out += ' ';
      if (it->second > 0xFFFF) {
        const std::uint32_t v = it->second - 0x10000;
        char buf[16];
        std::snprintf(buf, sizeof buf, "<%04X%04X>", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        out += buf;
      } else {
        append_hex4(out, it->second);
      }
      out += '\n';
    }
    out += "endbfchar\n";
    left -= group;
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// [g0 [w w w] g5 [w] …]: the widths cut into runs of consecutive glyph ids.
pdf::Array width_array(const std::map<std::uint16_t, std::int64_t>& widths) {
  pdf::Array out;
  pdf::Array run;
  int previous = -2;
  for (const auto& [glyph, width] : widths) {
    if (glyph != previous + 1) {
      if (!run.empty()) out.emplace_back(std::move(run));
      run = {};
      out.emplace_back(glyph);
    }
    run.emplace_back(width);
    previous = glyph;
  }
  if (!run.empty()) out.emplace_back(std::move(run));
  return out;
}

}  // namespace

Result<PdfFont, PdfError> load_pdf_font(Bytes ttf) {
  auto face = TrueTypeFace::open(ttf, 0);
  if (!face) return face.failure();
  PdfFont font;
  const float em = face->units_per_em();
  face->for_each_unicode_mapping([&](FT_ULong c, FT_UInt glyph) {
    if (is_scalar_value(c)) font.advances[static_cast<char32_t>(c)] = face->advance(glyph) / em;
  });
  const auto [ascender, descender] = face->ascender_descender();
  font.ascender = ascender / em;
  font.descender = descender / em;
  font.missing_advance = face->advance(0) / em;
  return font;
}

Result<EmbeddedPdfFont, PdfError> read_pdf_font_glyphs(const PdfFontFile& file) {
  auto face = TrueTypeFace::open(file.bytes, file.face_index);
  if (!face) return face.failure();
  EmbeddedPdfFont font{file.name, {}, 0};
  face->for_each_unicode_mapping([&](FT_ULong c, FT_UInt glyph) {
    if (is_scalar_value(c)) font.glyph_ids.try_emplace(static_cast<char32_t>(c), static_cast<std::uint16_t>(glyph));
  });
  return font;
}

std::string pdf_subset_tag(std::string_view postscript_name, const PdfGlyphUse& used) {
  // FNV-1a over the name and the glyph ids, written in base 26.
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3u; };
  for (char c : postscript_name) mix(static_cast<unsigned char>(c));
  for (const auto& [glyph, code] : used) {
    mix(static_cast<unsigned char>(glyph >> 8));
    mix(static_cast<unsigned char>(glyph & 0xFF));
  }
  std::string tag(6, 'A');
  for (char& letter : tag) {
    letter = static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

Result<std::uint32_t, PdfError> embed_pdf_font(pdf::Document& doc, const PdfFontFile& file, const PdfGlyphUse& used,
                                               std::span<const std::uint32_t> numbers) {
  auto face = TrueTypeFace::open(file.bytes, file.face_index);
  if (!face) return face.failure();
  using pdf::Array, pdf::Dict, pdf::Name, pdf::Ref, pdf::String;

  std::set<std::uint16_t> glyphs{0};
  for (const auto& [glyph, code] : used) glyphs.insert(glyph);
  auto subset = subset_truetype(file.bytes, glyphs);
  if (!subset) return parse_error(subset.error());

  // Widths in thousandths of an em, truncated.
  const float k = 1000.0f / face->units_per_em();
  std::map<std::uint16_t, std::int64_t> widths;
  for (std::uint16_t glyph : glyphs)
    widths[glyph] = std::clamp<std::int64_t>(static_cast<std::int64_t>(face->advance(glyph) * k), 0, 65535);
  const auto [ascender, descender] = face->ascender_descender();
  const auto ascent = static_cast<std::int64_t>(ascender * k);
  const auto descent = static_cast<std::int64_t>(descender * k);
  const std::string postscript = face->postscript_name().value_or(file.name);
  const std::string base_font = pdf_subset_tag(postscript, used) + "+" + postscript;

  // The five objects go into the reserved numbers, or take the next ones.
  std::size_t next = 0;
  auto place = [&](auto object) -> std::uint32_t {
    if (numbers.size() < 5) return doc.add(std::move(object));
    doc.set(numbers[next], std::move(object));
    return numbers[next++];
  };
  const std::size_t subset_size = subset->size();
  const std::uint32_t font_file = place(pdf::Stream{{{"Length1", subset_size}}, std::move(*subset)});
  const std::uint32_t descriptor = place(pdf::Value{Dict{{"Type", Name{"FontDescriptor"}},
                                                         {"FontName", Name{base_font}},
                                                         {"Flags", 32},
                                                         {"FontBBox", Array{0, descent, 1000, ascent}},
                                                         {"ItalicAngle", 0},
                                                         {"Ascent", ascent},
                                                         {"Descent", descent},
                                                         {"CapHeight", ascent},
                                                         {"StemV", 80},
                                                         {"FontFile2", Ref{font_file}}}});
  const std::uint32_t to_unicode = place(pdf::Stream{{}, to_unicode_cmap(file.name, used)});
  const std::uint32_t cid_font = place(pdf::Value{Dict{
      {"Type", Name{"Font"}},
      {"Subtype", Name{"CIDFontType2"}},
      {"BaseFont", Name{base_font}},
      {"CIDSystemInfo", Dict{{"Registry", String{"Adobe"}}, {"Ordering", String{"Identity"}}, {"Supplement", 0}}},
      {"W", width_array(widths)},
      {"DW", 1000},
      {"FontDescriptor", Ref{descriptor}}}});
  return place(pdf::Value{Dict{{"Type", Name{"Font"}},
                               {"Subtype", Name{"Type0"}},
                               {"BaseFont", Name{base_font}},
                               {"Encoding", Name{"Identity-H"}},
                               {"ToUnicode", Ref{to_unicode}},
                               {"DescendantFonts", Array{Ref{cid_font}}}}});
}

}  // namespace qv
