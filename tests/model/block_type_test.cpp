/*
 * Feeds small JSON texts to the readers for block types, sheet types, documentation records,
 * string-or-list values and library aliases, and compares the records or error texts they return.
 * A text is first parsed into a JSON value, then handed to one reader, whose result holds either a
 * value or a message. Most tests are tables of rows walked by a loop, with the row's label or
 * input printed on a mismatch. Failure rows compare the whole message, so rewording an error in a
 * reader means changing the row here too. The tests share no mutable state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "model/block_type.h"

namespace qv {
namespace {

// Turns a test's text into a JSON value. Broken JSON is recorded as a non-fatal failure and a
// default value is returned, so the calling test carries on and a mistyped row shows up with its
// own text and parser message. Default parse options apply, which accept repeated keys.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? *v : json::Value();
}

// Reads a block type that is expected to be valid. On an error it records the message and hands
// back a default record, so callers can compare fields without checking the result first.
BlockType read_ok(std::string_view text) {
  auto t = read_block_type(parse(text));
  EXPECT_TRUE(t.ok()) << text << ": " << (t.ok() ? "" : t.error());
  return t.ok() ? *t : BlockType{};
}

// ---- Block types -------------------------------------------------------------------

TEST(BlockType, MinimalEntryTakesEveryDefault) {
  // Only these two keys are required. The failure table below shows that leaving out either one is
  // an error, while the other fields fall back to the values checked here.
  const BlockType t = read_ok(R"({"name": "X", "primitives": []})");
  EXPECT_EQ(t.name, "X");
  EXPECT_EQ(t.role, BlockRole::Normal);
  EXPECT_EQ(t.display_name, "");
  EXPECT_EQ(t.category, "Uncategorized");
  EXPECT_TRUE(t.primitives.empty());
  EXPECT_TRUE(t.parameters.empty());
  EXPECT_FALSE(t.hidden);
  EXPECT_FALSE(t.experimental);
  EXPECT_EQ(t.version, "1.0");
  EXPECT_EQ(t.description, std::nullopt);
  EXPECT_EQ(t.documentation, std::nullopt);
  EXPECT_TRUE(t.keywords.empty());
  // The one flag in this list that defaults to true, so an entry has to write false to turn it
  // off.
  EXPECT_TRUE(t.has_direct_feedthrough);
  EXPECT_FALSE(t.no_scheduling);
  // The five code sections share one optional string type, so a list of pointers can walk them
  // without copying. A section that is not written is none, which differs from a section written
  // with no text in it.
  for (const auto* code : {&t.initialization, &t.evaluate, &t.update_output, &t.post_step, &t.pre_step})
    EXPECT_EQ(*code, std::nullopt);
  EXPECT_FALSE(t.has_continuous_state);
  EXPECT_EQ(t.float_memory_count, 0u);
  EXPECT_EQ(t.logic_memory_count, 0u);
  EXPECT_EQ(t.q31_memory_count, 0u);
  EXPECT_EQ(t.group_order, std::nullopt);
  EXPECT_EQ(t.requires_sheet_type, std::nullopt);
  EXPECT_FALSE(t.category_default_collapsed);
  EXPECT_TRUE(t.library_aliases.empty());
  // The same pointer walk for the optional text fields. Adding a field of this kind to the record
  // calls for an entry here, since the loop sees only what is listed.
  for (const auto* text : {&t.volatile_address_param, &t.rmw_operation_param, &t.poll_mask_param, &t.i2c_reg_block,
                           &t.qspi_flash_block, &t.flash_block, &t.auditable_equation})
    EXPECT_EQ(*text, std::nullopt);
  EXPECT_EQ(t.spi_transfer_block, std::nullopt);
  for (const auto* names : {&t.state_field_names, &t.float_memory_field_names, &t.logic_memory_field_names,
                            &t.q31_memory_field_names, &t.integer_memory_field_names})
    EXPECT_EQ(*names, std::nullopt);
  // A default-constructed record carries the same defaults.
  BlockType expected;
  // Compares the whole record at once, so a reader default that differs from the member
  // initialiser is caught for whatever fields the record's equality covers, even if no line above
  // names them.
  expected.name = "X";
  EXPECT_EQ(t, expected);
}

// Checks one key, or a few, at a time on top of the two required ones. The rows also settle how
// null is read: for optional fields such as the description, the sheet kind or the SPI flag it
// means none, whereas plain flags, texts and lists reject it in the failure table.
TEST(BlockType, ReadsValuesByKey) {
  const struct {
    const char* label;
    // Must hold at least one complete key and value and no trailing comma, because the text before
    // it already ends in a comma and the closing brace follows directly.
    const char* fields;  // spliced into {"name": "X", "primitives": [], …}
    std::function<bool(const BlockType&)> holds;
  } cases[] = {
      {"feedthrough off only when written", R"("has_direct_feedthrough": false)",
       [](const BlockType& t) { return !t.has_direct_feedthrough; }},
      {"description null is none", R"("description": null)", [](const BlockType& t) { return !t.description; }},
      {"description text", R"("description": "Adds.")",
       [](const BlockType& t) { return t.description == "Adds."; }},
      {"count one", R"("float_memory_count": 1)", [](const BlockType& t) { return t.float_memory_count == 1; }},
      {"largest count", R"("q31_memory_count": 18446744073709551615)",
       [](const BlockType& t) { return t.q31_memory_count == 18446744073709551615u; }},
      {"sub_module is Subsystem", R"("requires_sheet_type": "sub_module")",
       [](const BlockType& t) { return t.requires_sheet_type == SheetType::Subsystem; }},
      {"sheet kind as single-key map", R"("requires_sheet_type": {"state_diagram": null})",
       [](const BlockType& t) { return t.requires_sheet_type == SheetType::StateDiagram; }},
      {"sheet kind null is none", R"("requires_sheet_type": null)",
       [](const BlockType& t) { return !t.requires_sheet_type; }},
      {"role sink", R"("role": "sink")", [](const BlockType& t) { return t.role == BlockRole::Sink; }},
      {"role as single-key map", R"("role": {"sink": null})",
       [](const BlockType& t) { return t.role == BlockRole::Sink; }},
      {"spi flag false", R"("spi_transfer_block": false)",
       [](const BlockType& t) { return t.spi_transfer_block == false; }},
      {"spi flag true", R"("spi_transfer_block": true)",
       [](const BlockType& t) { return t.spi_transfer_block == true; }},
      {"spi flag null is none", R"("spi_transfer_block": null)",
       [](const BlockType& t) { return !t.spi_transfer_block.has_value(); }},
      {"group order", R"("group_order": ["Solver", "Hardware"])",
       [](const BlockType& t) { return t.group_order == std::vector<std::string>{"Solver", "Hardware"}; }},
      {"empty documentation", R"("documentation": {})",
       [](const BlockType& t) { return t.documentation == BlockDocumentation{}; }},
      {"documentation null", R"("documentation": null)", [](const BlockType& t) { return !t.documentation; }},
      {"code sections", R"("evaluate": "y = u;", "post_step": "")",
       [](const BlockType& t) { return t.evaluate == "y = u;" && t.post_step == "" && !t.pre_step; }},
      {"unknown keys of any value", R"("inputs": [{"bad": 1}], "outputs": null, "entry_type": 7)",
       [](const BlockType& t) {
         // Comparing with a record that has only its name set proves that unknown keys leave no
         // trace. Their values are not inspected either: a malformed list, a null and a number are
         // all skipped.
         BlockType plain;
         plain.name = "X";
         return t == plain;
       }},
  };
  for (const auto& c : cases) {
    // For the row "role sink" this gives {"name": "X", "primitives": [], "role": "sink"}.
    const std::string text = std::string(R"({"name": "X", "primitives": [], )") + c.fields + "}";
    // If the reader rejects the text, read_ok has already recorded that and the predicate runs on
    // a default record. Rows that expect none would hold for such a record too, so for them the
    // failure inside read_ok is what reports the problem.
    EXPECT_TRUE(c.holds(read_ok(text))) << c.label;
  }
}

// Repeats are accepted under the default parse options, and the last one wins for optional and
// required keys alike. Here the second name comes after all other keys and still replaces "A".
TEST(BlockType, RepeatedKeyUsesTheLaterValue) {
  const BlockType t = read_ok(R"({"name": "A", "primitives": [], "category": "One", "category": "Two", "name": "B"})");
  EXPECT_EQ(t.category, "Two");
  EXPECT_EQ(t.name, "B");
}

TEST(BlockType, FullEntryWithNestedRecords) {
  // Puts nested primitives, parameters, documentation and aliases into one entry to show that each
  // reaches its own reader. The boolean defaults are written once with the type "Bool" and
  // otherwise with "Boolean", and both spellings are accepted.
  const BlockType t = read_ok(R"({
    "name": "LogicConstant", "display_name": "Logic Constant", "category": "Logic", "hidden": true,
    "primitives": [{"type": "Rect", "center_offset": [0, 0], "width": 10, "height": 6},
                   {"type": "Output", "center_offset": [5, 0], "name": "out", "signal_type": "Logic",
                    "name_visible": false, "direction": "Right"}],
    "parameters": [{"name": "value", "default": {"type": "Boolean", "value": true}}],
    "documentation": {"summary": "A constant.", "formula": "y = c", "tips": ["one", "two"]},
    "library_aliases": [
      {"display_name": "TRUE", "keywords": ["true", "high"], "parameter_defaults": {"value": {"type": "Bool", "value": true}}},
      {"display_name": "FALSE", "parameter_defaults": {"value": {"type": "Boolean", "value": false}}}],
    "state_field_names": ["integ"], "auditable_equation": "y = c"
  })");
  EXPECT_EQ(t.display_name, "Logic Constant");
  EXPECT_TRUE(t.hidden);
  // Fatal on a wrong count, because the next line indexes the second element. The order of the
  // list is kept, so the Output primitive has to be at index 1.
  ASSERT_EQ(t.primitives.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<OutputPrimitive>(t.primitives[1]));
  // A missing parameter gives a null pointer, so this must stop the test before the pointer is
  // followed.
  ASSERT_NE(t.find_parameter("value"), nullptr);
  EXPECT_EQ(t.find_parameter("value")->default_value, ParameterValue::bool_value(true));
  EXPECT_EQ(t.find_parameter("other"), nullptr);
  ASSERT_TRUE(t.documentation);
  EXPECT_EQ(t.documentation->summary, "A constant.");
  // A formula written as a plain string is read as a list with one element, so code using the
  // record has only the list form to handle.
  EXPECT_EQ(t.documentation->formula, std::vector<std::string>{"y = c"});
  EXPECT_EQ(t.documentation->tips, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(t.library_aliases.size(), 2u);
  EXPECT_EQ(t.library_aliases[0].display_name, "TRUE");
  EXPECT_EQ(t.library_aliases[0].keywords, (std::vector<std::string>{"true", "high"}));
  EXPECT_EQ(t.library_aliases[1].display_name, "FALSE");
  // The second alias writes no keywords, and a missing list reads as an empty one.
  EXPECT_TRUE(t.library_aliases[1].keywords.empty());
  EXPECT_EQ(t.library_aliases[1].parameter_defaults.at("value"), ParameterValue::bool_value(false));
  EXPECT_EQ(t.state_field_names, std::vector<std::string>{"integ"});
  EXPECT_EQ(t.auditable_equation, "y = c");
}

TEST(BlockType, PositionalForm) {
  // An entry may also be an array whose values follow the field order. Five elements are the
  // shortest valid form, because primitives, the fifth field, is required; the failure table shows
  // that four are refused.
  EXPECT_EQ(read_ok(R"(["Gain", "normal", "Gain", "Algebraic", []])"),
            read_ok(R"({"name": "Gain", "role": "normal", "display_name": "Gain", "category": "Algebraic",
                        "primitives": []})"));
  // Every position accepts what its key accepts; positions after the end keep their defaults.
  std::string forty = R"(["T", "sink", "D", "C", [], [], true, true, "2.0", null, {}, ["k"], false, true,
      "i", "e", "u", "p", "s", true, 1, 2, 3, ["G"], "main", true, [], "a", "o", "m", false, "read",
      "write", "erase", ["s1"], ["f"], ["l"], ["q"], ["n"], "eq"])";
  // Uses all 40 positions. The three counts are 1, 2 and 3 and the texts differ from one another,
  // so a field read one place too early or too late shows up in the checks below. Position 23, for
  // example, must give the q31 count of 3.
  const BlockType t = read_ok(forty);
  EXPECT_EQ(t.role, BlockRole::Sink);
  EXPECT_EQ(t.version, "2.0");
  // An empty map is a documentation record that is present with nothing set. The null just before
  // it, for the description, would mean none instead.
  EXPECT_EQ(t.documentation, BlockDocumentation{});
  EXPECT_FALSE(t.has_direct_feedthrough);
  EXPECT_TRUE(t.no_scheduling);
  EXPECT_EQ(t.q31_memory_count, 3u);
  EXPECT_EQ(t.requires_sheet_type, SheetType::Main);
  EXPECT_EQ(t.spi_transfer_block, false);
  EXPECT_EQ(t.flash_block, "erase");
  // Positions 39 and 40, the last two. They come out right only if no earlier position was skipped
  // or read twice.
  EXPECT_EQ(t.integer_memory_field_names, std::vector<std::string>{"n"});
  EXPECT_EQ(t.auditable_equation, "eq");

  // Eight elements end right after the experimental flag. The version would be ninth and the
  // feedthrough flag thirteenth, so both keep their defaults, including the true one.
  const BlockType short_form = read_ok(R"(["T", "normal", "", "Math", [], [], false, true])");
  EXPECT_TRUE(short_form.experimental);
  EXPECT_EQ(short_form.version, "1.0");
  EXPECT_TRUE(short_form.has_direct_feedthrough);
}

// Pins the exact error texts and which error wins when an entry has several. Present values are
// checked before missing fields are reported, and present keys are taken in byte order, not in the
// order written.
TEST(BlockType, FailureTexts) {
  // In the last row "Zeta" sorts before "category" but is unknown and therefore skipped, so the
  // error is about the value 2 and not about the bad role. For counts the spelling matters: 1.0
  // and 1e0 are both refused as floating point, while -1 is an integer and is refused as a value
  // out of range.
  const struct {
    const char* label;
    const char* in;
    const char* message;
  } cases[] = {
      {"array of four", R"(["Gain", "normal", "Gain", "Algebraic"])",
       "invalid length 4, expected struct BlockType with 40 elements"},
      {"empty array", "[]", "invalid length 0, expected struct BlockType with 40 elements"},
      {"array of 41",
       R"(["T", "normal", "", "", [], [], false, false, "1.0", null, null, [], true, false, null, null, null,
           null, null, false, 0, 0, 0, null, null, false, [], null, null, null, null, null, null, null, null,
           null, null, null, null, null, 0])",
       "invalid length 41, expected 40 elements in sequence"},
      {"positional value of the wrong kind", R"(["T", "normal", "", "", [], [], 1])",
       "invalid type: integer `1`, expected a boolean"},
      {"number element", "5", "invalid type: integer `5`, expected struct BlockType"},
      {"null element", "null", "invalid type: null, expected struct BlockType"},
      {"missing name", R"({"primitives": []})", "missing field `name`"},
      {"missing primitives", R"({"name": "X"})", "missing field `primitives`"},
      {"both missing: name first", R"({"category": "C"})", "missing field `name`"},
      {"flag null", R"({"name": "X", "primitives": [], "hidden": null})",
       "invalid type: null, expected a boolean"},
      {"flag as number", R"({"name": "X", "primitives": [], "experimental": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"flag as string", R"({"name": "X", "primitives": [], "has_direct_feedthrough": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"count with fraction", R"({"name": "X", "primitives": [], "float_memory_count": 1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {"count with exponent", R"({"name": "X", "primitives": [], "logic_memory_count": 1e0})",
       "invalid type: floating point `1.0`, expected u64"},
      {"negative count", R"({"name": "X", "primitives": [], "float_memory_count": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"text null", R"({"name": "X", "primitives": [], "version": null})", "invalid type: null, expected a string"},
      {"name not a text", R"({"name": 3, "primitives": []})", "invalid type: integer `3`, expected a string"},
      {"list of text with a number", R"({"name": "X", "primitives": [], "keywords": ["a", 1]})",
       "invalid type: integer `1`, expected a string"},
      {"list null", R"({"name": "X", "primitives": [], "keywords": null})",
       "invalid type: null, expected a sequence"},
      {"primitives not a list", R"({"name": "X", "primitives": {}})", "invalid type: map, expected a sequence"},
      {"capitalised sheet kind", R"({"name": "X", "primitives": [], "requires_sheet_type": "Subsystem"})",
       "unknown variant `Subsystem`, expected one of `main`, `sub_module`, `subsystem`, `state_diagram`"},
      {"capitalised role", R"({"name": "X", "primitives": [], "role": "Sink"})",
       "unknown variant `Sink`, expected `normal` or `sink`"},
      {"nested primitive fault", R"({"name": "X", "primitives": [{"type": "Blob"}]})",
       "unknown variant `Blob`, expected one of `Rect`, `Text`, `Line`, `Input`, `Output`, `Arc`, `Table`, "
       "`Polygon`"},
      {"nested documentation fault", R"({"name": "X", "primitives": [], "documentation": {"formula": 5}})",
       "invalid type: integer `5`, expected a string, a list of strings, or null"},
      {"documentation not a record", R"({"name": "X", "primitives": [], "documentation": "help"})",
       "invalid type: string \"help\", expected struct BlockDocumentation"},
      {"aliases null", R"({"name": "X", "primitives": [], "library_aliases": null})",
       "invalid type: null, expected a sequence"},
      {"alias without display name", R"({"name": "X", "primitives": [], "library_aliases": [{"keywords": []}]})",
       "missing field `display_name`"},
      // Several faults: the first key in byte order wins; missing fields come last.
      {"first key in byte order", R"({"name": "X", "primitives": [], "version": 1, "category": 2, "hidden": 3})",
       "invalid type: integer `2`, expected a string"},
      {"present fault before missing name", R"({"primitives": [], "version": 1})",
       "invalid type: integer `1`, expected a string"},
      {"upper case sorts first", R"({"name": "X", "primitives": [], "role": "x", "Zeta": 1, "category": 2})",
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto t = read_block_type(parse(c.in));
    // Fatal because the error text may be read only from a failed result. It ends the whole test,
    // so rows after an unexpectedly accepted one are not run.
    ASSERT_FALSE(t.ok()) << c.label;
    EXPECT_EQ(t.error(), c.message) << c.label;
  }
}

// ---- Enumerations ------------------------------------------------------------------

TEST(SheetType, NamesAndForms) {
  // A kind may be a string or a map with that name as its single key and null as the value.
  // Another value, a second key, different capitals or a plain number all fail, so the enumerator
  // numbers checked at the end are not an input form.
  const struct {
    const char* in;
    std::optional<SheetType> expected;  // none: fails
  } cases[] = {
      {R"("main")", SheetType::Main},
      {R"("subsystem")", SheetType::Subsystem},
      {R"("sub_module")", SheetType::Subsystem},
      {R"("state_diagram")", SheetType::StateDiagram},
      {R"({"main": null})", SheetType::Main},
      {R"("Main")", std::nullopt},
      {R"({"main": 1})", std::nullopt},
      {R"({"main": null, "subsystem": null})", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = read_sheet_type(parse(c.in));
    // A row without an expected kind needs only to fail; its message is not compared in this loop.
    if (c.expected) {
      ASSERT_TRUE(t.ok()) << c.in << ": " << t.error();
      EXPECT_EQ(*t, *c.expected) << c.in;
    } else {
      EXPECT_FALSE(t.ok()) << c.in;
    }
  }
  // The message lists the alias sub_module as an accepted name as well, in the order the reader
  // declares them.
  EXPECT_EQ(read_sheet_type(parse(R"("Main")")).error(),
            "unknown variant `Main`, expected one of `main`, `sub_module`, `subsystem`, `state_diagram`");
  // Writers use the main name, never the alias.
  EXPECT_EQ(sheet_type_name(SheetType::Subsystem), "subsystem");
  EXPECT_EQ(sheet_type_name(SheetType::StateDiagram), "state_diagram");
  EXPECT_EQ(block_role_name(BlockRole::Sink), "sink");
  // Pins the numeric values, so inserting or reordering enumerators fails here.
  EXPECT_EQ(static_cast<int>(SheetType::StateDiagram), 2);
  EXPECT_EQ(static_cast<int>(BlockRole::Sink), 1);
}

// ---- Documentation and aliases -------------------------------------------------------

using Texts = std::vector<std::string>;

TEST(BlockDocumentation, Reads) {
  // Null is a successful read that yields no record. The result therefore has two layers: the star
  // opens the outcome, and the optional inside it is none.
  EXPECT_EQ(*read_block_documentation(parse("null")), std::nullopt);

  using Doc = BlockDocumentation;
  // An empty formula list is read as absent, whereas an empty tips list stays a present, empty
  // list. The difference arises because formulas go through the string-or-list form and tips
  // through a plain list.
  const struct {
    const char* label;
    const char* in;
    std::function<void(Doc&)> expect;  // applied to an empty record
  } cases[] = {
      {"empty record", "{}", [](Doc&) {}},
      {"misspelt key skipped", R"({"tip": "x", "see": 1})", [](Doc&) {}},
      {"nulls are absent", R"({"summary": null, "formula": null, "tips": null, "see_also": null})", [](Doc&) {}},
      {"single formula", R"({"formula": "a = b"})", [](Doc& d) { d.formula = Texts{"a = b"}; }},
      {"empty formula list", R"({"formula": []})", [](Doc&) {}},
      {"formula list", R"({"formula_discrete": ["a", "b", "c"]})",
       [](Doc& d) { d.formula_discrete = Texts{"a", "b", "c"}; }},
      {"every field",
       R"({"summary": "S", "formula": "F", "formula_discrete": "G", "details": "D", "tips": ["t"],
           "see_also": ["Gain", "Adder"]})",
       [](Doc& d) {
         // Filled by position, so this depends on the declaration order of the fields: summary,
         // formula, discrete formula, details, tips, see also.
         d = Doc{"S", Texts{"F"}, Texts{"G"}, "D", Texts{"t"}, Texts{"Gain", "Adder"}};
       }},
      {"empty tips stay a list", R"({"tips": []})", [](Doc& d) { d.tips = Texts{}; }},
  };
  for (const auto& c : cases) {
    auto d = read_block_documentation(parse(c.in));
    ASSERT_TRUE(d.ok()) << c.label << ": " << d.error();
    // Each row is a map, and even an empty map must give a record, not none. This has to hold
    // before the double star below, which opens first the result and then the optional.
    ASSERT_TRUE(d->has_value()) << c.label;
    Doc expected;
    c.expect(expected);
    EXPECT_EQ(**d, expected) << c.label;
  }
}

// A formula of the wrong kind gets a message naming all three accepted forms, but once a list has
// been entered a bad element is reported simply as not being a string. With two faults the key
// first in byte order is reported, so details comes before tips although it is written later.
TEST(BlockDocumentation, FailureTexts) {
  const struct {
    const char* label;
    const char* in;
    const char* message;
  } cases[] = {
      {"not a record", R"("help")", "invalid type: string \"help\", expected struct BlockDocumentation"},
      {"summary number", R"({"summary": 5})", "invalid type: integer `5`, expected a string"},
      {"details list", R"({"details": ["a"]})", "invalid type: sequence, expected a string"},
      {"formula number", R"({"formula": 5})", "invalid type: integer `5`, expected a string, a list of strings, or null"},
      {"formula map", R"({"formula": {}})", "invalid type: map, expected a string, a list of strings, or null"},
      {"formula element", R"({"formula": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {"tips text", R"({"tips": "x"})", "invalid type: string \"x\", expected a sequence"},
      {"see_also element", R"({"see_also": [true]})", "invalid type: boolean `true`, expected a string"},
      {"first key in byte order", R"({"tips": 1, "details": 2})", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto d = read_block_documentation(parse(c.in));
    ASSERT_FALSE(d.ok()) << c.label;
    EXPECT_EQ(d.error(), c.message) << c.label;
  }
}

// Exercises the form used for formulas on its own. Null and an empty list both give none, a string
// gives a list of one, and a list must hold strings only: a null inside it is an error even though
// null alone is accepted.
TEST(ReadStringOrList, Forms) {
  const struct {
    const char* in;
    std::optional<Texts> expected;
    // Decides which branch the loop takes. In rows that set it the expected list is not looked at,
    // so the none written there carries no meaning.
    const char* message;  // non-null: fails with this text
  } cases[] = {
      {"null", std::nullopt, nullptr},
      {R"("a = b")", Texts{"a = b"}, nullptr},
      {R"("")", Texts{""}, nullptr},
      {"[]", std::nullopt, nullptr},
      {R"(["x", "y"])", Texts{"x", "y"}, nullptr},
      {R"(["a", 1])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"([null])", std::nullopt, "invalid type: null, expected a string"},
      {"5", std::nullopt, "invalid type: integer `5`, expected a string, a list of strings, or null"},
      {"false", std::nullopt, "invalid type: boolean `false`, expected a string, a list of strings, or null"},
      {"{}", std::nullopt, "invalid type: map, expected a string, a list of strings, or null"},
  };
  for (const auto& c : cases) {
    auto r = read_string_or_list(parse(c.in));
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), c.message) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.in;
    }
  }
}

// Reads two aliases of one block type that differ in their preset value. The unknown key "note" in
// the first is skipped, and the second adds an integer default to show that one map can mix value
// kinds.
TEST(LibraryAlias, ReadsTheLogicConstantPair) {
  auto aliases = read_library_aliases(parse(R"([
    {"display_name": "TRUE", "keywords": ["true", "high", "1", "constant", "logic"],
     "parameter_defaults": {"value": {"type": "Boolean", "value": true}}, "note": [1, 2]},
    {"display_name": "FALSE", "keywords": ["false", "low", "0", "constant", "logic"],
     "parameter_defaults": {"value": {"type": "Boolean", "value": false}, "extra": {"type": "Int", "value": 3}}}
  ])"));
  ASSERT_TRUE(aliases.ok()) << aliases.error();
  ASSERT_EQ(aliases->size(), 2u);
  // Both references point into the vector held by the result, so they are taken only after the
  // size has been confirmed.
  const LibraryAlias& t = (*aliases)[0];
  const LibraryAlias& f = (*aliases)[1];
  EXPECT_EQ(t.display_name, "TRUE");
  EXPECT_EQ(t.keywords, (Texts{"true", "high", "1", "constant", "logic"}));
  EXPECT_EQ(t.parameter_defaults, (ParameterMap{{"value", ParameterValue::bool_value(true)}}));
  EXPECT_EQ(f.display_name, "FALSE");
  EXPECT_EQ(f.parameter_defaults,
            (ParameterMap{{"extra", ParameterValue::int_value(3)}, {"value", ParameterValue::bool_value(false)}}));
  // An empty list is valid and means no aliases, while the table below shows that null is refused.
  EXPECT_TRUE(read_library_aliases(parse("[]"))->empty());
  // The display name is the only required key of an alias. Keywords and defaults come out empty
  // when left out.
  auto bare = read_library_aliases(parse(R"([{"display_name": "A"}])"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ((*bare)[0], (LibraryAlias{"A", {}, {}}));
}

// Reading stops at the first bad element: in the list with a good alias, an empty map and 5, the
// missing name of the second is reported and the number is never reached. As with block types, a
// fault in a present key is reported before a missing one.
TEST(LibraryAlias, FailureTexts) {
  const struct {
    const char* label;
    const char* in;
    const char* message;
  } cases[] = {
      {"null list", "null", "invalid type: null, expected a sequence"},
      {"map instead of list", "{}", "invalid type: map, expected a sequence"},
      {"element not a record", "[5]", "invalid type: integer `5`, expected struct LibraryAlias"},
      {"missing display name", R"([{"keywords": ["a"]}])", "missing field `display_name`"},
      {"display name number", R"([{"display_name": 1}])", "invalid type: integer `1`, expected a string"},
      {"keywords null", R"([{"display_name": "A", "keywords": null}])", "invalid type: null, expected a sequence"},
      {"keyword not text", R"([{"display_name": "A", "keywords": [1]}])",
       "invalid type: integer `1`, expected a string"},
      {"defaults null", R"([{"display_name": "A", "parameter_defaults": null}])",
       "invalid type: null, expected a map"},
      {"bad default value", R"([{"display_name": "A", "parameter_defaults": {"v": {"type": "Int"}}}])",
       "missing field `value`"},
      {"first bad element ends the list", R"([{"display_name": "A"}, {}, 5])", "missing field `display_name`"},
      {"present fault before missing name", R"([{"keywords": 1}])", "invalid type: integer `1`, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto a = read_library_aliases(parse(c.in));
    // The message exists only on failure, so an accepted row must end the test here.
    ASSERT_FALSE(a.ok()) << c.label;
    EXPECT_EQ(a.error(), c.message) << c.label;
  }
}

}  // namespace
}  // namespace qv
