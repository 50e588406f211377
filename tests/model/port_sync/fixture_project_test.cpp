/*
 * Runs sync_all_ports over the loaded fixture and checks what it leaves behind: symbols,
 * parameters and wires, the conditions after a save and reload, the effect of a repeated run, and
 * the reach of the SheetsOnly form. Tests of the settled state start from two full runs, the
 * others from the project as loaded. Blocks are looked up by sheet, type and position, as
 * references into the project under test.
 */
#include <gtest/gtest.h>

#include "model/port_sync/fixture_project.h"
#include "model/topology/nets.h"
#include "model/port_sync/port_sync_fixture.h"

namespace qv::test {
namespace {

// nth counts from 0 among the blocks of the type, in sheet order, and the sheet must exist. The
// count drops only on a type match: with nth 1 the first match lowers it to 0 and the second is
// returned. When none is left, the test is marked failed and a shared empty block gives the
// reference something to bind to.
Block& only_block(Project& project, std::string_view sheet, std::string_view type, std::size_t nth = 0) {
  for (Block& b : find_sheet_by_name(project, sheet)->sheet.blocks)
    if (b.block_type_id == type && nth-- == 0) return b;
  ADD_FAILURE() << type << " on " << sheet;
  static Block none;
  return none;
}

// Compared as exact text, so key order, spacing and the form of the numbers all count.
const std::string k_conditions =
    R"([{"op":">","signal":"speed","type":"Float","value":50},{"op":">=","signal":"level","type":"Float","value":2.5}])";

// The fixture as the simulation would run it: the first run makes the symbols whose
// ports the analysis then joins, the second links the selector to its machine.
Project settled_fixture() {
  Project project = load_port_sync_fixture(real_catalogue());
  sync_all_ports(project, real_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed);
  sync_all_ports(project, real_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed);
  return project;
}

TEST(PortSyncFixture, SymbolsParametersAndModeSheets) {
  Project project = settled_fixture();

  const Block& subsystem = only_block(project, "Main", "Subsystem");
  std::vector<Vec2> places;
  for (const InputPrimitive& i : inputs_of(subsystem)) places.push_back(i.center_offset);
  for (const OutputPrimitive& o : outputs_of(subsystem)) places.push_back(o.center_offset);
  // Inputs come before outputs: two inputs 5 apart at x -20, then the output at 17.5, level with
  // the first input.
  EXPECT_EQ(places, (std::vector<Vec2>{{-20, -2.5f}, {-20, 2.5f}, {17.5f, -2.5f}}));

  const Block& machine = only_block(project, "Main", "StateMachine");
  EXPECT_EQ(machine.parameter_text("state_names").value_or(""), "A, B, C");
  EXPECT_EQ(machine.parameter_text("_state_ids").value_or(""), "0, 1, 2");

  const Block& linked = only_block(project, "Main", "ModeSelector");
  EXPECT_EQ(linked.parameter_text("subsystem_sheets").value_or(""), "Idle, Run");
  EXPECT_EQ(linked.parameter_text("_sm_snapshot").value_or(""), "0:Idle,1:Run");
  EXPECT_EQ(find_sheet_by_name(project, "Idle_1"), nullptr) << "the listed sheets are kept";

  const Block& selector = only_block(project, "Main", "ModeSelector", 1);
  // A missing parameter reads as empty text, in which the search finds nothing, so it fails the
  // check like a wrong value.
  EXPECT_NE(selector.parameter_text("_propagated_inputs").value_or("").find("B:speed"), std::string::npos);
  const Sheet& b = find_sheet_by_name(project, "B")->sheet;
  ASSERT_EQ(b.connections.size(), 1u) << "the wire of the auto-added output";
  // The wire starts 15 to the right of the constant, which stands at x 90, and runs level to 120.
  EXPECT_EQ(b.connections[0].points, (std::vector<Vec2>{{105, 30}, {120, 30}}));
  EXPECT_EQ(only_block(project, "B", "LogicConstant").pos_mm, (Vec2{90, 30}));

  const Block& transition = only_block(project, "Chart", "Transition");
  EXPECT_EQ(*transition.string_parameter("conditions"), k_conditions);
  const std::vector<std::string> texts = texts_of(transition);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "speed>50 \u2227 level>=2.5 delay 0.5s"), texts.end());
}

TEST(PortSyncFixture, LabelConditionsSurviveLoadingAndSaving) {
  // The file action: load, then the editor's run, whose sheets were never analysed.
  Project project = load_port_sync_fixture(real_catalogue());
  sync_all_ports(project, real_catalogue(), k_red);
  EXPECT_EQ(*only_block(project, "Chart", "Transition").string_parameter("conditions"), k_conditions);
  EXPECT_TRUE(find_sheet_by_name(project, "Chart")->sheet.needs_analysis) << "left for the renderer";

  // The text saved here comes from a project already synchronised, so conditions lost by the first
  // run, by saving or by the second run all show up.
  Project again = load_project_text(real_catalogue(), project_file_text(project));
  sync_all_ports(again, real_catalogue(), k_red);
  EXPECT_EQ(*only_block(again, "Chart", "Transition").string_parameter("conditions"), k_conditions);
}

TEST(PortSyncFixture, ASecondRunChangesOnlyTheMarkedCases) {
  Project project = settled_fixture();
  const std::string saved = project_file_text(project);
  const ChangedSheets changed =
      sync_all_ports(project, real_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed);
  EXPECT_EQ(changed, ChangedSheets{project.main_sheet_id}) << "the link marker and the message list";
  Block& linked = only_block(project, "Main", "ModeSelector");
  EXPECT_FALSE(linked.parameter_values.contains("_sm_linked"));
  // The run took the marker away; putting it back lets the whole project text be compared with the
  // one saved before the run.
  linked.parameter_values["_sm_linked"] = int_value(1);
  EXPECT_EQ(project_file_text(project), saved) << "nothing else";
  EXPECT_TRUE(only_block(project, "Main", "ModeSelector", 1).messages.empty());

  // The marker has to go again first, or the next run would find it to remove and report the main
  // sheet as changed. From the state the second run left, a third one changes no sheet.
  linked.parameter_values.erase("_sm_linked");
  EXPECT_TRUE(sync_all_ports(project, real_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed).empty());
}

TEST(PortSyncFixture, SheetActionsRunPassesOneAndSix) {
  // Taken as loaded, since a settled project has been through the full runs and its
  // custom_primitives would not tell what this form alone makes.
  Project project = load_port_sync_fixture(real_catalogue());
  sync_all_ports(project, real_catalogue(), k_red, PortSyncForm::SheetsOnly);
  EXPECT_TRUE(only_block(project, "Main", "Subsystem").custom_primitives);
  EXPECT_TRUE(only_block(project, "Main", "ModeSelector").custom_primitives);
  EXPECT_FALSE(only_block(project, "Main", "StateMachine").custom_primitives);
  EXPECT_FALSE(only_block(project, "Chart", "Transition").custom_primitives);
}

}  // namespace
}  // namespace qv::test
