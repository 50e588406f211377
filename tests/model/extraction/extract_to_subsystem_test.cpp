#include "model/extraction/extract_to_subsystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/extraction/extraction_fixture.h"
#include "model/wire_geometry.h"

namespace qv {
namespace {

using test::Extraction;
using test::ProjectBuilder;

// C → G → S1, and G → S2 over a branch; G is extracted.
ProjectBuilder one_in_two_out() {
  ProjectBuilder b;
  const SheetId m = b.main();
  b.block(m, "Constant", 101, {40, 60});
  b.block(m, "Gain", 102, {101.2f, 61.4f});
  b.block(m, "Scope", 103, {160, 60});
  b.block(m, "Scope", 104, {160, 90});
  b.wire(m, 201, {{55, 60}, {86.2f, 61.4f}});
  b.wire(m, 202, {{113.7f, 61.4f}, {125, 61.4f}, {125, 60}, {145, 60}});
  b.wire(m, 203, {{125, 61.4f}, {125, 90}, {145, 90}});
  return b;
}

TEST(ExtractToSubsystem, OneBlockFedByOneFeedingTwo) {
  ProjectBuilder b = one_in_two_out();
  const Extraction x(b, {ObjectId{102}});
  const Sheet& parent = b.project.main_sheet();
  const SheetMap::Entry* inner = find_sheet_by_name(b.project, "Subsystem", SheetType::Subsystem);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->id, x.outcome.new_sheet);
  EXPECT_EQ(b.project.sheets.size(), 2u);
  EXPECT_EQ((b.project.sheets.end() - 1)->id, x.outcome.new_sheet);  // last, and not opened here

  const Block* subsystem = test::find_block(parent, *x.outcome.subsystem);
  ASSERT_TRUE(subsystem);
  EXPECT_EQ(subsystem->block_type_id, "Subsystem");
  EXPECT_EQ(subsystem->pos_mm, (Vec2{100, 62.5f}));  // (101.2, 61.4) snapped
  EXPECT_EQ(subsystem->parameter_text("definition_sheet"), "Subsystem");
  EXPECT_TRUE(test::port_block(inner->sheet, "InputPort", "in_1"));
  EXPECT_TRUE(test::port_block(inner->sheet, "OutputPort", "out_1"));
  EXPECT_EQ(inner->sheet.blocks.size(), 3u);
  EXPECT_EQ(inner->sheet.iso_data.supplementary_title, "Subsystem");
  test::expect_signals_kept(x, parent, inner->sheet);
}

TEST(ExtractToSubsystem, TakenNameGetsANumber) {
  ProjectBuilder b = one_in_two_out();
  b.sheet("Subsystem");
  const Extraction x(b, {ObjectId{102}});
  EXPECT_EQ(b.project.sheet(x.outcome.new_sheet).sheet_name, "Subsystem_1");
  EXPECT_EQ(test::find_block(b.project.main_sheet(), *x.outcome.subsystem)->parameter_text("definition_sheet"),
            "Subsystem_1");
}

TEST(ExtractToSubsystem, PlanGroupsCrossingsBySourceInOrderOfAppearance) {
  ProjectBuilder b = one_in_two_out();
  analyze_sheet_topology(b.project.main_sheet(), test::shipped_catalogue());
  const ExtractionPlan plan = plan_extraction(b.project.main_sheet(), {ObjectId{102}}, test::shipped_catalogue());
  EXPECT_EQ(plan.inputs, (std::vector<BoundaryPort>{{"in_1", "out", "in", ObjectId{101}, ObjectId{102}, SignalType::Float}}));
  EXPECT_EQ(plan.outputs, (std::vector<BoundaryPort>{{"out_1", "in", "out", ObjectId{103}, ObjectId{102}, SignalType::Float},
                                                     {"out_1", "in", "out", ObjectId{104}, ObjectId{102}, SignalType::Float}}));
  EXPECT_EQ(plan.block_ids, (std::vector<ObjectId>{ObjectId{102}}));
  EXPECT_TRUE(plan.internal_wire_ids.empty());
  EXPECT_EQ(plan.crossing_wires, (std::vector<CrossingWire>{{ObjectId{201}, false}, {ObjectId{202}, true}, {ObjectId{203}, true}}));
}

// An outside InputPort typed Logic drives the selection: the boundary port takes the
// type the port block declares, not its symbol's Float.
TEST(ExtractToSubsystem, BoundaryTypeIsTheDeclaredOne) {
  ProjectBuilder b;
  const SheetId s = b.sheet("Inner");
  b.port(s, true, 101, "flag", {40, 60}, "Logic");
  b.block(s, "Scope", 102, {100, 60});
  b.wire(s, 201, {{40, 60}, {85, 60}});
  analyze_sheet_topology(b.project.sheet(s), test::shipped_catalogue());
  const ExtractionPlan plan = plan_extraction(b.project.sheet(s), {ObjectId{102}}, test::shipped_catalogue());
  ASSERT_EQ(plan.inputs.size(), 1u);
  EXPECT_EQ(plan.inputs[0].signal_type, SignalType::Logic);
}

TEST(ExtractToSubsystem, RefusalsInOrderOfPrecedence) {
  ProjectBuilder b;
  const SheetId m = b.main();
  b.block(m, "Gain", 1, {0, 0});
  b.block(m, "InputPort", 2, {0, 20});
  b.block(m, "OutputPort", 3, {0, 40});
  b.block(m, "ProjectSettings", 4, {0, 60});
  const Sheet& sheet = b.project.sheet(m);
  const std::string ports = "# Cannot extract InputPort/OutputPort blocks \u2014 they are part of the Subsystem interface.";
  const struct {
    const char* label;
    std::set<ObjectId> selected;
    std::optional<std::string> refusal;
  } cases[] = {
      {"nothing selected", {}, "# Nothing selected \u2014 select blocks first."},
      {"an InputPort", {ObjectId{1}, ObjectId{2}}, ports},
      {"an OutputPort", {ObjectId{3}}, ports},
      {"a port block beats ProjectSettings", {ObjectId{4}, ObjectId{2}}, ports},
      {"ProjectSettings", {ObjectId{1}, ObjectId{4}}, "# Cannot extract the ProjectSettings block."},
      {"a plain block", {ObjectId{1}}, std::nullopt},
      {"ids of another sheet only", {ObjectId{99}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> refusal = extraction_refusal(sheet, c.selected);
    EXPECT_EQ(refusal ? std::optional<std::string>(*refusal) : std::nullopt, c.refusal) << c.label;
  }
}

// A branch off the wire into the selection feeds an outside block; it stays, loses the
// wire it started on, and is bridged to the rewired net.
TEST(ExtractToSubsystem, KeptBranchIsBridgedToItsNet) {
  ProjectBuilder b;
  const SheetId m = b.main();
  b.block(m, "Constant", 101, {40, 40});
  b.block(m, "Gain", 102, {100, 80});
  b.block(m, "Scope", 103, {100, 110});
  b.wire(m, 201, {{55, 40}, {70, 40}, {70, 80}, {85, 80}});
  b.wire(m, 202, {{70, 60}, {30, 60}, {30, 110}, {85, 110}});
  const Extraction x(b, {ObjectId{102}});
  const Sheet& parent = b.project.main_sheet();
  EXPECT_TRUE(test::find_block(parent, ObjectId{103}));
  EXPECT_TRUE(std::any_of(parent.connections.begin(), parent.connections.end(), [](const Connection& c) {
    return c.id == ObjectId{202};
  }));
  EXPECT_TRUE(std::any_of(parent.connections.begin(), parent.connections.end(), [](const Connection& c) {
    return c.points.size() == 2 && c.points.back() == Vec2{70, 60};
  })) << "no bridge to the kept branch";
  test::expect_signals_kept(x, parent, b.project.sheet(x.outcome.new_sheet));
}

// A selected A feeds an outside scope; a branch off that wire feeds selected B. The
// branch moves, the wire it started on does not: inside, it is joined to A again.
TEST(ExtractToSubsystem, InnerBranchOffAnOutgoingWireKeepsItsSource) {
  ProjectBuilder b;
  const SheetId m = b.main();
  b.block(m, "Constant", 101, {40, 60});
  b.block(m, "Scope", 102, {160, 60});
  b.block(m, "Gain", 103, {100, 90});
  b.block(m, "Scope", 104, {160, 90});
  b.wire(m, 201, {{55, 60}, {145, 60}});
  b.wire(m, 202, {{70, 60}, {70, 90}, {85, 90}});
  b.wire(m, 203, {{112.5f, 90}, {145, 90}});
  const Extraction x(b, {ObjectId{101}, ObjectId{103}});
  test::expect_signals_kept(x, b.project.main_sheet(), b.project.sheet(x.outcome.new_sheet));
}

// Several crossings, a wire wholly inside, an unconnected input and a label moved with
// its driver.
TEST(ExtractToSubsystem, ChainWithInternalWireAndLabel) {
  ProjectBuilder b;
  const SheetId m = b.main();
  b.block(m, "Constant", 101, {40, 40});
  b.block(m, "Constant", 102, {40, 120});
  b.block(m, "Gain", 103, {100, 40});
  b.block(m, "Gain", 104, {160, 40});
  b.block(m, "Gain", 105, {100, 120});
  b.block(m, "Scope", 106, {240, 40});
  b.block(m, "Scope", 107, {240, 120});
  b.block(m, "Scope", 108, {240, 160});
  b.wire(m, 201, {{55, 40}, {85, 40}});
  b.wire(m, 202, {{112.5f, 40}, {145, 40}});
  b.wire(m, 203, {{172.5f, 40}, {225, 40}});
  b.wire(m, 204, {{55, 120}, {85, 120}});
  b.wire(m, 205, {{112.5f, 120}, {225, 120}});
  b.wire(m, 206, {{190, 40}, {190, 160}, {225, 160}});
  b.label(m, 301, "speed", {130, 40});
  const Extraction x(b, {ObjectId{103}, ObjectId{104}});
  const Sheet& inner = b.project.sheet(x.outcome.new_sheet);
  test::expect_signals_kept(x, b.project.main_sheet(), inner);

  ASSERT_EQ(inner.data_labels.size(), 1u);
  const Block* g = test::block_named(inner, test::find_block(x.before, ObjectId{103})->display_name);
  ASSERT_TRUE(g);
  const Vec2 offset = g->pos_mm - Vec2{100, 40};
  EXPECT_EQ(inner.data_labels[0].pos_mm, (Vec2{130, 40} + offset));
  EXPECT_EQ(inner.data_labels[0].source, SignalSource::driven("out", g->id));
  const std::vector<DataLabel>& left = b.project.main_sheet().data_labels;
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const DataLabel& l) { return l.name == "speed"; }));
}

// The outside source feeds back into the selection on its left and also drives a label
// on its right. Where that wire leaves room beside the source's output, the crossing
// taps it there and runs around the source and the Subsystem block, as a user draws a
// branch; where every point of it lies at the output, a tap would start on the output,
// so the crossing is wired from the output instead (here over a label pair: both ports
// face away from each other on one row).
TEST(ExtractToSubsystem, ATapStartsClearOfTheSourceOrBecomesAJob) {
  const struct {
    const char* label;
    float label_x;
    bool tapped;
  } cases[] = {{"room beside the output", 190, true}, {"no room beside the output", 177.5f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProjectBuilder b;
    const SheetId m = b.main();
    b.block(m, "Gain", 102, {100, 60});
    b.block(m, "Constant", 101, {160, 60});
    b.wire(m, 201, {{175, 60}, {175, 90}, {70, 90}, {70, 60}, {85, 60}});
    b.wire(m, 202, {{175, 60}, {c.label_x, 60}});
    b.label(m, 301, "fb", {c.label_x, 60});
    const Extraction x(b, {ObjectId{102}});
    const Sheet& parent = b.project.main_sheet();
    const auto bridged = std::count_if(parent.data_labels.begin(), parent.data_labels.end(),
                                       [](const DataLabel& l) { return l.name == "0065:out"; });
    EXPECT_EQ(bridged, c.tapped ? 0 : 2);
    // The kept wire and the tap, or two stubs; the kept wire's end at the output needs no bridge.
    EXPECT_EQ(parent.connections.size(), c.tapped ? 2u : 3u);
    test::expect_signals_kept(x, parent, b.project.sheet(x.outcome.new_sheet));
    test::expect_new_wires_clear_of_blocks(x.before, parent, test::shipped_catalogue());
  }
}

TEST(ExtractToSubsystem, WithoutSubsystemTypeTheParentKeepsEverything) {
  ProjectBuilder b = one_in_two_out();
  BlockRegistry catalogue = test::shipped_catalogue();
  catalogue.type_index.erase("Subsystem");
  analyze_sheet_topology(b.project.main_sheet(), catalogue);
  const Sheet before = b.project.main_sheet();
  const ExtractionOutcome outcome =
      extract_to_subsystem(b.project, b.main(), catalogue, {ObjectId{102}}, k_run_symbol_color);
  EXPECT_FALSE(outcome.subsystem);
  EXPECT_EQ(b.project.sheets.size(), 2u);
  EXPECT_EQ(b.project.main_sheet().blocks.size(), before.blocks.size());
  EXPECT_EQ(b.project.main_sheet().connections.size(), before.connections.size());
}

}  // namespace
}  // namespace qv
