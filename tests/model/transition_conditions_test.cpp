// The guard conditions of Transition blocks: reading, writing back and the summary.
#include "model/transition_conditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using Conditions = std::vector<TransitionCondition>;

// Each text is read once, and the same conditions are written back and summarised, so a row shows
// what survives the trip. The written form has its keys in alphabetical order and names the type
// even where the input left it out: `"value":50` comes back as `"type":"Float","value":50.0`.
TEST(TransitionConditions, ReadWriteAndSummary) {
  // The Integer row compares with 3 in its summary but is written without a value, so the number
  // lives only in the conditions read. An array element that is no object, like the 7, still
  // yields a condition made of defaults, while text that is no array yields none.
  const struct {
    const char* label;
    std::string_view text;
    std::string written;
    std::string summary;
  } cases[] = {
      {"a Float condition without type", R"([{"signal":"speed","op":">","value":50}])",
       R"([{"op":">","signal":"speed","type":"Float","value":50.0}])", "in && speed > 50"},
      {"always", R"([{"type":"Always","signal":"x","op":"<"}])", R"([{"type":"Always"}])", "in (always true)"},
      {"logic false", R"([{"signal":"ready","type":"Logic","op":"false"}])",
       R"([{"op":"false","signal":"ready","type":"Logic"}])", "in && !ready"},
      {"logic true and a fraction",
       R"([{"signal":"go","type":"Logic","op":"true"},{"signal":"t","op":"<=","value":0.25}])",
       R"([{"op":"true","signal":"go","type":"Logic"},{"op":"<=","signal":"t","type":"Float","value":0.25}])",
       "in && go && t <= 0.25"},
      {"an Integer condition keeps no value", R"([{"signal":"n","type":"Integer","op":"==","value":3}])",
       R"([{"op":"==","signal":"n","type":"Integer"}])", "in && n == 3"},
      {"members of other kinds take defaults", R"([{"signal":1,"op":null,"value":"5"}, 7])",
       R"([{"op":">","signal":"","type":"Float","value":0.0},{"op":">","signal":"","type":"Float","value":0.0}])",
       "in &&  > 0 &&  > 0"},
      {"not JSON", "[{", "[]", "in (always true)"},
      {"not an array", R"({"signal":"x"})", "[]", "in (always true)"},
      {"empty", "", "[]", "in (always true)"},
  };
  for (const auto& c : cases) {
    const Conditions read = read_conditions(c.text);
    EXPECT_EQ(write_conditions(read), c.written) << c.label;
    EXPECT_EQ(condition_summary(read), c.summary) << c.label;
  }
}

TEST(TransitionConditions, NonFiniteValueIsWrittenNull) {
  // JSON has no number for infinity, so the value is written as null and the text stays parseable.
  TransitionCondition c{"speed", "Float", ">", std::numeric_limits<double>::infinity()};
  EXPECT_EQ(write_conditions(Conditions{c}), R"([{"op":">","signal":"speed","type":"Float","value":null}])");
}

TEST(TransitionConditions, Edits) {
  const std::vector<SheetSignal> signals{{"ready", "Logic"}, {"speed", "Float"}, {"count", "Integer"}};
  EXPECT_EQ(new_condition(signals), (TransitionCondition{"ready", "Logic", "true", 0.0}));
  // subspan(2) leaves only "count", which shows that the first signal of the given span decides.
  EXPECT_EQ(new_condition(std::span(signals).subspan(2)), (TransitionCondition{"count", "Integer", ">", 0.0}))
      << "the type text is copied";
  EXPECT_EQ(new_condition({}), (TransitionCondition{"", "Float", ">", 0.0}));

  TransitionCondition c{"speed", "Float", "<=", 3.0};
  // An Integer signal keeps the Float type, since both take the numeric operators. Logic does not
  // know "<=", so the next choice changes type and operator together.
  choose_signal(c, signals[2]);
  EXPECT_EQ(c, (TransitionCondition{"count", "Float", "<=", 3.0})) << "same type: the operator stays";
  choose_signal(c, signals[0]);
  EXPECT_EQ(c, (TransitionCondition{"ready", "Logic", "true", 3.0}));
  // The signal is cleared, while operator and value stay as they were.
  choose_always(c);
  EXPECT_EQ(c, (TransitionCondition{"", "Always", "true", 3.0}));
  EXPECT_EQ(condition_operators("Logic").size(), 2u);
  EXPECT_EQ(condition_operators("Integer").size(), 6u);
}

}  // namespace
}  // namespace qv
