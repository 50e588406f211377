/*
 * Reads TrueType files for three purposes: measuring text, mapping characters to glyphs, and
 * embedding the glyphs a document shows. Each of the three entry points opens the face afresh and
 * keeps no state between calls. The glyph map is needed first, because content streams built with
 * it yield the glyph use that embedding takes. From that use come the subset, the widths, the
 * ToUnicode map and the subset tag, so they all describe the same glyphs.
 */
#include "model/pdf/pdf_font.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "model/pdf/truetype_face.h"
#include "model/pdf/truetype_subset.h"

namespace qv {
namespace {

PdfError parse_error(std::string_view what) { return PdfError{"Failed to parse font: " + std::string(what)}; }

// Surrogate codes D800 to DFFF are not characters on their own, so a font's mapping for one is
// skipped.
bool is_scalar_value(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Values up to 0xFFFF give exactly four digits, as 0x41 gives <0041>; a larger value would give
// more, so the caller splits it first.
void append_hex4(std::string& out, std::uint32_t value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "<%04X>", value);
  out.append(buf, static_cast<std::size_t>(n));
}

// The ToUnicode CMap of glyph → the character it shows, in ascending glyph order,
// entries in groups of at most 100. A character beyond U+FFFF is written as its
// UTF-16 surrogate pair.
std::string to_unicode_cmap(const std::string& name, const PdfGlyphUse& unicode) {
  // `name` goes unescaped into both a PostScript string and a name, so it has to be a plain word
  // such as F1. The codespace range declares two-byte codes, matching the four hex digits of each
  // glyph id.
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo 3 dict dup begin\n"
      "/Registry (FontSpecific) def\n/Ordering (" + name + ") def\n/Supplement 0 def\nend def\n"
      "/CMapName /FontSpecific-" + name + " def\n/CMapType 2 def\n/WMode 0 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = unicode.begin();
  // 250 glyphs give blocks of 100, 100 and 50; an empty map gives no block at all.
  for (std::size_t left = unicode.size(); left > 0;) {
    const std::size_t group = std::min<std::size_t>(left, 100);
    out += std::to_string(group) + " beginbfchar\n";
    for (std::size_t i = 0; i < group; ++i, ++it) {
      append_hex4(out, it->first);
      out += ' ';
      if (it->second > 0xFFFF) {
        // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
        // give DE00.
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
  // Starting at -2 makes glyph 0 open a run; with -1 it would look like a continuation and its
  // starting id would be left out.
  int previous = -2;
  for (const auto& [glyph, width] : widths) {
    // Glyphs 0, 5 and 6 come out as [0 [w] 5 [w w]]. The map's ascending order is what lets one
    // comparison find the gaps.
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
  // Held as a float so that the divisions below keep their fraction: an advance of 1229 at 2048
  // units per em becomes about 0.6.
  const float em = face->units_per_em();
  face->for_each_unicode_mapping([&](std::uint32_t c, unsigned glyph) {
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
  // `try_emplace` keeps the glyph reported first for a character and ignores later ones.
  face->for_each_unicode_mapping([&](std::uint32_t c, unsigned glyph) {
    if (is_scalar_value(c)) font.glyph_ids.try_emplace(static_cast<char32_t>(c), static_cast<std::uint16_t>(glyph));
  });
  return font;
}

std::string pdf_subset_tag(std::string_view postscript_name, const PdfGlyphUse& used) {
  // FNV-1a over the name and the glyph ids, written in base 26.
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The multiplication wraps modulo 2^64, which is defined for unsigned integers and part of the
  // hash.
  auto mix = [&](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3u; };
  for (char c : postscript_name) mix(static_cast<unsigned char>(c));
  // Only glyph ids are mixed in, not the characters they show; the map's ascending order makes the
  // result independent of the order of use.
  for (const auto& [glyph, code] : used) {
    mix(static_cast<unsigned char>(glyph >> 8));
    mix(static_cast<unsigned char>(glyph & 0xFF));
  }
  std::string tag(6, 'A');
  // The lowest base-26 digit comes first: a hash of 27 would give BBAAAA.
  for (char& letter : tag) {
    letter = static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

Result<std::uint32_t, PdfError> embed_pdf_font(pdf::Document& doc, const PdfFontFile& file, const PdfGlyphUse& used) {
  auto face = TrueTypeFace::open(file.bytes, file.face_index);
  if (!face) return face.failure();
  using pdf::Array, pdf::Dict, pdf::Name, pdf::Ref, pdf::String;

  // Glyph 0 is included even when no page shows it, so the subset and the width array both cover
  // it.
  std::set<std::uint16_t> glyphs{0};
  for (const auto& [glyph, code] : used) glyphs.insert(glyph);
  // This is the last step that can fail, and nothing has been added to `doc` yet, so a failure
  // leaves the document as it was.
  auto subset = subset_truetype(file.bytes, glyphs);
  if (!subset) return parse_error(subset.error());

  // Widths in thousandths of an em, truncated.
  const float k = 1000.0f / face->units_per_em();
  // At 2048 units per em an advance of 1229 gives 600.09, stored as 600.
  std::map<std::uint16_t, std::int64_t> widths;
  for (std::uint16_t glyph : glyphs)
    widths[glyph] = std::clamp<std::int64_t>(static_cast<std::int64_t>(face->advance(glyph) * k), 0, 65535);
  const auto [ascender, descender] = face->ascender_descender();
  const auto ascent = static_cast<std::int64_t>(ascender * k);
  // The cast truncates towards zero, so a descender of -483 at 2048 units per em becomes -235.
  const auto descent = static_cast<std::int64_t>(descender * k);
  const std::string postscript = face->postscript_name().value_or(file.name);
  // The descriptor, the CID font and the Type0 font all carry this one name and have to agree on
  // it.
  const std::string base_font = pdf_subset_tag(postscript, used) + "+" + postscript;

  // Taken before the subset is moved into the stream. Length1 is the uncompressed length, so it
  // stays right when the stream is compressed later.
  const std::size_t subset_size = subset->size();
  const std::uint32_t font_file = doc.add(pdf::Stream{{{"Length1", subset_size}}, std::move(*subset)});
  const std::uint32_t descriptor = doc.add(pdf::Value{Dict{{"Type", Name{"FontDescriptor"}},
                                                           {"FontName", Name{base_font}},
                                                           {"Flags", 32},
                                                           {"FontBBox", Array{0, descent, 1000, ascent}},
                                                           {"ItalicAngle", 0},
                                                           {"Ascent", ascent},
                                                           {"Descent", descent},
                                                           {"CapHeight", ascent},
                                                           {"StemV", 80},
                                                           {"FontFile2", Ref{font_file}}}});
  const std::uint32_t to_unicode = doc.add(pdf::Stream{{}, to_unicode_cmap(file.name, used)});
  // W is keyed by glyph id because Identity-H uses each two-byte code as the CID. Every glyph in
  // `used` has its own width there, so DW does not apply to them.
  const std::uint32_t cid_font = doc.add(pdf::Value{Dict{
      {"Type", Name{"Font"}},
      {"Subtype", Name{"CIDFontType2"}},
      {"BaseFont", Name{base_font}},
      {"CIDSystemInfo", Dict{{"Registry", String{"Adobe"}}, {"Ordering", String{"Identity"}}, {"Supplement", 0}}},
      {"W", width_array(widths)},
      {"DW", 1000},
      {"FontDescriptor", Ref{descriptor}}}});
  // Added last because it refers to objects that need their numbers first; in a document of 10
  // objects the font file becomes 11 and this one 15.
  return doc.add(pdf::Value{Dict{{"Type", Name{"Font"}},
                                 {"Subtype", Name{"Type0"}},
                                 {"BaseFont", Name{base_font}},
                                 {"Encoding", Name{"Identity-H"}},
                                 {"ToUnicode", Ref{to_unicode}},
                                 {"DescendantFonts", Array{Ref{cid_font}}}}});
}

}  // namespace qv
