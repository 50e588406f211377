#include <gtest/gtest.h>

#include <algorithm>

#include "model/pdf/pdf_font.h"
#include "model/pdf/pdf_painter.h"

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
TEST(PdfFont, ProportionalLineHeight) {
  const auto f1 = load_pdf_font(pdf_font_files()[0].bytes);
  ASSERT_TRUE(f1);
  std::vector<PdfOp> ops;
  PdfPainter painter(ops, {"F1", &*f1}, {"F2", &*f1});
  EXPECT_FLOAT_EQ(painter.text_size("A", {FontFamily::Proportional, 10}).y, 10.0f);
  painter.text({0, 0}, {}, "A", {FontFamily::Proportional, 10}, {0, 0, 0, 255}, 0);
  EXPECT_FLOAT_EQ(std::get<pdf_op::SetFont>(ops[2]).size, 10.0f * 2048 / (2189 + 600));
}

TEST(PdfFont, EmbeddingAddsFiveObjects) {
  for (const FontFacts& f : k_fonts) {
    SCOPED_TRACE(f.label);
    const PdfFontFile file = pdf_font_files()[f.file_index];
    pdf::Document doc;
    const auto font = embed_pdf_font(doc, file);
    ASSERT_TRUE(font) << font.error();
    EXPECT_EQ(doc.object_count(), 5u);
    EXPECT_EQ(font->object_number, 5u);
    EXPECT_EQ(font->glyph_ids.size(), f.unicode_entries);

    const auto& file_stream = std::get<pdf::Stream>(*doc.object(1));
    EXPECT_EQ(file_stream.data.size(), f.file_size);
    EXPECT_EQ(integer(file_stream.dict, "Length1"), static_cast<std::int64_t>(f.file_size));

    const pdf::Dict& descriptor = dict(doc, 2);
    EXPECT_EQ(std::get<pdf::Name>(descriptor.find("FontName")->v).text, file.name);
    EXPECT_EQ(integer(descriptor, "Flags"), 32);
    EXPECT_EQ(integer(descriptor, "Ascent"), f.ascent);
    EXPECT_EQ(integer(descriptor, "Descent"), f.descent);
    EXPECT_EQ(integer(descriptor, "CapHeight"), f.ascent);
    const auto& bbox = std::get<pdf::Array>(descriptor.find("FontBBox")->v);
    EXPECT_EQ(std::get<std::int64_t>(bbox[1].v), f.descent);
    EXPECT_EQ(std::get<std::int64_t>(bbox[3].v), f.ascent);

    const std::string& cmap = std::get<pdf::Stream>(*doc.object(3)).data;
    const std::string header = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                               "/CIDSystemInfo 3 dict dup begin\n/Registry (FontSpecific) def\n/Ordering (" +
                               file.name + ") def\n/Supplement 0 def\nend def\n/CMapName /FontSpecific-" + file.name +
                               " def\n/CMapType 2 def\n/WMode 0 def\n1 begincodespacerange\n<0000> <FFFF>\n"
                               "endcodespacerange\n100 beginbfchar\n";
    EXPECT_EQ(cmap.substr(0, header.size()), header);
    EXPECT_EQ(count(cmap, " beginbfchar\n"), f.groups);
    EXPECT_EQ(count(cmap, "\n100 beginbfchar\n"), f.groups - 1);
    EXPECT_NE(cmap.find("\n" + std::to_string(f.last_group) + " beginbfchar\n"), std::string::npos);
    EXPECT_EQ(count(cmap, "> <"), f.unicode_entries + 1);  // and the code space
    EXPECT_TRUE(cmap.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

    const pdf::Dict& cid = dict(doc, 4);
    EXPECT_EQ(std::get<pdf::Name>(cid.find("Subtype")->v).text, "CIDFontType2");
    EXPECT_EQ(integer(cid, "DW"), 1000);
    std::size_t runs = 0;
    const auto widths = widths_of(std::get<pdf::Array>(cid.find("W")->v), runs);
    EXPECT_EQ(runs, f.width_runs);
    EXPECT_EQ(widths.size(), f.unicode_entries + 1);  // and glyph 0, which no code point reaches
    EXPECT_EQ(widths.at(0), static_cast<std::int64_t>(f.missing_advance * 1000 / 2048));

    const pdf::Dict& type0 = dict(doc, 5);
    EXPECT_EQ(std::get<pdf::Name>(type0.find("Encoding")->v).text, "Identity-H");
    EXPECT_EQ(std::get<pdf::Ref>(type0.find("ToUnicode")->v).number, 3u);
    EXPECT_EQ(std::get<pdf::Ref>(std::get<pdf::Array>(type0.find("DescendantFonts")->v)[0].v).number, 4u);
  }
}

TEST(PdfFont, WidthsInThousandthsOfAnEm) {
  pdf::Document doc;
  const auto f1 = embed_pdf_font(doc, pdf_font_files()[0]);
  const auto f2 = embed_pdf_font(doc, pdf_font_files()[1]);
  ASSERT_TRUE(f1 && f2);
  std::size_t runs = 0;
  const auto f1_widths = widths_of(std::get<pdf::Array>(dict(doc, 4).find("W")->v), runs);
  EXPECT_EQ(f1_widths.at(f1->glyph_ids.at(U'A')), 600);
  EXPECT_EQ(f1_widths.at(f1->glyph_ids.at(U' ')), 259);
  const auto f2_widths = widths_of(std::get<pdf::Array>(dict(doc, 9).find("W")->v), runs);
  EXPECT_EQ(std::count_if(f2_widths.begin(), f2_widths.end(), [](auto& w) { return w.second == 602; }),
            static_cast<std::ptrdiff_t>(f2_widths.size()) - 6);  // glyph 0 too
  // The first code point that reaches a glyph names it: Hack's glyph 1 is U+0000.
  EXPECT_NE(std::get<pdf::Stream>(*doc.object(8)).data.find("\n<0001> <0000>\n"), std::string::npos);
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
    const auto embedded = embed_pdf_font(doc, {"F2", c.bytes, 0});
    ASSERT_FALSE(embedded) << c.label;
    EXPECT_EQ(embedded.error(), loaded.error()) << c.label;
    EXPECT_EQ(doc.object_count(), 0u) << c.label;
  }
}

}  // namespace
}  // namespace qv
