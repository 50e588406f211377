// The mode sheets of a ModeSelector as its editor lists and changes them.
#include "model/mode_sheet_list.h"

#include "model/mode_indices.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Ids = std::vector<std::int32_t>;
using Names = std::vector<std::string>;

// With nullopt the parameter is absent altogether, which is not the same as a stored empty text.
Block selector(std::optional<std::string> mode_indices) {
  Block b;
  b.block_type_id = "ModeSelector";
  if (mode_indices) b.parameter_values["mode_indices"] = ParameterValue::string_value(*mode_indices);
  return b;
}

TEST(ModeSheetList, Reading) {
  // Ids pair by position with the names left after blank pieces are dropped. With only "3" stored
  // for three names, rows 1 and 2 take their own positions, giving 3, 1, 2.
  const struct {
    const char* label;
    std::string_view sheets;
    std::optional<std::string> indices;
    ModeSheetList expected;
  } cases[] = {
      {"blanks and empty pieces", " Idle, ,Active ", "0, 1", {{"Idle", "Active"}, {0, 1}}},
      {"missing ids take their position", "A, B, C", "3", {{"A", "B", "C"}, {3, 1, 2}}},
      {"no ids at all", "A, B", std::nullopt, {{"A", "B"}, {0, 1}}},
      {"unreadable ids skipped, extra ids kept", "A", "x, 5, 6", {{"A"}, {5, 6}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mode_sheets(c.sheets, selector(c.indices)), c.expected) << c.label;
  EXPECT_EQ(join_name_list(read_mode_sheets(" Idle, ,Active ", selector(std::nullopt)).names), "Idle, Active");
}

TEST(ModeSheetList, Edits) {
  ModeSheetList list{{"A", "B", "C"}, {0, 1, 3}};
  // Row 0 asks for id 1, which row 1 holds, so the two swap and ids stay unique. Asking again
  // changes nothing and returns false.
  EXPECT_TRUE(set_mode_id(list, 0, 1));
  EXPECT_EQ(list.ids, (Ids{1, 0, 3})) << "the row holding 1 takes the old id";
  EXPECT_FALSE(set_mode_id(list, 0, 1));
  EXPECT_TRUE(set_mode_id(list, 2, 7));
  EXPECT_EQ(list.ids, (Ids{1, 0, 7}));

  ModeSheetList gaps{{"A", "B", "C"}, {0, 1, 3}};
  // The new sheet takes the lowest free id: with 0, 1 and 3 in use that is 2. Removing a row takes
  // its name and id together and does not renumber the others.
  append_mode_sheet(gaps, "D");
  EXPECT_EQ(gaps, (ModeSheetList{{"A", "B", "C", "D"}, {0, 1, 3, 2}}));
  remove_mode_sheet(gaps, 0);
  EXPECT_EQ(gaps, (ModeSheetList{{"B", "C", "D"}, {1, 3, 2}}));

  const Names project{"Idle", "Active", "Fault"};
  // The result keeps the project's order, and a listed name the project lacks, such as "Gone", is
  // ignored.
  EXPECT_EQ(addable_mode_sheets(project, ModeSheetList{{"Active", "Gone"}, {0, 1}}), (Names{"Idle", "Fault"}));
  EXPECT_TRUE(addable_mode_sheets(project, ModeSheetList{project, {0, 1, 2}}).empty());
  EXPECT_TRUE(addable_mode_sheets({}, ModeSheetList{}).empty());
}

}  // namespace
}  // namespace qv
