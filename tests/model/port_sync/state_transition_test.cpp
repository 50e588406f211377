/*
 * Checks the symbols that passes build for State and Transition blocks from their parameters. For
 * a State, port counts per side and the timeout flag decide the names and places of its ports. For
 * a Transition, the JSON conditions are checked against the signals of the sheet, then repaired or
 * dropped, and drawn as one line of text. Dropped conditions are also collected for the log. Most
 * tests run the pass twice, since a pass that keeps reporting changes would never let a project
 * settle.
 */
#include <gtest/gtest.h>

#include "model/port_sync/port_sync.h"
#include "model/topology/nets.h"
#include "model/port_sync/port_sync_fixture.h"

namespace qv::test {
namespace {

struct PortAt {
  std::string name;
  Vec2 at;
  friend bool operator==(const PortAt&, const PortAt&) = default;
};

// Inputs come before outputs whatever the drawing order, so the expected lists end with active
// and, where present, timeout. Exact comparison works because the offsets are multiples of 2.5,
// which a float holds without rounding.
std::vector<PortAt> port_places(const Block& b) {
  std::vector<PortAt> out;
  for (const InputPrimitive& i : inputs_of(b)) out.push_back({i.name, i.center_offset});
  for (const OutputPrimitive& o : outputs_of(b)) out.push_back({o.name, o.center_offset});
  return out;
}

TEST(StatePorts, Layouts) {
  struct Case {
    const char* label;
    ParameterMap parameters;
    std::vector<PortAt> expected;  // empty: no custom symbol
  };
  // Ports on one side are 5 apart and centred: two lie at -2.5 and 2.5, a single one at 0. The
  // first on the left is plain enter, the next enter_l1, while top and bottom number from enter_t0
  // and enter_b0. A parameter set that amounts to the default layout produces no custom symbol.
  const Case cases[] = {
      {"default layout", {}, {}},
      {"two on top",
       {{"inputs_top", int_value(2)}},
       {{"enter", {-17.5f, 0}}, {"enter_t0", {-2.5f, -12.5f}}, {"enter_t1", {2.5f, -12.5f}}, {"active", {15, 0}}}},
      {"none on the left", {{"inputs_left", int_value(0)}}, {{"active", {15, 0}}}},
      {"negative counts as 0", {{"inputs_left", int_value(-3)}}, {{"active", {15, 0}}}},
      {"a Float count keeps the default", {{"inputs_left", float_value(3)}}, {}},
      {"two left, one bottom",
       {{"inputs_left", int_value(2)}, {"inputs_bottom", int_value(1)}},
       {{"enter", {-17.5f, -2.5f}}, {"enter_l1", {-17.5f, 2.5f}}, {"enter_b0", {0, 12.5f}}, {"active", {15, 0}}}},
      {"timeout as Int 1",
       {{"timeout_enabled", int_value(1)}},
       {{"enter", {-17.5f, 0}}, {"active", {15, -2.5f}}, {"timeout", {15, 2.5f}}}},
  };
  for (const Case& c : cases) {
    SyncProject p;
    const ObjectId id = p.block(p.main(), "State", {100, 100}, c.parameters).id;
    const ChangedSheets changed = sync_state_block_ports(p.project.sheets, real_catalogue());
    const Block& b = *find_block(p.project.main_sheet(), id);
    // Asked separately because port_places gives an empty list both for no custom symbol and for
    // one without ports.
    EXPECT_EQ(b.custom_primitives.has_value(), !c.expected.empty()) << c.label;
    EXPECT_EQ(port_places(b), c.expected) << c.label;
    EXPECT_EQ(changed.empty(), c.expected.empty()) << c.label;
    EXPECT_TRUE(sync_state_block_ports(p.project.sheets, real_catalogue()).empty()) << c.label << ": second run";
  }
}

TEST(StatePorts, BackToTheDefaultDropsTheSymbolAndHugeCountsAreClamped) {
  SyncProject p;
  // Holding the reference is fine here, as no block is added to the sheet afterwards.
  Block& b = p.block(p.main(), "State", {100, 100}, {{"inputs_top", int_value(2)}});
  sync_state_block_ports(p.project.sheets, real_catalogue());
  ASSERT_TRUE(b.custom_primitives);
  b.parameter_values["inputs_top"] = int_value(0);
  EXPECT_EQ(sync_state_block_ports(p.project.sheets, real_catalogue()), ChangedSheets{p.main()});
  // Back at the default counts, the custom symbol is removed and not rebuilt, leaving the block as
  // it was before any sync.
  EXPECT_FALSE(b.custom_primitives);

  b.parameter_values["inputs_bottom"] = int_value(2000000000);
  sync_state_block_ports(p.project.sheets, real_catalogue());
  // The count of 2000000000 is cut to 100, so the names run from enter_b0 to enter_b99; the one
  // input on the left makes 101.
  EXPECT_EQ(inputs_of(b).size(), 101u) << "enter and 100 on the bottom";
  EXPECT_EQ(inputs_of(b).back().name, "enter_b99");
}

// A state-diagram sheet whose Transition tests `speed` (Float InputPort), `ready`
// (Logic InputPort) and `level` (a data label driven by a Constant).
struct TransitionSheet {
  SyncProject p;
  SheetId sheet = p.diagram("Chart");
  ObjectId transition;

  explicit TransitionSheet(std::string conditions, float pickup = 0) {
    p.input_port(sheet, "speed", 30);
    p.input_port(sheet, "ready", 50, "Logic");
    // The Constant at x = 50 has its output at 65, where the wire starts; the label sits on the
    // wire's other end at 80. These points must keep meeting, or level has no driver.
    p.block(sheet, "Constant", {50, 100});
    p.wire(sheet, {{65, 100}, {80, 100}});
    p.label(sheet, "level", {80, 100});
    transition = p.block(sheet, "Transition", {150, 100},
                         {{"conditions", str(std::move(conditions))}, {"pickup_time", float_value(pickup)}})
                     .id;
  }
  const Block& block() { return *find_block(p.project.sheet(sheet), transition); }
};

TEST(TransitionPorts, ConditionsAndTheirText) {
  struct Case {
    const char* label;
    std::string conditions;
    float pickup;
    std::string expected_conditions;  // "=" : unchanged
    std::string expected_text;
  };
  // Missing fields read as type Float, operator > and value 0, and a Logic condition without an
  // operator tests for true. The parameter is rewritten only if a condition is dropped or reset,
  // which is why "[ ]" keeps its space. A rewrite puts the keys in alphabetical order. Text that
  // is not one whole JSON value is left alone and counts as no conditions, though the delay is
  // still shown.
  const Case cases[] = {
      {"float condition", R"([{"signal":"speed","type":"Float","op":">","value":50}])", 0, "=", "speed>50"},
      {"fraction and missing value", R"([{"signal":"speed","op":"<","value":2.5},{"signal":"speed"}])", 0, "=",
       "speed<2.5 \u2227 speed>0"},
      {"huge value from the number printer", R"([{"signal":"speed","value":1e300}])", 0, "=",
       "speed>1" + std::string(300, '0')},
      {"logic and negated logic", R"([{"signal":"ready","type":"Logic","op":"false"},{"signal":"ready","type":"Logic"}])",
       0, "=", "!ready \u2227 ready"},
      {"label driven by a Constant", R"([{"signal":"level","type":"Float","op":">=","value":1}])", 0, "=",
       "level>=1"},
      {"unknown signal dropped, Always kept",
       R"([{"signal":"ghost","type":"Float"},{"type":"Always"},7,{}])", 0, R"([{"type":"Always"}])", ""},
      {"float on a logic port reset",
       R"([{"signal":"ready","type":"Float","op":">","value":3}])", 0,
       R"([{"op":"true","signal":"ready","type":"Logic"}])", "ready"},
      {"logic on a float port reset", R"([{"signal":"speed","type":"Logic","op":"false"}])", 0,
       R"([{"op":">","signal":"speed","type":"Float","value":0.0}])", "speed>0"},
      {"empty array with a space", "[ ]", 0, "=", ""},
      {"not JSON", "[{", 1.5f, "=", "delay 1.5s"},
      {"trailing text after the value", "[] x", 0, "=", ""},
      {"delay after conditions", R"([{"signal":"ready","type":"Logic"}])", 2, "=", "ready delay 2s"},
  };
  for (const Case& c : cases) {
    TransitionSheet t(c.conditions, c.pickup);
    // The label level is a signal only through its wire to the Constant, so the nets are worked
    // out before the conditions are checked.
    analyze_sheet_topology(t.p.project.sheet(t.sheet), real_catalogue());
    sync_transition_ports(t.p.project.sheets, real_catalogue());
    EXPECT_EQ(*t.block().string_parameter("conditions"), c.expected_conditions == "=" ? c.conditions
                                                                                     : c.expected_conditions)
        << c.label;
    const std::vector<std::string> texts = texts_of(t.block());
    // An empty expected text must be found once as well: the symbol keeps its text item even when
    // there is nothing to show.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), c.expected_text), 1) << c.label;
    EXPECT_TRUE(sync_transition_ports(t.p.project.sheets, real_catalogue()).empty()) << c.label << ": second run";
  }
}

TEST(TransitionPorts, ARenamedPortDropsItsConditionAndSaysSo) {
  TransitionSheet t(R"([{"signal":"speed","type":"Float","op":">","value":0.5},{"signal":"ready","type":"Logic"}])");
  find_block(t.p.project.sheet(t.sheet), t.transition)->display_name = "T1";
  DroppedConditions dropped;
  // While both signals exist nothing may be reported; this also brings the symbol up to date, so
  // the next run's change comes from the rename alone.
  sync_transition_ports(t.p.project.sheets, real_catalogue(), &dropped);
  EXPECT_TRUE(dropped.empty());
  // The speed port is the first block because the constructor adds it first.
  t.p.project.sheet(t.sheet).blocks.front().parameter_values["port_name"] = str("rate");
  EXPECT_EQ(sync_transition_ports(t.p.project.sheets, real_catalogue(), &dropped), ChangedSheets{t.sheet});
  EXPECT_EQ(*t.block().string_parameter("conditions"), R"([{"signal":"ready","type":"Logic"}])");
  // The entry carries the condition as readable text, with blanks around the operator, unlike the
  // tighter form in the symbol. It has to be kept here because the parameter no longer holds it.
  ASSERT_EQ(dropped, (DroppedConditions{{t.sheet, t.transition, "T1", "speed > 0.5", "speed"}}));
  EXPECT_EQ(dropped_condition_line(dropped.front()), "Condition speed > 0.5 of T1 dropped: no signal speed enters the sheet");
}

// Every condition dropped for want of its signal is reported, in order, as the log
// shows it; what is no condition at all, and what is only reset, is not.
TEST(TransitionPorts, DroppedConditionsAreReported) {
  // Eight entries give four reports. ghost and stop have no signal on the sheet, and the last two
  // name none, as 3 is not a string. Always stays, 7 and the empty object go without a word, and
  // the Logic test on speed is reset to Float.
  TransitionSheet t(R"([{"signal":"ghost","op":"<=","value":2},{"type":"Always"},7,{},)"
                    R"({"signal":"stop","type":"Logic","op":"false"},{"signal":"speed","type":"Logic"},)"
                    R"({"type":"Float","op":">","value":0},{"signal":3}])");
  find_block(t.p.project.sheet(t.sheet), t.transition)->display_name = "Go";
  DroppedConditions dropped;
  sync_all_ports(t.p.project, real_catalogue(), k_run_symbol_color, PortSyncForm::All, &dropped);
  std::vector<std::string> lines;
  for (const DroppedCondition& d : dropped) lines.push_back(dropped_condition_line(d));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Condition ghost <= 2 of Go dropped: no signal ghost enters the sheet",
                       "Condition !stop of Go dropped: no signal stop enters the sheet",
                       "Condition > 0 of Go dropped: it tests no signal",
                       "Condition > 0 of Go dropped: it tests no signal",
                   }));
  // Nothing more to drop: nothing more said.
  dropped.clear();
  // The first run already rewrote the parameter without the dropped entries, so they cannot be
  // reported twice.
  sync_all_ports(t.p.project, real_catalogue(), k_run_symbol_color, PortSyncForm::All, &dropped);
  EXPECT_TRUE(dropped.empty());
}

}  // namespace
}  // namespace qv::test
