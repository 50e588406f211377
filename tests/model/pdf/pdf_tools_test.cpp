// A written two-page document checked by the PDF tools of the system: structure
// (qpdf), fonts (pdffonts), text through the ToUnicode maps (pdftotext) and pixels
// (pdftoppm). Each test is skipped when its tool is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/platform.h"
#include "model/pdf/pdf_document.h"
#include "model/pdf/pdf_painter.h"
#include "model/pdf/pdf_fixture.h"
#include "model/pdf/sheet_fonts.h"
#include "test_paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const Rect k_blue_box{{100, 100}, {300, 200}};  // points from the top-left corner
// Characters that Hack lacks: drawn from DejaVu Sans Mono and DejaVu Sans.
constexpr const char* k_fallback_text = "K\u2081 T\u2082 x\u2080 \u03C4\u2081 \u2713 \u2300 \u2605 \u2103";

class PdfToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::path(QV_TEST_OUTPUT_DIR) / "pdf";
    fs::create_directories(folder_);
    const std::vector<PdfFontFile> files = pdf_font_files();
    const Result<SheetFonts, PdfError>& fonts = SheetFonts::builtin();
    ASSERT_TRUE(fonts) << fonts.error();
    std::vector<PdfPage> pages(2);
    for (PdfPage& page : pages) {
      PdfPainter painter(page.ops, *fonts);
      page.ops.push_back(pdf_op::BeginLayer{k_pdf_layer});
      if (&page == &pages[0]) {
        painter.rect_filled(k_blue_box, 8, {0, 0, 255, 255});
        painter.text({100, 300}, {}, "Quorvane drawing", {FontFamily::Proportional, 24}, {0, 0, 0, 255}, 0);
        painter.issue_callout("Unconnected input", {}, {500, 400}, 1);
      } else {
        painter.text({100, 300}, {}, "Monospace 0123", {FontFamily::Monospace, 24}, {0, 0, 0, 255}, 0);
        painter.text({100, 500}, {}, k_fallback_text, {FontFamily::Monospace, 24}, {0, 0, 0, 255}, 0);
        painter.dashed_line_segment({100, 400}, {600, 400}, 1, {0, 0, 0, 255});
      }
      page.ops.push_back(pdf_op::EndLayer{});
    }
    const auto bytes = write_pdf_document(files, pages);
    ASSERT_TRUE(bytes) << bytes.failure().user_text();
    // Each test runs in its own process and writes the file again: replace it whole,
    // so that a tool run by another test never reads it half written.
    ASSERT_TRUE(platform::write_file_atomically(file(), *bytes));
  }

  static fs::path file() { return folder_ / "two_pages.pdf"; }

  // Runs a tool on the file; its standard output, or a skip when it is not installed.
  static std::optional<std::string> run(const char* tool, std::vector<std::string> args, int& status) {
    return test::run_pdf_tool(tool, std::move(args), folder_, status);
  }

  static inline fs::path folder_;
};

TEST_F(PdfToolsTest, QpdfFindsNoErrors) {
  int status = -1;
  const auto out = run("qpdf", {"--check", file().string()}, status);
  if (!out) GTEST_SKIP() << "qpdf is not installed";
  EXPECT_EQ(status, 0) << *out;
  EXPECT_NE(out->find("PDF Version: 1.7"), std::string::npos) << *out;
  EXPECT_NE(out->find("No syntax or stream encoding errors found"), std::string::npos) << *out;
}

TEST_F(PdfToolsTest, FontsAreEmbeddedCidTrueTypeWithToUnicode) {
  int status = -1;
  const auto out = run("pdffonts", {file().string()}, status);
  if (!out) GTEST_SKIP() << "pdffonts (poppler-utils) is not installed";
  EXPECT_EQ(status, 0) << *out;
  // Each font by its PostScript name after a subset tag, a subset with a ToUnicode map;
  // the fallbacks only where a page shows them.
  for (const char* name : {"OpenSans-Light", "Hack-Regular", "DejaVuSansMono", "DejaVuSans"}) {
    const std::regex line(std::string("\n[A-Z]{6}\\+") + name + " +CID TrueType +Identity-H +yes +yes +yes ");
    EXPECT_TRUE(std::regex_search(*out, line)) << name << " in\n" << *out;
  }
  EXPECT_EQ(out->find("NotoSansMath"), std::string::npos) << *out;
}

TEST_F(PdfToolsTest, TextComesBackThroughTheToUnicodeMaps) {
  int status = -1;
  const auto out = run("pdftotext", {file().string(), "-"}, status);
  if (!out) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  EXPECT_EQ(status, 0) << *out;
  EXPECT_NE(out->find("Quorvane drawing"), std::string::npos) << *out;
  EXPECT_NE(out->find("Unconnected input"), std::string::npos) << *out;
  EXPECT_NE(out->find("Monospace 0123"), std::string::npos) << *out;
  EXPECT_NE(out->find(k_fallback_text), std::string::npos) << *out;
}

TEST_F(PdfToolsTest, FilledRectangleIsRendered) {
  int status = -1;
  const fs::path prefix = folder_ / "two_pages";
  const auto out = run("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", file().string(), prefix.string()}, status);
  if (!out) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  ASSERT_EQ(status, 0) << *out;
  // A binary PPM: "P6", width, height, maximum value, then RGB bytes; at 72 dpi a pixel is a point.
  std::ifstream in(prefix.string() + "-1.ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  ASSERT_EQ(magic, "P6");
  EXPECT_EQ(width, 1191);
  EXPECT_EQ(height, 842);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(3 * width * height));
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  auto pixel = [&](Vec2 p) {
    const std::size_t at = 3 * (static_cast<std::size_t>(p.y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(p.x));
    return Rgba{rgb[at], rgb[at + 1], rgb[at + 2], 255};
  };
  EXPECT_EQ(pixel(k_blue_box.center()), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(k_blue_box.min + Vec2{20, -5}), (Rgba{255, 255, 255, 255}));  // just above it
  // Corner radius 8: the corner pixel lies outside the rounding, one 4 points in along
  // the diagonal inside it.
  EXPECT_EQ(pixel(k_blue_box.min), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(k_blue_box.min + Vec2{4, 4}), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel({k_blue_box.max.x - 1, k_blue_box.max.y - 1}), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(k_blue_box.max - Vec2{5, 5}), (Rgba{0, 0, 255, 255}));
}

}  // namespace
}  // namespace qv
