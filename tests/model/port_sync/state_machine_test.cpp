/*
 * Checks how the states of a diagram are read into a sorted list of names and ids, and how that
 * list reaches the StateMachine block that refers to the diagram. The reading is tested on bare
 * State blocks, including ids and names of the wrong type. The block tests then run the pass on a
 * MachineProject and look at the parameters, the repaired initial state and the rebuilt symbol. A
 * second run shows whether the result is stable.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/port_sync/port_sync.h"
#include "model/port_sync/state_list.h"
#include "model/port_sync/port_sync_fixture.h"

namespace qv::test {
namespace {

// nullopt leaves the key out altogether, which is a different case from an empty name or an id of
// 0.
ParameterMap state(std::optional<ParameterValue> id, std::optional<ParameterValue> name) {
  ParameterMap m;
  if (id) m["state_id"] = *id;
  if (name) m["state_name"] = *name;
  return m;
}

// A diagram with the given State blocks; State blocks lacking a parameter lose it.
StateList states_of(std::vector<ParameterMap> blocks) {
  SyncProject p;
  const SheetId d = p.diagram("D");
  for (ParameterMap& m : blocks) {
    // The map is copied and not moved, as the loop below still asks which keys it lacks. Those
    // have to be erased because a new block starts with the catalogue's defaults.
    Block& b = p.block(d, "State", {0, 0}, m);
    for (const char* key : {"state_id", "state_name"})
      if (!m.contains(key)) b.parameter_values.erase(key);
  }
  return read_state_list(p.project.sheet(d));
}

TEST(StateList, OrderNamesAndIds) {
  struct Case {
    const char* label;
    std::vector<ParameterMap> blocks;
    StateList expected;
  };
  // Floats are cut towards zero and clamped to the 32-bit range, with NaN read as 0. Names by
  // position count after sorting: id 7 is the first block but second in order, hence State1. An
  // empty text stays empty; a missing name or one that is no string is replaced.
  const Case cases[] = {
      {"sorted by id",
       {state(int_value(2), str("C")), state(int_value(0), str("A")), state(int_value(1), str("B"))},
       {{"A", "B", "C"}, {0, 1, 2}}},
      {"equal ids keep block order",
       {state(int_value(1), str("X")), state(int_value(1), str("Y"))},
       {{"X", "Y"}, {1, 1}}},
      {"no id sorts last with id 0",
       {state(std::nullopt, str("N")), state(int_value(2), str("B")), state(int_value(1), str("A"))},
       {{"A", "B", "N"}, {1, 2, 0}}},
      {"float ids truncate", {state(float_value(2.9f), str("F")), state(float_value(-0.5f), str("G"))},
       {{"G", "F"}, {0, 2}}},
      {"NaN and huge floats", {state(float_value(NAN), str("n")), state(float_value(1e20f), str("h")),
                               state(float_value(-1e20f), str("l"))},
       {{"l", "n", "h"}, {-2147483648, 0, 2147483647}}},
      {"unnamed by position", {state(int_value(7), std::nullopt), state(int_value(0), str("")),
                               state(int_value(9), int_value(3))},
       {{"", "State1", "State2"}, {0, 7, 9}}},
  };
  for (const Case& c : cases) EXPECT_EQ(states_of(c.blocks), c.expected) << c.label;
}

// Blanks around a name go, and a comma becomes an underscore so that the name can stand in a
// comma-separated list. A blank name falls back on the number passed in.
TEST(StateList, ModeSheetNames) {
  EXPECT_EQ(mode_sheet_name(" Run ", 0), "Run");
  EXPECT_EQ(mode_sheet_name("a,b", 0), "a_b");
  EXPECT_EQ(mode_sheet_name("  ", 3), "State3");
}

struct MachineProject {
  SyncProject p;
  SheetId diagram = p.diagram("Chart");
  ObjectId machine;

  explicit MachineProject(std::string reference = "Chart") {
    machine = p.block(p.main(), "StateMachine", {100, 100}, {{"definition_sheet", str(std::move(reference))}}).id;
  }
  void add_state(std::int32_t id, std::string name) {
    // Spreads the blocks by id, so that -1 lies at x = 10, 0 at 50 and 2 at 130.
    p.block(diagram, "State", {50.0f + 40 * static_cast<float>(id), 50},
            {{"state_id", int_value(id)}, {"state_name", str(std::move(name))}});
  }
  Block& block() { return *find_block(p.project.main_sheet(), machine); }
  ChangedSheets sync() { return sync_state_machine_states(p.project.sheets, real_catalogue(), k_red); }
};

TEST(StateMachineStates, WritesNamesIdsAndRepairsTheInitialState) {
  // The blanks around the reference are deliberate: the diagram must still be found.
  MachineProject m(" Chart ");
  m.add_state(2, "C");
  m.add_state(0, "A");
  m.add_state(-1, "B");
  m.p.input_port(m.diagram, "go", 30, "Logic");
  m.p.output_port(m.diagram, "done", 30, "Logic");
  m.block().parameter_values["initial_state"] = int_value(5);
  EXPECT_EQ(m.sync(), ChangedSheets{m.p.main()});
  EXPECT_EQ(m.block().parameter_text("state_names").value_or(""), "B, A, C");
  EXPECT_EQ(m.block().parameter_text("_state_ids").value_or(""), "-1, 0, 2");
  // No state has the id 5, so the first one in sorted order takes over, here -1 and not 0.
  EXPECT_EQ(m.block().parameter_values.at("initial_state"), int_value(-1));
  EXPECT_EQ(m.block().feedthrough_override, true);
  const std::vector<std::string> texts = texts_of(m.block());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "-1: B"), texts.end()) << "signed ids";
  EXPECT_EQ(inputs_of(m.block()).front().name, "go");
  ASSERT_EQ(outputs_of(m.block()).size(), 2u);
  // The machine's own state output comes before the outputs taken from the diagram.
  EXPECT_EQ(outputs_of(m.block())[0].name, "state");
  EXPECT_EQ(outputs_of(m.block())[1].name, "done");
  EXPECT_TRUE(m.sync().empty()) << "second run";

  // 0.0 equals the id of state A in value, but the parameter must hold an Int; it is reset to the
  // first state instead of being converted.
  m.block().parameter_values["initial_state"] = float_value(0);
  m.sync();
  EXPECT_EQ(m.block().parameter_values.at("initial_state"), int_value(-1)) << "a Float is replaced";
}

TEST(StateMachineStates, UnresolvedAndEmptyDiagrams) {
  MachineProject empty;  // diagram without State blocks: rewritten on every run
  EXPECT_EQ(empty.sync(), ChangedSheets{empty.p.main()});
  EXPECT_EQ(empty.sync(), ChangedSheets{empty.p.main()});
  EXPECT_EQ(empty.block().parameter_text("state_names").value_or(""), "");
  EXPECT_EQ(empty.block().parameter_values.at("initial_state"), int_value(0));

  // None of these names a state diagram, so the names keep their default and the symbol has one
  // output. A reference that leads nowhere turns the outline red; an empty one does not.
  for (const char* reference : {"Main", "", "Nowhere"}) {
    MachineProject m(reference);
    m.add_state(0, "A");
    m.sync();
    EXPECT_EQ(m.block().parameter_text("state_names").value_or(""), "Idle, Active") << reference << ": untouched";
    EXPECT_EQ(outputs_of(m.block()).size(), 1u) << reference;
    const bool tinted = std::get<RectPrimitive>(m.block().custom_primitives->front()).stroke_color == k_red;
    EXPECT_EQ(tinted, std::string_view(reference) != "") << reference;
  }
}

}  // namespace
}  // namespace qv::test
