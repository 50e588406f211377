/*
 * Checks the drawn shapes that Subsystem, State Machine and Mode Selector blocks get from their
 * ports, states or modes. The builder tests pass a hand-built base symbol to a builder and compare
 * the returned primitives by position: the frame first, then labels and list lines, then ports.
 * Small factories spell out the expected primitives so that whole symbols can be compared with ==.
 * The remaining tests cover the previews made from a catalogue, the storing of a symbol in a
 * block, and the reading of state entries from a list of blocks.
 */
#include <gtest/gtest.h>

#include "model/catalogue_fixture.h"
#include "model/symbols.h"

namespace qv {
namespace {

using test::label;
using test::rect;
using Symbol = std::vector<PrimitiveKind>;

const Rgba red{255, 0, 0, 255};

// The flags and the direction are fixed here, so an expectation with another direction, such as
// the "select" input in the Mode Selector preview, has to spell out InputPrimitive itself.
PrimitiveKind in(const char* name, Vec2 at, SignalType t = SignalType::Float) {
  return InputPrimitive{at, name, t, true, Direction::Right, true};
}
// The direction can be chosen because the "state" output is expected to point down, while the
// other outputs point right.
PrimitiveKind out(const char* name, Vec2 at, SignalType t = SignalType::Float, Direction d = Direction::Right) {
  return OutputPrimitive{at, name, t, true, d};
}
// One expected row of a state or mode list: left-aligned at x -13, with only the text, height and
// colour varying. Without a colour the row is expected untinted.
PrimitiveKind line(const char* content, float y, std::optional<Rgba> color = std::nullopt) {
  TextPrimitive t;
  t.center_offset = {-13, y};
  t.content = content;
  t.size = 0.55f;
  t.align = TextAlign::Left;
  t.color = color;
  return t;
}
PrimitiveKind text_at(const char* content, float y, std::optional<Rgba> color = std::nullopt) {
  TextPrimitive t = label(content, y);
  t.color = color;
  return t;
}
// Expected frame of a tinted symbol. Stroke and fill are given separately because the fill is a
// paler mix of the stroke colour.
RectPrimitive tinted_rect(float y, float height, Rgba stroke, Rgba fill) {
  RectPrimitive r = rect(y, height);
  r.stroke_color = stroke;
  r.fill_color = fill;
  return r;
}

// "$definition_sheet" stays an unexpanded placeholder in the results. The "own" port belongs to
// the base and keeps its place; ports of the sheet are appended after it.
const Symbol subsystem_base{rect(0, 10), label("$definition_sheet", -4), label("Subsystem", 6),
                            test::in_port("own", {-20, 0})};

SheetPort port(const char* name, bool is_input, SignalType t = SignalType::Float) {
  return SheetPort{name, 0, 0, is_input, t};
}

// Inputs and outputs are counted separately, each side starting at the top row: a, b and c take y
// -5, 0 and 5, and y shares row -5 although it was listed second. Three rows need height 22.5,
// against 12.5 for none. The name label follows the upper edge: -9.5 is 3 below -1.25 - 22.5/2 =
// -12.5.
TEST(SubsystemSymbol, GrowsWithThePorts) {
  const std::vector<SheetPort> ports{port("a", true), port("y", false, SignalType::Logic), port("b", true),
                                     port("c", true, SignalType::Q31)};
  const Symbol expected{rect(-1.25f, 22.5f),
                        label("$definition_sheet", -9.5f),
                        label("Subsystem", 6),
                        test::in_port("own", {-20, 0}),
                        in("a", {-20, -5}),
                        in("b", {-20, 0}),
                        in("c", {-20, 5}, SignalType::Q31),
                        out("y", {17.5f, -5}, SignalType::Logic)};
  EXPECT_EQ(subsystem_block_primitives(subsystem_base, ports, false, "Motor", red), expected);

  const Symbol none = subsystem_block_primitives(subsystem_base, {}, false, "Motor", red);
  Symbol one_each = subsystem_block_primitives(subsystem_base, std::vector{port("u", true), port("y", false)},
                                               false, "Motor", red);
  // Upper edge at -1.25 - 12.5/2 = -7.5, so the label 3 below it lands on -4.5.
  EXPECT_EQ(std::get<RectPrimitive>(none[0]), rect(-1.25f, 12.5f));
  EXPECT_EQ(std::get<TextPrimitive>(none[1]).center_offset.y, -4.5f);
  // Cuts off the appended ports u and y, leaving what came from the base. The comparison then
  // shows that one row of ports needs no more room than no ports at all.
  one_each.resize(none.size());
  EXPECT_EQ(none, one_each);
}

// The boolean argument switches the tint on, and it also decides whether a blank name is replaced
// by "<?>".
TEST(SubsystemSymbol, TintAndUnresolvedName) {
  // Alpha 0 goes in, yet opaque colours are expected: the tint uses only the red, green and blue
  // parts.
  const Rgba clear_red{255, 0, 0, 0};
  // The name holds a space, a tab and a no-break space, all of which count as blank.
  const Symbol blank = subsystem_block_primitives(subsystem_base, {}, true, " \t\u00A0", clear_red);
  // The fill is one fifth tint and four fifths white: green and blue give 0.2 * 0 + 0.8 * 255 =
  // 204, and red stays 255.
  EXPECT_EQ(std::get<RectPrimitive>(blank[0]), tinted_rect(-1.25f, 12.5f, red, {255, 204, 204, 255}));
  EXPECT_EQ(blank[1], text_at("<?>", -4, red)) << "a replaced name keeps its position";
  EXPECT_EQ(blank[2], text_at("Subsystem", 6));

  const Symbol named = subsystem_block_primitives(subsystem_base, {}, true, "Motor", Rgba{10, 100, 200, 7});
  // The same mix with three different channels: 0.2 * 10 + 204 = 206, 0.2 * 100 + 204 = 224, 0.2 *
  // 200 + 204 = 244. The alpha of 7 is replaced by 255.
  EXPECT_EQ(std::get<RectPrimitive>(named[0]).fill_color, (Rgba{206, 224, 244, 255}));
  EXPECT_EQ(named[1], text_at("$definition_sheet", -4.5f, Rgba{10, 100, 200, 255}));

  // Without the tint an empty name is not reported: the placeholder stays, and it moves to -4.5 as
  // for a proper name.
  const Symbol untinted = subsystem_block_primitives(subsystem_base, {}, false, "", red);
  EXPECT_EQ(untinted[1], text_at("$definition_sheet", -4.5f));
}

// "$state_names" marks where the list goes and is replaced by one line per state, or by nothing.
// The base input "x" is missing from the results unless the caller passes such a port.
const Symbol state_machine_base{rect(0, 15), label("State Machine", -5), label("$state_names"),
                                test::out_port("state", {0, 10}), test::in_port("x")};

TEST(StateMachineSymbol, Cases) {
  const std::vector<SymbolPort> state{{"state", SignalType::Integer}};
  const std::vector<std::string> no_names;
  const std::vector<std::int32_t> no_numbers;

  EXPECT_EQ(state_machine_block_primitives(state_machine_base, {}, state, no_names, no_numbers, false, red),
            (Symbol{rect(1.25f, 12.5f), label("State Machine", -2),
                    out("state", {0, 10}, SignalType::Integer, Direction::Down)}))
      << "no states, no ports";

  const std::vector<std::string> ab{"A", "B"};
  // With no numbers given, each state is numbered by its position, from 0.
  EXPECT_EQ(state_machine_block_primitives(state_machine_base, {}, state, ab, no_numbers, false, red),
            (Symbol{rect(0, 15), label("State Machine", -4.5f), line("0: A", -0.5f), line("1: B", 2.5f),
                    out("state", {0, 10}, SignalType::Integer, Direction::Down)}))
      << "two states";

  const std::vector<std::int32_t> minus_one_seven{-1, 7}, three{3};
  const Symbol numbered =
      state_machine_block_primitives(state_machine_base, {}, state, ab, minus_one_seven, false, red);
  EXPECT_EQ(numbered[2], line("-1: A", -0.5f)) << "ids are signed";
  EXPECT_EQ(numbered[3], line("7: B", 2.5f));
  // There are fewer numbers than states: A takes 3, and B falls back to its position 1. The tint
  // flag colours the list lines and the stroke.
  const Symbol short_numbers = state_machine_block_primitives(state_machine_base, {}, state, ab, three, true, red);
  EXPECT_EQ(short_numbers[2], line("3: A", -0.5f, red));
  EXPECT_EQ(short_numbers[3], line("1: B", 2.5f, red));
  EXPECT_EQ(std::get<RectPrimitive>(short_numbers[0]).stroke_color, red);

  const std::vector<SymbolPort> inputs{{"go", SignalType::Logic}};
  const std::vector<SymbolPort> outputs{{"done", SignalType::Logic}, {"state", SignalType::Integer}};
  // "done" takes a row on the right edge, whereas "state" is recognised among the outputs and
  // stays below the frame, so it adds no row.
  EXPECT_EQ(state_machine_block_primitives(state_machine_base, inputs, outputs, ab, no_numbers, false, red),
            (Symbol{rect(-3.75f, 22.5f), label("State Machine", -12), line("0: A", -8), line("1: B", -5),
                    in("go", {-20, 0}, SignalType::Logic), out("done", {17.5f, 0}, SignalType::Logic),
                    out("state", {0, 10}, SignalType::Integer, Direction::Down)}))
      << "ports below the labels";
}

const Symbol mode_selector_base{rect(0, 15), label("Mode Selector"), test::in_port("select", {0, -12.5f})};

// Here the upper edge stays at -7.5 and the frame grows downwards, for example 3.75 - 22.5/2 =
// -7.5. The title therefore stays at -2 and the lines start at 2. The base's "select" input does
// not appear in these results, since no such port is passed.
TEST(ModeSelectorSymbol, Cases) {
  const std::vector<std::string> modes{"Idle", "Active"};
  const std::vector<std::int32_t> no_numbers;
  EXPECT_EQ(mode_selector_block_primitives(mode_selector_base, std::vector{port("u", true), port("y", false)}, modes,
                                           no_numbers, false, red),
            (Symbol{rect(3.75f, 22.5f), label("Mode Selector", -2), line("0: Idle", 2), line("1: Active", 5),
                    in("u", {-20, 10}), out("y", {17.5f, 10})}))
      << "two modes, one port each";

  EXPECT_EQ(mode_selector_block_primitives(mode_selector_base, {}, {}, no_numbers, true, red),
            (Symbol{tinted_rect(1.25f, 17.5f, red, {255, 204, 204, 255}), label("Mode Selector", -2)}))
      << "nothing: height 15.5 on the grid";

  const std::vector<std::int32_t> numbers{4, 9};
  // Expected order: frame, title, two mode lines, then a, b and c, so index 6 is c. Ports are 5
  // apart, which puts the third at 10 + 2 * 5 = 20. It is compared with an uncoloured port because
  // the tint does not reach ports.
  const Symbol tall = mode_selector_block_primitives(
      mode_selector_base, std::vector{port("a", true), port("b", true), port("c", true)}, modes, numbers, true, red);
  // h0 12.5, b 16.5, height 31.5 → 32.5; ports from 10.
  EXPECT_EQ(std::get<RectPrimitive>(tall[0]).height, 32.5f);
  EXPECT_EQ(tall[2], line("4: Idle", 2, red));
  EXPECT_EQ(tall[6], in("c", {-20, 20}));
}

// A preview is an optional symbol, so ASSERT_TRUE has to end the test before an empty one is
// dereferenced.
TEST(DynamicBlockPrimitives, Previews) {
  const BlockRegistry catalogue = test::model_catalogue();

  const auto mode_selector = dynamic_block_primitives(catalogue, "ModeSelector");
  ASSERT_TRUE(mode_selector);
  EXPECT_EQ(*mode_selector, (Symbol{rect(1.25f, 17.5f), label("Mode Selector", -2), line("0: Idle", 2),
                                    line("1: Active", 5),
                                    InputPrimitive{{0, -12.5f}, "select", SignalType::Integer, true, Direction::Down, true}}));

  const auto state_machine = dynamic_block_primitives(catalogue, "StateMachine");
  ASSERT_TRUE(state_machine);
  // The "state" output is the last primitive, and the frame has the size expected above for no
  // states and no ports.
  EXPECT_EQ(state_machine->back(), out("state", {0, 10}, SignalType::Integer, Direction::Down));
  EXPECT_EQ(std::get<RectPrimitive>(state_machine->front()), rect(1.25f, 12.5f));

  const auto transition = dynamic_block_primitives(catalogue, "Transition");
  ASSERT_TRUE(transition);
  EXPECT_EQ(*transition, (Symbol{rect(0, 5), label(""), test::in_port("in")}));

  const auto subsystem = dynamic_block_primitives(catalogue, "Subsystem");
  ASSERT_TRUE(subsystem);
  // The Subsystem preview looks like a tinted block with a blank name.
  EXPECT_EQ(std::get<RectPrimitive>((*subsystem)[0]), tinted_rect(-1.25f, 12.5f, red, {255, 204, 204, 255}));
  EXPECT_EQ((*subsystem)[1], text_at("<?>", -4, red));

  EXPECT_FALSE(dynamic_block_primitives(catalogue, "Gain"));
  EXPECT_FALSE(dynamic_block_primitives(catalogue, "Foo"));
  // The entry is erased from a copy. A type that the index does not list yields no preview, even
  // for a name that is otherwise supported.
  BlockRegistry without = catalogue;
  without.type_index.erase("Subsystem");
  EXPECT_FALSE(dynamic_block_primitives(without, "Subsystem"));
}

TEST(SetBlockPrimitives, FirstPreviewBlockOnly) {
  const Symbol symbol{rect(0, 1)};
  std::vector<Block> blocks(2);
  set_block_primitives(&blocks, symbol);
  EXPECT_EQ(blocks[0].custom_primitives, symbol);
  EXPECT_FALSE(blocks[1].custom_primitives);
  // An absent symbol leaves the stored one in place; it does not clear it.
  set_block_primitives(&blocks, std::nullopt);
  EXPECT_EQ(blocks[0].custom_primitives, symbol);

  std::vector<Block> none;
  // An empty list and a null pointer are both accepted, and no block is added.
  set_block_primitives(&none, symbol);
  set_block_primitives(nullptr, symbol);
  EXPECT_TRUE(none.empty());
}

TEST(NextStateEntry, WalksTheStateBlocks) {
  // An absent argument leaves the parameter out altogether, which differs from storing a value of
  // the wrong kind.
  auto state = [](std::optional<ParameterValue> id, std::optional<ParameterValue> name) {
    Block b;
    b.block_type_id = "State";
    if (id) b.parameter_values["state_id"] = *id;
    if (name) b.parameter_values["state_name"] = *name;
    return b;
  };
  // Has a valid state_id but another block type, so the walk must pass over it.
  Block gain;
  gain.block_type_id = "Gain";
  gain.parameter_values["state_id"] = ParameterValue::int_value(9);
  const std::vector<Block> blocks{gain,
                                  state(ParameterValue::int_value(3), ParameterValue::string_value("Idle")),
                                  state(ParameterValue::float_value(2), std::nullopt),
                                  state(ParameterValue::int_value(5), ParameterValue::int_value(7))};
  // The cursor carries the position between calls, so each call continues where the last one
  // stopped.
  StateEntryCursor cursor{blocks};
  EXPECT_EQ(next_state_entry(cursor), (StateEntry{3, "Idle"}));
  // A float id is not converted: 2.0 gives id 0, and the missing name is then built from that id.
  EXPECT_EQ(next_state_entry(cursor), (StateEntry{0, "State0"}));
  // The name parameter is the integer 7, not a string, so the name is built from the id instead.
  EXPECT_EQ(next_state_entry(cursor), (StateEntry{5, "State5"}));
  // Asking again after the end keeps returning nothing.
  EXPECT_FALSE(next_state_entry(cursor));
  EXPECT_FALSE(next_state_entry(cursor));
}

}  // namespace
}  // namespace qv
