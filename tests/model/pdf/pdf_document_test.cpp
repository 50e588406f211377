/*
 * Checks PDF writing from the bottom up: operations turned into content-stream text, whole
 * documents laid out as numbered objects, and the object model with its escaping, stream
 * compression and serialising errors. Most document checks write a file in memory, cut objects out
 * of it by number with object_text and compare them with literal text, so a change in object order
 * or number formatting shows up here. The compression checks compare against a direct call of
 * zlib_compress at level 9, or against compress_streams as the reference. One of them narrows the
 * thread's CPU affinity and restores it before its assertions on the result.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <zlib.h>

#include <regex>

#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_objects.h"
#include "model/pdf/pdf_fixture.h"

namespace qv {
namespace {

using test::ops_text;

TEST(PdfContentStream, OneLinePerOperation) {
  // Text is written as four hex digits per glyph id, not as characters: with this map "Aé" becomes
  // <002401AB>. A character without an entry becomes glyph 0, so "AZA" gives <002400000024>.
  const EmbeddedPdfFont f1{"F1", {{U'A', 0x24}, {U'\u00E9', 0x1AB}}, 5};
  const struct {
    const char* label;
    std::vector<PdfOp> ops;
    const char* expected;
  } cases[] = {
      {"fill colour", {pdf_op::SetFillColor{1, 0.5f, 0}}, "1 0.5 0 rg\n"},
      {"stroke colour", {pdf_op::SetStrokeColor{0, 0, 0.2f}}, "0 0 0.2 RG\n"},
      {"line width", {pdf_op::SetLineWidth{2.83465f}}, "2.8347 w\n"},
      {"dash", {pdf_op::SetDash{{3, 1.5f}, 0.25f}}, "[3 1.5] 0.25 d\n"},
      {"solid again", {pdf_op::SetDash{{}, 0}}, "[] 0 d\n"},
      {"path", {pdf_op::MoveTo{-1, 2}, pdf_op::LineTo{1190.553f, 841.89105f}, pdf_op::ClosePath{}},
       "-1 2 m\n1190.553 841.8911 l\nh\n"},
      {"curve", {pdf_op::CurveTo{1, 2.5f, 3, 4, 5.12346f, -6}}, "1 2.5 3 4 5.1235 -6 c\n"},
      {"paint", {pdf_op::Stroke{}, pdf_op::Fill{false}, pdf_op::Fill{true}, pdf_op::FillStroke{false},
                 pdf_op::FillStroke{true}},
       "S\nf\nf*\nB\nB*\n"},
      {"state and layer", {pdf_op::SaveState{}, pdf_op::RestoreState{}, pdf_op::BeginLayer{"Content"}, pdf_op::EndLayer{}},
       "q\nQ\n/OC /Content BDC\nEMC\n"},
      {"text", {pdf_op::BeginText{}, pdf_op::SetFont{"F1", 10}, pdf_op::SetTextMatrix{1, -0.0f, 0, 1, 5, 6},
                pdf_op::ShowText{"A\u00E9"}, pdf_op::EndText{}},
       "BT\n/F1 10 Tf\n1 0 0 1 5 6 Tm\n<002401AB> Tj\nET\n"},
      {"text before any font", {pdf_op::ShowText{"AB"}, pdf_op::SetFont{"F1", 8}, pdf_op::ShowText{"A"}},
       "<00000000> Tj\n/F1 8 Tf\n<0024> Tj\n"},
      {"character the font lacks", {pdf_op::SetFont{"F1", 8}, pdf_op::ShowText{"AZA"}}, "/F1 8 Tf\n<002400000024> Tj\n"},
      {"font that is not embedded", {pdf_op::SetFont{"F1", 8}, pdf_op::SetFont{"F9", 8}, pdf_op::ShowText{"A"}},
       "/F1 8 Tf\n/F9 8 Tf\n<0000> Tj\n"},
      {"empty text", {pdf_op::SetFont{"F1", 8}, pdf_op::ShowText{""}}, "/F1 8 Tf\n<> Tj\n"},
  };
  // Numbers are rounded to four decimals with trailing zeros dropped, so 841.89105 gives 841.8911
  // and -0 gives 0. The font in force comes from the last SetFont in the same list. After F9,
  // which is not in the span, even 'A' falls back to 0000.
  for (const auto& c : cases) EXPECT_EQ(pdf_content_stream(c.ops, {&f1, 1}), c.expected) << c.label;
}

// The objects of a written file, found by their "N 0 obj" lines.
std::string object_text(const std::string& file, int number) {
  // The leading newline keeps "2 0 obj" from matching inside "12 0 obj". It also means an object
  // is found only at the start of a line, which holds for object 1 because the header lines come
  // before it.
  const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
  const std::size_t start = file.find(head);
  // An absent object gives an empty string, which lets a test check that a number is not in use.
  if (start == std::string::npos) return "";
  const std::size_t end = file.find("\nendobj\n", start);
  return file.substr(start + head.size(), end - start - head.size());
}

class PdfDocumentTest : public ::testing::Test {
 protected:
  // An empty page, then one of lines and a monospace text: only F2 is shown.
  std::string two_pages() {
    std::vector<PdfPage> pages(2);
    PdfPainter painter(pages[1].ops, test::round_fonts());
    // Fifty similar lines make the content long and repetitive enough for compression to pay,
    // which the check for /FlateDecode on this page relies on.
    for (int i = 0; i < 50; ++i) painter.line_segment({0, 0}, {100, static_cast<float>(i)}, 1, {0, 0, 0, 255});
    painter.text({10, 10}, {}, "AB", {FontFamily::Monospace, 10}, {0, 0, 0, 255}, 0);
    auto bytes = write_pdf_document(pdf_font_files(), pages);
    EXPECT_TRUE(bytes) << bytes.failure().user_text();
    // EXPECT_TRUE does not stop the test, so a failed write must not be dereferenced here. The
    // empty string makes the caller's checks fail instead.
    return bytes ? *bytes : "";
  }
};

TEST_F(PdfDocumentTest, ObjectsAreNumberedAsTheLayoutSays) {
  // The expected order is layer 1, resources 2, page tree 3, then a content stream and its page
  // for each page (4 and 5, 6 and 7), five font objects 8 to 12, the catalogue 13 and the
  // cross-reference stream 14. Another page would shift everything from 8 on by two.
  const std::string file = two_pages();
  // The four bytes above 0x7F in the comment line tell transfer programs that the file is binary.
  EXPECT_EQ(file.substr(0, 15), "%PDF-1.7\n%\xBB\xAD\xC0\xDE\n");
  EXPECT_EQ(object_text(file, 1), "<< /Type /OCG /Name (Content) >>");
  // The fonts that a page shows, and no other.
  EXPECT_EQ(object_text(file, 2), "<< /Font << /F2 12 0 R >> /Properties << /Content 1 0 R >> >>");
  EXPECT_EQ(object_text(file, 3), "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>");
  EXPECT_EQ(object_text(file, 5),
            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 1190.553 841.89105] /Contents 4 0 R /Resources 2 0 R >>");
  EXPECT_EQ(object_text(file, 7),
            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 1190.553 841.89105] /Contents 6 0 R /Resources 2 0 R >>");
  // The comparison stops after 35 characters because the name that follows begins with a subset
  // tag computed from the glyphs in use.
  EXPECT_EQ(object_text(file, 12).substr(0, 35), "<< /Type /Font /Subtype /Type0 /Bas");
  EXPECT_NE(object_text(file, 12).find("+Hack-Regular"), std::string::npos);
  EXPECT_EQ(object_text(file, 13),
            "<< /Type /Catalog /Pages 3 0 R /OCProperties << /OCGs [1 0 R] /D << /Order [1 0 R] /ON [1 0 R] >> >> >>");
  // An empty page stays uncompressed; a page with content gains from compression.
  EXPECT_EQ(object_text(file, 4), "<< /Length 0 >>\nstream\n\nendstream");
  EXPECT_NE(object_text(file, 6).find("/Filter /FlateDecode"), std::string::npos);
  // F2's font file: the subset of glyph 0, A and B, a small part of the 309,408 bytes.
  const std::string font_file = object_text(file, 8);
  std::smatch length1;
  // Length1 is the size of the font before compression, so the limit below measures the subset
  // itself and not how well it deflates.
  ASSERT_TRUE(std::regex_search(font_file, length1, std::regex("^<< /Length1 ([0-9]+) /Filter /FlateDecode /Length ")));
  EXPECT_LT(std::stoul(length1[1].str()), 20000u);
  // The cross-reference stream, 14, is the last object.
  EXPECT_EQ(object_text(file, 15), "");
  EXPECT_EQ(file.find("OpenSans"), std::string::npos);
}

TEST_F(PdfDocumentTest, CrossReferenceStreamPointsAtEveryObject) {
  const std::string file = two_pages();
  std::smatch m;
  // A reader starts from the end of the file, so the offset is taken from there too and must lead
  // straight to object 14.
  ASSERT_TRUE(std::regex_search(file, m, std::regex("startxref\n([0-9]+)\n%%EOF\n$")));
  const std::size_t xref = std::stoul(m[1]);
  // Size 15 counts objects 1 to 14 and the free entry 0. Each entry has 1 + 4 + 2 = 7 bytes, hence
  // the length 15 * 7 = 105.
  const std::string head = "14 0 obj\n<< /Type /XRef /Size 15 /W [1 4 2] /Root 13 0 R /Length 105 >>\nstream\n";
  ASSERT_EQ(file.substr(xref, head.size()), head);
  const std::string entries = file.substr(xref + head.size(), 105);
  // Plain char may be signed; without the cast a byte such as 0xFF would sign-extend and spoil the
  // offset put together below.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(entries[i]); };
  // Entry 0 heads the list of free objects: type 0, next free object 0, generation 65535. The
  // explicit length 7 is needed because the literal holds zero bytes.
  EXPECT_EQ(entries.substr(0, 7), std::string("\0\0\0\0\0\xFF\xFF", 7));
  for (int n = 1; n <= 14; ++n) {
    const std::size_t e = 7 * static_cast<std::size_t>(n);
    EXPECT_EQ(byte(e), 1) << n;
    // Offsets are stored with the high byte first. The 7 added to the length below covers " 0
    // obj\n", so the whole heading is compared.
    const std::size_t offset = byte(e + 1) << 24 | byte(e + 2) << 16 | byte(e + 3) << 8 | byte(e + 4);
    EXPECT_EQ(file.compare(offset, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n"), 0) << n;
    EXPECT_EQ(byte(e + 5) | byte(e + 6), 0) << n;
  }
}

TEST(PdfDocument, UnreadableFontFailsTheWholeDocument) {
  std::vector<PdfFontFile> fonts = pdf_font_files();
  // The page is empty and shows no text, yet a font that cannot be read still fails the write
  // rather than being left out.
  fonts[1].bytes = fonts[1].bytes.first(1000);
  const auto bytes = write_pdf_document(fonts, std::vector<PdfPage>(1));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.failure().user_text(), "PdfError: Failed to parse font: unknown file format");
  EXPECT_EQ(bytes.failure().debug_text(), "PdfError(\"Failed to parse font: unknown file format\")");
}

TEST(PdfObjects, NamesAndStringsAreEscaped) {
  pdf::Document doc;
  // In names, the space, '#' and '/' become '#' and their hex code (20, 23, 2F). In strings,
  // parentheses and backslashes get a backslash and a carriage return becomes \r.
  doc.add(pdf::Array{pdf::Name{"A B#/c"}, pdf::String{"a(b)\\c\rd"}, -7, 0.1f});
  // The array itself serves as the root, since serialising fails when the root object does not
  // exist.
  const auto bytes = doc.serialize("1.7", {1});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(object_text(*bytes, 1), "[/A#20B#23#2Fc (a\\(b\\)\\\\c\\rd) -7 0.1]");
}

TEST(PdfObjects, StreamsAreCompressedOnlyWhenThatSavesMoreThan19Bytes) {
  // Short runs of one letter around the break-even length, which one of them meets exactly.
  pdf::Document doc;
  // Object 1 gets 20 bytes and object 21 gets 40, which the loop below undoes with n = 19 +
  // number.
  for (std::size_t n = 20; n <= 40; ++n) doc.add(pdf::Stream{{}, std::string(n, 'a')});
  doc.add(pdf::Stream{{{"Filter", pdf::Name{"DCTDecode"}}}, std::string(1000, 'a')});
  doc.compress_streams();
  // Without a length where compressed + 19 equals n, the test could not tell "less than" from "at
  // most", so it insists on having met one.
  bool break_even_seen = false;
  for (std::uint32_t number = 1; number <= 21; ++number) {
    const std::size_t n = 19 + number;
    const std::size_t compressed = pdf::zlib_compress(std::string(n, 'a'), 9)->size();
    break_even_seen |= compressed + 19 == n;
    const auto& stream = std::get<pdf::Stream>(*doc.object(number));
    // A tie leaves the stream raw: 30 bytes deflating to 11 would stay as they are, since 11 + 19
    // is not below 30.
    if (compressed + 19 < n) {
      EXPECT_EQ(stream.data.size(), compressed) << n;
      EXPECT_EQ(std::get<pdf::Name>(stream.dict.find("Filter")->v).text, "FlateDecode") << n;
    } else {
      EXPECT_EQ(stream.data, std::string(n, 'a')) << n;
      EXPECT_EQ(stream.dict.find("Filter"), nullptr) << n;
    }
  }
  EXPECT_TRUE(break_even_seen);
  EXPECT_EQ(std::get<pdf::Stream>(*doc.object(22)).data.size(), 1000u);  // already filtered
}

// Streams are compressed on several threads, each whole: zlib inflates every one to
// its data, whatever its length and however many there are.
TEST(PdfObjects, StreamsOfEveryLengthInflateToTheirData) {
  // Operator-like text with slowly changing numbers: it compresses well at any length.
  auto text = [](std::size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i) s += std::to_string(i % 977) + "." + std::to_string(i % 13) + " 841.8911 l\n";
    // The loop stops only after passing the size, so the cut is what makes the length exact.
    s.resize(size);
    return s;
  };
  const struct {
    const char* label;
    std::string data;
  } cases[] = {
      {"64 KiB", text(64 * 1024)},
      {"a byte more", text(64 * 1024 + 1)},
      {"a megabyte and more", text(1024 * 1024 + 1234)},
      {"short", text(300)},
  };
  pdf::Document doc;
  for (const auto& c : cases) doc.add(pdf::Stream{{}, c.data});
  for (int i = 0; i < 40; ++i) doc.add(pdf::Stream{{}, text(1000 + 97 * static_cast<std::size_t>(i))});  // more than the cores
  doc.compress_streams();
  for (std::uint32_t number = 1; number <= std::size(cases); ++number) {
    const auto& c = cases[number - 1];
    const auto& stream = std::get<pdf::Stream>(*doc.object(number));
    // Checked before inflating, because the data of a stream left raw is not zlib data.
    ASSERT_NE(stream.dict.find("Filter"), nullptr) << c.label;
    // One spare byte lets output that is a byte too long appear as a difference in content, rather
    // than as a full buffer.
    std::string inflated(c.data.size() + 1, '\0');
    // Goes in as the room available and comes back as the number of bytes inflated.
    uLongf size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                         reinterpret_cast<const Bytef*>(stream.data.data()), static_cast<uLong>(stream.data.size())),
              Z_OK)
        << c.label;
    inflated.resize(size);
    EXPECT_EQ(inflated, c.data) << c.label;
    EXPECT_EQ(stream.data, *pdf::zlib_compress(c.data, 9)) << c.label;
  }
  for (std::uint32_t number = std::size(cases) + 1; number <= doc.object_count(); ++number)
    EXPECT_NE(std::get<pdf::Stream>(*doc.object(number)).dict.find("Filter"), nullptr) << number;
}

// Streams handed to the deflater while a document is built come out under their
// numbers as compress_streams gives them, on the other cores or, on one core, at once;
// the buffers it hands back are empty.
TEST(PdfObjects, DeflatedStreamsComeOutAsCompressStreamsGivesThem) {
  auto text = [](std::size_t size, int seed) {
    std::string s;
    for (int i = seed; s.size() < size; ++i) s += std::to_string(i % 911) + " " + std::to_string(i % 7) + " l\n";
    s.resize(size);
    return s;
  };
  // The first two are too short to gain from compression and must stay raw, so both outcomes are
  // compared.
  std::vector<std::string> streams{"", "q\n", text(300, 1), text(200'000, 2)};
  for (int i = 0; i < 30; ++i) streams.push_back(text(500 + 3001 * static_cast<std::size_t>(i), i));  // more than the cores
  pdf::Document expected;
  for (const std::string& data : streams) expected.add(pdf::Stream{{}, data});
  expected.compress_streams();

  // The original mask is kept so that it can be put back after each run.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  for (const auto& [label, cores] : {std::pair{"every core", &all}, std::pair{"one core", &one}}) {
    // The mask applies to the calling thread and is inherited by threads it starts, so it has to
    // be set before the deflater is constructed.
    ASSERT_EQ(sched_setaffinity(0, sizeof *cores, cores), 0) << label;
    pdf::Document doc;
    doc.add(pdf::Dict{});  // the streams' numbers are not the first
    pdf::StreamDeflater deflater;
    for (const std::string& data : streams) {
      std::string buffer = deflater.take_buffer();
      EXPECT_EQ(buffer, "") << label;
      buffer += data;
      // The number is reserved when the stream is handed over, so the order in the document does
      // not depend on which compression ends first.
      deflater.add(doc.reserve(), pdf::Stream{{}, std::move(buffer)});
    }
    // Until this call the reserved numbers have no objects that the checks below could read.
    deflater.finish(doc);
    // Restored ahead of the assertions, since one that fails leaves the test and would keep later
    // tests on one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(doc.object_count(), streams.size() + 1) << label;
    for (std::uint32_t n = 1; n <= streams.size(); ++n) {
      const auto& got = std::get<pdf::Stream>(*doc.object(n + 1));
      const auto& want = std::get<pdf::Stream>(*expected.object(n));
      EXPECT_EQ(got.data, want.data) << label << " " << n;
      EXPECT_EQ(got.dict.find("Filter") != nullptr, want.dict.find("Filter") != nullptr) << label << " " << n;
    }
  }
}

TEST(PdfObjects, SerialisingAnIncompleteDocumentFails) {
  pdf::Document reserved;
  reserved.reserve();
  EXPECT_EQ(reserved.serialize("1.7", {1}).error(), "object 1 was reserved but never written");
  pdf::Document dangling;
  // The reference sits in an array inside a dictionary, so the check has to descend into nested
  // values to find it.
  dangling.add(pdf::Dict{{"Kids", pdf::Array{pdf::Ref{7}}}});
  EXPECT_EQ(dangling.serialize("1.7", {1}).error(), "object 1 refers to missing object 7");
  pdf::Document rootless;
  rootless.add(pdf::Dict{});
  EXPECT_EQ(rootless.serialize("1.7", {2}).error(), "the document root 2 does not exist");
}

}  // namespace
}  // namespace qv
