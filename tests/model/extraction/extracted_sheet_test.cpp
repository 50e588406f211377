/*
 * Checks the subsystem sheet that build_extracted_sheet makes from a parent sheet and an
 * extraction plan. The plans are written by hand, so each test controls exactly which blocks,
 * wires and ports go in. The Project argument serves as the source of new ids, which is why the
 * tests set or read its counter. Expected positions follow from one offset that brings the
 * selection's centre near (160, 100), while port blocks have fixed places at the sides. The last
 * test also runs the topology pass on the result, to show that the drawn parts really carry the
 * signal.
 */
#include "model/extraction/extracted_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/extraction/extraction_fixture.h"

namespace qv {
namespace {

using test::shipped_catalogue;

// The type has to exist in the shipped catalogue; value() throws otherwise.
Block catalogue_block(std::string_view type, std::uint64_t id, Vec2 at) {
  const std::size_t index = shipped_catalogue().find_block_type(type).value();
  return Block::new_block(ObjectId{id}, shipped_catalogue().block_types, index, at.x, at.y);
}

Connection sheet_wire(std::uint64_t id, std::vector<Vec2> points) {
  Connection c;
  c.id = ObjectId{id};
  c.points = std::move(points);
  return c;
}

// The source is given by hand because no topology pass runs on these parents, and the source
// decides whether a label moves.
DataLabel label(std::uint64_t id, std::string name, Vec2 at, SignalSource source) {
  DataLabel l;
  l.id = ObjectId{id};
  l.name = std::move(name);
  l.pos_mm = at;
  l.source = std::move(source);
  return l;
}

// The counter value whose identifier ends in `hex` (four upper-case digits).
std::uint64_t counter_for(const std::string& hex) {
  // Searches upwards from 0 and so finds the smallest such counter. The loop ends only on an exact
  // match, so the text must be written just as format_object_id writes it.
  std::uint64_t c = 0;
  while (format_object_id(make_object_id(c)) != hex) ++c;
  return c;
}

TEST(BuildExtractedSheet, CopiesMoveByTheSnappedOffset) {
  Sheet parent;
  parent.blocks.push_back(catalogue_block("Gain", 102, {60.3f, 50.2f}));  // offset snap(99.7, 49.8) = (100, 50)
  parent.connections.push_back(sheet_wire(201, {{12.3f, 40.1f}, {12.3f, 60}}));
  parent.connections.push_back(sheet_wire(202, {{0, 0}, {5, 0}}));  // not internal
  // Only the label driven by a selected block is copied. Those driven from outside, unconnected or
  // in conflict stay behind, even though they lie close to it.
  parent.data_labels = {label(301, "moved", {70, 50}, SignalSource::driven("out", ObjectId{102})),
                        label(302, "outside", {70, 60}, SignalSource::driven("out", ObjectId{999})),
                        label(303, "loose", {70, 70}, SignalSource::unconnected()),
                        label(304, "clash", {70, 80}, SignalSource::error("Source conflict"))};
  ExtractionPlan plan;
  plan.block_ids = {ObjectId{102}};
  plan.internal_wire_ids = {ObjectId{201}};
  Project ids;
  // A known start makes the new ids predictable: block 40, wire 41, label 42, which leaves the
  // counter at 43.
  ids.next_id_counter = 40;

  const Sheet sheet = build_extracted_sheet(parent, plan, shipped_catalogue(), "Sub", ids);
  EXPECT_EQ(sheet.sheet_name, "Sub");
  EXPECT_EQ(sheet.iso_data.supplementary_title, "Sub");
  EXPECT_EQ(sheet.iso_data.title, Iso7200Data{}.title);
  EXPECT_EQ(sheet.sheet_type, SheetType::Subsystem);

  ASSERT_EQ(sheet.blocks.size(), 1u);
  const Block& copy = sheet.blocks[0];
  EXPECT_EQ(copy.id, make_object_id(40));
  EXPECT_EQ(copy.pos_mm, (Vec2{60.3f + 100, 50.2f + 50}));  // not snapped
  EXPECT_EQ(copy.display_name, parent.blocks[0].display_name);
  EXPECT_EQ(copy.bounds_mm, Rect::empty());

  ASSERT_EQ(sheet.connections.size(), 1u);
  EXPECT_EQ(sheet.connections[0].id, make_object_id(41));
  // Wire points are snapped after the move, unlike the block: 12.3 + 100 = 112.3 becomes 112.5,
  // and 40.1 + 50 = 90.1 becomes 90.
  EXPECT_EQ(sheet.connections[0].points, (std::vector<Vec2>{{112.5f, 90}, {112.5f, 110}}));

  ASSERT_EQ(sheet.data_labels.size(), 1u);
  EXPECT_EQ(sheet.data_labels[0].id, make_object_id(42));
  EXPECT_EQ(sheet.data_labels[0].name, "moved");
  EXPECT_EQ(sheet.data_labels[0].pos_mm, (Vec2{170, 100}));
  // The label's source has to name the copy's new id, since 102 exists only on the parent.
  EXPECT_EQ(sheet.data_labels[0].source, SignalSource::driven("out", copy.id));
  EXPECT_EQ(ids.next_id_counter, 43u);
}

TEST(BuildExtractedSheet, PortBlocksStackInOrderOfFirstAppearance) {
  Sheet parent;
  parent.connections.push_back(sheet_wire(201, {{0, 0}, {0, 10}}));
  ExtractionPlan plan;
  plan.block_ids = {ObjectId{5}};  // not on the parent: the centre is (0, 0)
  plan.internal_wire_ids = {ObjectId{201}};
  // in_1 appears twice because one outside source feeds two inputs. It still gets a single port
  // block, so these three entries make two.
  plan.inputs = {{"in_1", "out", "u", ObjectId{1}, ObjectId{5}, SignalType::Logic},
                 {"in_2", "out", "v", ObjectId{2}, ObjectId{5}, SignalType::Integer},
                 {"in_1", "out", "w", ObjectId{1}, ObjectId{5}, SignalType::Logic}};
  plan.outputs = {{"out_1", "in", "y", ObjectId{3}, ObjectId{5}, SignalType::Q31}};
  Project ids;
  const Sheet sheet = build_extracted_sheet(parent, plan, shipped_catalogue(), "Sub", ids);

  const struct {
    std::string type, name, signal;
    Vec2 at;
    // Inputs and outputs are counted separately, each from 0. Inputs stand at x = 40, 15 apart,
    // and outputs at x = 280, starting again from y = 40.
    float order;
  } expected[] = {{"InputPort", "in_1", "Logic", {40, 40}, 0},
                  {"InputPort", "in_2", "Integer", {40, 55}, 1},
                  {"OutputPort", "out_1", "Q1.31", {280, 40}, 0}};
  ASSERT_EQ(sheet.blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < sheet.blocks.size(); ++i) {
    const Block& b = sheet.blocks[i];
    EXPECT_EQ(b.block_type_id, expected[i].type);
    EXPECT_EQ(b.parameter_text("port_name"), expected[i].name);
    EXPECT_EQ(b.parameter_text("signal_type"), expected[i].signal);
    EXPECT_EQ(b.pos_mm, expected[i].at) << expected[i].name;
    EXPECT_EQ(*b.parameter("order"), ParameterValue::float_value(expected[i].order));
  }
  ASSERT_EQ(sheet.connections.size(), 1u);  // the inner block was not copied: no port wires
  // With the centre at (0, 0) the offset is the full (160, 100), which the internal wire shows.
  EXPECT_EQ(sheet.connections[0].points, (std::vector<Vec2>{{160, 100}, {160, 110}}));
}

// The inner input faces away from the port block on its row, so no detour fits:
// two stubs and a pair of labels named after the port block carry the signal.
TEST(BuildExtractedSheet, UnroutableInputGetsStubsAndLabels) {
  Sheet parent;
  Block inner = catalogue_block("Scope", 102, {100, 100});
  InputPrimitive in;
  in.name = "in";
  // The Scope moves by (60, 0) to (160, 100), so this offset puts its input at (160, 40), on the
  // row of the first InputPort block at (40, 40).
  in.center_offset = {0, -60};
  in.direction = Direction::Left;
  inner.custom_primitives = std::vector<PrimitiveKind>{in};
  parent.blocks.push_back(inner);
  ExtractionPlan plan;
  plan.block_ids = {ObjectId{102}};
  plan.inputs = {{"in_1", "out", "in", ObjectId{500}, ObjectId{102}, SignalType::Float}};
  Project ids;
  // An id containing letters also fixes the upper-case hex form expected in the label names.
  ids.next_id_counter = counter_for("1A2B");  // the InputPort block takes the first id

  const Sheet sheet = build_extracted_sheet(parent, plan, shipped_catalogue(), "Sub", ids);
  ASSERT_EQ(sheet.blocks.size(), 2u);
  EXPECT_EQ(format_object_id(sheet.blocks[0].id), "1A2B");
  ASSERT_EQ(sheet.connections.size(), 2u);
  // Each stub is 2.5 long and runs to the right from its port, and a label sits on its free end.
  EXPECT_EQ(sheet.connections[0].points, (std::vector<Vec2>{{40, 40}, {42.5f, 40}}));
  EXPECT_EQ(sheet.connections[1].points, (std::vector<Vec2>{{160, 40}, {162.5f, 40}}));
  ASSERT_EQ(sheet.data_labels.size(), 2u);
  for (const DataLabel& l : sheet.data_labels) {
    // Both labels must have the same name, since the shared name is what joins the two stubs.
    EXPECT_EQ(l.name, "1A2B:out");
    EXPECT_EQ(l.orientation, Direction::Right);
  }
  EXPECT_EQ(sheet.data_labels[0].pos_mm, (Vec2{42.5f, 40}));
  EXPECT_EQ(sheet.data_labels[1].pos_mm, (Vec2{162.5f, 40}));
  // Ids in order: port block, copy, stub at the port block, stub at the input, labels.
  const std::uint64_t first = counter_for("1A2B");
  EXPECT_EQ(sheet.connections[0].id, make_object_id(first + 2));
  EXPECT_EQ(sheet.connections[1].id, make_object_id(first + 3));
  EXPECT_EQ(sheet.data_labels[0].id, make_object_id(first + 4));
  EXPECT_EQ(sheet.data_labels[1].id, make_object_id(first + 5));

  // The labels join both stubs into one net: the input is driven by the port block.
  Sheet analysed = sheet;
  // The pass writes into the sheet it is given, so it runs on a copy. Port blocks come before
  // copied blocks, which makes blocks[1] the Scope.
  analyze_sheet_topology(analysed, shipped_catalogue());
  EXPECT_EQ(analysed.blocks[1].input_sources.at("in"), SignalSource::driven("out", sheet.blocks[0].id));
}

}  // namespace
}  // namespace qv
