// What a choice in the Add Block window builds: blocks with their parameters and
// symbols, the sheets some choices add, and the wires of a group template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/catalogue_fixture.h"
#include "model/drawn_sheet.h"
#include "model/palette_choice.h"
#include "model/ports.h"
#include "model/symbols.h"

namespace qv {
namespace {

using test::real_catalogue;

// The lookup is dereferenced unchecked, so the name has to exist in the real catalogue.
std::size_t type_index(const char* name) { return *real_catalogue().find_block_type(name); }

PaletteSelection block_choice(const char* type) {
  PaletteSelection s;
  s.block = BlockChoice{type_index(type), std::nullopt};
  return s;
}

std::vector<std::string> sheet_names(const Project& project) {
  std::vector<std::string> names;
  for (const auto& [id, sheet] : project.sheets) names.push_back(sheet.sheet_name);
  return names;
}

// A dash stands for a parameter without text, so a missing one shows up as a failed comparison and
// not as an exception.
std::string text_of(const Block& block, const char* parameter) { return block.parameter_text(parameter).value_or("-"); }

// Each test gets its own fixture and so its own project. Within a test the sheets made by one
// choice stay in the project and influence the names given by the next.
class PaletteChoice : public testing::Test {
 protected:
  // Builds the choice for the main sheet; the single block it makes.
  Block build_one(const PaletteSelection& selection) {
    auto built = build(selection);
    // EXPECT is used because ASSERT works only in functions returning void. After a failure an
    // empty block is returned, so the calling test can go on.
    EXPECT_TRUE(built && built->blocks.size() == 1 && built->connections.empty());
    return built && !built->blocks.empty() ? built->blocks.front() : Block{};
  }
  std::optional<PaletteBuild> build(const PaletteSelection& selection) {
    // The palette data is prepared anew for each choice: the project may have gained sheets since,
    // and a choice can take symbols out of the data.
    PaletteData data = build_palette_data(real_catalogue(), project, project.main_sheet_id, "");
    return build_palette_choice(project, real_catalogue(), project.main_sheet_id, selection, data);
  }
  Sheet& main() { return project.main_sheet(); }
  Project project;
};

TEST_F(PaletteChoice, SubsystemMakesItsSheetWithStarterPorts) {
  const Block first = build_one(block_choice("Subsystem"));
  const Block second = build_one(block_choice("Subsystem"));
  // The first choice takes "subsystem", so the second has to move on to "subsystem_1". Each block
  // refers to the sheet made for it.
  EXPECT_EQ(sheet_names(project), (std::vector<std::string>{"Main", "subsystem", "subsystem_1"}));
  EXPECT_EQ(text_of(first, "definition_sheet"), "subsystem");
  EXPECT_EQ(text_of(second, "definition_sheet"), "subsystem_1");
  EXPECT_EQ(first.pos_mm, (Vec2{0, 0}));
  const Sheet& sheet = find_sheet_by_name(project, "subsystem")->sheet;
  EXPECT_EQ(sheet.sheet_type, SheetType::Subsystem);
  EXPECT_FALSE(sheet.blocks.empty());  // its starter content
  std::vector<std::string> ports;
  // The symbol belongs to the block itself and carries a port for each port block on the new
  // sheet. Primitives that are not ports are passed over here.
  for (const PrimitiveKind& p : first.custom_primitives.value()) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) ports.push_back(in->name);
    if (const auto* out = std::get_if<OutputPrimitive>(&p)) ports.push_back(out->name);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"in_1", "out_1"}));
}

TEST_F(PaletteChoice, StateMachineMakesADiagramWithTwoStates) {
  const Block machine = build_one(block_choice("StateMachine"));
  EXPECT_EQ(text_of(machine, "definition_sheet"), "states");
  const Sheet& diagram = find_sheet_by_name(project, "states", SheetType::StateDiagram)->sheet;
  std::vector<std::string> blocks;
  for (const Block& b : diagram.blocks) {
    // The states share one row, so the strings compared below need only the type and x, plus id
    // and name for a State.
    EXPECT_EQ(b.pos_mm.y, 60) << b.block_type_id;
    blocks.push_back(b.block_type_id + "@" + std::to_string(static_cast<int>(b.pos_mm.x)) +
                     (b.block_type_id == "State" ? " " + text_of(b, "state_id") + " " + text_of(b, "state_name") : ""));
  }
  // This is not the content populate_new_sheet gives a state diagram, which has Start at 60,
  // Transition at 100 and no State.
  EXPECT_EQ(blocks, (std::vector<std::string>{"Start@50", "State@80 0 Idle", "Transition@115", "State@150 1 Active"}));
  EXPECT_TRUE(diagram.connections.empty());
}

TEST_F(PaletteChoice, ModeSelectorMakesTwoEmptyModeSheetsWithFreeNames) {
  // With "Idle" taken beforehand only that name gets a number. The two names are probed
  // separately, so "Active" stays as it is.
  project.add_sheet(Sheet::new_subsystem("Idle"));
  const Block selector = build_one(block_choice("ModeSelector"));
  EXPECT_EQ(text_of(selector, "subsystem_sheets"), "Idle_1, Active");
  // Unlike the sheet of a Subsystem, mode sheets get no starter ports.
  EXPECT_TRUE(find_sheet_by_name(project, "Idle_1", SheetType::Subsystem)->sheet.blocks.empty());
  EXPECT_TRUE(find_sheet_by_name(project, "Active", SheetType::Subsystem)->sheet.blocks.empty());
}

TEST_F(PaletteChoice, PlainBlocksTakeTheNextFreeNumbers) {
  // Blocks are put on the sheet directly, bypassing the choice under test. new_block fills in
  // catalogue defaults only, so the port name that has to count as taken is set by hand.
  const auto add = [&](const char* type) {
    Block b = Block::new_block(project.next_object_id(), real_catalogue().block_types, type_index(type), 0, 0);
    if (type == std::string("InputPort")) b.parameter_values["port_name"] = ParameterValue::string_value("in_1");
    main().blocks.push_back(b);
  };
  add("InputPort");
  // These three blocks carry the same default parameters, and the next state chosen gets state_id
  // 3.
  for (int i = 0; i < 3; ++i) add("State");
  EXPECT_EQ(text_of(build_one(block_choice("InputPort")), "port_name"), "in_2");
  EXPECT_EQ(text_of(build_one(block_choice("OutputPort")), "port_name"), "out_1");
  EXPECT_EQ(text_of(build_one(block_choice("State")), "state_id"), "3");
  EXPECT_EQ(sheet_names(project), std::vector<std::string>{"Main"});
}

TEST_F(PaletteChoice, AliasDefaultsApplyToTheNewBlock) {
  PaletteSelection selection = block_choice("LogicConstant");
  // The alias value overrides the catalogue default, which is true, for this one block. The second
  // build, without alias, shows that the type's own default is untouched.
  selection.block->alias_defaults = ParameterMap{{"value", ParameterValue::bool_value(false)}};
  EXPECT_EQ(build_one(selection).parameter_values.at("value"), ParameterValue::bool_value(false));
  EXPECT_EQ(build_one(block_choice("LogicConstant")).parameter_values.at("value"), ParameterValue::bool_value(true));
}

TEST_F(PaletteChoice, SheetCardsReferToTheirSheetWithThePreparedSymbol) {
  project.add_sheet(Sheet::new_subsystem("Motor"));
  project.add_sheet(Sheet::new_state_diagram("Modes"));
  // The data is kept here and not made through build(), because the test looks at what the choice
  // removes from it.
  PaletteData data = build_palette_data(real_catalogue(), project, project.main_sheet_id, "");
  // This has to be a copy: the choice moves the entry out of the map, and a reference would no
  // longer be valid afterwards.
  const std::vector<PrimitiveKind> motor_symbol = data.subsystem_previews.at("Motor");
  PaletteSelection selection;
  selection.subsystem_sheet = "Motor";
  auto built = build_palette_choice(project, real_catalogue(), project.main_sheet_id, selection, data);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->blocks.at(0).block_type_id, "Subsystem");
  EXPECT_EQ(text_of(built->blocks[0], "definition_sheet"), "Motor");
  EXPECT_EQ(built->blocks[0].custom_primitives, motor_symbol);
  EXPECT_FALSE(data.subsystem_previews.contains("Motor"));  // taken out

  // Clearing the selection first leaves exactly one kind of choice set.
  selection = {};
  selection.state_machine_sheet = "Modes";
  built = build_palette_choice(project, real_catalogue(), project.main_sheet_id, selection, data);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->blocks.at(0).block_type_id, "StateMachine");
  EXPECT_EQ(text_of(built->blocks[0], "definition_sheet"), "Modes");

  // Without a Subsystem type nothing is made.
  const BlockRegistry no_subsystem = test::registry_of({test::block_type("Gain")});
  // The sheet "Motor" exists, but without a catalogue type for the block there is nothing to
  // build. An empty selection likewise gives no result.
  selection = {};
  selection.subsystem_sheet = "Motor";
  EXPECT_FALSE(build_palette_choice(project, no_subsystem, project.main_sheet_id, selection, data));
  EXPECT_FALSE(build_palette_choice(project, real_catalogue(), project.main_sheet_id, PaletteSelection{}, data));
}

TEST_F(PaletteChoice, StateMachineControlGroupIsWiredAndGetsItsSheets) {
  PaletteSelection selection;
  selection.group = 0;
  // The group is chosen by its index, so this stops the test early if another template comes first
  // in the catalogue.
  ASSERT_EQ(real_catalogue().group_templates.at(0).name, "StateMachineControl");
  const auto built = build(selection);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->blocks.size(), 2u);
  const Block& machine = built->blocks[0];
  const Block& selector = built->blocks[1];
  EXPECT_EQ(machine.block_type_id, "StateMachine");
  EXPECT_EQ(machine.pos_mm, (Vec2{0, -10}));
  EXPECT_EQ(selector.block_type_id, "ModeSelector");
  EXPECT_EQ(selector.pos_mm, (Vec2{0, 12.5f}));
  EXPECT_EQ(text_of(machine, "definition_sheet"), "states");
  EXPECT_EQ(text_of(selector, "subsystem_sheets"), "Idle, Active");
  // The sheets of both members are made in block order: first the diagram of the state machine,
  // then the two mode sheets.
  EXPECT_EQ(sheet_names(project), (std::vector<std::string>{"Main", "states", "Idle", "Active"}));

  ASSERT_EQ(built->connections.size(), 1u);
  const Connection& wire = built->connections[0];
  // The ports are looked up on the built blocks, and the wire has to meet them exactly. The lookup
  // gives positions that include the block's own, as the comparison with the wire points shows.
  const Vec2 state = *find_named_port(machine, real_catalogue(), PortKind::Output, "state");
  const Vec2 select = *find_named_port(selector, real_catalogue(), PortKind::Input, "select");
  EXPECT_EQ(wire.points.front(), state);
  EXPECT_EQ(wire.points.back(), select);
  EXPECT_EQ(wire.stroke_width, 0.5f);
  EXPECT_EQ(wire.signal.signal_type, SignalType::Float);
  // Blocks and wires share one kind of id, so the wire needs a number of its own.
  EXPECT_NE(wire.id, machine.id);
  EXPECT_NE(wire.id, selector.id);
}

// Template members of unknown type leave gaps: the template's block indices still
// name the blocks they were written for.
TEST(GroupTemplateWires, FollowTheTemplatesOwnPositions) {
  using test::block_type;
  BlockRegistry registry = test::registry_of({
      block_type("Gain", {}, {test::rect(0, 10), test::in_port("u", {-10, 0}), test::out_port("y", {10, 0})}),
      block_type("Sum", {}, {test::rect(0, 10), test::in_port("u", {-10, 0}), test::out_port("y", {10, 0})}),
  });
  GroupTemplate group;
  group.name = "Chain";
  // "Missing" has no type in the registry and yields no block, so Gain is member 1 of the template
  // but block 0 of the result.
  group.blocks = {{"Missing", {0, 0}, {}}, {"Gain", {0, 0}, {}}, {"Sum", {30, 5}, {}}};
  // One of the four connections survives, from Gain to Sum. The first starts at the unknown
  // member, the third names a port that does not exist, and the fourth points past the end of the
  // list. Such connections are left out without failing the whole group.
  group.connections = {{0, "y", 1, "u"}, {1, "y", 2, "u"}, {1, "nope", 2, "u"}, {1, "y", 7, "u"}};
  registry.group_templates = {group};

  Project project;
  PaletteSelection selection;
  selection.group = 0;
  // Empty palette data is enough, as a group needs no prepared sheet symbols.
  PaletteData data;
  const auto built = build_palette_choice(project, registry, project.main_sheet_id, selection, data);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->blocks.size(), 2u);
  EXPECT_EQ(built->blocks[0].block_type_id, "Gain");
  EXPECT_EQ(built->blocks[1].block_type_id, "Sum");
  ASSERT_EQ(built->connections.size(), 1u);
  // Gain's output at (10, 0) to Sum's input at (20, 5): one vertical run at x = 15.
  EXPECT_EQ(built->connections[0].points, (std::vector<Vec2>{{10, 0}, {15, 0}, {15, 5}, {20, 5}}));

  group.blocks[2].offset = {30, 0.04f};  // the same row once snapped: a straight wire
  // The registry holds a copy of the group, so the changed offset has to be stored again before it
  // takes effect.
  registry.group_templates = {group};
  const auto straight = build_palette_choice(project, registry, project.main_sheet_id, selection, data);
  EXPECT_EQ(straight->connections.at(0).points, (std::vector<Vec2>{{10, 0}, {20, 0}}));
}

}  // namespace
}  // namespace qv
