// Saving and reopening: failed saves keep the old file, type names the catalogue lacks
// survive a save, identifiers stay unique, non-finite values round-trip.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "base/sha256.h"
#include "model/project_file_fixture.h"
#include "support/child_process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::bits;

// Gives each test an empty folder of its own and a block catalogue. The helpers build a project,
// save it through write_project_file and count what lies in the folder, so a test can tell a
// finished save from one that left something behind.
struct Saving : ::testing::Test {
  void SetUp() override {
    // The process id and the test's name together keep apart tests that run at the same time in
    // separate processes.
    dir = fs::temp_directory_path() /
          ("qv_project_save_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a run that was killed may have left a folder of the
    // same name. Its files would upset the counts that files_in_dir gives.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A project whose text is longer than a few hundred bytes.
  Project project_with_blocks(int n) {
    Project p;
    // A new sheet carries today's date. A fixed one keeps the text the same whatever day the test
    // runs.
    p.main_sheet().iso_data.date_of_issue = "2026-06-17";
    for (int i = 0; i < n; ++i) {
      // The 1 is the index into the catalogue, where "Gain" stands. The last two arguments are the
      // position, so the blocks lie at x = 0, 2.5, 5 and so on, and each record in the file
      // differs from its neighbour.
      Block b = Block::new_block(p.next_object_id(), catalogue.block_types, 1, 2.5f * static_cast<float>(i), 0);
      p.main_sheet().blocks.push_back(b);
    }
    return p;
  }
  // Takes the project by reference because a save changes it: on success it sets the path, and it
  // fills in type names that blocks lack. Tests that need a refusal at a small size pass their own
  // limit or call write_project_file directly.
  Status save(Project& p, const fs::path& path, std::uint64_t limit = k_project_file_limit) {
    return write_project_file(p, catalogue, path, limit);
  }
  // Counts the direct entries of the folder only; a subfolder counts as one, whatever it holds.
  // After a save to a single file the answer must be 1, and a temporary file left beside it would
  // make it 2.
  std::size_t files_in_dir() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }

  fs::path dir;
  BlockRegistry catalogue = test::project_file_catalogue();
};

// The file-size limit stops the write part-way, for root as for anyone. It runs in a
// child process, which ignores SIGXFSZ as the program does at start-up; without that
// the signal would end it.
TEST_F(Saving, AWriteThatFailsHalfWayKeepsThePreviousFile) {
  const fs::path path = dir / "p.json";
  Project first = project_with_blocks(2);
  ASSERT_TRUE(save(first, path).ok());
  // The bytes are taken before the failing save, so that the later comparison shows a shortened
  // file as well as a replaced one.
  const std::string before = *platform::read_file(path);

  // A resource limit holds for the whole process, so it is lowered in the child alone; the parent
  // can go on to read files and report. The string the lambda returns comes back as answer.text.
  const test::ChildAnswer answer = test::in_child([&] {
    platform::ignore_file_size_signal();
    // 256 bytes is less than the text of 40 blocks needs, so the write begins and then runs into
    // the limit instead of being refused at the start.
    const rlimit small{256, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &small);
    Project second = project_with_blocks(40);
    // The project gets a path that differs from the destination. Were it left empty or set to the
    // destination, the answer could not show so plainly whether a failed save had overwritten it.
    second.path = "elsewhere.json";
    const Status saved = write_project_file(second, catalogue, path);
    // What the test checks: the error text, and that the path stayed.
    return (saved.ok() ? std::string("saved") : saved.error()) + "|" + second.path;
  });
  // This has to come first: a child ended by a signal has no report to compare, and the signal
  // number says more than a mismatch of texts would.
  ASSERT_TRUE(answer.exited) << "the save ended the process (signal " << answer.signal << ")";
  const std::string& reported = answer.text;

  // Left of the bar stands the system's text for the failed write, right of it the path the
  // project still holds.
  EXPECT_EQ(reported, "File too large|elsewhere.json");
  EXPECT_EQ(*platform::read_file(path), before);
  // The one entry is p.json itself, from the first save.
  EXPECT_EQ(files_in_dir(), 1u) << "temporary file left behind";
}

TEST_F(Saving, APathThatCannotBeWrittenFailsAndChangesNothing) {
  // A plain file stands where the path needs a folder. That fails for root too, whereas a folder
  // without write permission would not stop root.
  const fs::path blocker = dir / "not_a_folder";
  std::ofstream(blocker) << "keep";
  Project p = project_with_blocks(1);
  ::testing::internal::CaptureStdout();
  Status failed = write_project_file(p, catalogue, blocker / "p.json");
  // The output is captured to show that a failed save prints nothing; the error reaches the caller
  // in the Status alone.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(failed.ok());
  // The project was new and had no path, so it must still have none, or a later save could aim at
  // a place that was never written.
  EXPECT_EQ(p.path, "");
  EXPECT_EQ(*platform::read_file(blocker), "keep");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(Saving, TypeNamesTheCatalogueLacksAreKept) {
  // Two blocks, one of a type the catalogue does not hold and one that it does. The first carries
  // a parameter, so that the test also shows whether the values of an unknown type come through.
  const char* text = R"({"format_version": 3, "main_sheet_id": 0, "next_id_counter": 9, "sheets": {"0": {
    "area": [[0, 0], [1, 1]], "margin_left_mm": 0, "margin_right_mm": 0, "margin_top_mm": 0, "margin_bottom_mm": 0,
    "show_iso_5457": true, "show_iso_7200": true, "editable": true, "zoomable": true, "connections": [],
    "blocks": [{"id": "0001", "pos_mm": [0, 0], "block_type_id": "RetiredBlock", "display_name": "",
                "parameter_values": {"k": {"type": "Int", "value": 3}}},
               {"id": "0002", "pos_mm": [0, 0], "block_type_id": "Gain", "parameter_values": {}}]}}})";
  // The second pass uses an empty registry, in which "Gain" is unknown as well. Both names must
  // then come from the blocks themselves, since there is no entry to take them from.
  for (const BlockRegistry& registry : {catalogue, BlockRegistry{}}) {
    Result<Project> p = test::load_text(text, registry);
    ASSERT_TRUE(p.ok()) << p.error();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(write_project_file(*p, registry, dir / "p.json").ok());
    ::testing::internal::GetCapturedStdout();
    const std::string saved = *platform::read_file(dir / "p.json");
    EXPECT_NE(saved.find("\"block_type_id\": \"RetiredBlock\""), std::string::npos);
    EXPECT_NE(saved.find("\"block_type_id\": \"Gain\""), std::string::npos);
    // No error text may take the place of a name: once written, it would be what the next load
    // reads, and the real name would be lost.
    EXPECT_EQ(saved.find("<Error"), std::string::npos);
    // Reading the saved text back shows that the unknown block is still a whole record, with its
    // Int parameter k = 3, and not just a name that happens to stand in the text.
    Result<Project> again = test::load_text(saved, registry);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->main_sheet().blocks[0].block_type_id, "RetiredBlock");
    EXPECT_EQ(again->main_sheet().blocks[0].parameter_values.at("k"), ParameterValue::int_value(3));
  }

  // A block that holds no type name takes the name of the entry at its index.
  Project p;
  Block b = Block::new_block(p.next_object_id(), catalogue.block_types, 1, 0, 0);
  // With the name cleared only index 1 is left to tell the type. The check after the save reads
  // the project, not the file, so the name has to be filled in there too.
  b.block_type_id.clear();
  p.main_sheet().blocks.push_back(b);
  ASSERT_TRUE(save(p, dir / "q.json").ok());
  EXPECT_EQ(p.main_sheet().blocks[0].block_type_id, "Gain");
}

// Identifiers of every object of a project, by their low 16 bits.
std::multiset<std::uint64_t> low_ids(const Project& p) {
  // A multiset keeps repeated values, so a caller finds shared identifiers by comparing its size
  // with that of a set made from it. The upper bits are masked off because the file does not hold
  // them: two identifiers that differ only there are the same after a reload.
  std::multiset<std::uint64_t> ids;
  for (const auto& [id, s] : p.sheets) {
    for (const Block& b : s.blocks) ids.insert(b.id.value & 0xFFFF);
    for (const Connection& c : s.connections) ids.insert(c.id.value & 0xFFFF);
    for (const DataLabel& l : s.data_labels) ids.insert(l.id.value & 0xFFFF);
  }
  return ids;
}

TEST_F(Saving, ObjectsThatShareAnIdentifierGetFreshOnes) {
  Project p;
  Sheet& main = p.main_sheet();
  // The three blocks, the wire 0xAA and the label 0x2000AA on the other sheet all end in 00AA, so
  // the file holds five objects with one identifier. The block 0xBB is the sixth object and
  // clashes with none.
  for (int i = 0; i < 3; ++i)
    main.blocks.push_back(Block::new_block(ObjectId{0x1000AA}, catalogue.block_types, 1, 0, 0));
  Connection wire;
  wire.id = ObjectId{0xAA};
  wire.points = {{0, 0}, {5, 0}};
  main.connections.push_back(wire);
  Sheet sub = Sheet::new_subsystem("S");
  DataLabel label;
  label.id = ObjectId{0x2000AA};
  sub.data_labels.push_back(label);
  sub.blocks.push_back(Block::new_block(ObjectId{0xBB}, catalogue.block_types, 1, 0, 0));
  p.add_sheet(sub);

  // The clash arises by saving, which cuts the identifiers to four hex digits, and is repaired by
  // loading. In memory the wire and the label still differ from the blocks.
  Result<Project> loaded = test::load_text(test::saved_text(p), catalogue);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto ids = low_ids(*loaded);
  // Six entries show that no object was dropped to settle the clash; six distinct values show that
  // the five sharers were parted, across kinds and across sheets.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 6u) << "identifiers still shared";
  EXPECT_EQ(loaded->main_sheet().blocks[0].id, ObjectId{0xAA});  // the first keeps its identifier
  // An identifier that was unique from the start is left alone.
  EXPECT_EQ(loaded->sheets.find(SheetId{1})->blocks[0].id, ObjectId{0xBB});
  // A fresh identifier has to fit into 16 bits as well. A larger one would be cut at the next save
  // and could then meet another.
  for (const auto& [id, s] : loaded->sheets)
    for (const Block& b : s.blocks) EXPECT_LE(b.id.value, 0xFFFFu);

  // The repaired project saves and reads back as it is.
  const std::string text = test::saved_text(*loaded);
  // A second trip must find nothing to repair. If loading handed out new identifiers each time, a
  // project would change just by being opened and saved.
  Result<Project> again = test::load_text(text, catalogue);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *loaded);
  EXPECT_EQ(test::saved_text(*again), text);
}

TEST_F(Saving, NewIdentifiersNeverRepeatLoadedOnes) {
  // A file whose counter lies below the counters that made its identifiers (as an old
  // file, or one without "next_id_counter", can).
  Project p;
  // The blocks take the identifiers of counters 0 to 199, straight from make_object_id, so the
  // project's own counter does not move.
  for (std::uint64_t c = 0; c < 200; ++c)
    p.main_sheet().blocks.push_back(Block::new_block(make_object_id(c), catalogue.block_types, 1, 0, 0));
  // From 0 the project would draw those same 200 identifiers again, one after the other, unless
  // loading or drawing prevents it.
  p.next_id_counter = 0;
  Result<Project> loaded = test::load_text(test::saved_text(p), catalogue);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto in_file = low_ids(*loaded);
  // Raising the counter is not enough, since different counters can give the same low 16 bits.
  // With about 200 of 65536 values taken, 3000 evenly spread draws would hit a taken one about
  // nine times (3000 * 200 / 65536), so each draw must be checked against those in use.
  for (int i = 0; i < 3000; ++i) {
    const ObjectId id = loaded->next_object_id();
    EXPECT_EQ(in_file.count(id.value & 0xFFFF), 0u) << "new identifier " << format_object_id(id) << " is in use";
  }
  // At least 200 for the counters behind the loaded blocks and 3000 for the draws; values that
  // were skipped put it higher.
  EXPECT_GE(loaded->next_id_counter, 3200u);

  // Nor do new sheets take a loaded sheet's id.
  Project q;
  // Placed into the map directly, the sheet does not move the sheet counter, which stays at 1.
  // Loading has to raise it to 10, one above the highest id in the file.
  q.sheets.insert_or_assign(SheetId{9}, Sheet::new_subsystem("nine"));
  Result<Project> q_loaded = test::load_text(test::saved_text(q), catalogue);
  ASSERT_TRUE(q_loaded.ok()) << q_loaded.error();
  EXPECT_EQ(q_loaded->next_sheet_id_counter, 10u);
  EXPECT_EQ(q_loaded->add_sheet(Sheet::new_subsystem("new")), SheetId{10});
  EXPECT_EQ(q_loaded->sheets.find(SheetId{9})->sheet_name, "nine");
}

TEST_F(Saving, NonFiniteValuesSaveAndOpenAgain) {
  const float inf = INFINITY;
  Project p = project_with_blocks(1);
  Block& b = p.main_sheet().blocks[0];
  // JSON has no notation for infinities or NaN. The test puts them into parameters, a position and
  // the sheet area, so that each of these places is shown to keep them.
  b.parameter_values["gain"] = ParameterValue::float_value(inf);
  b.parameter_values["low"] = ParameterValue::float_value(-inf);
  b.parameter_values["nan"] = ParameterValue::float_value(NAN);
  b.pos_mm = {NAN, -inf};
  p.main_sheet().area.max.x = inf;
  const fs::path path = dir / "nonfinite.json";
  ASSERT_TRUE(save(p, path).ok());
  const std::string text = *platform::read_file(path);
  // A null would be valid JSON but would no longer tell +inf, -inf and NaN apart.
  EXPECT_EQ(text.find("null"), std::string::npos);

  // Parsing the text first shows that the file is still plain JSON. The tree is then moved into
  // the loader, so root must not be used after that.
  Result<json::Value> root = json::parse(text);
  ASSERT_TRUE(root.ok()) << root.error();
  Result<Project> loaded = load_project_json(catalogue, std::move(*root));  // compiled-in hardware
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const Block& back = loaded->main_sheet().blocks[0];
  EXPECT_EQ(back.parameter_values.at("gain"), ParameterValue::float_value(inf));
  EXPECT_EQ(back.parameter_values.at("low"), ParameterValue::float_value(-inf));
  // NaN is unequal to itself, so an equality check would fail even when the value came back right.
  EXPECT_TRUE(std::isnan(back.parameter_values.at("nan").as_float()));
  EXPECT_TRUE(std::isnan(back.pos_mm.x));
  EXPECT_EQ(bits(back.pos_mm.y), bits(-inf));
  EXPECT_EQ(loaded->main_sheet().area.max.x, inf);
}

TEST_F(Saving, ThroughASymbolicLinkTheLinkStaysAndItsTargetChanges) {
  fs::create_directories(dir / "projects");
  const fs::path target = dir / "projects" / "real.json";
  // A relative link is resolved from the folder it lies in, not from the working directory. Its
  // target does not exist yet, so the save has to create the file through a dangling link.
  fs::create_symlink("projects/real.json", dir / "p.json");
  Project p = project_with_blocks(1);
  p.main_sheet().sheet_name = "through the link";
  ASSERT_TRUE(save(p, dir / "p.json").ok());
  // Renaming a finished temporary file onto p.json itself would put a plain file in place of the
  // link and leave the target as it was.
  EXPECT_TRUE(fs::is_symlink(dir / "p.json"));
  EXPECT_EQ(*platform::read_file(target), project_file_text(p));
  // The project keeps the path it was given, not the one the link leads to.
  EXPECT_EQ(p.path, (dir / "p.json").string());
}

TEST_F(Saving, TextsInAnyScriptSaveAndOpenByteForByte) {
  // In the second row the literal is split after \xA5 because a hex escape takes in all hex digits
  // that follow; joined, the digit 1 would become part of the escape.
  const struct {
    const char* label;
    const char* text;
  } cases[] = {
      {"two-byte letters", "Drehzahlregler \xC3\xBC\xC3\x9F"},
      {"comparison and minus signs", "\xE2\x89\xA5" "1 \xE2\x88\x92 x"},
      {"four-byte characters", "\xF0\x9F\x94\x94 Alarm \xF0\x9F\x8F\xB7"},
      {"Greek and CJK", "\xCE\xB1\xCF\x89 \xE5\x88\xB6\xE5\xBE\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Project p = project_with_blocks(1);
    p.main_sheet().sheet_name = c.text;
    p.main_sheet().blocks[0].display_name = c.text;
    p.main_sheet().iso_data.title = c.text;
    const fs::path path = dir / "names.json";
    ASSERT_TRUE(save(p, path).ok());
    EXPECT_NE(platform::read_file(path)->find(c.text), std::string::npos) << "written escaped or altered";
    Result<Project> opened = read_project_file(catalogue, path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->main_sheet().sheet_name, c.text);
    EXPECT_EQ(opened->main_sheet().blocks[0].display_name, c.text);
    EXPECT_EQ(opened->main_sheet().iso_data.title, c.text);
    // Opening from a path records that path in the project, unlike loading from a text, which
    // leaves it empty.
    EXPECT_EQ(opened->path, path.string());
  }
}

TEST_F(Saving, FilesThatCannotBeOpenedAreRefusedWithTheReason) {
  // The byte 0xFF occurs nowhere in valid UTF-8. It is the 57th byte of the second line, counted
  // from 1: the opening quote of the name is the 53rd, and "bad" takes 54 to 56.
  std::ofstream(dir / "bad_name.json", std::ios::binary)
      << "{\"format_version\": 3,\n \"main_sheet_id\": 0, \"sheets\": {\"0\": {\"sheet_name\": \"bad\xFFname\"}}}";
  std::ofstream(dir / "big.json");
  fs::resize_file(dir / "big.json", k_project_file_limit + 1);  // sparse: nothing is written or read
  // The limit is 1 GiB, 1073741824 bytes, so a file one byte longer gives the figure in the second
  // message. The folder row passes the test's own directory as if it were a file.
  const struct {
    const char* label;
    fs::path path;
    const char* error;
  } cases[] = {
      {"invalid UTF-8", dir / "bad_name.json", "invalid UTF-8 at line 2 column 57"},
      {"above the size limit", dir / "big.json", "File too large: 1073741825 bytes, the limit is 1 GiB"},
      {"a folder", dir, "Is a directory"},
  };
  for (const auto& c : cases) {
    Result<Project> opened = read_project_file(catalogue, c.path);
    ASSERT_FALSE(opened.ok()) << c.label;
    EXPECT_EQ(opened.error(), c.error) << c.label;
  }
}

TEST_F(Saving, AProjectAboveTheSizeLimitIsNotSavedAndTheOldFileStays) {
  const fs::path path = dir / "p.json";
  Project small = project_with_blocks(1);
  ASSERT_TRUE(save(small, path).ok());
  const std::string before = *platform::read_file(path);

  Project large = project_with_blocks(40);
  // The size is worked out apart from the save, so the message is held to the real length of the
  // text and not merely to some number.
  const std::size_t size = project_file_text(large).size();
  ::testing::internal::CaptureStdout();
  // The limit is a parameter, so 4096 bytes can stand for it here and no text of a gigabyte has to
  // be built. Forty blocks are well above it.
  Status refused = write_project_file(large, catalogue, path, 4096);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Project too large: " + std::to_string(size) + " bytes, the limit is 4 KiB");
  EXPECT_EQ(*platform::read_file(path), before);
  EXPECT_EQ(large.path, "");
}

TEST_F(Saving, SavesInPlaceOnlyAnExistingJsonFile) {
  for (const char* name : {"a.json", "A.JSON", ".json", "b.json.bak", "..json"}) std::ofstream(dir / name) << "{}";
  fs::create_directories(dir / "folder.json");
  // The rows show the rule: the last component ends in exactly ".json", has something before that
  // dot, and exists. So "..json" counts, with "." as its stem, while ".json" is a name without an
  // extension. A folder counts as existing too, even with a slash after it.
  const struct {
    const char* label;
    std::string path;
    bool in_place;
  } cases[] = {
      {"never saved", "", false},
      {"existing x.json", (dir / "a.json").string(), true},
      {"missing x.json", (dir / "missing.json").string(), false},
      {"capitals", (dir / "A.JSON").string(), false},
      {"only a dot and json", (dir / ".json").string(), false},
      {"json not last", (dir / "b.json.bak").string(), false},
      {"dot before the dot", (dir / "..json").string(), true},
      {"existing folder", (dir / "folder.json").string() + "/", true},
      {"parent component", (dir / "folder.json").string() + "/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(saves_in_place(c.path), c.in_place) << c.label;
}

// A save in place compares the file once more right before it replaces it: another
// program's write that lands while the text is built, written and synced (held here
// at each point the save asks, not timed) is kept, the save says so (false), nothing of
// it is left beside the file, and the project keeps the digest of what it last read or
// wrote. Written in place (the bytes change) or renamed over (the inode changes; a
// reader that opened the old file reads the old bytes, which only the file's stamp
// tells). With nothing changed, the save writes.
TEST_F(Saving, ASaveInPlaceKeepsAWriteThatLandsBeforeItReplacesTheFile) {
  const fs::path path = dir / "p.json";
  // Reads through a plain stream, apart from the platform functions that the save itself may use.
  const auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Truncating keeps the inode and changes the bytes. The stream is a temporary that closes at the
  // end of the statement, so the text is in the file before the save goes on.
  const auto outside_in_place = [&] { std::ofstream(path, std::ios::trunc) << "{\"edited\": \"outside\"}\n"; };
  // Renaming gives the path a new inode. It also uses up editor.tmp, so the later count of one
  // file still holds.
  const auto outside_renamed = [&] {
    std::ofstream(dir / "editor.tmp") << "{\"edited\": \"outside\"}\n";
    fs::rename(dir / "editor.tmp", path);
  };
  // Each row says at which point of the save the outside write lands. The last one lands after the
  // bytes were found equal, so a comparison of contents alone would miss it.
  const struct {
    const char* label;
    SavePoint at;
    std::function<void()> write;
  } cases[] = {
      {"written in place once staged", SavePoint::Staged, outside_in_place},
      {"renamed over once staged", SavePoint::Staged, outside_renamed},
      {"renamed over once its bytes were compared", SavePoint::Compared, outside_renamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Project p = project_with_blocks(3);
    // write_project_file replaces whatever is there, so this also clears away the outside text
    // that the previous row left.
    ASSERT_TRUE(save(p, path).ok());
    const std::string digest = p.file_digest;
    // One block fewer makes the new text differ from the file, so a save that went through would
    // show in the bytes.
    p.main_sheet().blocks.pop_back();
    std::vector<SavePoint> asked;
    // The save calls back at each of its points and waits for the answer, which lets the outside
    // write land at a known moment without any timing.
    const Result<bool> saved = save_project_file(p, catalogue, [&](SavePoint at) {
      asked.push_back(at);
      if (at == c.at) c.write();
    });
    // Giving way to another program's write is not an error: the result is ok and holds false. A
    // caller has to look at both.
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(*saved) << "the outside write was replaced";
    EXPECT_EQ(bytes(path), "{\"edited\": \"outside\"}\n");
    EXPECT_EQ(files_in_dir(), 1u) << "a temporary file stayed";
    EXPECT_EQ(p.file_digest, digest);
    EXPECT_EQ(asked.front(), SavePoint::Staged);
    // Once the outside write has landed the save must stop there. A write at Staged may not be
    // followed by a question at Compared.
    EXPECT_EQ(asked.back(), c.at);
  }

  Project p = project_with_blocks(3);
  ASSERT_TRUE(save(p, path).ok());
  p.main_sheet().blocks.pop_back();
  std::vector<SavePoint> asked;
  const Result<bool> saved = save_project_file(p, catalogue, [&](SavePoint at) { asked.push_back(at); });
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(*saved);
  // Undisturbed, the save asks once at each point, and in this order: the new text is ready beside
  // the file before the old one is compared.
  EXPECT_EQ(asked, (std::vector<SavePoint>{SavePoint::Staged, SavePoint::Compared}));
  EXPECT_EQ(bytes(path), project_file_text(p));
  EXPECT_EQ(files_in_dir(), 1u);
  // The digest moves on to the text just written; otherwise the next save in place would take the
  // project's own write for a foreign one.
  EXPECT_EQ(p.file_digest, sha256_hex(project_file_text(p)));
}

}  // namespace
}  // namespace qv
