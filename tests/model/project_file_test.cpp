// Project file: the written text byte for byte, reloading, sheet order, the hash.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>

#include "model/project_file_fixture.h"
#include "test_paths.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::bits;

// Lies in the source tree and not in the build folder, so a run that updates it changes the file
// that later runs compare with.
const fs::path k_golden = fs::path(QV_SOURCE_DIR) / "tests/model/fixtures/two_sheet_project.json";

// Two sheets with every kind of record and value the file holds.
Project two_sheet_project(const BlockRegistry& catalogue) {
  const auto& types = catalogue.block_types;
  Project p;
  // The identifiers below are set by hand and the counters and dates are fixed, so the text is the
  // same on each run and can be compared with a stored file.
  p.next_id_counter = 5;
  Sheet& main = p.main_sheet();
  main.iso_data.date_of_issue = "2026-06-17";

  Block settings = Block::new_block(ObjectId{0x12345}, types, 2, 20, 30);  // written "2345"
  main.blocks.push_back(settings);

  // 0.1f has no exact binary form, so this position also tests how digits are chosen. The quotes
  // in the name below have to be escaped.
  Block gain = Block::new_block(ObjectId{0xB0}, types, 1, 12.5f, 0.1f);
  gain.display_name = "Gain \"fast\"";
  gain.parameter_values["gain"] = ParameterValue::float_value(0.01f);
  gain.parameter_values["huge"] = ParameterValue::float_value(1e38f);
  gain.parameter_values["tiny"] = ParameterValue::float_value(1e-7f);
  gain.parameter_values["count"] = ParameterValue::int_value(-7);
  gain.parameter_values["enabled"] = ParameterValue::bool_value(true);
  // Written as a difference because 2147483648 does not fit into a 32-bit int; this gives the
  // lowest 32-bit value without a wider literal.
  gain.parameter_values["q"] = ParameterValue::q31_value(-2147483647 - 1);
  // A tab, a line break, a control character and a backslash need escapes in JSON, while the
  // two-byte letter does not.
  gain.parameter_values["note"] = ParameterValue::string_value("tab\there\nline \x01 \xC3\xBC \\ end");
  gain.transform = {Rotation::Ninety, true, false};
  main.blocks.push_back(gain);

  Connection wire;
  wire.id = ObjectId{0xBEEF};
  wire.points = {{10, 20}, {32.5f, 20}, {32.5f, 47.5f}};
  wire.stroke_width = 0.25f;
  wire.stroke_color = {255, 0, 0, 255};
  wire.signal.signal_type = SignalType::Q31;
  main.connections.push_back(wire);

  DataLabel label;
  label.id = ObjectId{1};
  label.name = "signal_01";
  label.pos_mm = {32.5f, 47.5f};
  label.orientation = Direction::Up;
  main.data_labels.push_back(label);

  Sheet sub = Sheet::new_subsystem("Filter");
  sub.description = "Line one\nline two";
  sub.area = {{0, 0}, {297, 210}};
  sub.margin_left_mm = 15.5f;
  sub.margin_bottom_mm = 0.3f;
  sub.show_iso_5457 = false;
  sub.editable = false;
  sub.next_id_counter = 71;
  sub.iso_data.date_of_issue = "2025-01-02";
  sub.iso_data.title = "Low-pass";
  sub.iso_data.legal_owner = "Velmorrow";
  // 0xFFFF is the largest identifier that four hex digits hold, and 1e-7f is small enough to be
  // written with an exponent.
  Block sub_gain = Block::new_block(ObjectId{0xFFFF}, types, 1, 1e-7f, -2.5f);
  sub_gain.transform.rotation = Rotation::TwoSeventy;
  sub_gain.transform.flip_vertically = true;
  sub.blocks.push_back(sub_gain);
  // The first sheet added to a new project takes id 1. Other tests reach this sheet by that id.
  EXPECT_EQ(p.add_sheet(sub), SheetId{1});
  return p;
}

// An empty folder for each test, named after the process and the test so that runs side by side do
// not meet, and removed afterwards.
struct TempFolder : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qv_project_file_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

using ProjectFile = TempFolder;

// Follows one project through the whole circle: save, compare with the stored file, load, compare
// with the project, save again. A change in the format shows at the first comparison, a loss in
// reading at the second.
TEST_F(ProjectFile, TwoSheetProjectIsSavedByteForByteAndReloadsEqual) {
  const BlockRegistry catalogue = test::project_file_catalogue();
  Project project = two_sheet_project(catalogue);
  const fs::path path = dir / "two_sheets.json";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(write_project_file(project, catalogue, path).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the caller tells of the save, once";
  EXPECT_EQ(project.path, path.string());

  Result<std::string> written = platform::read_file(path);
  ASSERT_TRUE(written.ok());
  // With the variable set, the stored file is replaced by what was just written, so the comparison
  // below holds by itself. Set it only when the format is meant to change, and read the difference
  // before keeping it.
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(platform::write_file_atomically(k_golden, *written).ok());
  }
  Result<std::string> golden = platform::read_file(k_golden);
  ASSERT_TRUE(golden.ok()) << golden.error();
  EXPECT_EQ(*written, *golden);
  // The saved text and project_to_json's tree print alike.
  Result<json::Value> tree = project_to_json(project);
  // The tree carries no format version, so it is added by hand before the two texts are compared.
  ASSERT_TRUE(tree.ok());
  (*tree)["format_version"] = 3;
  // The version is put into the tree last but must print first, so the order of printing is not
  // the order of insertion.
  EXPECT_EQ(json::to_pretty_string(*tree), *written);
  EXPECT_TRUE(written->starts_with("{\n  \"format_version\": 3,\n  \"main_sheet_id\": 0,\n"));
  // The text ends with its closing brace, without a line break. An editor that adds one to the
  // stored file breaks the comparison.
  EXPECT_NE(written->back(), '\n');
  EXPECT_NE(written->find("\"id\": \"2345\""), std::string::npos);
  // A float is written with the digits of its value as a double: 0.01f is really
  // 0.009999999776482582. A shorter "0.01" would be another text, even though it reads back as the
  // same float.
  EXPECT_NE(written->find("\"value\": 0.009999999776482582"), std::string::npos);
  EXPECT_NE(written->find("\"value\": 9.999999680285692e+37"), std::string::npos);
  EXPECT_NE(written->find("\"x\": 1.0000000116860974e-7"), std::string::npos);

  Result<Project> loaded = test::load_text(*golden, catalogue);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  Project expected = two_sheet_project(catalogue);
  // Two things do not come through a save and are adjusted here: the identifier 0x12345 loses all
  // but its low 16 bits, and the sheets' file_path is not in the file.
  expected.main_sheet().blocks[0].id = ObjectId{0x2345};
  for (auto& [id, sheet] : expected.sheets) sheet.file_path.clear();
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(loaded->path, "");
  // Saving what was loaded gives the stored text again, so opening and saving a project does not
  // alter its file.
  EXPECT_EQ(test::saved_text(*loaded), *golden);
}

TEST(ProjectFileText, SheetsAreWrittenAndReadInTheByteOrderOfTheirKeys) {
  Project p;
  // Ten added sheets give a key with two digits. Compared as bytes, "10" comes before "2";
  // compared as numbers it would come last.
  for (int i = 1; i <= 10; ++i) p.add_sheet(Sheet::new_subsystem("S" + std::to_string(i)));
  const std::string text = test::saved_text(p);
  std::vector<std::size_t> at;
  for (const char* key : {"\"0\": {", "\"1\": {", "\"10\": {", "\"2\": {", "\"3\": {", "\"9\": {"})
    at.push_back(text.find(key));
  // Has to come before the order check: npos is the largest value, so a key missing at the end
  // would still look sorted, and so would a list in which none was found.
  for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));

  Result<Project> loaded = test::load_text(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  std::vector<std::uint64_t> order;
  for (const auto& [id, sheet] : loaded->sheets) order.push_back(id.value);
  // After loading, the project's own order is that of the keys in the file, not the numeric one in
  // which the sheets were added.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(loaded->sheets.find(SheetId{10})->sheet_name, "S10");
}

TEST(ProjectFileText, EverySinglePrecisionValueComesBackExactly) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> pattern;
  // The hand-picked values are edge cases: 1e-40f is subnormal, -0.0f differs from 0 only in its
  // sign, and 16777217 is one more than a float can hold exactly, so it is stored as 16777216.
  std::vector<float> values = {0.1f, 1.0f / 3, FLT_MIN, FLT_MAX, -FLT_MAX, 1e-40f, -0.0f, 16777217.0f, 0.01f};
  while (values.size() < 400) {
    // Random bit patterns reach all exponents evenly, where random numbers from a range would
    // leave out the tiny ones. Infinities and NaN are dropped here.
    const float f = std::bit_cast<float>(pattern(rng));
    if (std::isfinite(f)) values.push_back(f);
  }
  Project p;
  Sheet& s = p.main_sheet();
  // Two values go into each block as x and y, so 400 values make 200 blocks. The condition i + 1 <
  // size keeps the second one inside the vector.
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    // The catalogue is empty, so there is no entry to take a type name from; the next line sets it
    // by hand.
    Block b = Block::new_block(p.next_object_id(), {}, 0, values[i], values[i + 1]);
    b.block_type_id = "Gain";
    b.parameter_values["k"] = ParameterValue::float_value(values[i]);
    s.blocks.push_back(b);
  }
  Result<Project> loaded = test::load_text(test::saved_text(p));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto& blocks = loaded->main_sheet().blocks;
  ASSERT_EQ(blocks.size(), s.blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Bits are compared because -0.0f == 0.0f holds, and a lost sign would go unseen.
    EXPECT_EQ(bits(blocks[i].pos_mm.x), bits(s.blocks[i].pos_mm.x)) << i;
    EXPECT_EQ(bits(blocks[i].pos_mm.y), bits(s.blocks[i].pos_mm.y)) << i;
    EXPECT_EQ(blocks[i].parameter_values.at("k"), s.blocks[i].parameter_values.at("k")) << i;
  }
}

// Each row changes one saved field (or, last, only the unsaved path); the hash
// follows the saved fields alone.
TEST(ProjectFileText, HashChangesWithEverySavedField) {
  const BlockRegistry catalogue = test::project_file_catalogue();
  const Project base = two_sheet_project(catalogue);
  const std::string hash = project_hash(base);
  // Lambdas without captures turn into plain function pointers. The edit must really alter the
  // value: setting one that two_sheet_project already holds would leave the hash as it is.
  const struct {
    const char* label;
    void (*edit)(Project&);
    bool changes;
  } cases[] = {
      {"object counter", [](Project& p) { ++p.next_id_counter; }, true},
      {"sheet counter", [](Project& p) { ++p.next_sheet_id_counter; }, true},
      {"main sheet", [](Project& p) { p.main_sheet_id = SheetId{1}; }, true},
      {"sheet name", [](Project& p) { p.main_sheet().sheet_name = "Top"; }, true},
      {"block parameter",
       [](Project& p) { p.main_sheet().blocks[1].parameter_values["count"] = ParameterValue::int_value(8); }, true},
      {"block name", [](Project& p) { p.main_sheet().blocks[0].display_name += " "; }, true},
      {"block flip", [](Project& p) { p.main_sheet().blocks[1].transform.flip_vertically = true; }, true},
      {"wire point", [](Project& p) { p.main_sheet().connections[0].points[1].y += 2.5f; }, true},
      {"wire colour", [](Project& p) { p.main_sheet().connections[0].stroke_color.g = 1; }, true},
      {"label name", [](Project& p) { p.main_sheet().data_labels[0].name = "signal_02"; }, true},
      {"title block", [](Project& p) { p.sheet(SheetId{1}).iso_data.revision_index = "01"; }, true},
      {"frame switch", [](Project& p) { p.main_sheet().show_iso_7200 = false; }, true},
      {"path (not saved)", [](Project& p) { p.path = "/elsewhere/p.json"; }, false},
      {"view flag (not saved)", [](Project& p) { p.main_sheet().show_block_ids = true; }, false},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh copy, so a change seen here comes from its own edit and not
    // from an earlier row.
    Project edited = base;
    c.edit(edited);
    EXPECT_EQ(project_hash(edited) != hash, c.changes) << c.label;
  }
}

TEST(ProjectFileText, HashIsSha256OfTheCompactText) {
  const BlockRegistry catalogue = test::project_file_catalogue();
  Project p = two_sheet_project(catalogue);
  const std::string hash = project_hash(p);
  // A SHA-256 digest has 32 bytes, two hex digits each.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Hashing twice gives the same result, so neither the time nor any state left by the first call
  // enters into it.
  EXPECT_EQ(project_hash(p), hash);
  p.main_sheet().blocks[1].pos_mm.x += 2.5f;
  EXPECT_NE(project_hash(p), hash);

  // The digest of a known text: a new project whose only sheet has a fixed date.
  Project empty;
  // The default date is today's, which would give another digest each day.
  empty.main_sheet().iso_data.date_of_issue = "2026-06-17";
  const std::string compact = json::to_compact_string(*project_to_json(empty));
  // The hashed text leaves out the format version, unlike the saved file, so raising the version
  // alone does not change a project's hash.
  EXPECT_FALSE(compact.starts_with("{\"format_version\""));
  EXPECT_TRUE(compact.starts_with("{\"main_sheet_id\":0,\"next_id_counter\":0,\"next_sheet_id_counter\":1,"));
  // As sha256sum gives it for that text.
  EXPECT_EQ(project_hash(empty), "6fae9666ca4b813b64ff8917391a779c3917858c44dda1971ef9a2e526cab99e");
}

}  // namespace
}  // namespace qv
