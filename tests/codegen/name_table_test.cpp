/*
 * Checks how display names become the identifiers and type names of the generated Rust program.
 * The table-driven tests call the splitting, casing and keyword functions directly. The others
 * build a model, simulate it, make a code-generation context from the result and read names
 * through that context's table. Block ids run through all of it: they decide which namesake keeps
 * the plain name, supply the suffix for the others and stand in for a name with no usable
 * characters.
 */
#include "codegen/name_table/name_table.h"

#include <gtest/gtest.h>

#include "codegen/codegen_fixture.h"

namespace qv {
namespace {

using test::FlatModel;

// The upper part, 0x12, never shows in the fallback names below: only the low 16 bits are written,
// as four hex digits.
constexpr ObjectId k_id{0x12'00A3};  // id text 00A3

TEST(NameTable, TextToNames) {
  // A capital after a lower-case letter starts a token, and a run of capitals gives its last one
  // to the next word, so ADCValue splits into ADC and Value. A digit starts none, which keeps
  // gain2Block whole. Characters outside ASCII separate like punctuation. Camel case raises only
  // the first letter of each token, so SPEED stays as it is. Keywords are tested after casing:
  // "type" gives type_ but plain Type, while "self" collides in both forms.
  const struct {
    std::string_view text;
    std::vector<std::string> tokens;
    std::string snake, camel;
  } rows[] = {
      {"motorSpeed", {"motor", "Speed"}, "motor_speed", "MotorSpeed"},
      {"ADCValue", {"ADC", "Value"}, "adc_value", "ADCValue"},
      {"PID-Controller 2", {"PID", "Controller", "2"}, "pid_controller_2", "PIDController2"},
      {"gain2Block", {"gain2Block"}, "gain2block", "Gain2Block"},
      {"2nd order", {"2nd", "order"}, "_2nd_order", "_2ndOrder"},
      {"type", {"type"}, "type_", "Type"},
      {"self", {"self"}, "self_", "Self_"},
      {"Gr\u00f6\u00dfe", {"Gr", "e"}, "gr_e", "GrE"},
      {"---", {}, "block_00a3", "Block00A3"},
      {"", {}, "block_00a3", "Block00A3"},
      {"\u00e9t\u00e9", {"t"}, "t", "T"},
      {"Self", {"Self"}, "self_", "Self_"},
      {"fn", {"fn"}, "fn_", "Fn"},
      {"try", {"try"}, "try_", "Try"},
      {"Self Test", {"Self", "Test"}, "self_test", "SelfTest"},
      {"motorSPEED", {"motor", "SPEED"}, "motor_speed", "MotorSPEED"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(split_ident_tokens(row.text), row.tokens) << row.text;
    EXPECT_EQ(snake_case_ident(row.text, k_id), row.snake) << row.text;
    EXPECT_EQ(camel_case_ident(row.text, k_id), row.camel) << row.text;
  }
}

TEST(NameTable, ReservedWordsAreExact) {
  for (std::string_view word : {"as", "Self", "self", "async", "try", "yield", "unsized"})
    EXPECT_TRUE(is_reserved_word(word)) << word;
  // "sys" is no keyword, yet ProgramNamesAreNotHandedOut expects sys_ for it, so names of the
  // program are kept free by a rule outside this function.
  for (std::string_view word : {"SELF", "Fn", "main", "sys", "type_"}) EXPECT_FALSE(is_reserved_word(word)) << word;
}

// Copies the table into a map keyed by the raw id, so that one comparison also catches missing and
// surplus entries.
std::map<std::uint64_t, NameTableEntry> entries_of(const CodegenContext& context) {
  std::map<std::uint64_t, NameTableEntry> entries;
  for (const auto& [id, entry] : context.name_table().entries) entries[id.value] = entry;
  return entries;
}

TEST(NameTable, NamesakesTakeTheIdSuffixInIdOrder) {
  FlatModel model;
  // Added out of id order: uniqueness follows the ids, not the sheet.
  model.add("Gain", 0x20, "Gain").add("Gain", 0x10, "Gain").add("Gain", 0x18, "gain_0020");
  // The texts differ but both turn into motor_speed, so uniqueness has to be judged on the
  // finished identifier.
  model.add("Gain", 0x30, "Motor Speed").add("Gain", 0x1'0030, "motorSpeed");
  const Simulation sim = model.simulate();
  const CodegenContext context = test::context_of(sim);
  // In id order, 0x10 takes gain and 0x18 takes gain_0020 by its own display name. Block 0x20 then
  // finds gain taken, tries gain_0020, finds that taken as well and appends its suffix a second
  // time.
  const std::map<std::uint64_t, NameTableEntry> expected = {
      {0x10, {"gain", "Gain"}},
      {0x18, {"gain_0020", "Gain0020"}},
      {0x20, {"gain_0020_0020", "Gain00200020"}},
      {0x30, {"motor_speed", "MotorSpeed"}},
      // Shares its low 16 bits with 0x30, so the suffix text repeats.
      {0x1'0030, {"motor_speed_0030", "MotorSpeed0030"}},
  };
  EXPECT_EQ(entries_of(context), expected);
}

// A name the generated program uses itself is suffixed as a keyword is; no id suffix
// lands on one either.
TEST(NameTable, ProgramNamesAreNotHandedOut) {
  FlatModel model;
  // The names are picked to hit one program name each. "State 001A" collides with an enum name
  // built from id 0x1A, although the block with that id is a Gain.
  model.add("Gain", 0x10, "work_float")
      .add("Gain", 0x11, "t")
      .add("Gain", 0x12, "dt")
      .add("Gain", 0x13, "sys")
      .add("Gain", 0x14, "System State")
      .add("Gain", 0x15, "Some")
      .add("Gain", 0x16, "step")
      .add("Gain", 0x17, "Spi1 Controller")
      .add("Gain", 0x18, "spi1")
      .add("Gain", 0x19, "State 001A")
      .add("Gain", 0x1A, "tick")
      .add("Gain", 0x1B, "SPEED")
      .add("Scope", 0x1C, "", {{"label", ParameterValue::string_value("speed")}});
  // This block brings in the SPI1 bus, whose controller type and field the blocks 0x17 and 0x18
  // are named after.
  model.add("SPITransfer", 0x1D, "", {{"instance", ParameterValue::string_value("SPI1")}});
  model.wire(0x1B, "out", 0x1C, "in");
  const Simulation sim = model.simulate();
  const CodegenContext context = test::context_of(sim, true);
  // Identifier and type name are tested separately, so only the one that collides gets the
  // underscore: "t" becomes t_ but keeps T, and "Some" keeps some but becomes Some_.
  const struct {
    std::uint64_t id;
    NameTableEntry names;
  } rows[] = {
      {0x10, {"work_float_", "WorkFloat"}},     // an area
      {0x11, {"t_", "T"}},                      // the time
      {0x12, {"dt_", "Dt"}},                    // the step
      {0x13, {"sys_", "Sys"}},                  // the state value
      {0x14, {"system_state", "SystemState_"}}, // its type
      {0x15, {"some", "Some_"}},                // a prelude name the program uses
      {0x16, {"step_", "Step"}},                // a function of the program
      {0x17, {"spi1_controller", "Spi1Controller_"}},  // a bus controller's type
      {0x18, {"spi1_", "Spi1"}},                       // and its field
      {0x19, {"state_001a", "State001A_"}},            // a state machine's enum, named by an id
      {0x1A, {"tick_", "Tick"}},
      {0x1B, {"speed", "SPEED_"}},  // the constant of a scope sink
  };
  for (const auto& row : rows) EXPECT_EQ(NameTable::block_names(context, ObjectId{row.id}), row.names) << row.id;
}

TEST(NameTable, TwoNamesakesOnTheMainSheet) {
  FlatModel model;
  model.add("Gain", 0x10, "Gain").add("Gain", 0x20, "Gain");
  const Simulation sim = model.simulate();
  const CodegenContext context = test::context_of(sim);
  EXPECT_EQ(NameTable::block_names(context, ObjectId{0x20}), (NameTableEntry{"gain_0020", "Gain0020"}));
}

// Main sheet: Subsystem → "Motor Ctrl" (a Gain) and Subsystem → "Outer" → "Inner" (a Gain).
test::SimulatedProject nested_gains() {
  test::ProjectBuilder b;
  const SheetId motor = b.sheet("Motor Ctrl");
  const SheetId outer = b.sheet("Outer");
  const SheetId inner = b.sheet("Inner");
  b.subsystem(b.main(), 1, {50, 50}, "Motor Ctrl");
  b.subsystem(b.main(), 2, {150, 50}, "Outer");
  b.subsystem(outer, 3, {50, 50}, "Inner");
  // Both gains get the same display name, which leaves the subsystem path as the only difference
  // between their identifiers.
  b.block(motor, "Gain", 4, {50, 50}).display_name = "Gain";
  b.block(inner, "Gain", 5, {50, 50}).display_name = "Gain";
  return test::simulate_project(b);
}

// Names come in the block order of the flattened sheet; callers that index the result rely on the
// Motor Ctrl gain coming first.
std::vector<NameTableEntry> gain_names(const CodegenContext& context) {
  std::vector<NameTableEntry> names;
  for (const Block& block : context.simulation.sheet.blocks)
    if (block.block_type_id == "Gain") names.push_back(NameTable::block_names(context, block.id));
  return names;
}

TEST(NameTable, IdentifiersCarryTheSubsystemPath) {
  const test::SimulatedProject project = nested_gains();
  CodegenContext context = test::context_of(project.simulation);
  // Set before the first name is asked for, because the context goes on handing out the same table
  // afterwards. The pointer leads into `project`, which must outlive its use here.
  context.block_origins = &project.flat.block_origins;
  const std::vector<NameTableEntry> names = gain_names(context);
  ASSERT_EQ(names.size(), 2u);
  // One "_" between the parts: rustc's snake-case lint refuses a doubled one.
  EXPECT_EQ(names[0].identifier, "motor_ctrl_gain");
  // Every level of nesting adds a part, outermost first.
  EXPECT_EQ(names[1].identifier, "outer_inner_gain");
  // The type names ignore the path: the later id takes the suffix.
  const std::set<std::string> type_names = {names[0].type_name, names[1].type_name};
  EXPECT_TRUE(type_names.contains("Gain"));
  EXPECT_EQ(type_names.size(), 2u);
}

TEST(NameTable, WithoutOriginsNoPath) {
  const test::SimulatedProject project = nested_gains();
  const CodegenContext context = test::context_of(project.simulation);
  const std::vector<NameTableEntry> names = gain_names(context);
  ASSERT_EQ(names.size(), 2u);
  // Without paths both gains reduce to gain, so one keeps it and the other gets an id suffix. The
  // test checks only the prefix, leaving the flattened id open.
  const std::set<std::string> identifiers = {names[0].identifier, names[1].identifier};
  EXPECT_TRUE(identifiers.contains("gain"));
  EXPECT_TRUE(std::any_of(identifiers.begin(), identifiers.end(), [](const std::string& s) { return s.starts_with("gain_"); }));
}

TEST(NameTable, LookupBuildsOnceAndAnswersUnknownIds) {
  FlatModel model;
  model.add("Gain", 0x10, "Gain");
  const Simulation sim = model.simulate();
  const CodegenContext context = test::context_of(sim);
  // The address is kept to show that a later call returns the same table object.
  const NameTable* first = &context.name_table();
  EXPECT_EQ(NameTable::block_names(context, ObjectId{0x10}), (NameTableEntry{"gain", "Gain"}));
  EXPECT_EQ(&context.name_table(), first);
  // An id without a block gets the same fallback form as a name without tokens, with the hex
  // digits in lower case for the identifier and upper case for the type.
  EXPECT_EQ(NameTable::block_names(context, ObjectId{0xBEEF}), (NameTableEntry{"block_beef", "BlockBEEF"}));
}

}  // namespace
}  // namespace qv
