/*
 * Pins how parameter values and declarations are read from JSON and written back, down to the
 * exact text of each error. Cases start as JSON text, pass through the parse helper and go to one
 * of three readers: for a single value, for a map of values, or for a whole declaration. The
 * readers build on each other, so an error inside a nested value surfaces unchanged from the outer
 * one. The last tests work on declarations already read or built in code: which preset values
 * apply, and whether a parameter is visible or available.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "model/parameter.h"

namespace qv {
namespace {

json::Value parse(const char* text) {
  auto v = json::parse(text);
  // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
  // Text that does not parse fails the test here, and the caller goes on with a default value.
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(ParameterValue, ReadsEveryFormAndWritesOne) {
  const struct {
    const char* in;
    const char* written;
  } cases[] = {
      {R"({"type": "Boolean", "value": true})", R"({"type":"Boolean","value":true})"},
      {R"({"type": "Bool", "value": true})", R"({"type":"Boolean","value":true})"},
      {R"({"type": "Q1.31", "value": -2147483648})", R"({"type":"Q31","value":-2147483648})"},
      {R"({"type": "Float", "value": 2})", R"({"type":"Float","value":2.0})"},
      {R"({"type": "Float", "value": 0.01})", R"({"type":"Float","value":0.009999999776482582})"},
      {R"({"type": "Float", "value": 1e39})", R"({"type":"Float","value":"inf"})"},
      {R"({"value": "x", "type": "String"})", R"({"type":"String","value":"x"})"},
      {R"({"type": "Int", "value": -7})", R"({"type":"Int","value":-7})"},
      {R"({"type": {"Int": null}, "value": 1})", R"({"type":"Int","value":1})"},
  };
  for (const auto& c : cases) {
    auto v = read_parameter_value(parse(c.in));
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(json::to_compact_string(write_parameter_value(*v)), c.written) << c.in;
  }
}

TEST(ParameterValue, FailureTexts) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {R"({"type": "Int", "value": 5.0})", "invalid type: floating point `5.0`, expected i32"},
      {R"({"type": "Int", "value": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"type": "Q31", "value": 1e3})", "invalid type: floating point `1000.0`, expected i32"},
      {R"({"type": "Float", "value": 1, "unit": "s"})", "invalid value: string \"unit\", expected \"type\" or \"value\""},
      {R"({"type": "Float"})", "missing field `value`"},
      {R"({"value": 1})", "missing field `type`"},
      {R"({"type": "float", "value": 1})",
       "unknown variant `float`, expected one of `Float`, `Int`, `Bool`, `Boolean`, `String`, `Q1.31`, `Q31`"},
      {R"({"type": 1, "value": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"type": "Float", "value": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"type": "Float", "value": null})", "invalid type: null, expected f32"},
      {R"({"type": "Bool", "value": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type": "String", "value": 1})", "invalid type: integer `1`, expected a string"},
      {R"([1])", "invalid type: sequence, expected adjacently tagged enum ParameterValue"},
  };
  for (const auto& c : cases) {
    auto v = read_parameter_value(parse(c.in));
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error(), c.message) << c.in;
  }
}

// Infinities and NaN have no JSON number, so they travel in another form that the reader must
// accept, even though it refuses an ordinary number given as a string.
TEST(ParameterValue, NonFiniteFloatsRoundTrip) {
  for (float f : {INFINITY, -INFINITY, NAN}) {
    // Goes through real text instead of handing the written JSON value straight to the reader, so
    // serialising and parsing are covered too.
    auto text = json::to_compact_string(write_parameter_value(ParameterValue::float_value(f)));
    auto back = read_parameter_value(parse(text.c_str()));
    ASSERT_TRUE(back.ok()) << text;
    // The comparison of values must treat two NaNs as equal; with plain float equality the NaN
    // round would fail however well it was read.
    EXPECT_EQ(*back, ParameterValue::float_value(f)) << text;
  }
}

TEST(ParameterValue, DisplayText) {
  // Floats show the shortest digits that give the same float back, written out without an
  // exponent: 1e38 is a 1 with 38 zeros, although the stored float is slightly smaller. Negative
  // zero keeps its sign. Q31 values are divided by 2^31 and shown with six decimals.
  const std::pair<ParameterValue, const char*> cases[] = {
      {ParameterValue::float_value(2.0f), "2"},
      {ParameterValue::float_value(0.5f), "0.5"},
      {ParameterValue::float_value(-0.0f), "-0"},
      {ParameterValue::float_value(0.1f), "0.1"},
      {ParameterValue::float_value(1e38f), "100000000000000000000000000000000000000"},
      {ParameterValue::float_value(NAN), "NaN"},
      {ParameterValue::float_value(-INFINITY), "-inf"},
      {ParameterValue::int_value(-42), "-42"},
      {ParameterValue::bool_value(true), "true"},
      {ParameterValue::string_value("PA8"), "PA8"},
      {ParameterValue::q31_value(1073741824), "0.500000"},
      {ParameterValue::q31_value(-2147483647 - 1), "-1.000000"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt(), text);
}

TEST(ParameterMap, OrderAndErrors) {
  auto empty = read_parameter_map(parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto m = read_parameter_map(parse(R"({"b": {"type": "Int", "value": 1}, "a": {"type": "Int", "value": 2}})"));
  ASSERT_TRUE(m.ok());
  // The map is ordered by name and not by place in the document: "a" comes first although "b" was
  // written first.
  EXPECT_EQ(m->begin()->first, "a");
  EXPECT_EQ(read_parameter_map(parse("[]")).error(), "invalid type: sequence, expected a map");
  // The inner error is passed on as it is, without the name of the entry it came from.
  EXPECT_EQ(read_parameter_map(parse(R"({"a": {"type": "Int"}})")).error(), "missing field `value`");
}

TEST(Parameter, ReadsDeclarations) {
  // One declaration that covers the lenient parts of the reader: a max of null counts as absent, a
  // missing hidden flag as false, and the unknown "note" in a preset override is ignored, whereas
  // an unknown key in a plain value is an error.
  auto p = read_parameter(parse(R"({
    "name": "driver", "default": {"type": "String", "value": "PushPull"}, "type": "String", "max": null,
    "options": [{"type": "String", "value": "PushPull"}, {"type": "String", "value": "OpenDrain"}],
    "presets": {
      "PushPull": {"pull": {"type": "String", "value": "Floating", "editable": false}},
      "OpenDrain": {"pull": {"type": "String", "value": "Floating", "editable": true, "note": 1},
                    "speed": {"type": "String", "value": "Low"}}},
    "visible_when": {"block": "ProjectSettings", "param": "output_timing", "starts_with_any": ["Deferred"]}
  })"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->name, "driver");
  EXPECT_FALSE(p->max);
  EXPECT_FALSE(p->hidden);
  ASSERT_TRUE(p->presets);
  EXPECT_EQ(p->presets->at("OpenDrain").at("pull").editable, true);
  // An override without the "editable" key does not read as editable, which is what makes "speed"
  // a locked value below.
  EXPECT_FALSE(p->presets->at("OpenDrain").at("speed").editable);

  // Locked values are the ones a preset holds fixed. "OpenDrain" sets two parameters, but "pull"
  // is editable, so just "speed" remains; picking the preset writes both. Under "PushPull" the
  // same "pull" is not editable and is therefore locked.
  auto locked = locked_preset_values(*p, ParameterValue::string_value("OpenDrain"));
  ASSERT_EQ(locked.size(), 1u);  // the editable override is written only on pick
  EXPECT_EQ(locked[0].first, "speed");
  EXPECT_EQ(preset_values_on_pick(*p, ParameterValue::string_value("OpenDrain")).size(), 2u);
  EXPECT_EQ(locked_preset_values(*p, ParameterValue::string_value("PushPull")).size(), 1u);
  // An option without a preset of its own locks nothing and is not an error.
  EXPECT_TRUE(locked_preset_values(*p, ParameterValue::string_value("Other")).empty());
}

TEST(Parameter, FailureTexts) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {R"({"name": "a"})", "missing field `default`"},
      {R"({"default": {"type": "Int", "value": 1}})", "missing field `name`"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "hidden": null})",
       "invalid type: null, expected a boolean"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "options": [{"type": "Int", "value": 1}, {"type": "Int"}]})",
       "missing field `value`"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "options": 3})",
       "invalid type: integer `3`, expected a sequence"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "available_on": [1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "presets": {"x": 1}})",
       "invalid type: integer `1`, expected a map"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "presets": {"x": {"y": {"type": "String", "value": "F", "editable": "no"}}}})",
       "data did not match any variant of untagged enum PresetOverride"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "visible_when": 1})",
       "invalid type: integer `1`, expected struct VisibleWhen"},
      {R"({"name": "a", "default": {"type": "Int", "value": 1}, "visible_when": {"param": "p"}})",
       "missing field `block`"},
      {R"(7)", "invalid type: integer `7`, expected struct Parameter"},
      // Keys in byte order: "default" is read before "display_name".
      {R"({"name": 1, "display_name": 2, "default": 3})",
       "invalid type: integer `3`, expected adjacently tagged enum ParameterValue"},
  };
  for (const auto& c : cases) {
    auto p = read_parameter(parse(c.in));
    ASSERT_FALSE(p.ok()) << c.in;
    EXPECT_EQ(p.error(), c.message) << c.in;
  }
}

TEST(Parameter, VisibilityRules) {
  // The members are set by position, so reordering the struct would change what these rules mean,
  // possibly without a compile error.
  VisibleWhen both{"ProjectSettings", "output_timing", "Immediate", "Def", std::nullopt};
  EXPECT_TRUE(visible_when_allows(both, "Immediate"));
  EXPECT_FALSE(visible_when_allows(both, "Deferred (shadow buffer)"));  // only `equals` is tested
  // One matching prefix is enough. "Immediate" fails because it is shorter than the prefix
  // "Immediate (grouped)"; the value must begin with the prefix, not the other way round.
  VisibleWhen any{"ProjectSettings", "output_timing", std::nullopt, std::nullopt,
                  std::vector<std::string>{"Deferred", "Immediate (grouped)"}};
  EXPECT_TRUE(visible_when_allows(any, "Deferred (shadow buffer)"));
  EXPECT_TRUE(visible_when_allows(any, "Immediate (grouped)"));
  EXPECT_FALSE(visible_when_allows(any, "Immediate"));
  // Without a value to test, a rule that has a condition does not hold.
  EXPECT_FALSE(visible_when_allows(any, std::nullopt));
  // An empty list is still a condition, and no value can meet it, so the parameter stays hidden.
  // With no condition set at all, as in the next rule, any value is allowed.
  VisibleWhen empty_any{"B", "p", std::nullopt, std::nullopt, std::vector<std::string>{}};
  EXPECT_FALSE(visible_when_allows(empty_any, "x"));
  VisibleWhen none{"B", "p", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(visible_when_allows(none, "anything"));

  Parameter p;
  p.available_on = std::vector<std::string>{"g4"};
  EXPECT_TRUE(available_on_allows(p, std::string("g4")));
  EXPECT_FALSE(available_on_allows(p, std::string("f4")));
  // With a list present, an unknown target counts as not listed.
  EXPECT_FALSE(available_on_allows(p, std::nullopt));
  // Empty and absent differ here as well: an empty list allows no target, while an absent one
  // allows each, even when the target is unknown.
  p.available_on = std::vector<std::string>{};
  EXPECT_FALSE(available_on_allows(p, std::string("g4")));
  p.available_on.reset();
  EXPECT_TRUE(available_on_allows(p, std::nullopt));
}

}  // namespace
}  // namespace qv
