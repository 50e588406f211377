// Reading the select values of a mode selector's "mode_indices" list.
#include "model/mode_indices.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ModeIndices, ReadsSigned32BitIntegersAndSkipsTheRest) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::int32_t> values;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"blanks and commas", " , ,", {}},
      {"trimmed", " 5 ,\t7", {5, 7}},
      {"signs", "+3,-4", {3, -4}},
      {"unreadable pieces", "x, 1.5, 2a, +-1, --1, 6", {6}},
      {"limits", "2147483647, -2147483648, 2147483648", {2147483647, -2147483647 - 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_mode_indices(c.text), c.values) << c.label;
}

}  // namespace
}  // namespace qv
