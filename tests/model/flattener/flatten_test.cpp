// Flattening of the sheet hierarchy: ids, positions, origins, bridges, order and errors.
#include "model/flattener/flatten.h"

#include <gtest/gtest.h>

#include "model/flattener/project_builder.h"
#include "model/topology/nets.h"

namespace qv {
namespace {

using test::flat_id;
using test::in_port;
using test::out_port;
using test::ProjectBuilder;
using test::text;

TEST(FlatIdHash, MatchesTheCheckValueAndCoversEveryLengthClass) {
  EXPECT_EQ(text_hash("abc"), 0xF9B501CF47008E7Eull);
  // Every length class reads its words from inside the text (the sanitizer build checks).
  std::string text;
  std::vector<std::uint64_t> seen;
  for (int n = 0; n <= 40; ++n, text += static_cast<char>('a' + n % 26)) seen.push_back(text_hash(text));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(flat_object_id("", ObjectId{42}), ObjectId{42});
  EXPECT_EQ(flat_object_id("7/8", ObjectId{42}), text_object_id("7/8/42"));
}

TEST(FlattenProject, FailsWithoutMainSheet) {
  ProjectBuilder p;
  p.project.main_sheet_id = SheetId{99};
  EXPECT_EQ(p.flatten_error(), "project has no main sheet");
}

TEST(FlattenProject, CopiesAPlainMainSheetAsItIs) {
  ProjectBuilder p;
  p.block(p.main(), "Gain", 5, {20, 30}, {{"label", text("speed gain")}});
  p.block(p.main(), "Constant", 6, {40, 30});
  p.block(p.main(), "ProjectSettings", 7, {300, 20});
  p.wire(p.main(), 8, {{25, 30}, {35, 30}});
  p.label(p.main(), 9, "x", {30, 30});
  p.project.main_sheet().sheet_name = "Top";

  const FlattenedProject flat = p.flatten();
  EXPECT_EQ(test::block_ids(flat.sheet), (std::vector<ObjectId>{ObjectId{5}, ObjectId{6}, ObjectId{7}}));
  EXPECT_EQ(flat.sheet.blocks[0].pos_mm, (Vec2{20, 30}));
  EXPECT_EQ(flat.sheet.connections.at(0).id, ObjectId{8});
  EXPECT_EQ(flat.sheet.connections[0].points, (std::vector<Vec2>{{25, 30}, {35, 30}}));
  EXPECT_EQ(flat.sheet.data_labels.at(0).name, "x");
  EXPECT_EQ(flat.sheet.sheet_name, "Top");
  EXPECT_FALSE(flat.sheet.editable);
  EXPECT_EQ(flat.block_origins.at(ObjectId{5}), (BlockOrigin{{"Top"}, "speed gain"}));
  EXPECT_EQ(flat.block_origins.at(ObjectId{6}), (BlockOrigin{{"Top"}, "Constant"}));
  EXPECT_EQ(flat.block_origins.size(), 3u);
}

// Main: Subsystem 10 at (100, 50) naming "Filter", whose sheet holds an import "u", a
// Constant 11 at (10, 10), an export "y", a Subsystem 20 at (50, 0) naming "Inner" and a
// label; "Inner" holds Constant 30 at (5, 5).
ProjectBuilder nested_project() {
  ProjectBuilder p;
  p.project.next_id_counter = 500;
  p.block(p.main(), "Constant", 1, {20, 50});
  p.subsystem(p.main(), 10, {100, 50}, "Filter", {in_port("u", {-15, 0}), out_port("y", {15, 0})});
  p.block(p.main(), "Gain", 2, {200, 50});
  p.wire(p.main(), 3, {{35, 50}, {85, 50}});
  const SheetId filter = p.sheet("Filter");
  p.port(filter, true, 12, "u", {0, 0});
  p.block(filter, "Constant", 11, {10, 10});
  p.port(filter, false, 13, "y", {30, 0});
  p.subsystem(filter, 20, {50, 0}, "Inner");
  p.wire(filter, 14, {{0, 0}, {5, 10}});
  p.label(filter, 15, "x", {12, 12});
  const SheetId inner = p.sheet("Inner");
  p.block(inner, "Constant", 30, {5, 5});
  return p;
}

TEST(FlattenProject, ExpandsNestedSubsystemsInPlace) {
  const FlattenedProject flat = nested_project().flatten();
  const ObjectId gain = flat_id("10/11"), deep = flat_id("10/20/30");
  EXPECT_EQ(test::block_ids(flat.sheet), (std::vector<ObjectId>{ObjectId{1}, gain, deep, ObjectId{2}}));
  EXPECT_EQ(test::find_block(flat.sheet, gain)->pos_mm, (Vec2{110, 60}));
  EXPECT_EQ(test::find_block(flat.sheet, deep)->pos_mm, (Vec2{155, 55}));
  EXPECT_EQ(flat.block_origins.at(gain), (BlockOrigin{{"Main", "Filter"}, "Constant"}));
  EXPECT_EQ(flat.block_origins.at(deep), (BlockOrigin{{"Main", "Filter", "Inner"}, "Constant"}));
  // The canvas shows each on its sheet, the instance placed by the Subsystems above it.
  EXPECT_EQ(flat.drawn_blocks.at(gain), (DrawnBlock{ObjectId{11}, {"Main", "Filter"}, {ObjectId{10}}}));
  EXPECT_EQ(flat.drawn_blocks.at(deep),
            (DrawnBlock{ObjectId{30}, {"Main", "Filter", "Inner"}, {ObjectId{10}, ObjectId{20}}}));
  EXPECT_EQ(flat.drawn_blocks.at(ObjectId{1}), (DrawnBlock{ObjectId{1}, {"Main"}}));

  // The expansion's bridges first, then its wires, the main sheet's own wires last.
  ASSERT_EQ(flat.sheet.connections.size(), 4u);
  EXPECT_EQ(flat.sheet.connections[0].id, flat_id("flatten_bridge_1000500"));
  EXPECT_EQ(flat.sheet.connections[0].points, (std::vector<Vec2>{{85, 50}, {100, 50}}));
  EXPECT_EQ(flat.sheet.connections[1].id, flat_id("flatten_bridge_1000501"));
  EXPECT_EQ(flat.sheet.connections[1].points, (std::vector<Vec2>{{130, 50}, {115, 50}}));
  EXPECT_EQ(flat.sheet.connections[2].id, flat_id("10/14"));
  EXPECT_EQ(flat.sheet.connections[2].points, (std::vector<Vec2>{{100, 50}, {105, 60}}));
  EXPECT_EQ(flat.sheet.connections[3].id, ObjectId{3});
  ASSERT_EQ(flat.sheet.data_labels.size(), 1u);
  EXPECT_EQ(flat.sheet.data_labels[0].name, "Main/Filter/x");
  EXPECT_EQ(flat.sheet.data_labels[0].pos_mm, (Vec2{112, 62}));
}

TEST(FlattenProject, GivesTheSameFlatSheetEveryRun) {
  const ProjectBuilder p = nested_project();
  const FlattenedProject a = p.flatten(), b = p.flatten();
  EXPECT_EQ(a.sheet, b.sheet);
  EXPECT_EQ(a.block_origins, b.block_origins);
}

TEST(FlattenProject, ExpandsOneSheetTwiceWithDistinctIdsAndSharedLabelNames) {
  ProjectBuilder p;
  p.subsystem(p.main(), 10, {0, 0}, "Filter");
  p.subsystem(p.main(), 20, {0, 100}, "Filter");
  const SheetId filter = p.sheet("Filter");
  p.block(filter, "Gain", 11, {10, 10});
  p.label(filter, 15, "x", {12, 12});
  const FlattenedProject flat = p.flatten();
  EXPECT_EQ(test::block_ids(flat.sheet), (std::vector<ObjectId>{flat_id("10/11"), flat_id("20/11")}));
  // One drawn Gain, placed by each Subsystem.
  EXPECT_EQ(flat.drawn_blocks.at(flat_id("10/11")), (DrawnBlock{ObjectId{11}, {"Main", "Filter"}, {ObjectId{10}}}));
  EXPECT_EQ(flat.drawn_blocks.at(flat_id("20/11")), (DrawnBlock{ObjectId{11}, {"Main", "Filter"}, {ObjectId{20}}}));
  ASSERT_EQ(flat.sheet.data_labels.size(), 2u);
  EXPECT_EQ(flat.sheet.data_labels[0].name, "Main/Filter/x");
  EXPECT_EQ(flat.sheet.data_labels[1].name, "Main/Filter/x");
  EXPECT_NE(flat.sheet.data_labels[0].id, flat.sheet.data_labels[1].id);
}

// What drives the input `name` of the flat block `id`.
SignalSource input_of(const Sheet& flat, ObjectId id, const std::string& name) {
  const Block* block = test::find_block(flat, id);
  EXPECT_TRUE(block);
  return block ? block->input_sources.at(name) : SignalSource::unconnected();
}

SignalSource driven_by(ObjectId id) { return SignalSource::driven("out", id); }

// Flattening places a sheet's contents where its block stands, in the plane of the
// outer sheet; each placed copy is a sheet instance of its own, and the topology pass
// joins nothing across instances but the bridges, which join only at their ends.
TEST(FlattenProject, JoinsWiresLabelsAndPortsOnlyWithinTheirSheetInstance) {
  ProjectBuilder p;
  p.block(p.main(), "Constant", 1, {0, 0});
  p.subsystem(p.main(), 10, {75, 0}, "Filter", {in_port("u", {-15, 0})});
  p.wire(p.main(), 3, {{15, 0}, {60, 0}});
  // A second source whose wire runs under the Filter's contents, and a wire ending on
  // the middle of the bridge from the Filter's pin to its import.
  p.block(p.main(), "Constant", 2, {0, 40});
  p.block(p.main(), "Gain", 5, {115, 40});
  p.wire(p.main(), 4, {{15, 40}, {100, 40}});
  p.block(p.main(), "Constant", 6, {40, -30});
  p.wire(p.main(), 7, {{55, -30}, {65, -30}, {65, 0}});
  // Inside: import u → Gain 22, whose input and wire lie on wire 4 in the plane;
  // Constant 23 → label x, label x on Gain 24's input.
  const SheetId filter = p.sheet("Filter");
  p.port(filter, true, 20, "u", {-5, 0});
  p.block(filter, "Gain", 22, {0, 40});
  p.wire(filter, 21, {{-5, 0}, {-5, 30}, {-30, 30}, {-30, 40}, {-15, 40}});
  p.block(filter, "Constant", 23, {0, 80});
  p.wire(filter, 25, {{15, 80}, {20, 80}});
  p.label(filter, 26, "x", {20, 80});
  p.block(filter, "Gain", 24, {60, 80});
  p.label(filter, 27, "x", {45, 80});
  // The same sheet once more, expanded where its contents overlap the first copy's.
  p.subsystem(p.main(), 11, {95, 0}, "Filter", {in_port("u", {-15, 0})});

  FlattenedProject flat = p.flatten();
  analyze_sheet_topology(flat.sheet, test::shipped_catalogue());
  const Sheet& s = flat.sheet;
  EXPECT_EQ(input_of(s, ObjectId{5}, "in"), driven_by(ObjectId{2}));
  EXPECT_EQ(input_of(s, flat_id("10/22"), "in"), driven_by(ObjectId{1}));
  EXPECT_EQ(input_of(s, flat_id("11/22"), "in"), SignalSource::unconnected());
  // Each copy's labels join only within it, though both are named Main/Filter/x.
  EXPECT_EQ(input_of(s, flat_id("10/24"), "in"), driven_by(flat_id("10/23")));
  EXPECT_EQ(input_of(s, flat_id("11/24"), "in"), driven_by(flat_id("11/23")));
  for (const Connection& wire : s.connections)
    if (wire.id == ObjectId{7}) {
      EXPECT_EQ(wire.source, driven_by(ObjectId{6}));
    }

  // Main's contents are instance 0, each copy an instance of its own, bridges between.
  EXPECT_EQ(test::find_block(s, ObjectId{5})->sheet_instance, 0u);
  const SheetInstance first = test::find_block(s, flat_id("10/22"))->sheet_instance;
  const SheetInstance second = test::find_block(s, flat_id("11/22"))->sheet_instance;
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(s.connections[0].sheet_instance, 0u);
  EXPECT_EQ(s.connections[0].bridge_to, first);
}

TEST(FlattenProject, ReportsBadSubsystemReferences) {
  struct Case {
    const char* label;
    std::string name;  // of the Subsystem on sheet "Filter", which main expands
    std::string error;
  };
  const Case cases[] = {
      {"own sheet", "Filter", "cyclic Subsystem reference: 'Filter' \u2192 'Filter'"},
      {"main sheet", "Main", "cyclic Subsystem reference: 'Filter' \u2192 'Main'"},
      {"unknown", "Nope", "Subsystem references unknown sheet 'Nope'"},
      {"blanks kept", " Inner", "Subsystem references unknown sheet ' Inner'"},
      {"other kind", "Diagram", "Subsystem references unknown sheet 'Diagram'"},
  };
  for (const Case& c : cases) {
    ProjectBuilder p;
    p.subsystem(p.main(), 10, {0, 0}, "Filter");
    const SheetId filter = p.sheet("Filter");
    p.sheet("Inner");
    p.sheet("Diagram", SheetType::StateDiagram);
    p.subsystem(filter, 20, {0, 0}, c.name);
    EXPECT_EQ(p.flatten_error(), c.error) << c.label;
  }
}

TEST(FlattenProject, DropsBlankReferencesPortsAndNestedSettings) {
  ProjectBuilder p;
  p.subsystem(p.main(), 10, {0, 0}, " \t ");
  p.subsystem(p.main(), 11, {0, 50}, "Filter", {in_port("", {-15, 0}), in_port("u", {-15, 5})});
  p.block(p.main(), "ProjectSettings", 12, {300, 20});
  p.port(p.main(), true, 13, "a", {0, 0});
  const SheetId filter = p.sheet("Filter");
  p.port(filter, true, 20, "", {0, 0});  // no name: no bridge
  p.port(filter, true, 21, "u", {0, 10});
  p.block(filter, "ProjectSettings", 22, {300, 20});
  const FlattenedProject flat = p.flatten();
  EXPECT_EQ(test::block_types(flat.sheet), (std::vector<std::string>{"ProjectSettings"}));
  ASSERT_EQ(flat.sheet.connections.size(), 1u);
  EXPECT_EQ(flat.sheet.connections[0].points, (std::vector<Vec2>{{-15, 55}, {0, 60}}));
}

TEST(FlattenProject, BridgesPinsUnderTheBlocksTransform) {
  struct Case {
    const char* label;
    BlockTransform transform;
    Vec2 start;
  };
  const Case cases[] = {
      {"plain", {}, {90, 50}},
      {"Ninety", {Rotation::Ninety, false, false}, {100, 40}},
      {"OneEighty", {Rotation::OneEighty, false, false}, {110, 50}},
      {"TwoSeventy", {Rotation::TwoSeventy, false, false}, {100, 60}},
      {"flipped", {Rotation::Zero, true, false}, {110, 50}},
      {"flipped, Ninety", {Rotation::Ninety, true, false}, {100, 60}},
  };
  for (const Case& c : cases) {
    ProjectBuilder p;
    p.subsystem(p.main(), 10, {100, 50}, "Filter", {in_port("u", {-10, 0})}).transform = c.transform;
    p.port(p.sheet("Filter"), true, 20, "u", {0, 0});
    const FlattenedProject flat = p.flatten();
    ASSERT_EQ(flat.sheet.connections.size(), 1u) << c.label;
    // The inner contents are only moved, never turned.
    EXPECT_EQ(flat.sheet.connections[0].points, (std::vector<Vec2>{c.start, {100, 50}})) << c.label;
  }
}

// A chain of nested sheets, each holding a Gain and the Subsystem of the next: flattened
// down to the deepest level allowed, refused one level below it with that sheet named,
// and a chain of 10,000 levels refused the same way.
TEST(FlattenProject, RefusesSheetsNestedDeeperThanTheLimit) {
  for (const std::size_t depth : {k_max_sheet_nesting, k_max_sheet_nesting + 1, std::size_t{10'000}}) {
    SCOPED_TRACE(depth);
    ProjectBuilder b;
    SheetId holder = b.main();
    for (std::size_t level = 1; level <= depth; ++level) {
      const std::string name = "Level " + std::to_string(level);
      b.subsystem(holder, 1, {10, 10}, name);
      holder = b.sheet(name);
      b.block(holder, "Gain", 2, {20, 20});
    }
    const Result<FlattenedProject, FlattenError> flat = flatten_project(b.project, test::shipped_catalogue());
    if (depth <= k_max_sheet_nesting) {
      ASSERT_TRUE(flat.ok()) << flat.error();
      EXPECT_EQ(test::block_types(flat->sheet), std::vector<std::string>(depth, "Gain"));
      std::size_t deepest = 0;
      for (const auto& [id, origin] : flat->block_origins) deepest = std::max(deepest, origin.sheet_path.size());
      EXPECT_EQ(deepest, depth + 1) << "the main sheet and every level";
    } else {
      ASSERT_FALSE(flat.ok());
      EXPECT_EQ(flat.failure().kind, FlattenError::Kind::NestingTooDeep);
      EXPECT_EQ(flat.failure().message, "sheets nest deeper than 100 levels at 'Level 101'");
    }
  }
}

}  // namespace
}  // namespace qv
