/*
 * Checks how a date and time become text through a pattern: the known % letters are filled in with
 * leading zeros, while an unknown one, or a lone % at the end, stays as written.
 */
#include <gtest/gtest.h>

#include "base/local_time.h"

namespace qv {
namespace {

TEST(LocalTime, FormatDateTime) {
  const DateTimeFields t{2026, 3, 7, 9, 5, 3};
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d", "2026-03-07"},
      {"%H:%M:%S", "09:05:03"},
      {"%Y-%m-%d %H:%M:%S", "2026-03-07 09:05:03"},
      {"100%%", "100%"},
      {"end%", "end%"},
      {"%q%a", "%q%a"},
      {"%é", "%é"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date_time(t, c.pattern), c.expected) << c.pattern;
  EXPECT_EQ(format_date_time({999, 1, 2, 3, 4, 5}, "%Y-%m-%d %H:%M:%S"), "0999-01-02 03:04:05");
  // The sign takes one of the four places: -5 gives -005, not -0005.
  EXPECT_EQ(format_date_time({-5, 1, 1, 0, 0, 0}, "%Y"), "-005");
}

TEST(LocalTime, CurrentTimeHasPatternShape) {
  const std::string s = format_local_time("%Y-%m-%d %H:%M:%S");
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[13], ':');
}

}  // namespace
}  // namespace qv
