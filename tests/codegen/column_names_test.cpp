/*
 * Checks how scope labels become telemetry column names, in two stages. The first test covers the
 * cleaning of a single label, the second the names given to a whole sheet, where cleaned labels
 * can collide. Those names come back keyed by block id, so the second test walks the sheet again
 * to compare them in order.
 */
#include "codegen/column_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(ColumnNames, OnlyCharactersThatSplitNothing) {
  const struct {
    const char* label;
    const char* name;
  } rows[] = {
      {"speed", "speed"},
      {"x,y;z:w", "x_y_z_w"},        // the separators of a column list and a CSV row
      {"motor.speed", "motor_speed"},  // the intake's "block.port"
      {"a\"b", "a_b"},               // a CSV cell's quote
      {"a\tb\nc\x7f", "a_b_c_"},     // control characters
      {"\xC2\xB5s", "\xC2\xB5s"},    // UTF-8 is kept
      {"a{b}\\", "a{b}\\"},          // the generated string literals escape these
  };
  // Each replaced character becomes one underscore, so "x,y;z:w" keeps its length as "x_y_z_w".
  for (const auto& row : rows) EXPECT_EQ(telemetry_column_name(row.label), row.name) << row.label;
}

Block block(std::uint64_t id, const char* type, std::optional<std::string> label) {
  Block b;
  b.id = ObjectId{id};
  b.block_type_id = type;
  // Without a label the parameter is missing altogether, while an empty one is stored; the rows
  // below use both.
  if (label) b.parameter_values.insert_or_assign("label", ParameterValue::string_value(*label));
  return b;
}

TEST(ColumnNames, UniqueAmongTheColumnsAndTheLabels) {
  // The first free name wins, counting from _1. In the last row "x_1" and "x" are already used
  // when the third scope asks for "x", so it gets "x_2". Reserved names count as taken from the
  // start, which is why a lone "Time" becomes "Time_1".
  const struct {
    const char* label;
    std::vector<Block> blocks;
    std::vector<std::string> names;  // of the scopes, in sheet order
  } rows[] = {
      {"namesakes in sheet order",
       {block(1, "Scope", "speed"), block(2, "Scope", "speed"), block(3, "DigitalScope", "speed")},
       {"speed", "speed_1", "speed_2"}},
      {"labels that become one name", {block(1, "Scope", "x,y"), block(2, "Scope", "x;y")}, {"x_y", "x_y_1"}},
      {"no label, or an empty one: the type",
       {block(1, "Scope", std::nullopt), block(2, "Scope", ""), block(3, "DigitalScope", "")},
       {"Scope", "Scope_1", "DigitalScope"}},
      {"another block's label is taken", {block(1, "GainProbe", "loop"), block(2, "Scope", "loop")}, {"loop_1"}},
      {"the time column and the timing figures",
       {block(1, "Scope", "Time"), block(2, "Scope", "exec_us"), block(3, "Scope", "motor_stall")},
       {"Time_1", "exec_us_1", "motor_stall_1"}},
      {"a numbered name already taken", {block(1, "Scope", "x_1"), block(2, "Scope", "x"), block(3, "Scope", "x")},
       {"x_1", "x", "x_2"}},
  };
  for (const auto& row : rows) {
    const auto names = scope_column_names(row.blocks);
    std::vector<std::string> in_order;
    // Blocks that are not scopes, such as the GainProbe, have no entry and are passed over, though
    // their labels still block a name.
    for (const Block& b : row.blocks)
      if (const auto name = names.find(b.id.value); name != names.end()) in_order.push_back(name->second);
    EXPECT_EQ(in_order, row.names) << row.label;
  }
}

}  // namespace
}  // namespace qv
