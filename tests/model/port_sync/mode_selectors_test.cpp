/*
 * Checks two passes over ModeSelector blocks: filling the sheet and index lists from a linked
 * state machine, and keeping the ports of the listed mode sheets alike. LinkedProject joins a
 * selector to a StateMachine whose diagram supplies the states; a test edits states or lists, runs
 * the pass and reads parameters and sheets back. SelectorProject lists mode sheets by name and
 * compares their blocks after a run. Both keep block ids and look the block up again on use, since
 * adding blocks can move them. The returned set of changed sheets matters too, because a settled
 * project must report none.
 */
#include <gtest/gtest.h>

#include "model/port_sync/port_sync.h"
#include "model/port_sync/port_sync_fixture.h"

namespace qv::test {
namespace {

// A machine on the main sheet whose diagram "Chart" has the given states, and a
// selector whose "select" it drives.
struct LinkedProject {
  // The project has to be declared before the diagram, whose initialiser already adds a sheet to
  // it.
  SyncProject p;
  SheetId diagram = p.diagram("Chart");
  ObjectId machine, selector;

  explicit LinkedProject(std::vector<std::pair<std::int32_t, std::string>> states) {
    // The id is taken from the returned reference at once, because the next block added to the
    // sheet may move this one.
    machine = p.block(p.main(), "StateMachine", {50, 100}, {{"definition_sheet", str("Chart")}}).id;
    selector = p.block(p.main(), "ModeSelector", {150, 100}).id;
    set_states(std::move(states));
    // The link consists of this input source alone: the pass follows it from "select" to the
    // machine, and from the machine's definition_sheet to the diagram.
    selector_block().input_sources["select"] = SignalSource::driven("state", machine);
  }
  // Replaces the whole set of State blocks, so the new ones have fresh object ids. What ties an
  // old state to a new one across two runs is therefore its state_id.
  void set_states(std::vector<std::pair<std::int32_t, std::string>> states) {
    std::erase_if(p.project.sheet(diagram).blocks, [](const Block& b) { return b.block_type_id == "State"; });
    for (auto& [id, name] : states)
      p.block(diagram, "State", {0, 0}, {{"state_id", int_value(id)}, {"state_name", str(name)}});
  }
  Block& selector_block() { return *find_block(p.project.main_sheet(), selector); }
  // A missing parameter and an empty one both read as "" here; tests that must tell them apart
  // look into parameter_values.
  std::string text(const char* parameter) { return selector_block().parameter_text(parameter).value_or(""); }
  ChangedSheets sync() { return sync_linked_mode_selectors(p.project); }
  const Sheet* sheet_named(std::string_view name) {
    const SheetMap::Entry* e = find_sheet_by_name(p.project, name);
    return e ? &e->sheet : nullptr;
  }
};

// The project settles in three runs. The first fills the lists, makes the sheets and sets
// _sm_linked; the second removes that marker and so still reports the main sheet; the third
// reports nothing.
TEST(LinkedModeSelectors, CreatesOneSheetPerStateThenIdles) {
  LinkedProject l({{0, "Idle"}, {1, "Run"}});
  const ChangedSheets first = l.sync();
  EXPECT_EQ(l.text("subsystem_sheets"), "Idle, Run");
  EXPECT_EQ(l.text("mode_indices"), "0, 1");
  EXPECT_EQ(l.text("_sm_snapshot"), "0:Idle,1:Run");
  EXPECT_EQ(l.selector_block().parameter_values.at("_sm_linked"), int_value(1));
  const Sheet* idle = l.sheet_named("Idle");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->sheet_type, SheetType::Subsystem);
  EXPECT_EQ(idle->iso_data.supplementary_title, "Idle");
  EXPECT_TRUE(idle->blocks.empty());
  EXPECT_EQ(first.size(), 3u) << "the selector's sheet and the two new ones";

  EXPECT_EQ(l.sync(), ChangedSheets{l.p.main()}) << "the marker goes";
  EXPECT_FALSE(l.selector_block().parameter_values.contains("_sm_linked"));
  EXPECT_TRUE(l.sync().empty());
}

// A state is matched by its id, so a new name under the same id renames the existing sheet, while
// a new id gets a new sheet. A name already in use receives the next free suffix.
TEST(LinkedModeSelectors, RenamedStateRenamesItsSheetAndItsUsers) {
  LinkedProject l({{0, "Idle"}, {1, "Run"}});
  l.p.subsystem("Idle");  // taken before the link: the new sheet is Idle_1
  l.sync();
  EXPECT_EQ(l.text("subsystem_sheets"), "Idle_1, Run");
  // Refers to the sheet by name from outside the selector, to show that a rename also reaches
  // other blocks' definition_sheet.
  const ObjectId user = l.p.block(l.p.main(), "Subsystem", {0, 0}, {{"definition_sheet", str("Run")}}).id;

  l.set_states({{0, "Idle"}, {1, "Active"}});
  const ChangedSheets changed = l.sync();
  EXPECT_EQ(l.text("subsystem_sheets"), "Idle_1, Active") << "Idle is still taken";
  EXPECT_FALSE(l.sheet_named("Run"));
  ASSERT_TRUE(l.sheet_named("Active"));
  EXPECT_EQ(l.sheet_named("Active")->iso_data.supplementary_title, "Active");
  EXPECT_EQ(find_block(l.p.project.main_sheet(), user)->parameter_text("definition_sheet").value_or(""), "Active");
  EXPECT_TRUE(changed.contains(find_sheet_by_name(l.p.project, "Active")->id));

  // New ids: new sheets; the old ones stay unlisted.
  l.set_states({{5, "Idle"}, {6, "Active"}});
  l.sync();
  // Idle and Idle_1 both exist, which makes the new sheet Idle_2; Active still belongs to the
  // sheet of the former id 1, which makes the other one Active_1.
  EXPECT_EQ(l.text("subsystem_sheets"), "Idle_2, Active_1");
  EXPECT_EQ(l.text("mode_indices"), "5, 6");
  EXPECT_TRUE(l.sheet_named("Active"));
}

// The lists are comma-separated and paired by place, so an empty name or one with a comma would
// shift the names against their ids. The empty name becomes State1 and "C,D" becomes C_D, which
// keeps three names beside three ids.
TEST(LinkedModeSelectors, OddStateNamesKeepTheirIds) {
  LinkedProject l({{0, "A"}, {1, ""}, {2, "C,D"}});
  l.sync();
  EXPECT_EQ(l.text("subsystem_sheets"), "A, State1, C_D");
  EXPECT_EQ(l.text("mode_indices"), "0, 1, 2");
  EXPECT_EQ(l.text("_sm_snapshot"), "0:A,1:State1,2:C_D");
}

TEST(LinkedModeSelectors, OldAssignmentFromTheEditedLists) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::int32_t, std::string>> states;
    std::string sheets, indices;
  };
  // Every state finds its old sheet by index, so no sheet is looked up or made.
  const Case cases[] = {
      {"no indices: by position", {{0, "A"}, {1, "B"}}, "A, B", ""},
      {"unparsable index skipped", {{3, "A"}, {4, "B"}}, "A, B, C", "3, x, 4"},
  };
  for (const Case& c : cases) {
    LinkedProject l(c.states);
    l.selector_block().parameter_values["subsystem_sheets"] = str(c.sheets);
    l.selector_block().parameter_values["mode_indices"] = str(c.indices);
    l.sync();
    EXPECT_EQ(l.text("subsystem_sheets"), "A, B") << c.label;
    // The listed names have no sheets in this project, so finding one here would mean that the
    // pass had created it.
    EXPECT_FALSE(l.sheet_named("A")) << c.label;
  }
}

// Two ways to be unlinked: the select input comes from another port than "state", or the machine's
// definition_sheet no longer names an existing diagram.
TEST(LinkedModeSelectors, UnlinkedSelectorsAreLeftAlone) {
  LinkedProject wrong_port({{0, "A"}});
  wrong_port.selector_block().input_sources["select"] = SignalSource::driven("out", wrong_port.machine);
  EXPECT_TRUE(wrong_port.sync().empty());
  EXPECT_EQ(wrong_port.text("subsystem_sheets"), "");

  LinkedProject no_ids({{0, "A"}});
  no_ids.p.project.sheet(no_ids.diagram).sheet_name = "Elsewhere";  // read from the parameters, which have no ids
  EXPECT_TRUE(no_ids.sync().empty());
}

// Mode sheets A and B of a selector on the main sheet.
struct SelectorProject {
  SyncProject p;
  SheetId a = p.subsystem("A"), b = p.subsystem("B");
  ObjectId selector;

  explicit SelectorProject(std::string sheets = "A, B") {
    selector = p.block(p.main(), "ModeSelector", {150, 100}, {{"subsystem_sheets", str(std::move(sheets))}}).id;
  }
  Block& selector_block() { return *find_block(p.project.main_sheet(), selector); }
  ChangedSheets sync() { return sync_mode_selectors(p.project, real_catalogue(), k_red); }
  // Gives type, port name and position cut to whole millimetres. A block without a port name
  // leaves two spaces, as in "Constant  @90,30".
  std::vector<std::string> blocks_of(SheetId sheet) {
    std::vector<std::string> out;
    for (const Block& blk : p.project.sheet(sheet).blocks)
      out.push_back(blk.block_type_id + " " + blk.parameter_text("port_name").value_or("") + " @" +
                    std::to_string(static_cast<int>(blk.pos_mm.x)) + "," +
                    std::to_string(static_cast<int>(blk.pos_mm.y)));
    return out;
  }
};

// A port found on one mode sheet is copied to the others with its order, and state_active is added
// to both. New ports go 20 below the lowest one: on A, 45 gives 65; the empty B starts at 30 and
// goes on to 50.
TEST(ModeSelectorPorts, InputsAndStateActive) {
  SelectorProject s;
  s.p.input_port(s.a, "speed", 45, "Float", 2);
  EXPECT_EQ(s.sync(), (ChangedSheets{s.p.main(), s.a, s.b}));
  EXPECT_EQ(s.blocks_of(s.a), (std::vector<std::string>{"InputPort speed @20,45", "InputPort state_active @35,65"}));
  EXPECT_EQ(s.blocks_of(s.b), (std::vector<std::string>{"InputPort speed @20,30", "InputPort state_active @35,50"}));
  EXPECT_EQ(s.p.project.sheet(s.b).blocks[0].parameter_values.at("order"), float_value(2));
  // These sheet:port keys are the memory between runs. A key whose port is gone marks a deletion,
  // which is respected once; without a key the port counts as missing and is added.
  EXPECT_EQ(s.selector_block().parameter_text("_propagated_inputs").value_or(""), "A:speed,A:state_active,B:speed,B:state_active");
  EXPECT_TRUE(s.selector_block().messages.empty());
  EXPECT_TRUE(s.sync().empty()) << "second run";

  // Deleted on B: not added back at once, and its key goes; the run after adds it.
  auto& b_blocks = s.p.project.sheet(s.b).blocks;
  b_blocks.erase(b_blocks.begin());
  s.sync();
  EXPECT_EQ(s.blocks_of(s.b), (std::vector<std::string>{"InputPort state_active @35,50"}));
  EXPECT_EQ(s.selector_block().parameter_text("_propagated_inputs").value_or(""), "A:speed,A:state_active,B:state_active");
  s.sync();
  // The port returns at the end of the block list and below state_active, at 50 + 20 = 70, not at
  // its former place.
  EXPECT_EQ(s.blocks_of(s.b).back(), "InputPort speed @20,70");
}

TEST(ModeSelectorPorts, OutputsGetAConstantOfTheirType) {
  struct Case {
    std::string type, constant;
  };
  const Case cases[] = {
      {"Logic", "LogicConstant"}, {"Q1.31", "ConstantQ31"}, {"Integer", "ConstantInteger"},
      {"Float", "Constant"},      {"Any", "Constant"}};
  for (const Case& c : cases) {
    SelectorProject s;
    s.p.output_port(s.a, "cmd", 30, c.type);
    // The ids are drawn from a copy, so the project under test still hands out the same five
    // itself.
    Project before = s.p.project;
    std::vector<ObjectId> next;  // state_active on A and B, then port, constant, wire
    for (int i = 0; i < 5; ++i) next.push_back(before.next_object_id());
    s.sync();
    const Sheet& b = s.p.project.sheet(s.b);
    ASSERT_EQ(b.blocks.size(), 3u) << c.type;  // state_active, then the constant and the output
    const Block& constant = b.blocks[1];
    const Block& output = b.blocks[2];
    EXPECT_EQ(constant.block_type_id, c.constant);
    EXPECT_EQ(constant.pos_mm, (Vec2{90, 30}));
    EXPECT_EQ(output.block_type_id, "OutputPort");
    EXPECT_EQ(output.pos_mm, (Vec2{120, 30}));
    ASSERT_EQ(b.connections.size(), 1u);
    EXPECT_EQ(b.connections[0].points, (std::vector<Vec2>{{105, 30}, {120, 30}}));
    // The output takes its id before the constant does, although the constant stands before it in
    // the block list.
    EXPECT_EQ((std::vector{output.id, constant.id, b.connections[0].id}), (std::vector{next[2], next[3], next[4]}));
    const ParameterValue* value = constant.parameter("value");
    if (c.constant == "LogicConstant") {
      EXPECT_EQ(*value, ParameterValue::bool_value(false));
    } else if (c.constant == "Constant") {
      EXPECT_EQ(*value, float_value(0));
    } else if (c.constant == "ConstantInteger") {
      EXPECT_EQ(*value, ParameterValue::int_value(0));
    }
    EXPECT_EQ(s.selector_block().messages,
              std::vector<std::string>{"Auto-added output 'cmd' with default constant on sheet 'B'"});
  }
}

// A is listed first, so its Float wins over the Logic on B. The constant feeding the port must
// change along with it, or the wire would join two types.
TEST(ModeSelectorPorts, OutputTypesFollowTheFirstSheet) {
  SelectorProject s;
  s.p.output_port(s.a, "cmd", 30, "Float");
  s.p.output_port(s.b, "cmd", 30, "Logic");
  s.p.block(s.b, "LogicConstant", {90, 30});
  s.p.wire(s.b, {{105, 30}, {120, 30}});
  s.sync();
  const Sheet& b = s.p.project.sheet(s.b);
  EXPECT_EQ(b.blocks[0].parameter_text("signal_type").value_or(""), "Float");
  EXPECT_EQ(b.blocks[1].block_type_id, "Constant") << "the feeding constant is exchanged in place";
  EXPECT_EQ(b.blocks[1].parameter_values.at("value"), float_value(0));
  EXPECT_EQ(b.blocks[1].pos_mm, (Vec2{90, 30}));
}

// Ports are matched only when at least two listed names lead to a sheet, yet the symbol is rebuilt
// regardless and still ends with the select input. The red outline appears for an empty list, not
// for a single or unknown sheet.
TEST(ModeSelectorPorts, SkippedSelectorsAndSymbols) {
  for (const char* sheets : {"A", "A, X", ""}) {
    SelectorProject s(sheets);
    s.sync();
    EXPECT_TRUE(s.p.project.sheet(s.a).blocks.empty()) << sheets;
    const Block& sel = s.selector_block();
    EXPECT_EQ(inputs_of(sel).back().name, "select") << sheets;
    const bool tinted = std::get<RectPrimitive>(sel.custom_primitives->front()).stroke_color == k_red;
    EXPECT_EQ(tinted, std::string_view(sheets).empty()) << sheets;
  }
  // The same sheet listed twice counts as two entries, but state_active is still added to it once.
  SelectorProject twice("A, A");
  twice.sync();
  EXPECT_EQ(twice.blocks_of(twice.a), std::vector<std::string>{"InputPort state_active @35,30"});

  SelectorProject symbol(" A ,, B ,X");
  symbol.p.input_port(symbol.a, "u", 30);
  // The entries a and 12345678901 are dropped before pairing, so B, the second name, gets 2, the
  // second index that parses.
  symbol.selector_block().parameter_values["mode_indices"] = str("0, a, 2, 12345678901");
  // A leftover message must disappear in a run that adds no output.
  symbol.selector_block().messages = {"old"};
  symbol.sync();
  const std::vector<std::string> texts = texts_of(symbol.selector_block());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "0: A"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2: B"), texts.end());
  const std::vector<InputPrimitive> inputs = inputs_of(symbol.selector_block());
  ASSERT_EQ(inputs.size(), 2u) << "u and select, not state_active";
  EXPECT_EQ(inputs[0].name, "u");
  EXPECT_EQ(symbol.selector_block().feedthrough_override, true);
  EXPECT_TRUE(symbol.selector_block().messages.empty());
}

}  // namespace
}  // namespace qv::test
