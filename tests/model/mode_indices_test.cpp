// Reading and writing the integer and name lists of mode selectors and state machines.
#include "model/mode_indices.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Ints = std::vector<std::int32_t>;
using Names = std::vector<std::string>;

TEST(ModeIndices, ReadsSigned32BitIntegersAndSkipsTheRest) {
  struct Case {
    const char* label;
    std::string_view text;
    Ints values;
  };
  // A piece between commas is trimmed, then has to be one whole decimal integer with at most one
  // sign. Values outside 32 bits are dropped, not clamped. The minimum is written as -2147483647 -
  // 1 because the literal 2147483648 does not fit an int before the minus applies.
  const Case cases[] = {
      {"empty", "", {}},
      {"blanks and commas", " , ,", {}},
      {"trimmed", " 5 ,\t7", {5, 7}},
      {"signs", "+3,-4", {3, -4}},
      {"unreadable pieces", "x, 1.5, 2a, +-1, --1, 6", {6}},
      {"limits", "2147483647, -2147483648, 2147483648", {2147483647, -2147483647 - 1}},
      {"mixed pieces", " 7, -2 ,+3,, 2147483648, -, 9x", {7, -2, 3}},
      {"just beyond the limits", "-2147483649, 99999999999", {}},
      {"duplicates kept in order", "2, 1, 2", {2, 1, 2}},
      {"signed zeros, tab and newline", "+0, -0,\t5\n", {0, 0, 5}},
      {"no double sign, no inner blank", "+-1, 1 2, 1.0, 0x1", {}},
      {"number 0, a letter, 2, eleven digits", "0, a, 2, 12345678901", {0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_mode_indices(c.text), c.values) << c.label;
}

TEST(ModeIndices, NextYieldsOneIndexPerStep) {
  // Each call consumes the text it has read from the view: the first passes over x to reach 4, the
  // second over the blank piece to reach 5. At the end further calls keep returning nullopt.
  std::string_view rest = "x, 4,, 5";
  EXPECT_EQ(next_mode_index(rest), 4);
  EXPECT_EQ(next_mode_index(rest), 5);
  EXPECT_EQ(next_mode_index(rest), std::nullopt);
  EXPECT_EQ(next_mode_index(rest), std::nullopt);
}

TEST(ModeIndices, JoinsIndicesSigned) {
  EXPECT_EQ(join_mode_indices(Ints{0, -1, 2}), "0, -1, 2");
  EXPECT_EQ(join_mode_indices(Ints{}), "");
}

TEST(ModeIndices, NameListDropsEmptyPieces) {
  // Dropping a blank piece moves later names up: B lands at position 1.
  EXPECT_EQ(read_name_list(" A ,, B ,X"), (Names{"A", "B", "X"}));
  EXPECT_EQ(read_name_list("A, A"), (Names{"A", "A"}));
  EXPECT_EQ(read_name_list(" , "), Names{});
}

}  // namespace
}  // namespace qv
