/*
 * Checks how text with placeholders is expanded from a block's parameters, and how the conditions
 * inside such text are judged. Both tests run a table of cases, each through a single call, and
 * print the case's label or condition on failure. The expansion table fixes conditional sections,
 * $join_valid, $terms, the hex format and the order in which plain $name placeholders are
 * replaced.
 */
#include <gtest/gtest.h>

#include "model/primitives/text_template.h"

namespace qv {
namespace {

// One-letter factories keep the case tables short. The kind matters, since the same number can
// print differently as float, integer or string.
ParameterValue F(float f) { return ParameterValue::float_value(f); }
ParameterValue I(int i) { return ParameterValue::int_value(i); }
ParameterValue S(const char* s) { return ParameterValue::string_value(s); }
ParameterValue B(bool b) { return ParameterValue::bool_value(b); }

// A section runs from its condition tag to {{/}} and carries its own " + ", so a dropped term
// takes its plus sign along.
constexpr const char* k_tf_face = "{{? $b2 != 0 }}$b2·s² + {{/}}{{? $b1 != 0 }}$b1·s + {{/}}$b0";
constexpr const char* k_join4 = "$join_valid(ch1_pin, ch2_pin, ch3_pin, ch4_pin)";

// Plain names are replaced one after another in name order, each over the whole text. So $gain
// turns "$gain2" into "22" before gain2 has its turn, and "$b" inserted for a is still expanded
// while "$a" inserted for b is not. A section closes at the first {{/}} after its opening: with a
// true and b false, the outer pair goes first, leaving "X{{?b > 0}}YZ{{/}}", which then shrinks to
// "X".
TEST(TextTemplate, Expansion) {
  const struct {
    const char* label;
    // $join_valid takes bare names and skips by text, not by number: "0.0" is left out but "0.00"
    // is kept. $terms drops zero factors, including -0.0, and prints "0" if nothing remains.
    const char* content;
    // display_format works only when spelled "Hex" and only on integers shown through a plain
    // placeholder; -1 prints as its 32-bit pattern.
    ParameterMap params;
    const char* expected;
  } cases[] = {
      {"tf defaults", k_tf_face, {{"b2", F(0)}, {"b1", F(0)}, {"b0", F(1)}}, "1"},
      {"tf second order", k_tf_face, {{"b2", F(1)}, {"b1", F(1.414f)}, {"b0", F(1)}}, "1·s² + 1.414·s + 1"},
      {"join skips invalid", k_join4, {{"ch1_pin", S("PA8")}, {"ch2_pin", S("None")}, {"ch3_pin", S("")}, {"ch4_pin", S("PA11")}}, "PA8, PA11"},
      {"join all unassigned", k_join4, {{"ch1_pin", S("None")}, {"ch2_pin", S("None")}, {"ch3_pin", S(" ")}, {"ch4_pin", S("None")}}, ""},
      {"join zeros", "$join_valid(a, b, c, d, missing)", {{"a", F(0)}, {"b", ParameterValue::q31_value(0)}, {"c", S("0.0")}, {"d", S("0.00")}}, "0.000000, 0.00"},
      {"join keeps $ in names", "$join_valid($a)", {{"a", S("x")}}, ""},
      {"hex int", "$value", {{"value", I(255)}, {"display_format", S("Hex")}}, "0x000000FF"},
      {"hex negative", "$value", {{"value", I(-1)}, {"display_format", S("Hex")}}, "0xFFFFFFFF"},
      {"hex case matters", "$value", {{"value", I(255)}, {"display_format", S("hex")}}, "255"},
      {"hex float stays", "$value", {{"value", F(255)}, {"display_format", S("Hex")}}, "255"},
      {"hex not in join", "$join_valid(value)", {{"value", I(255)}, {"display_format", S("Hex")}}, "255"},
      {"shorter name first", "$gain2", {{"gain", I(2)}, {"gain2", I(5)}}, "22"},
      {"unknown placeholder", "$nothing and $label", {{"label", S("x")}}, "$nothing and x"},
      {"later name expands inserted", "$a", {{"a", S("$b")}, {"b", S("B")}}, "B"},
      {"earlier name does not", "$b", {{"a", S("A")}, {"b", S("$a")}}, "$a"},
      {"nested both", "{{?a > 0}}X{{?b > 0}}Y{{/}}Z{{/}}", {{"a", I(1)}, {"b", I(1)}}, "XYZ"},
      {"nested only a", "{{?a > 0}}X{{?b > 0}}Y{{/}}Z{{/}}", {{"a", I(1)}, {"b", I(0)}}, "X"},
      {"nested not a", "{{?a > 0}}X{{?b > 0}}Y{{/}}Z{{/}}", {{"a", I(0)}, {"b", I(1)}}, "Z{{/}}"},
      {"unmatched stays", "{{? a > 0 }}x", {{"a", I(1)}}, "{{? a > 0 }}x"},
      {"self-reproducing join ends", "$join_valid(a)", {{"a", S("$join_valid(a)")}}, "$join_valid(a)"},
      {"no parameters", "$label", {}, "$label"},
      {"terms", "$terms(b2·s², b1·s, b0)", {{"b2", F(2)}, {"b1", F(-0.25f)}, {"b0", F(1)}}, "2·s² \u2212 0.25·s + 1"},
      {"terms leading minus", "$terms(b2·s², b1·s, b0)", {{"b2", F(-1e-30f)}, {"b1", F(0)}, {"b0", F(-3)}},
       "\u22121e-30·s² \u2212 3"},
      {"terms all zero", "$terms(b1·s, b0)", {{"b1", F(-0.0f)}, {"b0", F(-0.0f)}}, "0"},
      {"terms zero constant left out", "$terms(b2·s², b1·s, b0)", {{"b2", F(1)}, {"b1", F(2)}, {"b0", F(0)}},
       "1·s² + 2·s"},
      {"terms zero factor alone", "$terms(b1·s)", {{"b1", F(0)}}, "0"},
      {"terms one number", "$terms(gain)", {{"gain", F(1e-30f)}}, "1e-30"},
      {"terms one negative number", "$terms(gain)", {{"gain", F(-2e-7f)}}, "\u22122e-7"},
      {"terms of other kinds", "($terms(a x, b y, c))", {{"a", I(-2)}, {"b", S("1e8")}, {"c", B(true)}},
       "(\u22122 x + 1e8 y + 1)"},
      {"terms skip unknown", "$terms(nothing·s, b0)", {{"b0", F(4)}}, "4"},
      {"terms unclosed", "$terms(b0 and $b0", {{"b0", F(4)}}, "$terms(b0 and 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_text_template(c.content, c.params), c.expected) << c.label;
}

// A condition that cannot be read as name, operator and value holds, so "x = 5" is true although x
// is 2. Text that is no number counts as 0, which makes both "t == 0" and "x > junk" true. A
// comparison with NaN fails.
TEST(TextTemplate, Conditions) {
  // The Q31 value 2^30 stands for 2^30 / 2^31 = 0.5.
  const ParameterMap p{{"x", F(2)}, {"flag", B(true)}, {"q", ParameterValue::q31_value(1 << 30)}, {"s", S("1.5")}, {"t", S("abc")}};
  const struct {
    const char* condition;
    bool expected;
  } cases[] = {
      {"", true},          {"x >", true},         {"x > 1", true},        {"$x > 1", true},
      {"x < 1", false},    {"x == 2", true},      {"x != 2", false},      {"x >= 2", true},
      {"x <= 1.9", false}, {"x = 5", true},       {"x <> 5", true},       {"missing > 0", false},
      {"flag == 1", true}, {"q == 0.5", true},    {"s > 1", true},        {"t == 0", true},
      {"x > junk", true},  {"x\u00a0>\u3000" "1", true}, {"x > nan", false}, {"x < inf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate_text_condition(c.condition, p), c.expected) << c.condition;
}

}  // namespace
}  // namespace qv
