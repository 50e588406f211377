// Exports of a three-sheet project and of single sheets, read back with the PDF tools
// of the system (each check skipped when its tool is missing).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/platform.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/pdf/pdf_export.h"
#include "model/pdf/pdf_fixture.h"
#include "model/primitives/recording_painter.h"
#include "test_paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const BlockRegistry& catalogue() {
  // Loaded on the first call and then shared by the tests of this process; the reference stays
  // valid until the program ends.
  static const BlockRegistry registry = load_block_registry();
  return registry;
}

Block catalogue_block(Project& project, std::string_view type, Vec2 at) {
  // The id is drawn from the project that will hold the block, so it does not clash with the ids
  // of its other objects.
  return Block::new_block(project.next_object_id(), catalogue().block_types, catalogue().find_block_type(type).value(),
                          at.x, at.y);
}

// The number of times `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PdfExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a folder named after it, so tests running in parallel do not touch each
    // other's files. It is emptied first because one test counts what is left in it.
    folder_ = fs::path(QV_TEST_OUTPUT_DIR) / "pdf_export" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  RenderContext context() const { return {catalogue(), hardware_, selection_, highlights_, std::nullopt}; }

  // Main and "Motor" share identification number and title; "Wiring" has a title of
  // its own and the area of an A4 sheet.
  Project three_sheets() {
    Project project;
    project.main_sheet().blocks.push_back(catalogue_block(project, "Gain", {50, 50}));
    Sheet motor = Sheet::new_subsystem("Motor");
    // Sheets are numbered within a group of equal identification data. The copy puts Motor in
    // Main's group, giving 1/2 and 2/2, while the changed title below leaves Wiring alone as 1/1.
    motor.iso_data = project.main_sheet().iso_data;
    project.add_sheet(motor);
    Sheet wiring = Sheet::new_subsystem("Wiring");
    wiring.iso_data = project.main_sheet().iso_data;
    wiring.iso_data.title = "Harness";
    wiring.area = {{0, 0}, {297, 210}};
    project.add_sheet(wiring);
    return project;
  }

  std::optional<std::string> tool(const char* name, std::vector<std::string> args, int& status) {
    // When the tool is not installed the result is empty and status keeps its earlier value, so
    // the result has to be tested first.
    return test::run_pdf_tool(name, std::move(args), folder_, status);
  }

  fs::path folder_;
  HardwareRegistry hardware_;
  Selection selection_;
  std::set<ObjectId> highlights_;
};

TEST_F(PdfExportTest, ProjectGivesOneA3PagePerSheetInProjectOrder) {
  const fs::path file = folder_ / "project.pdf";
  const auto exported = export_project_pdf(three_sheets(), context(), file);
  ASSERT_TRUE(exported) << exported.failure().user_text();
  const std::string bytes = *platform::read_file(file);
  // Page dictionaries are written uncompressed, so they can be counted in the raw bytes even
  // without any PDF tool.
  EXPECT_EQ(occurrences(bytes, "/MediaBox [0 0 1190.553 841.89105]"), 3u) << "every page A3, whatever the area";

  int status = -1;
  // A missing qpdf only passes over this block; the checks that follow still run.
  if (const auto out = tool("qpdf", {"--check", file.string()}, status)) {
    EXPECT_EQ(status, 0) << *out;
    EXPECT_NE(out->find("No syntax or stream encoding errors found"), std::string::npos) << *out;
  }

  const struct {
    const char* page;
    const char* name;
    const char* number;
  } pages[] = {{"1", "Main", "1/2"}, {"2", "Motor", "2/2"}, {"3", "Wiring", "1/1"}};
  for (const auto& p : pages) {
    // The first and last page are the same, so text from another sheet cannot satisfy the check.
    // The final "-" sends the text to standard output, where it is captured.
    const auto text = tool("pdftotext", {"-f", p.page, "-l", p.page, file.string(), "-"}, status);
    // Skipping leaves the test at once, so the content-stream check further down is not reached
    // either.
    if (!text) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    EXPECT_NE(text->find("Responsible dep."), std::string::npos) << "page " << p.page;
    EXPECT_NE(text->find(p.name), std::string::npos) << "page " << p.page << "\n" << *text;
    EXPECT_NE(text->find(p.number), std::string::npos) << "page " << p.page << "\n" << *text;
  }

  // Object 4 is the first page's content stream (after the layer, the resources and
  // the page tree).
  const auto stream = tool("qpdf", {"--show-object=4", "--filtered-stream-data", file.string()}, status);
  if (!stream) GTEST_SKIP() << "qpdf is not installed";
  // The white page background comes before the layer begins, so hiding the layer leaves it in
  // place. Its height reads 841.8911 here but 841.89105 in the MediaBox, because content streams
  // round to four decimals.
  EXPECT_TRUE(
      stream->starts_with("1 1 1 rg\n0 0 m\n1190.553 0 l\n1190.553 841.8911 l\n0 841.8911 l\nh\nf\n/OC /Content BDC\n"))
      << stream->substr(0, 100);
  EXPECT_TRUE(stream->ends_with("EMC\n"));
  EXPECT_EQ(occurrences(*stream, "BDC\n"), 1u);
}

TEST_F(PdfExportTest, OneSheetIsNumberedAsItsCallerSays) {
  Project project;
  const fs::path file = folder_ / "sheet.pdf";
  const auto exported =
      export_sheet_pdf(project.main_sheet(), context(), file, project.sheet_numbering(project.main_sheet_id),
                       project.output_timing());
  ASSERT_TRUE(exported) << exported.failure().user_text();
  // The space after "/Page" keeps the page tree's "/Type /Pages" out of the count.
  EXPECT_EQ(occurrences(*platform::read_file(file), "/Type /Page "), 1u);
  int status = -1;
  const auto text = tool("pdftotext", {file.string(), "-"}, status);
  if (!text) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  EXPECT_NE(text->find("1/1"), std::string::npos) << *text;
}

// The access legend of a sheet that shows execution order, by the timing handed over.
TEST_F(PdfExportTest, PageDrawsTheGivenOutputTiming) {
  Project project;
  Sheet& sheet = project.main_sheet();
  sheet.show_execution_order = true;
  sheet.blocks.push_back(catalogue_block(project, "DigitalOut", {60, 60}));
  const SheetFonts& fonts = *SheetFonts::builtin();
  const struct {
    OutputTiming timing;
    const char* note;
  } cases[] = {
      {OutputTiming::Immediate, "Immediate: W inline (mid-compute) \u2192 order jitters"},
      {OutputTiming::Deferred, "Deferred: W flushed at next edge (outlined) \u2192 R \u2192 P"},
  };
  for (const auto& c : cases) {
    // Looks at the operations before they are written, where text is still readable and not yet
    // turned into glyph ids.
    const std::vector<PdfOp> ops = build_pdf_page(sheet, context(), {1, 1}, fonts, c.timing);
    const bool shown = std::any_of(ops.begin(), ops.end(), [&](const PdfOp& op) {
      const auto* text = std::get_if<pdf_op::ShowText>(&op);
      // The note must arrive as one piece: a text split over two ShowText operations would not
      // match.
      return text && text->text == c.note;
    });
    EXPECT_TRUE(shown) << c.note;
  }
}

TEST_F(PdfExportTest, LiveSheetKeepsItsScreenCaches) {
  Project project = three_sheets();
  Sheet& sheet = project.main_sheet();
  Connection wire;
  wire.id = project.next_object_id();
  wire.points = {{20, 20}, {45, 20}};
  sheet.connections.push_back(wire);
  DataLabel label;
  label.id = project.next_object_id();
  label.name = "speed";
  label.pos_mm = {20, 20};
  sheet.data_labels.push_back(label);
  // Drawn on a zoomed, panned canvas first, as the canvas does every frame.
  RecordingPainter screen(1);
  // The view differs from that of an export, so an export that wrote its own bounds into the sheet
  // would change them visibly.
  render_sheet(screen, sheet, context(), {1, 2}, OutputTiming::Immediate, {{130, 70}, 3, 1 / 3.0f});
  // Copied after the drawing, so that the cached values belong to the comparison.
  const Sheet before = sheet;
  // Makes sure the canvas really filled a cache; with empty ones the final comparison would prove
  // little.
  ASSERT_FALSE(before.connections[0].drawn_points.empty());

  ASSERT_TRUE(export_sheet_pdf(sheet, context(), folder_ / "one.pdf", {1, 2}, OutputTiming::Immediate));
  ASSERT_TRUE(export_project_pdf(project, context(), folder_ / "all.pdf"));
  EXPECT_TRUE(project.main_sheet() == before) << "block bounds, wire points and label bounds as the canvas drew them";
}

TEST_F(PdfExportTest, ExportReplacesAFileAndAFailedOneLeavesIt) {
  const fs::path file = folder_ / "drawing.pdf";
  ASSERT_TRUE(platform::write_file_atomically(file, "old drawing"));
  Project project;
  ASSERT_TRUE(export_project_pdf(project, context(), file));
  EXPECT_TRUE(platform::read_file(file)->starts_with("%PDF-1.7\n"));

  // A limit on file sizes fails the write part way, also for a user who may write anywhere.
  ASSERT_TRUE(platform::write_file_atomically(file, "old drawing"));
  // By default the signal for exceeding the limit ends the process. Ignored, it lets the write
  // return an error that the export can report.
  platform::ignore_file_size_signal();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so an ordinary user can raise it again afterwards. The export
  // needs more than these 4096 bytes, which makes it fail during the write.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = export_project_pdf(project, context(), file);
  // Put back before any assertion, because a failed one returns from the test and would leave the
  // limit on the whole process.
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.failure().kind, PdfExportError::Kind::File);
  EXPECT_EQ(failed.failure().user_text(), "File too large");
  EXPECT_EQ(*platform::read_file(file), "old drawing");
  // The folder holds drawing.pdf and nothing else, which relies on SetUp having emptied it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << "no temporary file left";
}

}  // namespace
}  // namespace qv
