/*
 * Pins down how comma-separated index and name lists are read and written. Pieces that are not a
 * signed 32-bit decimal number are skipped rather than ending the reading, and order and
 * duplicates survive; name lists drop blank pieces in the same way.
 */
#include "model/port_sync/mode_index.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Ints = std::vector<std::int32_t>;
using Names = std::vector<std::string>;

TEST(ModeIndexTest, ReadsThePiecesThatParse) {
  struct Case {
    const char* label;
    std::string_view text;
    Ints expected;
  };
  const Case cases[] = {
      {"mixed pieces", " 7, -2 ,+3,, 2147483648, -, 9x", {7, -2, 3}},
      {"empty text", "", {}},
      {"limits", "2147483647,-2147483648", {2147483647, -2147483648}},
      {"just beyond the limits", "-2147483649, 99999999999", {}},
      {"duplicates kept in order", "2, 1, 2", {2, 1, 2}},
      {"signs and white space", "+0, -0,\t5\n", {0, 0, 5}},
      {"no double sign, no inner blank", "+-1, 1 2, 1.0, 0x1", {}},
      {"number 0, a letter, 2, eleven digits", "0, a, 2, 12345678901", {0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_mode_indices(c.text), c.expected) << c.label;
}

// One step may pass over several pieces: x is skipped to reach 4, the empty piece to reach 5. So
// nullopt means the end of the text and not a bad piece, and asking again at the end gives nullopt
// once more.
TEST(ModeIndexTest, CursorYieldsOneIndexPerStep) {
  ModeIndexCursor cursor{"x, 4,, 5"};
  EXPECT_EQ(next_mode_index(cursor), 4);
  EXPECT_EQ(next_mode_index(cursor), 5);
  EXPECT_EQ(next_mode_index(cursor), std::nullopt);
  EXPECT_EQ(next_mode_index(cursor), std::nullopt);
}

TEST(ModeIndexTest, JoinsIndicesSigned) {
  EXPECT_EQ(join_mode_indices(Ints{0, -1, 2}), "0, -1, 2");
  EXPECT_EQ(join_mode_indices(Ints{}), "");
}

TEST(ModeIndexTest, NameListDropsEmptyPieces) {
  EXPECT_EQ(read_name_list(" A ,, B ,X"), (Names{"A", "B", "X"}));
  EXPECT_EQ(read_name_list("A, A"), (Names{"A", "A"}));
  EXPECT_EQ(read_name_list(" , "), Names{});
}

}  // namespace
}  // namespace qv
