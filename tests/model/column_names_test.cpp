/*
 * Checks how text becomes a telemetry column name and how the scope blocks of a sheet get names
 * that differ from one another. The first test passes single strings to telemetry_column_name; the
 * other two build blocks by hand, without the catalogue, and read the result of scope_column_names
 * by block id. They collect the names in sheet order, because that order decides which of two
 * equal names stays plain and which gets a number.
 */
#include "model/column_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(ColumnNames, OnlyCharactersThatSplitNothing) {
  // A replaced character leaves one underscore, even at the end of the text: the tab, the newline
  // and 0x7F of the fifth row give "a_b_c_".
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
  for (const auto& row : rows) EXPECT_EQ(telemetry_column_name(row.label), row.name) << row.label;
}

Block block(std::uint64_t id, const char* type, std::optional<std::string> label) {
  Block b;
  b.id = ObjectId{id};
  b.block_type_id = type;
  // Without a label the parameter is absent, which is a different input from an empty string; the
  // tests below use both.
  if (label) b.parameter_values.insert_or_assign("label", ParameterValue::string_value(*label));
  return b;
}

Block named(std::uint64_t id, const char* type, std::string name, std::optional<std::string> label = std::nullopt) {
  Block b = block(id, type, std::move(label));
  b.display_name = std::move(name);
  return b;
}

// Scope_0001 on a Scope counts as a default name, so the label is used instead; Gain_0001 on a
// Scope counts as given, because the type in it is not the block's own. Given names are cleaned
// before they are compared, so "x,y" and "x;y" collide and the second becomes x_y_1.
TEST(ColumnNames, ANameTheUserGaveGoesBeforeTheLabel) {
  const struct {
    const char* label;
    std::vector<Block> blocks;
    std::vector<std::string> names;
  } rows[] = {
      {"named Speed and Current", {named(1, "Scope", "Speed", "Scope"), named(2, "Scope", "Current", "Scope")},
       {"Speed", "Current"}},
      {"a default name, also another id's", {named(1, "Scope", "Scope_0001", "a"), named(2, "Scope", "Scope_3295", "b")},
       {"a", "b"}},
      {"a name like a default one of another type", {named(1, "Scope", "Gain_0001", "a")}, {"Gain_0001"}},
      {"given names that meet", {named(1, "Scope", "x,y"), named(2, "DigitalScope", "x;y")}, {"x_y", "x_y_1"}},
  };
  for (const auto& row : rows) {
    const auto names = scope_column_names(row.blocks);
    std::vector<std::string> in_order;
    for (const Block& b : row.blocks) in_order.push_back(names.at(b.id.value));
    EXPECT_EQ(in_order, row.names) << row.label;
  }
}

TEST(ColumnNames, UniqueAmongTheColumnsAndTheLabels) {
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
    // A block that is no scope has no entry, so it is skipped here. The GainProbe row therefore
    // expects one name for two blocks, although the probe's label still forces the scope to
    // loop_1.
    std::vector<std::string> in_order;
    for (const Block& b : row.blocks)
      if (const auto name = names.find(b.id.value); name != names.end()) in_order.push_back(name->second);
    EXPECT_EQ(in_order, row.names) << row.label;
  }
}

}  // namespace
}  // namespace qv
