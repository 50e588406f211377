#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "model/pdf/pdf_fixture.h"
#include "model/pdf/pdf_font.h"
#include "model/pdf/pdf_painter.h"
#include "model/pdf/sheet_fonts.h"
#include "model/pdf/truetype_subset.h"

namespace qv {
namespace {

// The numbers that the embedded font files give.
struct FontFacts {
  const char* label;
  std::size_t file_index;  // in pdf_font_files()
  std::size_t file_size;
  float ascender, descender;  // font units of a 2048-unit em
  float missing_advance;      // of glyph 0, in the same units
  std::int64_t ascent, descent;
  std::size_t unicode_entries;
  std::size_t groups;
  std::size_t last_group;
  std::size_t width_runs;  // glyph 0 included
};

const FontFacts k_fonts[] = {
    {"Open Sans Light", 0, 222412, 2189, -600, 1229, 1068, -292, 883, 9, 83, 23},
    {"Hack Regular", 1, 305316, 1901, -483, 1233, 928, -235, 1548, 16, 48, 5},
};

const pdf::Dict& dict(const pdf::Document& doc, std::uint32_t n) {
  return std::get<pdf::Dict>(std::get<pdf::Value>(*doc.object(n)).v);
}
std::int64_t integer(const pdf::Dict& d, const char* key) { return std::get<std::int64_t>(d.find(key)->v); }
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// glyph → width from a width array [g0 [w …] g5 [w …] …].
std::map<std::int64_t, std::int64_t> widths_of(const pdf::Array& w, std::size_t& runs) {
  std::map<std::int64_t, std::int64_t> out;
  runs = w.size() / 2;
  for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
    const std::int64_t first = std::get<std::int64_t>(w[i].v);
    const auto& run = std::get<pdf::Array>(w[i + 1].v);
    for (std::size_t k = 0; k < run.size(); ++k) out[first + static_cast<std::int64_t>(k)] = std::get<std::int64_t>(run[k].v);
  }
  return out;
}

TEST(PdfFont, MetricsOfTheEmbeddedFonts) {
  for (const FontFacts& f : k_fonts) {
    const PdfFontFile file = pdf_font_files()[f.file_index];
    EXPECT_EQ(file.bytes.size(), f.file_size) << f.label;
    const auto font = load_pdf_font(file.bytes);
    ASSERT_TRUE(font) << f.label << ": " << font.error();
    EXPECT_EQ(font->ascender, f.ascender / 2048) << f.label;
    EXPECT_EQ(font->descender, f.descender / 2048) << f.label;
    EXPECT_EQ(font->missing_advance, f.missing_advance / 2048) << f.label;
    EXPECT_EQ(font->advances.size(), f.unicode_entries) << f.label;  // one code point per glyph in both
  }
}

TEST(PdfFont, HackIsMonospacedButForItsMarks) {
  const auto font = load_pdf_font(pdf_font_files()[1].bytes);
  ASSERT_TRUE(font);
  const auto zero = std::count_if(font->advances.begin(), font->advances.end(), [](auto& a) { return a.second == 0; });
  const auto full = std::count_if(font->advances.begin(), font->advances.end(),
                                  [](auto& a) { return a.second == 1233.0f / 2048; });
  EXPECT_EQ(zero, 6);
  EXPECT_EQ(static_cast<std::size_t>(zero + full), font->advances.size());
}

// The text size is the line height: Open Sans Light, 2789/2048 em from ascender to
// descender, is set at that much less than the size.
// The text size is the line height: Open Sans Light, 2789/2048 em from ascender to
// descender, is set at that much less than the size.
TEST(PdfFont, ProportionalLineHeight) {
  const auto f1 = load_pdf_font(pdf_font_files()[0].bytes);
  ASSERT_TRUE(f1);
  const SheetFonts fonts = test::single_fonts(*f1);
  std::vector<PdfOp> ops;
  PdfPainter painter(ops, fonts);
  EXPECT_FLOAT_EQ(painter.text_size("A", {FontFamily::Proportional, 10}).y, 10.0f);
  painter.text({0, 0}, {}, "A", {FontFamily::Proportional, 10}, {0, 0, 0, 255}, 0);
  EXPECT_FLOAT_EQ(std::get<pdf_op::SetFont>(ops[2]).size, 10.0f * 2048 / (2189 + 600));
}

// The length of `glyph`'s outline in the glyf table of `ttf`, read through its loca.
std::size_t glyph_outline_size(std::string_view ttf, std::uint16_t glyph) {
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(ttf[at]) << 8 | static_cast<unsigned char>(ttf[at + 1])); };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  std::size_t head = 0, loca = 0;
  for (std::size_t i = 0; i < u16(4); ++i) {
    const std::string_view tag = ttf.substr(12 + 16 * i, 4);
    if (tag == "head") head = u32(12 + 16 * i + 8);
    if (tag == "loca") loca = u32(12 + 16 * i + 8);
  }
  if (u16(head + 50)) return u32(loca + 4 * glyph + 4) - u32(loca + 4 * glyph);
  return 2 * (u16(loca + 2 * glyph + 2) - u16(loca + 2 * glyph));
}

// The glyphs of "Hack" and "Ω" in Hack Regular, each with the character it shows.
PdfGlyphUse hack_use(const EmbeddedPdfFont& hack) {
  PdfGlyphUse used;
  for (char32_t c : std::u32string(U"HackΩ")) used.emplace(hack.glyph_ids.at(c), static_cast<std::uint32_t>(c));
  return used;
}

// Five objects naming the font by its PostScript name after a subset tag; a font file
// holding the used glyphs' outlines and no others, glyph ids unchanged; widths and
// ToUnicode entries for the used glyphs.
TEST(PdfFont, EmbeddingAddsFiveObjectsOfTheUsedGlyphs) {
  const PdfFontFile file = pdf_font_files()[1];
  const auto hack = read_pdf_font_glyphs(file);
  ASSERT_TRUE(hack) << hack.error();
  EXPECT_EQ(hack->glyph_ids.size(), 1548u);
  const PdfGlyphUse used = hack_use(*hack);
  pdf::Document doc;
  const auto type0 = embed_pdf_font(doc, file, used);
  ASSERT_TRUE(type0) << type0.error();
  EXPECT_EQ(doc.object_count(), 5u);
  EXPECT_EQ(*type0, 5u);

  const std::string base_font = pdf_subset_tag("Hack-Regular", used) + "+Hack-Regular";
  EXPECT_TRUE(std::regex_match(base_font, std::regex("[A-Z]{6}\\+Hack-Regular"))) << base_font;
  const auto& file_stream = std::get<pdf::Stream>(*doc.object(1));
  EXPECT_LT(file_stream.data.size(), file.bytes.size() / 10);
  EXPECT_EQ(integer(file_stream.dict, "Length1"), static_cast<std::int64_t>(file_stream.data.size()));

  // FreeType reads the subset: the used glyphs keep their ids and outlines, others are empty.
  const auto subset = load_pdf_font(as_bytes(file_stream.data));
  ASSERT_TRUE(subset) << subset.error();
  EXPECT_GT(glyph_outline_size(file_stream.data, hack->glyph_ids.at(U'H')), 0u);
  EXPECT_EQ(glyph_outline_size(file_stream.data, hack->glyph_ids.at(U'Z')), 0u);

  const pdf::Dict& descriptor = dict(doc, 2);
  EXPECT_EQ(std::get<pdf::Name>(descriptor.find("FontName")->v).text, base_font);
  EXPECT_EQ(integer(descriptor, "Ascent"), 928);
  EXPECT_EQ(integer(descriptor, "Descent"), -235);

  const std::string& cmap = std::get<pdf::Stream>(*doc.object(3)).data;
  EXPECT_EQ(count(cmap, "> <"), used.size() + 1);  // and the code space
  EXPECT_NE(cmap.find(" <03A9>\n"), std::string::npos) << cmap;  // Ω
  EXPECT_TRUE(cmap.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

  const pdf::Dict& cid = dict(doc, 4);
  EXPECT_EQ(std::get<pdf::Name>(cid.find("BaseFont")->v).text, base_font);
  std::size_t runs = 0;
  const auto widths = widths_of(std::get<pdf::Array>(cid.find("W")->v), runs);
  EXPECT_EQ(widths.size(), used.size() + 1);  // and glyph 0
  for (const auto& [glyph, width] : widths) EXPECT_EQ(width, 602) << glyph;

  const pdf::Dict& type0_font = dict(doc, 5);
  EXPECT_EQ(std::get<pdf::Name>(type0_font.find("BaseFont")->v).text, base_font);
  EXPECT_EQ(std::get<pdf::Name>(type0_font.find("Encoding")->v).text, "Identity-H");
}

// The tag follows the glyphs: the same glyphs give the same tag, others another.
TEST(PdfFont, SubsetTagFollowsTheGlyphs) {
  const PdfGlyphUse ab{{36, 'A'}, {37, 'B'}}, ab_again{{36, 'a'}, {37, 'b'}}, ac{{36, 'A'}, {38, 'C'}};
  EXPECT_EQ(pdf_subset_tag("Hack-Regular", ab), pdf_subset_tag("Hack-Regular", ab_again));
  EXPECT_NE(pdf_subset_tag("Hack-Regular", ab), pdf_subset_tag("Hack-Regular", ac));
  EXPECT_NE(pdf_subset_tag("Hack-Regular", ab), pdf_subset_tag("OpenSans-Light", ab));
}

// Every font of the set subsets to a file FreeType reads, with the same metrics.
TEST(PdfFont, EveryFontSubsetsToAReadableFont) {
  for (const PdfFontFile& file : pdf_font_files()) {
    SCOPED_TRACE(file.name);
    const auto glyphs = read_pdf_font_glyphs(file);
    ASSERT_TRUE(glyphs) << glyphs.error();
    std::set<std::uint16_t> keep;
    for (const auto& [c, glyph] : glyphs->glyph_ids)
      if (c < 0x80 || c == 0xFFFD || (c >= 0x2080 && c <= 0x2089)) keep.insert(glyph);
    const auto subset = subset_truetype(file.bytes, keep);
    ASSERT_TRUE(subset) << subset.error();
    const auto whole = load_pdf_font(file.bytes), part = load_pdf_font(as_bytes(*subset));
    ASSERT_TRUE(whole && part) << (part ? "" : part.error());
    EXPECT_EQ(part->ascender, whole->ascender);
    EXPECT_EQ(part->missing_advance, whole->missing_advance);
    for (std::uint16_t glyph : keep) {  // each outline whole, padded to four bytes
      const std::size_t kept = glyph_outline_size(*subset, glyph), whole_size = glyph_outline_size(as_text(file.bytes), glyph);
      EXPECT_TRUE(kept >= whole_size && kept < whole_size + 4) << glyph << ": " << kept << " of " << whole_size;
    }
  }
}

TEST(PdfFont, UnreadableFilesFailWithFreeTypesReason) {
  const Bytes hack = pdf_font_files()[1].bytes;
  const struct {
    const char* label;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated header", hack.first(10)},
      {"truncated tables", hack.first(1000)},
      {"not a font", Bytes(reinterpret_cast<const unsigned char*>("%PDF-1.7 and more text than a header"), 36)},
  };
  for (const auto& c : cases) {
    const auto loaded = load_pdf_font(c.bytes);
    ASSERT_FALSE(loaded) << c.label;
    EXPECT_TRUE(loaded.error().starts_with("Failed to parse font: ")) << c.label << ": " << loaded.error();
    EXPECT_GT(loaded.error().size(), 22u) << c.label;
    pdf::Document doc;
    const auto embedded = embed_pdf_font(doc, {"F2", c.bytes, 0}, {});
    ASSERT_FALSE(embedded) << c.label;
    EXPECT_EQ(embedded.error(), loaded.error()) << c.label;
    EXPECT_EQ(doc.object_count(), 0u) << c.label;
  }
}

}  // namespace
}  // namespace qv
