/*
 * Pins down how block catalogues travel from JSON text to a registry: parsing a single file,
 * merging it into collections that grow with successive calls, and loading a compiled-in store
 * followed by a folder on disk. Helpers build small JSON texts and a baseline store whose registry
 * holds Gain, Adder, StateMachine and Last at positions 0 to 3, and later expectations count from
 * that baseline. Tests that touch the disk share the process-wide working folder, which their
 * fixture switches before a test and restores afterwards. Error and warning texts are compared
 * word for word, so a reworded message fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "model/block_registry.h"
#include "support/fixture_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// ---- Fixtures ------------------------------------------------------------------------

// A catalogue element of a block type with the given name and category.
std::string type_entry(std::string_view name, std::string_view category = "Test") {
  // The text is joined without JSON escaping, so names and categories must not contain quotes or
  // backslashes. The empty "primitives" list is there because a block type without that field is
  // rejected.
  return R"({"name": ")" + std::string(name) + R"(", "category": ")" + std::string(category) + R"(", "primitives": []})";
}

// Elements are inserted as raw JSON, so callers can mix in templates or deliberately bad values
// such as 5. An empty list yields "[]".
std::string array_of(std::initializer_list<std::string> elements) {
  std::string out = "[";
  for (const auto& e : elements) {
    // The text starts as "[", so a length above 1 means an element has already been written and a
    // separator is due.
    if (out.size() > 1) out += ", ";
    out += e;
  }
  return out + "]";
}

using test::FixtureStore;

// The 14 compiled-in files: Algebraic.json holds Gain and Adder, Control.json a template,
// System.json holds Last; the others are empty arrays. `changes` replaces files by name
// (an empty text removes the file).
std::map<std::string, std::string> compiled_files(const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> files;
  // Starts from a valid empty array for each listed name, because a listed file that is absent
  // from the store makes the whole load fail.
  for (std::string_view name : compiled_in_catalog_files()) files[std::string(name)] = "[]";
  files["Algebraic.json"] = array_of({type_entry("Gain", "Algebraic"), type_entry("Adder", "Algebraic")});
  files["Control.json"] = array_of({type_entry("StateMachine", "Control"),
                                    R"({"entry_type": "group", "name": "Pair", "display_name": "Pair",
                                        "blocks": [{"block_type": "StateMachine"}]})"});
  files["System.json"] = array_of({type_entry("Last", "System")});
  // Runs last so that a change can override the baseline contents set above. A name outside the
  // compiled-in list, such as README.txt, is simply added to the store.
  for (const auto& [name, text] : changes) {
    if (text.empty())
      files.erase(name);
    else
      files[name] = text;
  }
  return files;
}

// Keeps registry order, so comparing the result checks positions as well as presence.
std::vector<std::string> names_of(const BlockRegistry& r) {
  std::vector<std::string> out;
  for (const auto& t : r.block_types) out.push_back(t.name);
  return out;
}

void write_file(const fs::path& path, std::string_view text) {
  // Binary mode writes bytes such as \xFF and line ends unchanged. The temporary stream closes at
  // the end of the statement, so the file is complete before a test loads it. The parent folder
  // must already exist.
  std::ofstream(path, std::ios::binary) << text;
}

// Runs each test in a fresh temporary working folder and restores the previous one.
class CatalogueFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the working folder changes, otherwise TearDown would have nowhere to
    // return to.
    previous_ = fs::current_path();
    // The test name in the path keeps the folders of different fixture tests apart.
    root_ = fs::temp_directory_path() /
            ("qv_registry_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that ended before TearDown, since a stray catalogue file
    // would be loaded along with the test's own.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // From here on the relative path resources/block_types resolves inside the temporary folder.
    fs::current_path(root_);
  }
  void TearDown() override {
    // Leaves the folder before deleting it, as some platforms refuse to remove a process's current
    // folder.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  // Creates resources/block_types as a folder holding `files`.
  void disk_folder(const std::map<std::string, std::string>& files) {
    // Succeeds when the folder already exists, and also creates the missing parent "resources".
    fs::create_directories("resources/block_types");
    for (const auto& [name, text] : files) write_file(fs::path("resources/block_types") / name, text);
  }

  // Loads with `store` and the relative disk path; returns the registry and what was
  // written to the standard error stream.
  std::pair<BlockRegistry, std::string> load(const FixtureStore& store) {
    ::testing::internal::CaptureStderr();
    // The result is kept in a local so that loading has finished before the captured text is
    // collected on the next line.
    BlockRegistry r = load_block_registry(store.store(), "resources/block_types");
    // The explicit move avoids copying the registry, since a local used inside a braced return
    // value is not moved implicitly.
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }

  // Expected text when the whole load is given up. A single bad disk file produces a different
  // line, beginning "Warning: Skipped block types file".
  static std::string warning(std::string_view error) {
    return "Warning: Failed to load block types from resources/block_types: " + std::string(error) +
           ". Using empty pool.\n";
  }

  // Checks the name index too, because an entry left there would point at a type that no longer
  // exists.
  static void expect_empty(const BlockRegistry& r) {
    EXPECT_TRUE(r.block_types.empty());
    EXPECT_TRUE(r.group_templates.empty());
    EXPECT_TRUE(r.type_index.empty());
  }

  fs::path previous_;
  fs::path root_;
};

// ---- Catalogue files -------------------------------------------------------------------

TEST(CatalogFile, ReadsTypesAndTemplatesInElementOrder) {
  // An element becomes a template just when its "entry_type" is the exact string "group"; "Group"
  // and the number 1 leave it a block type. B is written in positional form, as an array of field
  // values. The six elements therefore split into four types and two templates, each list in file
  // order.
  auto file = parse_catalog_file(R"(
    [{"name": "A", "primitives": []},
     {"entry_type": "group", "name": "StateMachineControl", "display_name": "State Machine + Mode Selector",
      "category": "Control", "description": "Places a pair.", "keywords": ["state", "mode"],
      "blocks": [{"block_type": "StateMachine", "offset": {"x": 0, "y": -10}},
                 {"block_type": "ModeSelector", "offset": [0, 12.5],
                  "parameter_defaults": {"count": {"type": "Int", "value": 3}}}],
      "connections": [{"from_block": 0, "from_port": "state", "to_block": 1, "to_port": "select"}],
      "requires_sheet_type": null},
     ["B", "normal", "", "", []],
     {"entry_type": "Group", "name": "C", "primitives": []},
     {"entry_type": 1, "name": "D", "primitives": []},
     {"entry_type": "group", "name": "A", "display_name": "Same name as a type", "blocks": [],
      "connections": [{"from_block": 7, "from_port": "x", "to_block": 9, "to_port": "y"}]}]
  )");
  // Stops the test on a parse error, because the lines below dereference the result.
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file->block_types.size(), 4u);
  EXPECT_EQ(file->block_types[0].name, "A");
  EXPECT_EQ(file->block_types[1].name, "B");
  EXPECT_EQ(file->block_types[2].name, "C");  // "Group" is not "group"
  EXPECT_EQ(file->block_types[3].name, "D");
  ASSERT_EQ(file->group_templates.size(), 2u);

  // Refers into the parse result, so it is valid only while that result is alive and unchanged.
  const GroupTemplate& g = file->group_templates[0];
  EXPECT_EQ(g.name, "StateMachineControl");
  EXPECT_EQ(g.display_name, "State Machine + Mode Selector");
  EXPECT_EQ(g.category, "Control");
  EXPECT_EQ(g.description, "Places a pair.");
  EXPECT_EQ(g.keywords, (std::vector<std::string>{"state", "mode"}));
  ASSERT_EQ(g.blocks.size(), 2u);
  EXPECT_EQ(g.blocks[0], (GroupBlockRef{"StateMachine", {0, -10}, {}}));
  // Exact comparison is fine here because 12.5 has an exact float representation. The offset was
  // given as an array, unlike the x/y object of the first block, and both forms give the same kind
  // of value.
  EXPECT_EQ(g.blocks[1], (GroupBlockRef{"ModeSelector", {0, 12.5f}, {{"count", ParameterValue::int_value(3)}}}));
  EXPECT_EQ(g.connections, (std::vector<GroupConnection>{{0, "state", 1, "select"}}));
  // An explicit null reads the same as an absent field.
  EXPECT_EQ(g.requires_sheet_type, std::nullopt);

  // A template may share a type's name, and its wires are not checked against its blocks.
  EXPECT_EQ(file->group_templates[1].name, "A");
  // This template has no "category" field, so the default text is expected.
  EXPECT_EQ(file->group_templates[1].category, "Uncategorized");
  // Position 9 is kept as written although the template has no blocks at all.
  EXPECT_EQ(file->group_templates[1].connections[0].to_block, 9u);
}

// The accepted spellings of a template's block: record or positional list, with offset coordinates
// that default to 0 when left out. For example, the offset [4] gives x 4 and y 0, and {"y": 7}
// gives x 0 and y 7.
TEST(CatalogFile, GroupRecordForms) {
  const struct {
    const char* label;
    const char* block;  // one element of "blocks"
    GroupBlockRef expected;
  } cases[] = {
      {"type name only", R"({"block_type": "Gain"})", {"Gain", {}, {}}},
      {"positional with one element", R"(["Gain"])", {"Gain", {}, {}}},
      {"positional in full", R"(["Gain", [1.5, 2], {}])", {"Gain", {1.5f, 2}, {}}},
      {"offset with x only", R"({"block_type": "Gain", "offset": {"x": 3}})", {"Gain", {3, 0}, {}}},
      {"offset as one-element array", R"({"block_type": "Gain", "offset": [4]})", {"Gain", {4, 0}, {}}},
      {"offset as empty array", R"({"block_type": "Gain", "offset": []})", {"Gain", {}, {}}},
      {"integer offset", R"({"block_type": "Gain", "offset": {"y": 7}})", {"Gain", {0, 7}, {}}},
  };
  for (const auto& c : cases) {
    // The case supplies just the block; the wrapper stays the same and also exercises a positional
    // connection and the sheet kind spelled "sub_module".
    const std::string text = std::string(R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [)") +
                             c.block + R"(], "connections": [[1, "out", 2, "in"]], "requires_sheet_type": "sub_module"}])";
    auto file = parse_catalog_file(text);
    ASSERT_TRUE(file.ok()) << c.label << ": " << file.error();
    // Uses at() so that a missing template fails the test with an exception instead of reading out
    // of bounds.
    const GroupTemplate& g = file->group_templates.at(0);
    EXPECT_EQ(g.blocks.at(0), c.expected) << c.label;
    EXPECT_EQ(g.connections.at(0), (GroupConnection{1, "out", 2, "in"})) << c.label;
    // The file's "sub_module" maps to the Subsystem value.
    EXPECT_EQ(g.requires_sheet_type, SheetType::Subsystem) << c.label;
  }
}

// Two families of message are covered: malformed text reports a line and column, while well-formed
// JSON of the wrong shape names the type or field without a position. The first problem met is
// reported: elements go in file order and missing fields in record order, so a group with just
// "blocks" complains about `name` before `display_name`. Without "entry_type" an element is judged
// as a block type, hence the complaint about `primitives`.
TEST(CatalogFile, FailureTexts) {
  // The error is expected at column 129, the bracket that opens the 129th level, so 128 nested
  // levels are still within the limit.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // Byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and not a continuation byte. C3
  // is the twelfth byte of the text, which gives column 12 in the expected message.
  const std::string not_utf8 = "[{\"name\": \"\xC3\x28\", \"primitives\": []}]";
  const struct {
    const char* label;
    std::string text;
    // Columns count from 1. In the first case the comma is character 14 and the brace after it 15,
    // so a trailing comma is reported at the closing brace. Empty text gives column 0.
    const char* message;
  } cases[] = {
      {"syntax error", "[{\"name\": \"X\",}]", "trailing comma at line 1 column 15"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"text after the array", "[] x", "trailing characters at line 1 column 4"},
      {"top level object", "{}", "invalid type: map, expected a sequence"},
      {"nested too deep", deep, "recursion limit exceeded at line 1 column 129"},
      {"not UTF-8", not_utf8, "invalid UTF-8 at line 1 column 12"},
      {"null element", "[null]", "invalid type: null, expected struct BlockType"},
      {"string element", R"(["Gain"])", "invalid type: string \"Gain\", expected struct BlockType"},
      {"first bad element wins", R"([{"name": "A", "primitives": []}, 3, {"primitives": []}])",
       "invalid type: integer `3`, expected struct BlockType"},
      {"template without its entry_type", R"([{"name": "G", "display_name": "G", "blocks": []}])",
       "missing field `primitives`"},
      {"template without blocks", R"([{"entry_type": "group", "name": "G", "display_name": "G"}])",
       "missing field `blocks`"},
      {"template missing fields in order", R"([{"entry_type": "group", "blocks": []}])", "missing field `name`"},
      {"template without display name", R"([{"entry_type": "group", "name": "G"}])",
       "missing field `display_name`"},
      {"template description null is fine but keywords null is not",
       R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [], "description": null,
            "keywords": null}])",
       "invalid type: null, expected a sequence"},
      {"blocks not a list", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": {}}])",
       "invalid type: map, expected a sequence"},
      {"block element neither record nor list",
       R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [5]}])",
       "invalid type: integer `5`, expected struct GroupBlockRef"},
      {"empty positional block", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [[]]}])",
       "invalid length 0, expected struct GroupBlockRef with 3 elements"},
      {"block without type", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [{}]}])",
       "missing field `block_type`"},
      {"offset of three", R"([{"entry_type": "group", "name": "G", "display_name": "G",
                               "blocks": [{"block_type": "A", "offset": [1, 2, 3]}]}])",
       "invalid length 3, expected 2 elements in sequence"},
      {"offset not a number", R"([{"entry_type": "group", "name": "G", "display_name": "G",
                                   "blocks": [{"block_type": "A", "offset": {"x": "1"}}]}])",
       "invalid type: string \"1\", expected f32"},
      {"connection element", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                  "connections": [true]}])",
       "invalid type: boolean `true`, expected struct GroupConnection"},
      {"short positional connection", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                           "connections": [[0, "a", 1]]}])",
       "invalid length 3, expected struct GroupConnection with 4 elements"},
      {"connection fields in order", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                          "connections": [{"to_port": "b"}]}])",
       "missing field `from_block`"},
      {"connection missing to_block", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                           "connections": [{"from_block": 0, "from_port": "a", "to_port": "b"}]}])",
       "missing field `to_block`"},
      {"negative block position", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                       "connections": [[-1, "a", 1, "b"]]}])",
       "invalid value: integer `-1`, expected u64"},
      {"unknown sheet kind", R"([{"entry_type": "group", "name": "G", "display_name": "G", "blocks": [],
                                  "requires_sheet_type": "Main"}])",
       "unknown variant `Main`, expected one of `main`, `sub_module`, `subsystem`, `state_diagram`"},
  };
  for (const auto& c : cases) {
    auto file = parse_catalog_file(c.text);
    // Reading the error makes sense only after a failure, so a case that parses by mistake ends
    // the test here and prints its label.
    ASSERT_FALSE(file.ok()) << c.label;
    EXPECT_EQ(file.error(), c.message) << c.label;
  }
}

// ---- Merging ---------------------------------------------------------------------------

TEST(BuildBlockRegistry, ReplacesInPlaceAndAppendsNewNames) {
  // The same collections are passed to successive calls, so each merge builds on the result of the
  // one before.
  CatalogCollections c;
  ASSERT_TRUE(build_block_registry(c, array_of({type_entry("A"), type_entry("B"), type_entry("C")})).ok());
  // Within one file the later entry of a name takes the earlier one's position.
  ASSERT_TRUE(build_block_registry(c, array_of({type_entry("B", "one"), type_entry("D"), type_entry("B", "two"),
                                                type_entry("a")}))
                  .ok());
  const auto& types = c.block_types.items();
  // Traced: A, B, C take positions 0 to 2. In the second file B "one" replaces position 1, D is
  // appended at 3, B "two" replaces position 1 again and "a" is appended at 4.
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types[0].name, "A");
  EXPECT_EQ(types[1].name, "B");
  EXPECT_EQ(types[1].category, "two");
  EXPECT_EQ(types[2].name, "C");
  EXPECT_EQ(types[3].name, "D");
  EXPECT_EQ(types[4].name, "a");  // names compare byte for byte

  // The replaced record is discarded whole, nothing of it is merged.
  ASSERT_TRUE(build_block_registry(c, R"([{"name": "A", "primitives": [], "hidden": true, "keywords": ["k"]}])").ok());
  // This second A leaves out both optional fields. A field-by-field merge would keep hidden as
  // true and the keyword "k", which the two checks below would show.
  ASSERT_TRUE(build_block_registry(c, R"([{"name": "A", "primitives": []}])").ok());
  EXPECT_FALSE(c.block_types.items()[0].hidden);
  EXPECT_TRUE(c.block_types.items()[0].keywords.empty());
}

TEST(BuildBlockRegistry, FailingFileChangesNothing) {
  CatalogCollections c;
  ASSERT_TRUE(build_block_registry(c, array_of({type_entry("A")})).ok());
  // The bad element comes last on purpose: two valid ones precede it, so applying elements while
  // reading would already have altered the collections.
  auto merged = build_block_registry(c, array_of({type_entry("A", "changed"), type_entry("New"), "5"}));
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "invalid type: integer `5`, expected struct BlockType");
  // A size of 1 shows that New was not appended, and the category "Test", the default of
  // type_entry, shows that A was not replaced.
  ASSERT_EQ(c.block_types.items().size(), 1u);
  EXPECT_EQ(c.block_types.items()[0].category, "Test");
}

// ---- Loading ---------------------------------------------------------------------------

TEST_F(CatalogueFolder, CompiledInFilesInOrderWithoutDiskFolder) {
  // README.txt is not a listed catalogue file and its text is not JSON, so reading it would fail
  // the load. Its presence shows that the list of names decides what is read, not the store's
  // contents.
  FixtureStore store(compiled_files({{"Math.json", array_of({type_entry("Sin")})},
                                     {"Bitwise.json", array_of({type_entry("BitwiseAnd")})},
                                     {"README.txt", "not a catalogue"}}));
  auto [r, err] = load(store);
  // The disk folder was never created in this test, so its absence must not produce a warning.
  EXPECT_EQ(err, "");
  // The types follow the order of their files: Algebraic, Bitwise, Control, Math, System.
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"Gain", "Adder", "BitwiseAnd", "StateMachine", "Sin", "Last"}));
  ASSERT_EQ(r.group_templates.size(), 1u);
  EXPECT_EQ(r.group_templates[0].name, "Pair");
  EXPECT_EQ(r.find_block_type("Gain"), 0u);
  EXPECT_EQ(r.find_block_type("Last"), 5u);
  EXPECT_EQ(r.find_block_type("gain"), std::nullopt);
  EXPECT_EQ(r.find_block_type("Pair"), std::nullopt);  // templates are not types
  EXPECT_EQ(r.type_index.size(), r.block_types.size());
  ASSERT_NE(r.block_type_at(5), nullptr);
  EXPECT_EQ(r.block_type_at(5)->name, "Last");
  // With six types the last valid position is 5, so 6 is the first one to give null.
  EXPECT_EQ(r.block_type_at(6), nullptr);
}

TEST_F(CatalogueFolder, DiskFileOverridesInPlaceAndAppends) {
  // The listing order of a folder is unspecified, so just one file here contributes types and
  // another one templates. That keeps the expected order independent of which file is read first.
  disk_folder({{"override.json", array_of({R"({"name": "New1", "primitives": []})",
                                           R"({"name": "Adder", "category": "Mine", "primitives": []})",
                                           R"({"name": "last", "primitives": []})"})},
               {"empty.json", "[]"},
               {"templates.json", R"([{"entry_type": "group", "name": "Pair", "display_name": "Changed",
                                       "blocks": []},
                                      {"entry_type": "group", "name": "Other", "display_name": "Other",
                                       "blocks": []}])"}});
  FixtureStore store(compiled_files());
  auto [r, err] = load(store);
  EXPECT_EQ(err, "");
  // Adder keeps position 1 although the disk file replaced it. New1 and "last" are new names, the
  // latter differing from Last by case, and are appended in element order.
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"Gain", "Adder", "StateMachine", "Last", "New1", "last"}));
  EXPECT_EQ(r.block_types[1].category, "Mine");
  EXPECT_EQ(r.find_block_type("Adder"), 1u);
  EXPECT_EQ(r.find_block_type("New1"), 4u);
  EXPECT_EQ(r.find_block_type("last"), 5u);
  ASSERT_EQ(r.group_templates.size(), 2u);
  // Templates follow the same rule as types: Pair is replaced in place and Other is appended.
  EXPECT_EQ(r.group_templates[0].display_name, "Changed");
  EXPECT_EQ(r.group_templates[1].name, "Other");
}

TEST_F(CatalogueFolder, LaterFileOfTheListingWins) {
  disk_folder({{"one.json", array_of({type_entry("Gain", "from one")})},
               {"two.json", array_of({type_entry("Gain", "from two")})}});
  std::string last_listed;
  // Keeps the final entry of the listing, whose stem matches the category suffix in that file:
  // "two" for two.json. The test asks the file system for the order because no fixed one can be
  // assumed, and relies on the loader's listing giving the same order.
  for (const auto& e : fs::directory_iterator("resources/block_types")) last_listed = e.path().stem().string();
  FixtureStore store(compiled_files());
  auto [r, err] = load(store);
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.block_types[0].category, "from " + last_listed);
  // Gain was replaced twice and not appended, so the count stays at the baseline four.
  EXPECT_EQ(r.block_types.size(), 4u);
}

// The extension must be exactly ".json", in lower case. By the rules of std::filesystem, a leading
// dot belongs to the stem, so ".json" has no extension, whereas "..json" has the stem "." and the
// extension ".json" and is therefore loaded.
TEST_F(CatalogueFolder, SkipsEntriesWithoutTheJsonExtension) {
  // Each of these holds a bad element: reading any of them would empty the registry.
  disk_folder({{"upper.JSON", "[5]"},
               {"backup.json.bak", "[5]"},
               {".json", "[5]"},
               {"json", "[5]"},
               {"notes.txt", "[5]"},
               {"trailing.", "[5]"},
               {"..json", array_of({type_entry("DotDot")})},
               {"good.json", array_of({type_entry("Disk")})}});
  FixtureStore store(compiled_files());
  auto [r, err] = load(store);
  EXPECT_EQ(err, "");
  std::vector<std::string> names = names_of(r);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"Gain", "Adder", "StateMachine", "Last"}));
  // Sorting starts after the four compiled-in names, so their order is still checked as loaded.
  std::sort(names.begin() + 4, names.end());  // the two disk files come in listing order
  EXPECT_EQ(names[4], "Disk");
  EXPECT_EQ(names[5], "DotDot");
}

TEST_F(CatalogueFolder, PlainFileIsOneCatalogueFile) {
  // Creates just the parent, leaving block_types free to be an ordinary file.
  fs::create_directories("resources");
  // The path itself has no ".json" extension and is still read; the extension matters for entries
  // found inside a folder.
  write_file("resources/block_types", array_of({type_entry("Gain", "plain"), type_entry("Extra")}));
  FixtureStore store(compiled_files());
  auto [r, err] = load(store);
  EXPECT_EQ(err, "");
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"Gain", "Adder", "StateMachine", "Last", "Extra"}));
  EXPECT_EQ(r.block_types[0].category, "plain");
}

TEST_F(CatalogueFolder, ACompiledInFailureGivesTheEmptyRegistryAndOneWarning) {
  const struct {
    const char* label;
    // Handed to compiled_files, where an empty text removes the file; the last case uses this to
    // make Dynamic.json missing.
    std::map<std::string, std::string> compiled_changes;
    std::string error;
  } cases[] = {
      {"bad element in a compiled-in file",
       {{"Source.json", array_of({type_entry("S"), R"({"name": "T"})"})}},
       "missing field `primitives`"},
      {"syntax error in a compiled-in file", {{"Logic.json", "[{]"}}, "key must be a string at line 1 column 3"},
      {"compiled-in file missing", {{"Dynamic.json", ""}}, "the compiled-in catalogue file Dynamic.json is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases run in one temporary folder, so files from the previous case must go first.
    fs::remove_all("resources");
    // A valid disk file is present in each case to show that it does not rescue the load: the
    // registry still ends up empty.
    disk_folder({{"fine.json", array_of({type_entry("Fine")})}});
    FixtureStore store(compiled_files(c.compiled_changes));
    auto [r, err] = load(store);
    expect_empty(r);
    EXPECT_EQ(err, warning(c.error));
  }
}

// A disk file that fails is skipped with a warning naming it; the compiled-in types and
// the other disk files stay.
TEST_F(CatalogueFolder, ABadDiskFileIsSkippedAndNamed) {
  const struct {
    const char* label;
    std::map<std::string, std::string> disk;
    // A sub-folder whose name ends in .json is taken for a catalogue file and fails on reading, so
    // it earns a warning.
    const char* sub_folder;  // created inside the disk folder when set
    std::string skipped;     // the file named by the warning
    std::string error;
  } cases[] = {
      {"bad element",
       {{"mine.json", array_of({type_entry("Fine"), R"({"name": "X", "primitives": [], "hidden": 0})"})}},
       nullptr, "mine.json", "invalid type: integer `0`, expected a boolean"},
      {"top level", {{"mine.json", R"({"name": "X"})"}}, nullptr, "mine.json", "invalid type: map, expected a sequence"},
      {"not UTF-8", {{"mine.json", "[\"\xFF\"]"}}, nullptr, "mine.json", "invalid UTF-8 at line 1 column 3"},
      {"sub-folder named like a catalogue file", {}, "nested.json", "nested.json", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all("resources");
    // Copied because the case table is const and good.json has to be added.
    std::map<std::string, std::string> disk = c.disk;
    disk["good.json"] = array_of({type_entry("Good")});
    disk_folder(disk);
    if (c.sub_folder) fs::create_directories(fs::path("resources/block_types") / c.sub_folder);
    FixtureStore store(compiled_files());
    ::testing::internal::CaptureStderr();
    std::vector<std::string> warnings;
    // Calls the loader directly instead of through the fixture's load(), which does not pass the
    // optional list that collects warnings.
    const BlockRegistry r = load_block_registry(store.store(), "resources/block_types", &warnings);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Fine is missing although it is valid and stands before the bad element, so a failing file is
    // dropped whole. Good shows that the remaining files are still read.
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"Gain", "Adder", "StateMachine", "Last", "Good"}));
    const std::string line = "Warning: Skipped block types file resources/block_types/" + c.skipped + ": " + c.error;
    EXPECT_EQ(err, line + "\n");
    // The collected warning has the same text as the stream output but without the line end.
    EXPECT_EQ(warnings, std::vector<std::string>{line});
  }
}

TEST_F(CatalogueFolder, SubFolderWithOtherNameIsSkipped) {
  disk_folder({{"a.json", array_of({type_entry("A")})}});
  fs::create_directories("resources/block_types/archive");
  FixtureStore store(compiled_files());
  auto [r, err] = load(store);
  EXPECT_EQ(err, "");
  // The baseline four plus A from a.json; the folder "archive" adds nothing and causes no warning.
  EXPECT_EQ(r.block_types.size(), 5u);
}

TEST_F(CatalogueFolder, ProductionLoaderReadsTheWorkingFolder) {
  // A bad disk file in the working folder leaves the compiled-in catalogue whole.
  disk_folder({{"bad.json", "[1]"}});
  ::testing::internal::CaptureStderr();
  // Without arguments the loader uses the embedded catalogue and the relative path
  // resources/block_types, which the fixture has redirected to the temporary folder.
  BlockRegistry r = load_block_registry();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Tests that a position was found, not its value, so position 0 would pass too.
  EXPECT_TRUE(r.find_block_type("ProjectSettings"));
  // Loading from a path that does not exist gives the size of the compiled-in catalogue alone,
  // which avoids a fixed number here that would need updating with the catalogue.
  EXPECT_EQ(r.block_types.size(), load_block_registry(embedded_store_catalog(), "no such folder").block_types.size());
  // A result of 0 from rfind with start position 0 means the text begins with this prefix; the
  // error that follows is left open.
  EXPECT_EQ(err.rfind("Warning: Skipped block types file resources/block_types/bad.json: ", 0), 0u) << err;
  // One line end means a single warning line was written.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace qv
