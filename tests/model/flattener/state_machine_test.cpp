// The generated state-machine block (model, code texts, ports, merge blocks) and the
// flattening of state diagrams around it.
#include "model/flattener/state_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/flattener/state_machine_block.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "model/flattener/project_builder.h"

namespace qv {
namespace {

using test::flat_id;
using test::has_wire;
using test::in_port;
using test::out_port;
using test::ProjectBuilder;
using test::shipped_catalogue;
using test::text;

// These shorthands fix the stored type of a parameter as well as its value. The type matters to
// the tests, since the code under test treats a Float count differently from an Integer one.
ParameterValue f(float v) { return ParameterValue::float_value(v); }
ParameterValue i(std::int32_t v) { return ParameterValue::int_value(v); }

// Builds a model by hand, so the code generator and the block builder can be tested without a
// diagram. State k gets block id k + 1 and the name "S" followed by k. The callers pass one
// timeout for each value.
StateMachineModel model_of(std::vector<std::int32_t> values, std::vector<float> timeouts, std::int32_t initial,
                           bool timer) {
  StateMachineModel m;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The cast wraps a negative value such as -2 to a large unsigned number; the signed one stays
    // available in state_values.
    m.states.push_back({ObjectId{k + 1}, static_cast<std::uint64_t>(values[k]), "S" + std::to_string(k)});
    m.state_names.push_back("S" + std::to_string(k));
  }
  // Moved only after the loop, which still reads the size and the elements of values.
  m.state_values = std::move(values);
  m.timeouts = std::move(timeouts);
  m.initial_value = initial;
  m.needs_timer = timer;
  return m;
}

// Compares whole strings, so a changed space or trailing separator fails as well as changed logic.
// The variable n2 and its counting expression appear only when the model needs a timer, and a
// timeout output only for a state whose timeout is above zero: with timeouts 0 and 2.5 there is a
// timeout_1 but no timeout_0.
TEST(StateMachineCode, WritesTheSectionsByteForByte) {
  struct Case {
    const char* label;
    StateMachineModel model;
    std::string init;
    std::string update;
  };
  // The last case shows how one counter serves several timeouts. With 3 and 0.00005 it keeps
  // counting until the longer one, 3.0, is reached, while each timeout output compares with its
  // own duration. It also fixes the number texts: 3 gains a decimal point as 3.0, and 0.00005
  // becomes 5e-5. The case without states still starts from its initial value, 3.
  const Case cases[] = {
      {"two states, timeout 2.5", model_of({0, 1}, {0, 2.5f}, 0, true), "n = 0; state = 0; n2 = 0;",
       "n2 = if n != state { 0 } else if float(n2) * dt >= 2.5 { n2 } else { n2 + 1 }; n = if start_pulse { 0 } "
       "else if enter_0 { 0 } else if enter_1 { 1 } else { n }; deactivate_0 = if n != 0 { true } else { false }; "
       "deactivate_1 = if n != 1 { true } else { false }; state = n; timeout_1 = if n == 1 && float(n2) * dt >= 2.5 "
       "{ true } else { false }; "},
      {"no states", model_of({}, {}, 3, false), "n = 3; state = 3;", "n = if start_pulse { 3 } else { n }; state = n; "},
      {"timeout formats, negative value", model_of({-2, 7}, {3, 0.00005f}, -2, true),
       "n = -2; state = -2; n2 = 0;",
       "n2 = if n != state { 0 } else if float(n2) * dt >= 3.0 { n2 } else { n2 + 1 }; n = if start_pulse { -2 } "
       "else if enter_0 { -2 } else if enter_1 { 7 } else { n }; deactivate_0 = if n != -2 { true } else { false }; "
       "deactivate_1 = if n != 7 { true } else { false }; state = n; timeout_0 = if n == -2 && float(n2) * dt >= 3.0 "
       "{ true } else { false }; timeout_1 = if n == 7 && float(n2) * dt >= 5e-5 { true } else { false }; "},
  };
  for (const Case& c : cases) {
    const StateMachineCode code = generate_state_machine_code(c.model);
    EXPECT_EQ(code.init, c.init) << c.label;
    // Outputs are assigned in the update text, so the eval text stays empty for each of these
    // models.
    EXPECT_EQ(code.eval, "") << c.label;
    EXPECT_EQ(code.update, c.update) << c.label;
  }
}

// Name and offset of every pin of a generated block, in symbol order.
std::vector<std::pair<std::string, Vec2>> pins_of(const Block& block) {
  std::vector<std::pair<std::string, Vec2>> pins;
  // Needs a block that carries its own symbol, as the generated ones do. Primitives that are
  // neither inputs nor outputs are skipped, so the result holds pins alone.
  for (const PrimitiveKind& p : block.custom_primitives.value()) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      // Checked here so that each test listing pins also checks that generated inputs are drawn
      // without an arrow.
      EXPECT_FALSE(in->show_arrow) << in->name;
      pins.emplace_back(in->name, in->center_offset);
    } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      pins.emplace_back(out->name, out->center_offset);
    }
  }
  return pins;
}

// Covers the smallest block, which keeps only start_pulse and state, and one large enough to show
// how pins are ordered and spaced.
TEST(StateMachineBlock, HasItsParametersAndPortsOnly) {
  const StateMachineModel empty = model_of({}, {}, 0, false);
  const Block none = build_state_machine_block(empty, generate_state_machine_code(empty), ObjectId{9}, {1, 2},
                                               shipped_catalogue());
  EXPECT_EQ(none.block_type_id, "StateMachine");
  EXPECT_EQ(none.block_type_index, *shipped_catalogue().find_block_type("StateMachine"));
  EXPECT_EQ(none.feedthrough_override, false);
  EXPECT_EQ(none.parameter_values.at("state_names"), text(""));
  EXPECT_EQ(none.parameter_values.at("initial_state"), i(0));
  EXPECT_EQ(pins_of(none), (std::vector<std::pair<std::string, Vec2>>{{"start_pulse", {-5, -10}}, {"state", {0, 10}}}));

  // Eleven states give names with two digits. The order must be numeric: sorting by text would put
  // enter_10 before enter_2 and break the link between a pin's place and its state.
  std::vector<std::int32_t> values;
  std::vector<float> timeouts(11, 0.0f);
  for (std::int32_t v = 0; v < 11; ++v) values.push_back(v);
  // Only the last state has a timeout, so the block must have one timeout pin, named after state
  // index 10 and not after its rank among the timeouts.
  timeouts[10] = 1;
  const StateMachineModel eleven = model_of(values, timeouts, 0, true);
  const Block block = build_state_machine_block(eleven, generate_state_machine_code(eleven), ObjectId{9}, {0, 0},
                                                shipped_catalogue());
  const auto pins = pins_of(block);
  // The indices below follow from this sum: start_pulse is 0, enter_k is 1 + k, state is 12,
  // deactivate_k is 13 + k, and the single timeout is 24.
  ASSERT_EQ(pins.size(), 1u + 11 + 1 + 11 + 1);
  EXPECT_EQ(pins[0], (std::pair<std::string, Vec2>{"start_pulse", {-60, -10}}));
  EXPECT_EQ(pins[10], (std::pair<std::string, Vec2>{"enter_9", {35, -10}}));
  EXPECT_EQ(pins[11], (std::pair<std::string, Vec2>{"enter_10", {45, -10}}));
  EXPECT_EQ(pins[12], (std::pair<std::string, Vec2>{"state", {0, 10}}));
  EXPECT_EQ(pins[23], (std::pair<std::string, Vec2>{"deactivate_10", {115, 0}}));
  EXPECT_EQ(pins[24], (std::pair<std::string, Vec2>{"timeout_10", {115, 5}}));
  EXPECT_EQ(block.parameter_values.at("state_names"), text("S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10"));
}

// Inputs stand 5 apart and centred on the output's height: two lie at -2.5 and 2.5, three at -5, 0
// and 5. The block keeps no state, so it has an eval text, no update text, and its feedthrough is
// set to true.
TEST(EntryMergeBlock, OrsItsInputs) {
  const Block two = build_entry_merge_block(2, ObjectId{5}, {0, 0}, shipped_catalogue());
  EXPECT_EQ(two.block_type_id, "GenericBlock");
  EXPECT_EQ(two.block_type_index, 0u);
  EXPECT_EQ(two.feedthrough_override, true);
  EXPECT_EQ(two.parameter_values.at("_compiled_eval"), text("out = in0 || in1;"));
  EXPECT_FALSE(two.parameter_values.contains("_compiled_update"));
  EXPECT_EQ(pins_of(two), (std::vector<std::pair<std::string, Vec2>>{
                              {"in0", {-10, -2.5f}}, {"in1", {-10, 2.5f}}, {"out", {10, 0}}}));
  const Block three = build_entry_merge_block(3, ObjectId{5}, {0, 0}, shipped_catalogue());
  EXPECT_EQ(three.parameter_values.at("_compiled_eval"), text("out = in0 || in1 || in2;"));
  EXPECT_EQ(pins_of(three), (std::vector<std::pair<std::string, Vec2>>{
                                {"in0", {-10, -5}}, {"in1", {-10, 0}}, {"in2", {-10, 5}}, {"out", {10, 0}}}));
}

// The left edge counts as one input when its parameter is absent or not an Integer; top and bottom
// then count as none. The first left input is plain "enter" and later ones are numbered from 1,
// whereas top and bottom are numbered from 0. When no edge yields an input, "enter" remains, so a
// state can still be entered.
TEST(StateEntryInputs, NamesTheEntriesOfEachEdge) {
  struct Case {
    const char* label;
    ParameterMap counts;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"defaults", {}, {"enter"}},
      {"left 2, top 1", {{"inputs_left", i(2)}, {"inputs_top", i(1)}}, {"enter", "enter_l1", "enter_t0"}},
      {"top only", {{"inputs_left", i(0)}, {"inputs_top", i(1)}}, {"enter_t0"}},
      {"bottom", {{"inputs_bottom", i(2)}}, {"enter", "enter_b0", "enter_b1"}},
      {"all zero", {{"inputs_left", i(0)}}, {"enter"}},
      {"negative and mistyped", {{"inputs_left", i(-3)}, {"inputs_top", f(2)}}, {"enter"}},
      {"missing left", {{"inputs_left", text("2")}, {"inputs_top", i(1)}}, {"enter", "enter_t0"}},
  };
  for (const Case& c : cases) {
    // A bare block is enough because the names come from the parameters alone, not from the type
    // or the symbol.
    Block state;
    state.parameter_values = c.counts;
    EXPECT_EQ(state_entry_inputs(state), c.names) << c.label;
  }
}

// A file may ask for any count: flattening makes the inputs that port synchronisation
// put on the symbol, no more.
TEST(StateEntryInputs, HugeCountsAreThoseOfTheSymbol) {
  ProjectBuilder p;
  const SheetId d = p.sheet("Diagram", SheetType::StateDiagram);
  const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
  p.block(d, "State", 2, {70, 60}, {{"inputs_left", i(huge)}, {"inputs_top", i(huge)}, {"inputs_bottom", i(7)}});
  // Synchronisation must run before the symbol is read, because it is what puts the pins for these
  // counts on it.
  sync_all_ports(p.project, shipped_catalogue(), Rgba{0, 0, 0, 255});
  const Block& state = p.project.sheet(d).blocks[0];
  std::vector<std::string> on_symbol;
  for (const PrimitiveKind& primitive : *block_symbol(state, shipped_catalogue()))
    if (const auto* in = std::get_if<InputPrimitive>(&primitive)) on_symbol.push_back(in->name);
  const std::vector<std::string> entries = state_entry_inputs(state);
  EXPECT_EQ(entries, on_symbol);
  // Left and top stop at 100 inputs each and bottom adds its 7, which makes 207. Index 0 is
  // "enter", 1 to 99 are enter_l1 to enter_l99, and 100 to 199 are enter_t0 to enter_t99.
  EXPECT_EQ(entries.size(), 207u);
  EXPECT_EQ(entries[99], "enter_l99");
  EXPECT_EQ(entries[199], "enter_t99");
}

Block state_block(std::uint64_t id, ParameterMap parameters) {
  Block b;
  // Gives no catalogue index, position or symbol: the analysis recognises a state by its type id
  // and reads the rest from the parameters.
  b.id = ObjectId{id};
  b.block_type_id = "State";
  b.parameter_values = std::move(parameters);
  return b;
}

// States are sorted by state_id, and equal ids keep their order on the sheet, so "A" comes before
// "A2". The Float id 1.9 is cut to 1, and a state without a name is called "State" plus its value.
// Neither timeout counts: one is enabled with duration 0, the other has duration 4 but is not
// enabled.
TEST(AnalyzeStateMachine, OrdersNamesAndTimesTheStates) {
  Sheet diagram;
  diagram.blocks = {state_block(1, {{"state_id", i(2)}, {"state_name", text("C")}}),
                    state_block(2, {{"state_id", i(0)}, {"state_name", text("A")}}),
                    state_block(3, {{"state_id", f(1.9f)}, {"timeout_enabled", ParameterValue::bool_value(true)},
                                    {"timeout_duration", f(0.0f)}}),
                    state_block(4, {{"state_id", i(7)}, {"timeout_duration", f(4.0f)}}),
                    state_block(5, {{"state_id", i(0)}, {"state_name", text("A2")}})};
  Block machine;
  machine.parameter_values["initial_state"] = f(1);  // a Float is ignored
  const StateMachineModel m = analyze_state_machine(diagram, machine);
  EXPECT_EQ(m.state_values, (std::vector<std::int32_t>{0, 0, 1, 2, 7}));
  EXPECT_EQ(m.state_names, (std::vector<std::string>{"A", "A2", "State1", "C", "State7"}));
  EXPECT_EQ(m.timeouts, (std::vector<float>{0, 0, 0, 0, 0}));
  EXPECT_EQ(m.initial_value, 0);
  EXPECT_FALSE(m.needs_timer);
}

// Transition 100 leaves state 0 (dwell 0.5) through a chain of LogicAnd gates, each fed
// on both inputs by the one before, into the entry of state 1.
Sheet gate_chain(int gates) {
  // Sets the resolved signal sources directly, without wires or positions, because the search for
  // transitions follows the sources.
  Sheet d;
  d.blocks.push_back(state_block(1, {{"state_id", i(0)}, {"dwell_time", f(0.5f)}}));
  d.blocks.push_back(state_block(2, {{"state_id", i(1)}}));
  Block transition;
  transition.id = ObjectId{100};
  transition.block_type_id = "Transition";
  transition.input_sources["in"] = SignalSource::driven("active", ObjectId{1});
  d.blocks.push_back(transition);
  // Starts at the transition, so with no gates the entry of state 1 is driven by the transition
  // itself.
  ObjectId previous{100};
  for (int g = 0; g < gates; ++g) {
    Block gate;
    gate.id = ObjectId{200u + static_cast<std::uint64_t>(g)};
    gate.block_type_id = "LogicAnd";
    // Feeding both inputs from the same block doubles the number of paths at each gate: 40 gates
    // give 2 to the power 40. A search that walked every path would not finish, and one that did
    // not remember what it had seen would report the transition repeatedly.
    gate.input_sources["in1"] = SignalSource::driven("out", previous);
    gate.input_sources["in2"] = SignalSource::driven("out", previous);
    d.blocks.push_back(gate);
    previous = gate.id;
  }
  // Set after the loop, when previous holds the last gate. Index 1 is state 1, the second block
  // added.
  d.blocks[1].input_sources["enter"] = SignalSource::driven("out", previous);
  return d;
}

// The limit lies between 50 gates, where the transition is still found, and 51, where it is
// dropped without an error.
TEST(AnalyzeStateMachine, FindsTransitionsThroughGateChainsOnceAndWithinTheDepthLimit) {
  struct Case {
    const char* label;
    int gates;
    bool found;
  };
  const Case cases[] = {{"direct", 0, true}, {"one gate", 1, true}, {"40 doubled gates", 40, true},
                        {"50 gates", 50, true}, {"51 gates", 51, false}};
  for (const Case& c : cases) {
    const StateMachineModel m = analyze_state_machine(gate_chain(c.gates), Block{});
    if (c.found)
      EXPECT_EQ(m.transitions, (std::vector<TransitionEdge>{{ObjectId{100}, 0, 1, 0.5f}})) << c.label;
    else
      EXPECT_TRUE(m.transitions.empty()) << c.label;
    // No state has a timeout here; the dwell of 0.5 on the found transition is what calls for the
    // timer. Without a transition the dwell has no effect.
    EXPECT_EQ(m.needs_timer, c.found) << c.label;
  }
}

// Diagram "Diagram": Start 1, State 2 (id 0, "Idle"), Transition 3 guarded by the Logic
// signal "go" from import 5, State 4 (id 1, "Run"). StateMachine 1234 at (200, 100).
ProjectBuilder machine_project(bool nested) {
  ProjectBuilder p;
  const SheetId holder = nested ? p.sheet("Holder") : p.main();
  if (nested) p.subsystem(p.main(), 77, {0, 0}, "Holder");
  Block& machine = p.block(holder, "StateMachine", 1234, {200, 100}, {{"definition_sheet", text("Diagram")}});
  // The symbol is set at once because the reference points into the sheet's block vector, and
  // adding another block there could move it.
  machine.custom_primitives = std::vector<PrimitiveKind>{in_port("go", {-15, 0}, SignalType::Logic),
                                                         out_port("state", {0, 12.5f}, SignalType::Integer)};
  const SheetId d = p.sheet("Diagram", SheetType::StateDiagram);
  p.block(d, "Start", 1, {40, 60});
  p.block(d, "State", 2, {70, 60}, {{"state_id", i(0)}, {"state_name", text("Idle")}});
  p.block(d, "Transition", 3, {100, 60}, {{"conditions", text(R"([{"type": "Logic", "signal": "go"}])")}});
  p.block(d, "State", 4, {130, 60}, {{"state_id", i(1)}, {"state_name", text("Run")}});
  p.port(d, true, 5, "go", {80, 90}, "Logic");
  // Wire ends must meet the pins. Start's output is at 40 + 7.5, a state's entry at its x - 17.5
  // and its "active" output at x + 15, and the transition's pins at 100 - 5 and 100 + 7.5. The
  // import has no wire, since conditions are fed by signal name.
  p.wire(d, 6, {{47.5f, 60}, {52.5f, 60}});
  p.wire(d, 7, {{85, 60}, {95, 60}});
  p.wire(d, 8, {{107.5f, 60}, {112.5f, 60}});
  p.analyze();
  return p;
}

TEST(FlattenStateMachine, CopiesTheDiagramAndWiresTheGeneratedBlock) {
  const FlattenedProject flat = machine_project(false).flatten();
  // The import leaves no block on the flat sheet. Its place, (80 + 200, 90 + 100) = (280, 190),
  // becomes the point where the bridge from the machine's pin meets the bridge to the condition.
  const std::vector<std::string> types{"Start", "State", "Transition", "State", "StateMachine"};
  EXPECT_EQ(test::block_types(flat.sheet), types);
  EXPECT_EQ(flat.sheet.blocks[0].id, flat_id("1234/1"));
  // Copies are shifted by the machine's position: (70, 60) + (200, 100). Their ids are the hash of
  // the machine's id, a slash and the block's own id.
  EXPECT_EQ(flat.sheet.blocks[1].pos_mm, (Vec2{270, 160}));
  EXPECT_EQ(flat.block_origins.at(flat_id("1234/2")), (BlockOrigin{{"Main", "Diagram"}, "State"}));

  const Block& generated = flat.sheet.blocks[4];
  EXPECT_EQ(flat.block_origins.at(generated.id), (BlockOrigin{{"Main", "Diagram"}, "StateMachine"}));
  EXPECT_EQ(generated.parameter_values.at("state_names"), text("Idle, Run"));
  // Start feeds state 0's entry; the transition leaves state 0 for state 1.
  EXPECT_EQ(generated.parameter_values.at("_compiled_init"), text("n = 0; state = 0;"));

  // Diagram wires first, then the bridges in the order of the steps. Those to the
  // generated block, the states' "deactivate" and the transition's condition input
  // end in the lane, beyond the copies.
  const auto pin = [&](std::size_t block, PortKind kind, const char* name) {
    return find_named_port(flat.sheet.blocks[block], shipped_catalogue(), kind, name).value();
  };
  const Vec2 condition = pin(2, PortKind::Input, "go");
  const Vec2 idle_off = pin(1, PortKind::Input, "deactivate"), run_off = pin(3, PortKind::Input, "deactivate");
  // The limit 345 is 200 + 130 + 15, and 190 is 100 + 90. Each of these pins must clear both by
  // more than 2.5, so that no copied point can meet a generated pin by position.
  for (Vec2 lane : {condition, idle_off, run_off, pin(4, PortKind::Input, "start_pulse")}) {
    EXPECT_GT(lane.x, 345 + 2.5f);  // Run's "active" output is the rightmost copied point
    EXPECT_GT(lane.y, 190 + 2.5f);  // the import the lowest
  }
  // Three wires are copied from the diagram and eight bridges are added, so the bridges start at
  // index 3.
  ASSERT_EQ(flat.sheet.connections.size(), 3u + 8u);
  EXPECT_EQ(flat.sheet.connections[0].id, flat_id("1234/6"));
  // Fixed points are diagram or symbol coordinates plus the machine's position: 185 is 200 - 15,
  // 252.5 is 200 + 52.5, 312.5 is 200 + 112.5 and 112.5 is 100 + 12.5. A bridge that starts at a
  // state's entry picks up whatever wire already ends there.
  const std::vector<std::pair<Vec2, Vec2>> bridges{
      {{185, 100}, {280, 190}},                                        // the machine's "go" pin to the import
      {{280, 190}, condition},                                         // the import to the transition's condition
      {{252.5f, 160}, pin(4, PortKind::Input, "enter_0")},             // Idle's entry
      {{312.5f, 160}, pin(4, PortKind::Input, "enter_1")},             // Run's entry
      {{247.5f, 160}, pin(4, PortKind::Input, "start_pulse")},         // start pulse
      {pin(4, PortKind::Output, "state"), {200, 112.5f}},              // state
      {pin(4, PortKind::Output, "deactivate_0"), idle_off},
      {pin(4, PortKind::Output, "deactivate_1"), run_off},
  };
  for (std::size_t k = 0; k < bridges.size(); ++k)
    EXPECT_EQ(flat.sheet.connections[3 + k].points, (std::vector<Vec2>{bridges[k].first, bridges[k].second})) << k;
  EXPECT_EQ(flat.sheet.connections[3].id, flat_id("flatten_bridge_1000000"));
  // Bridges and generated blocks draw their numbers from one counter. The two bridges for "go"
  // come first, so the block gets 1000002; changing the order of the steps would change these ids.
  EXPECT_EQ(generated.id, flat_id("flatten_bridge_1000002"));
}

TEST(FlattenStateMachine, FeedsConditionsFromImportsBeforeDrivenLabels) {
  ProjectBuilder p = machine_project(false);
  const SheetId d = find_sheet_by_name(p.project, "Diagram")->id;
  // Index 2 is the transition, the third block added to the diagram. The three signals cover an
  // import that shares its name with a label, a driven label, and a label without a driver.
  p.project.sheet(d).blocks[2].parameter_values["conditions"] = text(
      R"([{"type": "Logic", "signal": "go"}, {"signal": "speed"}, {"type": "Logic", "signal": "dead"}])");
  // The label below sits on this constant's output, 15 to the right, which is what gives it a
  // source. On the flat sheet that point is (255, 220).
  p.block(d, "Constant", 20, {40, 120});
  p.label(d, 21, "speed", {55, 120});
  p.block(d, "Constant", 22, {40, 140});
  p.label(d, 23, "go", {55, 140});
  p.label(d, 24, "dead", {10, 10});
  // It names the very sheet it stands on, so expanding it would never end.
  p.subsystem(d, 25, {10, 200}, "Diagram");  // copied, never expanded
  // The earlier analysis predates these blocks and labels, so the sources must be resolved again
  // before flattening.
  p.analyze();
  const FlattenedProject flat = p.flatten();

  EXPECT_NE(test::find_block(flat.sheet, flat_id("1234/25")), nullptr);
  const Block* transition = test::find_block(flat.sheet, flat_id("1234/3"));
  const auto condition = [&](const char* name) {
    return find_named_port(*transition, shipped_catalogue(), PortKind::Input, name).value_or(Vec2{});
  };
  EXPECT_TRUE(has_wire(flat.sheet, {280, 190}, condition("go")));  // the import wins over the label
  EXPECT_FALSE(has_wire(flat.sheet, {255, 240}, condition("go")));
  EXPECT_TRUE(has_wire(flat.sheet, {255, 220}, condition("speed")));
  for (const Connection& c : flat.sheet.connections) EXPECT_NE(c.points.back(), condition("dead"));
  // One point each, apart from each other and from the transition's own input.
  const std::vector<Vec2> pins{condition("dead"), condition("go"), condition("speed"), {295, 160}};
  for (std::size_t a = 0; a < pins.size(); ++a)
    for (std::size_t b = a + 1; b < pins.size(); ++b)
      EXPECT_GT(std::max(std::fabs(pins[a].x - pins[b].x), std::fabs(pins[a].y - pins[b].y)), 2.5f) << a << b;

  // Flattening leaves the project unchanged and begins its numbering afresh, so a second run must
  // give the same ids, positions and origins.
  const FlattenedProject again = p.flatten();
  EXPECT_EQ(again.sheet, flat.sheet);
  EXPECT_EQ(again.block_origins, flat.block_origins);
}

TEST(FlattenStateMachine, PrefixesCopiesByTheMachineAndItsParents) {
  const FlattenedProject flat = machine_project(true).flatten();
  // Each block entered adds its id to the prefix: 77 for the subsystem, 1234 for the machine, then
  // the copied block's own 2.
  EXPECT_NE(test::find_block(flat.sheet, flat_id("77/1234/2")), nullptr);
  EXPECT_EQ(flat.block_origins.at(flat_id("77/1234/2")).sheet_path,
            (std::vector<std::string>{"Main", "Holder", "Diagram"}));
}

TEST(FlattenStateMachine, MergesSeveralEntriesAndDrivesOnlyTheFirstStart) {
  ProjectBuilder p = machine_project(false);
  SheetMap::Entry* diagram = find_sheet_by_name(p.project, "Diagram");
  ASSERT_NE(diagram, nullptr);
  Block& run = diagram->sheet.blocks[3];
  // The counts decide which entry names are looked for and the symbol decides where they are, so
  // both are set to agree: two on the left and one on top give enter, enter_l1 and enter_t0.
  run.parameter_values["inputs_left"] = i(2);
  run.parameter_values["inputs_top"] = i(1);
  run.custom_primitives = std::vector<PrimitiveKind>{in_port("enter", {-17.5f, 0}, SignalType::Logic),
                                                     in_port("enter_l1", {-17.5f, 5}, SignalType::Logic),
                                                     in_port("enter_t0", {0, -7.5f}, SignalType::Logic),
                                                     out_port("active", {15, 0}, SignalType::Logic)};
  // Added only after the last use of run, because growing the vector may move the blocks and leave
  // that reference dangling.
  p.block(diagram->id, "Start", 9, {40, 120});
  const FlattenedProject flat = p.flatten();

  const Block* merge = test::first_of_type(flat.sheet, "GenericBlock");
  const Block* machine = test::first_of_type(flat.sheet, "StateMachine");
  ASSERT_TRUE(merge && machine);
  EXPECT_EQ(merge->parameter_values.at("_compiled_eval"), text("out = in0 || in1 || in2;"));
  // Unlike the machine block, a merge block has no origin recorded.
  EXPECT_FALSE(flat.block_origins.contains(merge->id));
  const auto pin = [&](const Block& b, PortKind kind, const char* name) {
    return find_named_port(b, shipped_catalogue(), kind, name).value_or(Vec2{});
  };
  // Run stands at (330, 160) on the flat sheet, so its entries lie at (312.5, 160), (312.5, 165)
  // and (330, 152.5). They reach in0, in1 and in2 in the order of the entry names, and only the
  // merged output goes on to enter_1.
  EXPECT_TRUE(has_wire(flat.sheet, {312.5f, 160}, pin(*merge, PortKind::Input, "in0")));
  EXPECT_TRUE(has_wire(flat.sheet, {312.5f, 165}, pin(*merge, PortKind::Input, "in1")));
  EXPECT_TRUE(has_wire(flat.sheet, {330, 152.5f}, pin(*merge, PortKind::Input, "in2")));
  EXPECT_TRUE(has_wire(flat.sheet, pin(*merge, PortKind::Output, "out"), pin(*machine, PortKind::Input, "enter_1")));
  EXPECT_TRUE(has_wire(flat.sheet, {247.5f, 160}, pin(*machine, PortKind::Input, "start_pulse")));
  // This is the second Start's output, (40 + 7.5 + 200, 120 + 100). The block itself is still
  // copied, as the count below shows.
  EXPECT_FALSE(has_wire(flat.sheet, {247.5f, 220}, pin(*machine, PortKind::Input, "start_pulse")));
  EXPECT_EQ(std::count_if(flat.sheet.blocks.begin(), flat.sheet.blocks.end(),
                          [](const Block& b) { return b.block_type_id == "Start"; }),
            2);
}

// Names are compared exactly, so a different case or a trailing space fails. "Holder" does exist,
// but as a subsystem sheet and not a state diagram, and it gives the same message.
TEST(FlattenStateMachine, FailsOnAnUnknownDiagram) {
  for (const char* name : {"diagram", "Diagram ", "Holder"}) {
    ProjectBuilder p = machine_project(false);
    p.project.main_sheet().blocks[0].parameter_values["definition_sheet"] = text(name);
    p.sheet("Holder");
    EXPECT_EQ(p.flatten_error(), std::string("Subsystem references unknown sheet '") + name + "'") << name;
  }
}

// State 0 leaves for state 1 when its timeout fires: the timeout output's wire leads to
// the transition. The generated block must be the wire's only driver.
TEST(FlattenStateMachine, DrivesTimeoutWiresFromTheGeneratedBlock) {
  // The timeout is enabled both times; a duration of 0 must behave as no timeout at all.
  for (float duration : {1.0f, 0.0f}) {
    ProjectBuilder p;
    Block& machine = p.block(p.main(), "StateMachine", 1234, {200, 100}, {{"definition_sheet", text("Diagram")}});
    machine.custom_primitives = std::vector<PrimitiveKind>{out_port("state", {0, 12.5f}, SignalType::Integer)};
    const SheetId d = p.sheet("Diagram", SheetType::StateDiagram);
    Block& idle = p.block(d, "State", 2, {70, 60},
                          {{"state_id", i(0)}, {"timeout_enabled", ParameterValue::bool_value(true)},
                           {"timeout_duration", f(duration)}});
    // The timeout pin lies at y 62.5, just below "active" at y 60. The transition and its wires
    // are placed at 62.5, so the wire starts at the timeout pin.
    idle.custom_primitives = std::vector<PrimitiveKind>{in_port("enter", {-17.5f, 0}, SignalType::Logic),
                                                        out_port("active", {15, 0}, SignalType::Logic),
                                                        out_port("timeout", {15, 2.5f}, SignalType::Logic)};
    p.block(d, "Transition", 3, {100, 62.5f});
    p.block(d, "State", 4, {130, 62.5f}, {{"state_id", i(1)}});
    p.wire(d, 6, {{85, 62.5f}, {95, 62.5f}});
    p.wire(d, 7, {{107.5f, 62.5f}, {112.5f, 62.5f}});
    p.analyze();
    FlattenedProject flat = p.flatten();
    // Resolves the flat sheet from its geometry again, as a reader of the result would see it. A
    // wire reached by both the copied state's timeout output and the generated one would show up
    // as an error source.
    analyze_sheet_topology(flat.sheet, shipped_catalogue());

    for (const Connection& c : flat.sheet.connections) EXPECT_FALSE(c.source.is_error()) << duration;
    for (const Block& b : flat.sheet.blocks)
      for (const auto& [input, source] : b.input_sources) EXPECT_FALSE(source.is_error()) << input;
    // The generated block comes after the copies, and with single entries there is no merge block
    // to look past.
    const Block& generated = flat.sheet.blocks.back();
    const Block* transition = test::find_block(flat.sheet, flat_id("1234/3"));
    ASSERT_NE(transition, nullptr);
    if (duration > 0) {
      EXPECT_EQ(transition->input_sources.at("in"), SignalSource::driven("timeout_0", generated.id));
      EXPECT_EQ(generated.parameter_values.at("_compiled_init"), text("n = 0; state = 0; n2 = 0;"));
    } else {
      // Without a timeout nothing may drive the transition. Either no source is recorded for its
      // input or the source is marked unconnected.
      EXPECT_FALSE(transition->input_sources.contains("in") && !transition->input_sources.at("in").is_unconnected());
    }
  }
}


// Start → Idle → Transition → Run, Run with two entry inputs and the Transition
// `distance` mm to its left on the line of its first entry. The machine's "state" output
// ends in a Scope.
ProjectBuilder merge_project(float distance) {
  ProjectBuilder p;
  p.block(p.main(), "StateMachine", 1234, {200, 100}, {{"definition_sheet", text("Diagram")}});
  p.block(p.main(), "Scope", 1235, {260, 120});
  const SheetId d = p.sheet("Diagram", SheetType::StateDiagram);
  p.block(d, "Start", 1, {40, 60});
  p.block(d, "State", 2, {70, 60}, {{"state_id", i(0)}, {"state_name", text("Idle")}});
  p.block(d, "Transition", 3, {100, 60});
  p.block(d, "State", 4, {100 + distance, 62.5f},
          {{"state_id", i(1)}, {"state_name", text("Run")}, {"inputs_left", i(2)}});
  p.wire(d, 6, {{47.5f, 60}, {52.5f, 60}});
  p.wire(d, 7, {{85, 60}, {95, 60}});
  // Run's first entry is at x 100 + distance - 17.5. At distance 25 that is 107.5, exactly the
  // transition's output, so the pins touch and a wire would have no length.
  if (distance > 25) p.wire(d, 8, {{107.5f, 60}, {82.5f + distance, 60}});
  // Builds the symbols from the parameters, including Run's two entries. The position of the
  // machine's "state" pin is known only afterwards, which is why its wire is drawn last.
  sync_all_ports(p.project, shipped_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed);
  const Block& machine = p.project.main_sheet().blocks.front();
  const Vec2 state = find_named_port(machine, shipped_catalogue(), PortKind::Output, "state").value();
  p.wire(p.main(), 9, {state, {state.x, 120}, {245, 120}});
  p.analyze();
  return p;
}

// Generated blocks meet the diagram only through their bridges, wherever its blocks stand.
TEST(FlattenStateMachine, GeneratedBlocksTouchNothingOfTheDiagram) {
  // The range starts with touching pins at 25 and widens to 45, to catch generated blocks that
  // would land on the diagram only at certain gaps.
  for (float distance : {25.0f, 27.5f, 30.0f, 32.5f, 35.0f, 37.5f, 40.0f, 45.0f}) {
    SCOPED_TRACE(distance);
    FlattenedProject flat = merge_project(distance).flatten();
    analyze_sheet_topology(flat.sheet, shipped_catalogue());
    for (const Connection& c : flat.sheet.connections) EXPECT_FALSE(c.source.is_error());
    for (const Block& b : flat.sheet.blocks)
      for (const auto& [input, source] : b.input_sources)
        EXPECT_FALSE(source.is_error()) << b.block_type_id << "." << input;

    const Block* merge = test::first_of_type(flat.sheet, "GenericBlock");
    const Block* machine = test::first_of_type(flat.sheet, "StateMachine");
    ASSERT_TRUE(merge && machine);
    EXPECT_EQ(merge->input_sources.at("in0"), SignalSource::driven("out", flat_id("1234/3")));
    // The second entry has no wire in the diagram, so its bridge must carry an unconnected source
    // and not pick up a signal it happens to touch.
    EXPECT_TRUE(merge->input_sources.at("in1").is_unconnected());
    EXPECT_EQ(machine->input_sources.at("enter_1"), SignalSource::driven("out", merge->id));
    EXPECT_EQ(machine->input_sources.at("enter_0"), SignalSource::driven("out", flat_id("1234/1")));
    // One Start output feeds both the entry of the state it leads to and the start pulse.
    EXPECT_EQ(machine->input_sources.at("start_pulse"), SignalSource::driven("out", flat_id("1234/1")));
    // Blocks of the main sheet keep their own ids, so the scope is found as 1235 without a prefix.
    EXPECT_EQ(test::find_block(flat.sheet, ObjectId{1235})->input_sources.at("in"),
              SignalSource::driven("state", machine->id));
    for (const char* state : {"1234/2", "1234/4"})
      EXPECT_EQ(test::find_block(flat.sheet, flat_id(state))->input_sources.at("deactivate").driver()->block_id,
                machine->id);
  }
}

// Every flat block knows the block the canvas shows for it: a copy its own, a generated
// block the one it replaces (the machine) or serves (a merge, its state); on the
// diagram, the machine placed it.
TEST(FlattenStateMachine, FlatBlocksKnowTheBlocksTheCanvasShows) {
  const FlattenedProject flat = merge_project(30).flatten();
  // Equal sizes together with the lookups below mean that generated blocks are recorded too, not
  // just copies.
  ASSERT_EQ(flat.drawn_blocks.size(), flat.sheet.blocks.size());
  const std::vector<std::string> diagram{"Main", "Diagram"};
  // The last member lists the blocks that placed the sheet. It is empty for the blocks of the main
  // sheet checked next.
  EXPECT_EQ(flat.drawn_blocks.at(flat_id("1234/3")), (DrawnBlock{ObjectId{3}, diagram, {ObjectId{1234}}}));
  EXPECT_EQ(flat.drawn_blocks.at(ObjectId{1235}), (DrawnBlock{ObjectId{1235}, {"Main"}}));
  EXPECT_EQ(flat.drawn_blocks.at(test::first_of_type(flat.sheet, "StateMachine")->id),
            (DrawnBlock{ObjectId{1234}, {"Main"}}));
  const DrawnBlock& merge = flat.drawn_blocks.at(test::first_of_type(flat.sheet, "GenericBlock")->id);
  // The merge stands for state 4, whose entries it joins, so it is recorded as if it were that
  // state on the diagram. The text form pads the id to four digits.
  EXPECT_EQ(merge, (DrawnBlock{ObjectId{4}, diagram, {ObjectId{1234}}}));
  EXPECT_EQ(drawn_block_text(merge), "0004 on Main/Diagram");
}

}  // namespace
}  // namespace qv
