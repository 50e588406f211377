// Transition guards and mode-lifecycle blocks as block code.
#include "simulation/transition_code.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Compiles each condition list with a pickup of 0 and compares the generated text exactly, so a
// change in spacing, brackets or number format fails here even if the guard means the same.
TEST(CompileTransitionConditions, WritesTheGuardOfEveryConditionForm) {
  struct Case {
    const char* label;
    std::string conditions;
    std::string evaluate;
    // Expected input names and their types. Being a map, it ignores order and holds one entry for
    // a name used in two conditions.
    std::map<std::string, SignalType> signals;
  };
  // The guard that follows `in` alone. Text that yields no usable condition is expected to give
  // this, not an error.
  const std::string bare = "out = if in { true } else { false };";
  // Values are expected as float literals: 3 becomes 3.0 and 0.00001 becomes 1e-5. Conditions join
  // in list order, and a skipped element leaves no clause behind.
  const Case cases[] = {
      {"empty list", "[]", bare, {}},
      {"empty text", "  ", bare, {}},
      {"not JSON", "speed > 3", bare, {}},
      {"an object", R"({"signal": "speed"})", bare, {}},
      {"integer value", R"([{"type": "Float", "signal": "speed", "op": ">", "value": 3}])",
       "out = if in && (speed > 3.0) { true } else { false };", {{"speed", SignalType::Float}}},
      {"defaults: op > and value 0", R"([{"signal": "v"}])", "out = if in && (v > 0.0) { true } else { false };",
       {{"v", SignalType::Float}}},
      {"small and large values", R"([{"signal": "a", "op": "<", "value": 0.00001}, {"signal": "b", "value": 1e16}])",
       "out = if in && (a < 1e-5) && (b > 1e16) { true } else { false };",
       {{"a", SignalType::Float}, {"b", SignalType::Float}}},
      {"logic negated", R"([{"type": "Logic", "signal": "s", "op": "false"}])",
       "out = if in && (!s) { true } else { false };", {{"s", SignalType::Logic}}},
      {"logic kept", R"([{"type": "Logic", "signal": "s", "op": "true"}, {"type": "Logic", "signal": "t"}])",
       "out = if in && (s) && (t) { true } else { false };", {{"s", SignalType::Logic}, {"t", SignalType::Logic}}},
      {"skipped elements", R"([{"type": "Always"}, {"signal": ""}, {"op": "<"}, 7, {"type": "Logic", "signal": 3}])",
       bare, {}},
      {"one input per name, last type", R"([{"signal": "z", "value": 1.5}, {"type": "Logic", "signal": "z"}])",
       "out = if in && (z > 1.5) && (z) { true } else { false };", {{"z", SignalType::Logic}}},
      {"operator kept as written", R"([{"signal": "x", "op": "=", "value": -2}])",
       "out = if in && (x = -2.0) { true } else { false };", {{"x", SignalType::Float}}},
  };
  // Without a pickup there is no counter, hence no initialization or update code, and the output
  // depends on its inputs within the same step.
  for (const Case& c : cases) {
    const TransitionCode code = compile_transition_conditions(c.conditions, 0.0f);
    EXPECT_EQ(code.evaluate, c.evaluate) << c.label;
    EXPECT_EQ(code.signals, c.signals) << c.label;
    EXPECT_EQ(code.initialization, "") << c.label;
    EXPECT_EQ(code.update_output, "") << c.label;
    EXPECT_TRUE(code.has_direct_feedthrough) << c.label;
  }
}

// The pickup counts the steps the guard has held (adding dt up would drift).
TEST(CompileTransitionConditions, TimesThePickupInSteps) {
  // With dt 0.25, n reaches 2 after two held steps, and 2 * 0.25 >= 0.5 opens the guard. From then
  // on n keeps its value, so a long hold cannot overflow it.
  const TransitionCode door = compile_transition_conditions(R"([{"type": "Logic", "signal": "door"}])", 0.5f);
  EXPECT_EQ(door.initialization, "n = 0;");
  EXPECT_EQ(door.update_output, "n = if !(in && (door)) { 0 } else if float(n) * dt >= 0.5 { n } else { n + 1 };");
  // The door is not named here: it acts through n, which update_output sets back to 0 when the
  // guard breaks.
  EXPECT_EQ(door.evaluate, "out = if in && (float(n) * dt >= 0.5) { true } else { false };");
  EXPECT_FALSE(door.has_direct_feedthrough);

  // With no conditions the counter times `in` alone.
  const TransitionCode bare = compile_transition_conditions("[]", 2.0f);
  EXPECT_EQ(bare.update_output, "n = if !(in) { 0 } else if float(n) * dt >= 2.0 { n } else { n + 1 };");
  EXPECT_EQ(bare.evaluate, "out = if in && (float(n) * dt >= 2.0) { true } else { false };");

  // NaN compares false with every number, so a check for pickup <= 0 alone would let it through to
  // the counter form.
  for (float none : {-1.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_TRUE(compile_transition_conditions("[]", none).has_direct_feedthrough) << none;
}

TEST(ModeLifecycleBlock, ComparesSelectWithItsMode) {
  const Result<GenericBlock> two = build_mode_lifecycle_block({{"subsystem_index", ParameterValue::int_value(2)}});
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->type_name(), "_ModeLifecycle");
  EXPECT_EQ(two->input_names(), (std::vector<std::string>{"select"}));
  EXPECT_EQ(two->output_names(), (std::vector<std::string>{"state_active"}));
  EXPECT_EQ(two->output_types(), (std::vector<SignalType>{SignalType::Logic}));
  EXPECT_TRUE(two->has_direct_feedthrough());
  ASSERT_TRUE(two->evaluate().has_value());

  // A Float index counts as 0: the same code as an explicit 0.
  const Result<GenericBlock> mistyped =
      build_mode_lifecycle_block({{"subsystem_index", ParameterValue::float_value(2)}});
  const Result<GenericBlock> zero = build_mode_lifecycle_block({{"subsystem_index", ParameterValue::int_value(0)}});
  ASSERT_TRUE(mistyped.ok() && zero.ok());
  EXPECT_EQ(mistyped->evaluate(), zero->evaluate());
  // Without this, code that ignored the index would still pass the equality above.
  EXPECT_NE(two->evaluate(), zero->evaluate());
}

}  // namespace
}  // namespace qv
