// Mode-selector flattening: inlined modes, the select remapping, lifecycle blocks,
// output switches with default constants, and the port checks.
#include "model/flattener/mode_selector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/flattener/project_builder.h"
#include "model/ports.h"

namespace qv {
namespace {

using test::flat_id;
using test::has_wire;
using test::in_port;
using test::out_port;
using test::ProjectBuilder;
using test::text;

// ModeSelector 10 at (100, 50) over modes "A" and "B" (built by the caller), with pins
// select (0, -12.5), input "u" (-15, 0) and outputs "flag" (15, 5) and "y" (15, 0).
Block& mode_selector(ProjectBuilder& p, SheetId on, std::string sheets, std::string indices = "") {
  // A mode's number is its place in the comma-separated sheet list. The index list is written even
  // when empty, which the remapping cases treat as no list at all.
  Block& b = p.block(on, "ModeSelector", 10, {100, 50},
                     {{"subsystem_sheets", text(std::move(sheets))}, {"mode_indices", text(std::move(indices))}});
  // Output y is declared before flag on purpose: the flattener handles outputs in name order, so
  // the expected results differ from the order here.
  b.custom_primitives = std::vector<PrimitiveKind>{
      in_port("select", {0, -12.5f}, SignalType::Integer), in_port("u", {-15, 0}), out_port("y", {15, 0}),
      out_port("flag", {15, 5}, SignalType::Logic)};
  return b;
}

// Mode A: import u, Gain 21, exports y and flag (Logic). Mode B: import u, Constant 31,
// export y only.
ProjectBuilder two_modes(std::string indices = "") {
  ProjectBuilder p;
  // The blank after the comma is trimmed, since the second mode resolves to the sheet named "B".
  mode_selector(p, p.main(), "A, B", std::move(indices));
  const SheetId a = p.sheet("A");
  p.port(a, true, 20, "u", {0, 0});
  p.block(a, "Gain", 21, {10, 0});
  p.port(a, false, 22, "y", {30, 0});
  p.port(a, false, 23, "flag", {30, 10}, "Logic");
  const SheetId b = p.sheet("B");
  // Both modes import the same u, because modes with differing inputs are refused. Outputs may
  // differ, which is what the absent flag in this mode relies on.
  p.port(b, true, 30, "u", {0, 0});
  p.block(b, "Constant", 31, {10, 0});
  p.port(b, false, 32, "y", {30, 0});
  return p;
}

std::vector<PortHit> ports_of(const Block& block) {
  std::vector<PortHit> ports;
  // Each hit is copied into the vector, so the result outlives the visit.
  for_each_port(block, test::shipped_catalogue(), [&](const PortHit& port) { ports.push_back(port); });
  return ports;
}

// Where a generated block's port lies on the flat sheet.
Vec2 pin(const Block& block, PortKind kind, const char* name) {
  const std::optional<Vec2> at = find_named_port(block, test::shipped_catalogue(), kind, name);
  // A missing port is reported without ending the test, since a fatal assertion cannot be used in
  // a function that returns a value. The origin is returned then, and the wire checks fail in
  // turn.
  EXPECT_TRUE(at) << block.block_type_id << " " << name;
  return at.value_or(Vec2{});
}

TEST(FlattenModeSelector, InlinesModesAndSwitchesTheirOutputs) {
  // Capture has to start before flattening, because the warning about the missing output is
  // written during that call.
  testing::internal::CaptureStderr();
  const FlattenedProject flat = two_modes().flatten();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[warn] ModeSelector: sheet 'B' missing output 'flag', injecting default constant\n");

  // The mode contents come first, then one switch per output, each followed by the constants it
  // needs. The selector and the port blocks leave no block behind.
  EXPECT_EQ(test::block_types(flat.sheet),
            (std::vector<std::string>{"Gain", "Constant", "MultiSwitch", "LogicConstant", "MultiSwitch"}));
  // The id path joins the selector's id, the mode's position and the block's id on its own sheet,
  // so copies in different modes stay apart.
  EXPECT_EQ(flat.sheet.blocks[0].id, flat_id("10/sub_0/21"));
  // Mode A is placed 300 to the right of the selector, at (400, 50), so the Gain at (10, 0) lands
  // at (410, 50). Mode B lies 500 further along y.
  EXPECT_EQ(flat.sheet.blocks[0].pos_mm, (Vec2{410, 50}));
  EXPECT_EQ(flat.sheet.blocks[1].id, flat_id("10/sub_1/31"));
  EXPECT_EQ(flat.sheet.blocks[1].pos_mm, (Vec2{410, 550}));
  EXPECT_EQ(flat.block_origins.at(flat.sheet.blocks[1].id), (BlockOrigin{{"Main", "B"}, "Constant"}));

  // Union in name order: "flag" (Logic), then "y"; switches and constant in the lane.
  const Block& flag = flat.sheet.blocks[2];
  // There is one input per mode, even for mode B, which does not export this output. The signal
  // type comes from the mode that does.
  EXPECT_EQ(flag.parameter_values.at("num_inputs"), ParameterValue::int_value(2));
  EXPECT_EQ(flag.parameter_values.at("output_signal_type"), text("Logic"));
  EXPECT_EQ(flag.feedthrough_override, true);
  EXPECT_EQ(flat.block_origins.at(flag.id), (BlockOrigin{{"Main"}, "MultiSwitch"}));
  const Block& constant = flat.sheet.blocks[3];
  EXPECT_EQ(constant.parameter_values.at("value"), ParameterValue::bool_value(false));
  EXPECT_EQ(flat.block_origins.at(constant.id), (BlockOrigin{{"Main"}, "LogicConstant"}));
  const Block& y = flat.sheet.blocks[4];
  for (const Block* generated : {&flag, &constant, &y})  // the selector is what the canvas shows
    EXPECT_EQ(flat.drawn_blocks.at(generated->id), (DrawnBlock{ObjectId{10}, {"Main"}}));
  // A block of a mode's sheet is placed by the selector.
  EXPECT_EQ(flat.drawn_blocks.at(flat.sheet.blocks[1].id), (DrawnBlock{ObjectId{31}, {"Main", "B"}, {ObjectId{10}}}));
  for (const Block* generated : {&flag, &constant, &y})  // beyond the exports of the modes
    for (const PortHit& port : ports_of(*generated)) {
      // The modes' exports sit at x 430, from offset 400 plus 30, and the lowest row is y 550.
      // Ports must lie strictly past 432.5 and 552.5, so none meets an export and joins it by
      // accident.
      EXPECT_GT(port.position.x, 430 + 2.5f);
      EXPECT_GT(port.position.y, 550 + 2.5f);
    }

  // The selector's position (100, 50) plus its select pin's offset (0, -12.5).
  const Vec2 select{100, 37.5f};
  EXPECT_TRUE(has_wire(flat.sheet, {85, 50}, {400, 50}));   // u into mode A
  EXPECT_TRUE(has_wire(flat.sheet, {85, 50}, {400, 550}));  // u into mode B
  // Switch input numbers follow mode positions, so A feeds in_0 and B, or its constant, feeds
  // in_1. A's flag export at (30, 10) is at (430, 60) on the flat sheet.
  EXPECT_TRUE(has_wire(flat.sheet, {430, 60}, pin(flag, PortKind::Input, "in_0")));  // A's flag
  EXPECT_TRUE(has_wire(flat.sheet, pin(constant, PortKind::Output, "out"), pin(flag, PortKind::Input, "in_1")));
  EXPECT_TRUE(has_wire(flat.sheet, select, pin(flag, PortKind::Input, "select")));
  EXPECT_TRUE(has_wire(flat.sheet, pin(flag, PortKind::Output, "out"), {115, 55}));  // flag out
  EXPECT_TRUE(has_wire(flat.sheet, {430, 550}, pin(y, PortKind::Input, "in_1")));    // B's y
  EXPECT_TRUE(has_wire(flat.sheet, select, pin(y, PortKind::Input, "select")));
  EXPECT_TRUE(has_wire(flat.sheet, pin(y, PortKind::Output, "out"), {115, 50}));
  // Two wires carry u into the modes, and each of the two switches has two inputs, a select and an
  // output, which makes ten. The one not checked above is A's y into in_0.
  EXPECT_EQ(flat.sheet.connections.size(), 10u);
}

TEST(FlattenModeSelector, RemapsSelectValuesOnlyWhenTheyAreNotPositions) {
  struct Case {
    const char* label;
    std::string indices;
    std::string code;  // of the selector, empty when none is made
  };
  // Skipped pieces take no position: in "5, x, 7" the 7 maps to 1, not 2. The list "0, 1" already
  // equals the positions, so no remapping block is made. A select value that matches nothing falls
  // back to mode 0.
  const Case cases[] = {
      {"no list", "", ""},
      {"positions", "0, 1", ""},
      {"unreadable pieces skipped", "5, x, 7", "out = if raw == 5 { 0 } else if raw == 7 { 1 } else { 0 };"},
      {"negative", "-1, +2", "out = if raw == -1 { 0 } else if raw == 2 { 1 } else { 0 };"},
  };
  for (const Case& c : cases) {
    // Mode B lacks flag in every case, so each run warns; the text is captured only to be dropped.
    testing::internal::CaptureStderr();
    const FlattenedProject flat = two_modes(c.indices).flatten();
    testing::internal::GetCapturedStderr();
    const Block* selector = test::first_of_type(flat.sheet, "GenericBlock");
    // The first switch is the one for flag. Both outputs exist whatever the index list, so a
    // switch is there in every case.
    const Vec2 switch_select = pin(*test::first_of_type(flat.sheet, "MultiSwitch"), PortKind::Input, "select");
    // Without remapping the select pin feeds the switch directly. The loop moves on here because
    // the checks below dereference the selector.
    if (c.code.empty()) {
      EXPECT_EQ(selector, nullptr) << c.label;
      EXPECT_TRUE(has_wire(flat.sheet, {100, 37.5f}, switch_select)) << c.label;
      continue;
    }
    ASSERT_NE(selector, nullptr) << c.label;
    EXPECT_EQ(selector->parameter_values.at("_compiled_eval"), text(c.code)) << c.label;
    // Unlike the switches and constants, the remapping block has no recorded origin.
    EXPECT_FALSE(flat.block_origins.contains(selector->id)) << c.label;
    EXPECT_TRUE(has_wire(flat.sheet, {100, 37.5f}, pin(*selector, PortKind::Input, "raw"))) << c.label;
    // The switches read the selector.
    EXPECT_TRUE(has_wire(flat.sheet, pin(*selector, PortKind::Output, "out"), switch_select)) << c.label;
  }
}

TEST(FlattenModeSelector, LeavesNothingForAnEmptyModeList) {
  // Blank pieces are discarded instead of being looked up as sheet names, so a list of commas
  // behaves like an empty one: no error, and not even the selector remains.
  for (const char* sheets : {"", " , ,"}) {
    ProjectBuilder p;
    mode_selector(p, p.main(), sheets);
    const FlattenedProject flat = p.flatten();
    EXPECT_TRUE(flat.sheet.blocks.empty()) << sheets;
    EXPECT_TRUE(flat.sheet.connections.empty()) << sheets;
  }
}

TEST(FlattenModeSelector, ReportsUnknownSheetsDifferingInputsAndCycles) {
  struct Case {
    const char* label;
    std::string sheets;
    std::vector<std::pair<std::string, std::string>> b_inputs;  // name, type
    std::string error;
  };
  // Inputs are compared with those of the first mode, the count before the types. In the last case
  // B has two imports yet passes, because state_active is left out of the comparison; "no error"
  // is the text expected when flattening succeeds.
  const Case cases[] = {
      {"unknown", "A, C", {{"u", "Float"}}, "ModeSelector references unknown sheet 'C'"},
      {"count", "A, B", {{"u", "Float"}, {"v", "Float"}},
       "ModeSelector port mismatch: sheet 'B' differs from 'A': input port count differs (1 vs 2)"},
      {"type", "A, B", {{"u", "Integer"}},
       "ModeSelector port mismatch: sheet 'B' differs from 'A': input port 'u' differs (expected (\"u\", true, "
       "Float), got (\"u\", true, Integer))"},
      {"state_active is no input", "A, B", {{"u", "Float"}, {"state_active", "Logic"}}, "no error"},
  };
  for (const Case& c : cases) {
    ProjectBuilder p;
    mode_selector(p, p.main(), c.sheets);
    p.port(p.sheet("A"), true, 20, "u", {0, 0});
    // Sheet B exists in every case, while "C" is never created, so only the first case has an
    // unresolved name.
    const SheetId b = p.sheet("B");
    for (std::size_t i = 0; i < c.b_inputs.size(); ++i)
      p.port(b, true, 30 + i, c.b_inputs[i].first, {0, 10.0f * static_cast<float>(i)}, c.b_inputs[i].second);
    EXPECT_EQ(p.flatten_error(), c.error) << c.label;
  }

  // Main expands A, and A's selector names A again as a mode. Modes thus count in the same chain
  // of open sheets as Subsystems, and the message is worded alike for both.
  ProjectBuilder cyclic;
  cyclic.subsystem(cyclic.main(), 5, {0, 0}, "A");
  mode_selector(cyclic, cyclic.sheet("A"), "A");
  EXPECT_EQ(cyclic.flatten_error(), "cyclic Subsystem reference: 'A' \u2192 'A'");
}

TEST(FlattenModeSelector, GivesModesWithStateActiveALifecycleBlock) {
  ProjectBuilder p;
  // The extra level shows that ids and origins include the sheets above the selector. Holder is
  // placed at (0, 0), so positions on it stay the same on the main sheet.
  p.subsystem(p.main(), 77, {0, 0}, "Holder");
  const SheetId holder = p.sheet("Holder");
  mode_selector(p, holder, "A, B");
  p.port(p.sheet("A"), true, 20, "u", {0, 0});
  const SheetId b = p.sheet("B");
  p.port(b, true, 30, "u", {0, 0});
  p.port(b, true, 31, "state_active", {0, 20}, "Logic");
  p.block(b, "Gain", 32, {10, 0});

  const FlattenedProject flat = p.flatten();
  EXPECT_NE(test::find_block(flat.sheet, flat_id("77/10/sub_1/32")), nullptr);
  const Block* lifecycle = test::first_of_type(flat.sheet, "_ModeLifecycle");
  ASSERT_NE(lifecycle, nullptr);
  // Only the second mode imports state_active, so the lifecycle block carries position 1 and that
  // sheet's name.
  EXPECT_EQ(lifecycle->parameter_values.at("subsystem_index"), ParameterValue::int_value(1));
  EXPECT_EQ(lifecycle->parameter_values.at("subsystem_name"), text("B"));
  EXPECT_EQ(flat.block_origins.at(lifecycle->id), (BlockOrigin{{"Main", "Holder"}, "_ModeLifecycle"}));
  EXPECT_TRUE(has_wire(flat.sheet, {100, 37.5f}, pin(*lifecycle, PortKind::Input, "select")));
  // Mode B's offset (400, 550) plus the import's (0, 20) gives (400, 570), where the lifecycle
  // block drives it like any other import.
  EXPECT_TRUE(has_wire(flat.sheet, pin(*lifecycle, PortKind::Output, "state_active"), {400, 570}));
}

TEST(PortSignature, ReadsSortsAndPrintsPortBlocks) {
  ProjectBuilder p;
  const SheetId s = p.sheet("S");
  // The blocks are added out of order so that sorting shows: inputs come before outputs, and names
  // ascend within each group.
  p.port(s, false, 1, "b", {0, 0}, "Q1.31");
  p.port(s, true, 2, "in\"2", {0, 0}, "Any");
  p.port(s, true, 3, "in", {0, 0});
  p.port(s, true, 4, "state_active", {0, 0}, "Logic");
  p.port(s, false, 5, "a", {0, 0}, "Bogus");
  const std::vector<PortSignature> ports = sheet_port_signatures(p.project.sheet(s).blocks);
  std::vector<std::string> texts;
  for (const PortSignature& port : ports) texts.push_back(port.text());
  // Besides the order, this pins four rules: state_active is omitted, a quote in a name is
  // escaped, an unknown type such as "Bogus" reads as Float, and "Q1.31" prints as Q1_31.
  EXPECT_EQ(texts, (std::vector<std::string>{"(\"in\", true, Float)", "(\"in\\\"2\", true, Any)",
                                             "(\"a\", false, Float)", "(\"b\", false, Q1_31)"}));
}

}  // namespace
}  // namespace qv
