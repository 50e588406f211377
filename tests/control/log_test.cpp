/*
 * Checks how a log line gets its time stamp and its error mark, and how the application's log
 * reacts to errors. The first tests call make_log_entry with a fixed time and mentions_error
 * directly, so their results don't depend on the clock. The last one goes through UiState::log,
 * which stamps with the real time, so it checks the shape of the stamp and not its digits.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "control/log.h"
#include "control/ui_state.h"

namespace qv {
namespace {

TEST(LogEntry, StampedLines) {
  const struct {
    const char* label;
    std::string text;
    bool force_error;
    std::string line;
    bool is_error;
  } cases[] = {
      {"hash alone ends in a space", "#", false, "# [12:34:56] ", false},
      {"hash line trimmed at both ends", "#   Build done \t ", false, "# [12:34:56] Build done", false},
      {"Unicode blanks trimmed", "#\u00a0\u3000done\u2029\u0085", false, "# [12:34:56] done", false},
      {"blank before hash: no hash line", " # x", false, "[12:34:56]  # x", false},
      {"ordinary text keeps its blanks", "  plain  ", false, "[12:34:56]   plain  ", false},
      {"line breaks stay", "first\nsecond\n", false, "[12:34:56] first\nsecond\n", false},
      {"empty text", "", false, "[12:34:56] ", false},
      {"Disk warning", "Disk warning", false, "[12:34:56] Disk warning", true},
      {"warn alone", "warn", false, "[12:34:56] warn", false},
      {"lower-case error", "# compile error in main.rs", false, "# [12:34:56] compile error in main.rs", true},
      {"inside a longer word", "prefailedx", false, "[12:34:56] prefailedx", true},
      {"mixed case", "WaRnInG", false, "[12:34:56] WaRnInG", true},
      {"split word", "ERR OR", false, "[12:34:56] ERR OR", false},
      {"forced", "all fine", true, "[12:34:56] all fine", true},
      {"dotless i upper-cases to I", "fa\u0131led", false, "[12:34:56] fa\u0131led", true},
      {"ff ligature upper-cases to FF", "\ufb00ailed", false, "[12:34:56] \ufb00ailed", true},
      {"long s is no letter of the words", "\u017fome text", false, "[12:34:56] \u017fome text", false},
      {"letter with a combining mark", "\u1e98arning", false, "[12:34:56] \u1e98arning", false},
      {"escape sequences pass through", "\x1b[31mred\x1b[0m", false, "[12:34:56] \x1b[31mred\x1b[0m", false},
  };
  for (const auto& c : cases) {
    const LogEntry e = make_log_entry(c.text, c.force_error, "12:34:56");
    EXPECT_EQ(e.text, c.line) << c.label;
    EXPECT_EQ(e.is_error, c.is_error) << c.label;
  }
}

TEST(LogEntry, InvalidUtf8IsSearchedAsBytes) {
  // The literal is split because a hex escape takes in every hex digit that follows: the e of
  // "error" would otherwise become part of \xfe.
  EXPECT_TRUE(mentions_error("\xff\xfe" "error"));
  EXPECT_FALSE(mentions_error("\xc3"));
}

TEST(AppLog, StampsWithLocalTimeAndOpensTheTerminalOnErrors) {
  UiState state;
  state.log("#");
  ASSERT_EQ(state.log_entries.size(), 1u);
  // "# [HH:MM:SS] "
  const std::string& line = state.log_entries[0].text;
  // "# " takes 2 characters, "[HH:MM:SS]" takes 10 and the closing space 1, which makes 13; the
  // digits thus stand at 3, 4, 6, 7, 9 and 10.
  ASSERT_EQ(line.size(), 13u) << line;
  EXPECT_EQ(line.substr(0, 3), "# [");
  EXPECT_EQ(line.substr(11), "] ");
  // The cast is needed because isdigit is undefined for negative char values.
  for (std::size_t i : {3u, 4u, 6u, 7u, 9u, 10u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
  EXPECT_EQ(line[5], ':');
  EXPECT_EQ(line[8], ':');
  EXPECT_FALSE(state.show_terminal);

  state.log("warn");
  EXPECT_FALSE(state.show_terminal);
  // "warn" left the Terminal closed; the full word "warning" marks the entry as an error and opens
  // it.
  state.log("Disk warning");
  EXPECT_TRUE(state.log_entries.back().is_error);
  EXPECT_TRUE(state.show_terminal);

  // A normal line never hides the Terminal again.
  state.log("all good");
  EXPECT_TRUE(state.show_terminal);
  EXPECT_EQ(state.log_entries.size(), 4u);
}

}  // namespace
}  // namespace qv
