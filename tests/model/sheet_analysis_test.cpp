// The analyses that serve drawing and editing, and the renderers' re-analysis.
#include "model/topology/sheet_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/drawn_sheet.h"
#include "model/new_objects.h"

namespace qv {
namespace {

using test::real_catalogue;

// Leaves every other field at its default, so parameters and ports stay as a new Block has them; a
// test adds what it needs.
Block typed_block(std::string type, std::uint64_t id) {
  Block b;
  b.id = ObjectId{id};
  b.block_type_id = std::move(type);
  return b;
}

// A tag packs a sequence number in its low 16 bits, the access kind above them and the outlined
// flag at 0x01000000. Each kind counts from 1 in block order, so the second DigitalOut gets 3,
// after the SPITransfer took 2.
TEST(AccessOrder, TagsOfTheExampleInBothTimings) {
  std::vector<Block> blocks;
  // The size is read before the push, so ids run from 1 to 6 in list order.
  for (const char* type : {"DigitalIn", "DigitalOut", "SPITransfer", "RegisterRMW", "DigitalOut", "Gain"})
    blocks.push_back(typed_block(type, blocks.size() + 1));
  using Tags = std::vector<AccessTag>;
  const auto immediate = assign_io_access_order(blocks, OutputTiming::Immediate);
  // Six blocks but five entries: the Gain accesses no hardware and gets no entry at all, not an
  // empty list.
  EXPECT_EQ(immediate.size(), 5u);
  EXPECT_EQ(immediate.at(ObjectId{1}), (Tags{0x00000001}));
  EXPECT_EQ(immediate.at(ObjectId{2}), (Tags{0x00010001}));
  EXPECT_EQ(immediate.at(ObjectId{3}), (Tags{0x00010002, 0x00030001}));
  EXPECT_EQ(immediate.at(ObjectId{4}), (Tags{0x00020001}));
  EXPECT_EQ(immediate.at(ObjectId{5}), (Tags{0x00010003}));

  // Both later timings set the outlined flag on the output kind alone (0x00010001 becomes
  // 0x01010001). Input, read-modify-write and poll tags stay as they were, and so do all sequence
  // numbers.
  for (OutputTiming later : {OutputTiming::ImmediateGrouped, OutputTiming::Deferred}) {
    const auto outlined = assign_io_access_order(blocks, later);
    EXPECT_EQ(outlined.at(ObjectId{1}), (Tags{0x00000001}));
    EXPECT_EQ(outlined.at(ObjectId{2}), (Tags{0x01010001}));
    EXPECT_EQ(outlined.at(ObjectId{3}), (Tags{0x01010002, 0x00030001}));
    EXPECT_EQ(outlined.at(ObjectId{4}), (Tags{0x00020001}));
    EXPECT_EQ(outlined.at(ObjectId{5}), (Tags{0x01010003}));
  }
  // The SPITransfer carries two tags, its output first and its poll second; index 1 picks
  // 0x00030001.
  const AccessTag poll = immediate.at(ObjectId{3})[1];
  EXPECT_EQ(access_kind(poll), AccessKind::Poll);
  EXPECT_EQ(access_sequence(poll), 1);
  EXPECT_FALSE(access_outlined(poll));
}

TEST(AccessOrder, SequenceNumbersWrapAt65536) {
  std::vector<Block> blocks;
  // One block more than 16 bits can number. The input kind is 0, so the whole tag equals the
  // sequence number.
  for (std::uint64_t i = 1; i <= 65536; ++i) blocks.push_back(typed_block("AnalogIn", i));
  const auto tags = assign_io_access_order(blocks, OutputTiming::Immediate);
  EXPECT_EQ(tags.at(ObjectId{65535}), (std::vector<AccessTag>{0xFFFF}));
  // The 65536th access would be 0x10000; the carry is dropped, since it would otherwise turn the
  // tag into one of kind 1.
  EXPECT_EQ(tags.at(ObjectId{65536}), (std::vector<AccessTag>{0}));
  EXPECT_TRUE(assign_io_access_order({}, OutputTiming::Deferred).empty());
}

TEST(DuplicateStateIds, OneFindingPerBlockHoweverOftenRun) {
  Sheet sheet;
  // A null state_id leaves the parameter out of the map, which differs from storing a zero.
  auto state = [&](std::uint64_t id, std::optional<ParameterValue> state_id) {
    Block b = typed_block("State", id);
    if (state_id) b.parameter_values["state_id"] = *state_id;
    sheet.blocks.push_back(b);
  };
  state(1, ParameterValue::int_value(2));
  // 2.7 is cut to 2 and so collides with block 1; rounded to 3 it would collide with block 5
  // instead.
  state(2, ParameterValue::float_value(2.7f));
  // Neither the text "2" nor the missing id of the next block counts as a number here, so neither
  // gets a finding.
  state(3, ParameterValue::string_value("2"));
  state(4, std::nullopt);
  state(5, ParameterValue::int_value(3));
  // A finding of another parameter has to survive both runs and keep its place at the front.
  sheet.issues.push_back({"pin", "kept", ObjectId{9}, IssueSeverity::Warning});
  check_duplicate_state_ids(sheet);
  // The second run must replace the findings of the first, not append to them.
  check_duplicate_state_ids(sheet);
  EXPECT_EQ(sheet.issues, (std::vector<ValidationIssue>{
                              {"pin", "kept", ObjectId{9}, IssueSeverity::Warning},
                              {"state_id", "Duplicate State ID: 2", ObjectId{1}, IssueSeverity::Error},
                              {"state_id", "Duplicate State ID: 2", ObjectId{2}, IssueSeverity::Error},
                          }));
}

TEST(CollectWiresOfSource, WiresLabelsAndConsumersOfOneOutput) {
  test::DrawnSheet d;
  const std::size_t driver = d.block("Adder", {30, 0});  // output "out" at (37.5, 0), input "b" at (30, 10)
  d.wire({{37.5f, 0}, {60, 0}});
  // This closes a loop on the driver, which still must not be listed among its own consumers.
  d.wire({{60, 0}, {60, 20}, {30, 20}, {30, 10}});  // back into the driver's own input
  d.label("y", {60, 20});
  // Its input lies on the point where both wires meet, yet it is listed once.
  const std::size_t consumer = d.block("Gain", {75, 0});  // input at (60, 0)
  d.block("Constant", {0, 50});
  d.wire({{15, 50}, {40, 50}});  // another net
  const Sheet s = d.analysed();

  const DrivenNet net = collect_wires_of_source(s, s.blocks[driver].id, "out");
  EXPECT_EQ(net.wires, (std::vector<ObjectId>{s.connections[0].id, s.connections[1].id}));
  EXPECT_EQ(net.labels, (std::vector<ObjectId>{s.data_labels[0].id}));
  EXPECT_EQ(net.consumers, (std::vector<ObjectId>{s.blocks[consumer].id}));
  // Port names match by case; an unknown one gives an empty net.
  EXPECT_EQ(collect_wires_of_source(s, s.blocks[driver].id, "Out"), DrivenNet{});
}

TEST(SheetReanalysis, ANewMainSheetHasNoFindingsAndStaysClean) {
  Project project;
  populate_new_sheet(project, project.main_sheet_id, real_catalogue());
  Sheet& sheet = project.main_sheet();
  // Both requests must be pending beforehand, or finding them cleared afterwards would prove
  // nothing.
  ASSERT_TRUE(sheet.needs_analysis && sheet.needs_validation);
  refresh_sheet_analysis(sheet, real_catalogue(), HardwareRegistry::from_embedded());
  EXPECT_FALSE(sheet.needs_analysis);
  EXPECT_FALSE(sheet.needs_validation);
  EXPECT_TRUE(sheet.issues.empty());
}

// Topology first (the read-after-write rule needs the execution order), validation,
// then the duplicate state ids after the validation findings.
TEST(SheetReanalysis, TopologyThenValidationThenDuplicateStates) {
  test::DrawnSheet d;
  d.block("ProjectSettings", {0, 0},
          {{"output_timing", ParameterValue::string_value("Deferred (shadow buffer)")},
           {"chip_model", ParameterValue::string_value("Unknown")}});
  // The read comes before the write in the block list; only the wire from "done" to the trigger
  // makes the write run first. Without that order the finding on the read's address would not
  // arise.
  d.block("RegisterRead", {100, 0});
  d.block("RegisterWrite", {50, 0});  // output "done" at (67.5, 2.5), read's trigger at (80, 2.5)
  d.wire({{67.5f, 2.5f}, {80, 2.5f}});
  // Neither State is given an id here, and both are reported under 0.
  d.block("State", {0, 50});
  d.block("State", {0, 80});
  Sheet s = d.reloaded();
  refresh_sheet_analysis(s, real_catalogue(), HardwareRegistry{});
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(s.issues.size(), 3u);
  EXPECT_EQ(s.issues[0].block_id, s.blocks[1].id);
  EXPECT_EQ(s.issues[0].param, "address");
  EXPECT_EQ(s.issues[1].message, "Duplicate State ID: 0");
  EXPECT_EQ(s.issues[2].message, "Duplicate State ID: 0");
  EXPECT_FALSE(s.needs_analysis);
}

}  // namespace
}  // namespace qv
