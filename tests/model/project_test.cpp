/*
 * Checks the project as it lives in memory, without touching a project file. A Project turns one
 * counter into object identifiers by a fixed hash and uses another to number sheets, which it
 * keeps in a SheetMap in the order they were added. Looking up a sheet by name and reading the
 * output timing both take the first match, so they depend on that order and on the order of
 * blocks. The main sheet is found through main_sheet_id, which must name a sheet in the map before
 * main_sheet() is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "base/local_time.h"
#include "model/block.h"
#include "model/ids.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {
namespace {

TEST(ObjectId, FixedHashOfTheCounter) {
  // The values are written out because they must not change: each counter has to give the same
  // identifier in every build. The text is the low 16 bits in capitals, so counter 0, ending in
  // b5d0, shows as "B5D0".
  const struct {
    std::uint64_t counter;
    std::uint64_t id;
    const char* text;
  } cases[] = {
      {0, 0x58ad57d685a1b5d0ull, "B5D0"}, {1, 0xd24d802fdd26f88full, "F88F"}, {2, 0x90a4beed27ab958aull, "958A"},
      {3, 0xa68593205ed1eb0bull, "EB0B"}, {4, 0xc4d15cd09be58ec8ull, "8EC8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_object_id(c.counter).value, c.id) << "counter " << c.counter;
    EXPECT_EQ(format_object_id(make_object_id(c.counter)), c.text) << "counter " << c.counter;
  }
  // The largest counter, one with only the top bit set and one other large value: none may give 0,
  // and each must give the same identifier when asked again.
  for (std::uint64_t counter : {std::uint64_t{UINT64_MAX}, std::uint64_t{0xBE5466CF34E90C6Eull}, std::uint64_t{1} << 63}) {
    EXPECT_NE(make_object_id(counter).value, 0u) << counter;
    EXPECT_EQ(make_object_id(counter), make_object_id(counter));
  }
}

TEST(ObjectId, DisplayKeepsTheLowSixteenBitsZeroPadded) {
  // 0x12340658 keeps 0x0658 and shows its leading zero. Identifiers that differ only above the low
  // 16 bits therefore look alike, so the text does not tell two objects apart for certain.
  EXPECT_EQ(format_object_id(ObjectId{0x12340658}), "0658");
  EXPECT_EQ(format_object_id(ObjectId{0xFFFF0000}), "0000");
  EXPECT_EQ(format_object_id(ObjectId{0xabcd}), "ABCD");
  EXPECT_EQ(sheet_id_debug_text(SheetId{3}), "SheetId(3)");
}

TEST(Project, NextObjectIdCountsFromZero) {
  Project p;
  // The identifier belongs to the counter's value before the call, and the counter then stands at
  // the next unused one.
  const ObjectId first = p.next_object_id();
  EXPECT_EQ(p.next_id_counter, 1u);
  EXPECT_EQ(first, make_object_id(0));
  EXPECT_EQ(p.next_object_id(), make_object_id(1));
  EXPECT_EQ(p.next_id_counter, 2u);
}

TEST(Sheet, DefaultRecord) {
  // The default date is the day on which the sheet is made. It is read before and after, since
  // midnight may fall in between, and either day is accepted.
  const std::string today_before = format_local_time("%Y-%m-%d");
  Sheet s;
  const std::string today_after = format_local_time("%Y-%m-%d");
  EXPECT_EQ(s.sheet_name, "Main");
  EXPECT_EQ(s.description, "");
  // Landscape A3, in agreement with the paper_size text "A3" checked below. They are separate
  // fields, so a change of one default needs the other changed too.
  EXPECT_EQ(s.area, (Rect{{0, 0}, {420, 297}}));
  EXPECT_EQ(s.margin_left_mm, 20);
  EXPECT_EQ(s.margin_right_mm, 10);
  EXPECT_EQ(s.margin_top_mm, 10);
  EXPECT_EQ(s.margin_bottom_mm, 10);
  EXPECT_TRUE(s.show_iso_5457 && s.show_iso_7200 && s.editable && s.zoomable);
  EXPECT_TRUE(s.blocks.empty() && s.connections.empty() && s.data_labels.empty());
  EXPECT_EQ(s.sheet_type, SheetType::Main);
  EXPECT_EQ(s.next_id_counter, 0u);
  EXPECT_EQ(s.file_path, "Untitled");
  EXPECT_TRUE(s.issues.empty());
  EXPECT_FALSE(s.show_execution_order || s.show_block_ids || s.show_signal_types);
  // A new sheet counts as not yet analysed or validated, so the first pass over it is not skipped.
  EXPECT_TRUE(s.needs_analysis && s.needs_validation);

  const Iso7200Data& d = s.iso_data;
  EXPECT_TRUE(d.date_of_issue == today_before || d.date_of_issue == today_after) << d.date_of_issue;
  EXPECT_EQ(d.legal_owner, "");
  EXPECT_EQ(d.identification_number, "1001");
  EXPECT_EQ(d.revision_index, "00");
  EXPECT_EQ(d.sheet_number, "1");
  EXPECT_EQ(d.number_of_sheets, "1");
  EXPECT_EQ(d.title, "Untitled Project");
  EXPECT_EQ(d.supplementary_title, "");
  EXPECT_EQ(d.responsible_department, "");
  EXPECT_EQ(d.creator, "Designer");
  EXPECT_EQ(d.approval_person, "");
  EXPECT_EQ(d.document_type, "Control Block Diagram");
  EXPECT_EQ(d.document_status, "Draft");
  EXPECT_EQ(d.scale, "1:1");
  EXPECT_EQ(d.paper_size, "A3");
  EXPECT_EQ(d.language_code, "en");

  // The named constructors set the name and the kind of sheet.
  const Sheet sub = Sheet::new_subsystem("Motor");
  EXPECT_EQ(sub.sheet_name, "Motor");
  EXPECT_EQ(sub.sheet_type, SheetType::Subsystem);
  EXPECT_EQ(Sheet::new_state_diagram("Modes").sheet_type, SheetType::StateDiagram);
}

TEST(Project, NewProjectHoldsOneMainSheet) {
  Project p;
  EXPECT_EQ(p.path, "");
  ASSERT_EQ(p.sheets.size(), 1u);
  EXPECT_EQ(p.sheets.begin()->id, SheetId{0});
  EXPECT_EQ(p.main_sheet_id, SheetId{0});
  EXPECT_EQ(p.main_sheet().sheet_name, "Main");
  EXPECT_EQ(p.next_id_counter, 0u);
  // The counter starts at 1 because the main sheet already holds id 0.
  EXPECT_EQ(p.next_sheet_id_counter, 1u);
}

TEST(Project, AddSheetTakesTheCounterAndKeepsInsertionOrder) {
  Project p;
  EXPECT_EQ(p.add_sheet(Sheet::new_subsystem("B")), SheetId{1});
  EXPECT_EQ(p.next_sheet_id_counter, 2u);
  // "A" is added after "B" so that insertion order and alphabetical order differ; only the first
  // gives Main, B, A.
  EXPECT_EQ(p.add_sheet(Sheet::new_subsystem("A")), SheetId{2});
  std::vector<std::string> names;
  for (const auto& e : p.sheets) names.push_back(e.sheet.sheet_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Main", "B", "A"}));
}

// A project whose sheet counter lies below its ids (as a hand-edited or older file can
// give) must not lose a sheet when another is added.
TEST(Project, AddSheetNeverReplacesASheet) {
  Project p;
  p.sheets.insert_or_assign(SheetId{1}, Sheet::new_subsystem("one"));
  p.sheets.insert_or_assign(SheetId{2}, Sheet::new_subsystem("two"));
  // Both 1 and 2 are taken. add_sheet has to step over them to 3 and leave the counter at 4, past
  // the id it gave out.
  p.next_sheet_id_counter = 1;
  const SheetId id = p.add_sheet(Sheet::new_subsystem("three"));
  EXPECT_EQ(id, SheetId{3});
  EXPECT_EQ(p.next_sheet_id_counter, 4u);
  ASSERT_EQ(p.sheets.size(), 4u);
  EXPECT_EQ(p.sheets.find(SheetId{1})->sheet_name, "one");
  EXPECT_EQ(p.sheets.find(SheetId{2})->sheet_name, "two");
  EXPECT_EQ(p.sheets.find(SheetId{3})->sheet_name, "three");
}

TEST(Project, FindSheetByNameTakesTheFirstExactMatchOfTheKind) {
  Project p;
  // The diagram and the two subsystems share the name "Ctrl" on purpose, and the diagram comes
  // first. A search without a kind must stop at it, while a search for a subsystem must pass it
  // and take the earlier of the other two.
  Sheet diagram = Sheet::new_subsystem("Ctrl");
  diagram.sheet_type = SheetType::StateDiagram;
  const SheetId diagram_id = p.add_sheet(diagram);
  const SheetId subsystem_id = p.add_sheet(Sheet::new_subsystem("Ctrl"));
  p.add_sheet(Sheet::new_subsystem("Ctrl"));
  const struct {
    const char* label;
    std::string_view name;
    std::optional<SheetType> kind;
    std::optional<SheetId> expected;
  } rows[] = {
      {"any kind: first in project order", "Ctrl", std::nullopt, diagram_id},
      {"subsystem kind skips the diagram", "Ctrl", SheetType::Subsystem, subsystem_id},
      {"diagram kind", "Ctrl", SheetType::StateDiagram, diagram_id},
      {"names compare byte for byte", "ctrl", std::nullopt, std::nullopt},
      {"no trimming", " Ctrl", std::nullopt, std::nullopt},
      {"kind without a match", "Main", SheetType::Subsystem, std::nullopt},
  };
  for (const auto& row : rows) {
    const SheetMap::Entry* found = find_sheet_by_name(std::as_const(p), row.name, row.kind);
    // A null pointer means that nothing matched. It becomes an empty optional so that hits and
    // misses compare in one line.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row.expected) << row.label;
  }
}

TEST(SheetMap, ReplacingKeepsThePosition) {
  SheetMap m;
  m.insert_or_assign(SheetId{5}, Sheet::new_subsystem("a"));
  m.insert_or_assign(SheetId{2}, Sheet::new_subsystem("b"));
  // Id 5 is already there, so this replaces its sheet in the first place and does not move it
  // behind id 2.
  m.insert_or_assign(SheetId{5}, Sheet::new_subsystem("c"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->id, SheetId{5});
  EXPECT_EQ(m.begin()->sheet.sheet_name, "c");
  EXPECT_TRUE(m.erase(SheetId{5}));
  // Erasing an id that is no longer there reports false and changes nothing.
  EXPECT_FALSE(m.erase(SheetId{5}));
  EXPECT_EQ(m.begin()->id, SheetId{2});
}

TEST(SheetMap, LookupAfterErasingFromTheMiddle) {
  SheetMap m;
  // The ids are out of numeric order, so a map that sorted them would show up in the order check.
  for (std::uint64_t id : {7, 3, 9, 1}) m.insert_or_assign(SheetId{id}, Sheet::new_subsystem(std::to_string(id)));
  // Taking out the second of four entries moves 9 and 1 forward. A lookup that remembered
  // positions would now find the wrong sheet unless they were brought up to date.
  ASSERT_TRUE(m.erase(SheetId{3}));
  m.insert_or_assign(SheetId{3}, Sheet::new_subsystem("3 again"));  // a new entry: at the end
  m.insert_or_assign(SheetId{9}, Sheet::new_subsystem("9 replaced"));
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& [id, sheet] : m) order.emplace_back(id.value, sheet.sheet_name);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {7, "7"}, {9, "9 replaced"}, {1, "1"}, {3, "3 again"}}));
  // Each id is looked up after all the changes, so that finding a sheet agrees with walking over
  // the map.
  for (const auto& [id, name] : order) EXPECT_EQ(m.find(SheetId{id})->sheet_name, name);
  EXPECT_EQ(m.find(SheetId{4}), nullptr);
}

TEST(ProjectDeathTest, MissingMainSheetStops) {
  Project p;
  p.main_sheet_id = SheetId{4};
  // The death test runs the call in a child process and matches its error output against a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(p.main_sheet(), "SheetId SheetId\\(4\\) not found in project");
  EXPECT_EQ(p.output_timing(), OutputTiming::Immediate);  // no stop here
}

// An empty optional leaves the parameter out altogether, which is not the same as one that holds
// another type.
Block settings_block(std::optional<ParameterValue> timing) {
  Block b;
  b.block_type_id = "ProjectSettings";
  if (timing) b.parameter_values["output_timing"] = *timing;
  return b;
}

TEST(Project, OutputTimingFromTheFirstSettingsBlockWithText) {
  const auto s = [](const char* t) { return ParameterValue::string_value(t); };
  // "Deferred" may be followed by more text, while the grouped form needs its closing parenthesis,
  // and capitals count. Blocks whose value is missing or not a text are passed over, but the first
  // text ends the search: after "Immediate" a later "Deferred" has no effect, and an unknown text
  // gives Immediate.
  const struct {
    const char* label;
    std::vector<std::optional<ParameterValue>> blocks;
    OutputTiming expected;
  } cases[] = {
      {"no settings block", {}, OutputTiming::Immediate},
      {"grouped", {s("Immediate (grouped)")}, OutputTiming::ImmediateGrouped},
      {"grouped without closing parenthesis", {s("Immediate (grouped")}, OutputTiming::Immediate},
      {"deferred with suffix", {s("Deferred (shadow buffer)")}, OutputTiming::Deferred},
      {"lower-case deferred", {s("deferred")}, OutputTiming::Immediate},
      {"float passed over", {ParameterValue::float_value(2), s("Deferred")}, OutputTiming::Deferred},
      {"missing passed over", {std::nullopt, s("Immediate (grouped)")}, OutputTiming::ImmediateGrouped},
      {"first text decides", {s("Immediate"), s("Deferred")}, OutputTiming::Immediate},
  };
  for (const auto& c : cases) {
    Project p;
    // A block of another type comes first and holds the same parameter with "Deferred". If the
    // block type were not checked, it would decide the rows that expect something else.
    Block other;
    other.block_type_id = "Gain";
    other.parameter_values["output_timing"] = s("Deferred");
    p.main_sheet().blocks.push_back(other);
    for (const auto& t : c.blocks) p.main_sheet().blocks.push_back(settings_block(t));
    EXPECT_EQ(p.output_timing(), c.expected) << c.label;
  }
}

TEST(Project, SetOutputTimingWritesEverySettingsBlockOfTheMainSheet) {
  Project p;
  // One block lacks the parameter and the other holds an Int, so setting the timing must be able
  // both to add the value and to replace one of another type.
  p.main_sheet().blocks = {settings_block(std::nullopt), settings_block(ParameterValue::int_value(1))};
  const SheetId other = p.add_sheet(Sheet::new_subsystem("sub"));
  p.sheets.find(other)->blocks.push_back(settings_block(std::nullopt));

  // An empty text is ignored: the parameter is not even created.
  p.set_output_timing("");
  EXPECT_TRUE(p.main_sheet().blocks[0].parameter_values.empty());

  p.set_output_timing("Deferred");
  for (const Block& b : p.main_sheet().blocks)
    EXPECT_EQ(b.parameter_values.at("output_timing"), ParameterValue::string_value("Deferred"));
  // Settings blocks on other sheets stay as they are, in line with output_timing, which reads the
  // main sheet.
  EXPECT_TRUE(p.sheets.find(other)->blocks[0].parameter_values.empty());
  EXPECT_EQ(p.output_timing(), OutputTiming::Deferred);
}

TEST(Block, CopyCarriesRuntimeFields) {
  // The fields filled in here are set to values other than their defaults, so that a copy which
  // dropped one would compare unequal.
  Block b;
  b.id = ObjectId{7};
  b.execution_order = 3;
  b.messages = {"note"};
  b.custom_primitives = std::vector<PrimitiveKind>{RectPrimitive{}};
  b.input_sources["u"] = SignalSource::driven("y", ObjectId{9});
  b.feedthrough_override = false;
  b.bounds_mm = Rect{{1, 2}, {3, 4}};
  const Block copy = b;
  EXPECT_EQ(copy, b);
  // Reads one nested value directly, so the test does not rest on operator== alone, which might
  // leave out a field.
  EXPECT_EQ(copy.input_sources.at("u").driver()->block_id, ObjectId{9});
  EXPECT_TRUE(Block{}.screen_bounds.is_empty());
  // A block that has not been laid out has infinite bounds, not a rectangle at the origin. Code
  // that uses bounds_mm has to allow for that.
  EXPECT_TRUE(std::isinf(Block{}.bounds_mm.min.x));
}

}  // namespace
}  // namespace qv
