/*
 * Feeds text to a TerminalState along three routes and checks the lines that result: directly
 * through append_terminal_text, through the output_sender channel emptied by pump_terminal_output,
 * and from a vector of log entries. A line feed moves the text gathered so far from current_line
 * into lines, so unfinished text can be completed by a later call. Colour codes are removed from
 * the text and kept as a number on each span.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/terminal_output.h"
#include "support/terminal_lines.h"

namespace qv {
namespace {

using test::terminal_line_texts;

TEST(TerminalOutput, ChunksCompleteLinesAtLineFeeds) {
  TerminalState terminal;
  EXPECT_EQ(append_terminal_text(terminal, "Comp"), 0u);
  // "iling" completes the "Comp" left by the first call, "\r\n" ends one line, not two, and "\n\n"
  // adds an empty line. That makes the 3 returned, while "runn" waits in current_line.
  EXPECT_EQ(append_terminal_text(terminal, "iling\r\nFinished\n\nrunn"), 3u);
  EXPECT_EQ(terminal_line_texts(terminal), (std::vector<std::string>{"Compiling", "Finished", ""}));
  ASSERT_EQ(terminal.current_line.spans.size(), 1u);
  EXPECT_EQ(terminal.current_line.spans[0].text, "runn");
}

TEST(TerminalOutput, PumpTakesWhatJobsSent) {
  TerminalState terminal;
  EXPECT_FALSE(pump_terminal_output(terminal));
  Sender<std::string> job = terminal.output_sender;
  ASSERT_TRUE(job.send("# Building...\n"));
  ASSERT_TRUE(job.send("\x1b[32mdone\x1b[0m\n"));
  // Chip-identification lines are shown like any other and set nothing.
  ASSERT_TRUE(job.send("# Detected chip: STM32F411CE\r\n"));
  EXPECT_TRUE(pump_terminal_output(terminal));
  EXPECT_EQ(terminal_line_texts(terminal), (std::vector<std::string>{"# Building...", "done", "# Detected chip: STM32F411CE"}));
  // Colour code 32 is stored as 3, and code 33 further down as 4.
  EXPECT_EQ(terminal.lines[1].spans[0].color, 3);
  EXPECT_FALSE(pump_terminal_output(terminal));

  ASSERT_TRUE(job.send(""));
  EXPECT_TRUE(pump_terminal_output(terminal)) << "an empty message counts as received";
  EXPECT_EQ(terminal.lines.size(), 3u);
}

TEST(TerminalOutput, KeepsTheNewestThousandLines) {
  TerminalState terminal;
  std::string text;
  for (int i = 1; i <= 1001; ++i) text += std::to_string(i) + "\n";
  ASSERT_TRUE(terminal.output_sender.send(text));
  pump_terminal_output(terminal);
  ASSERT_EQ(terminal.lines.size(), k_terminal_line_limit);
  // Of 1001 lines the oldest, "1", is dropped.
  EXPECT_EQ(terminal_line_texts(terminal).front(), "2");
  EXPECT_EQ(terminal_line_texts(terminal).back(), "1001");
}

TEST(TerminalOutput, EveryLogEntryEndsItsLine) {
  TerminalState terminal;
  std::vector<LogEntry> entries = {{"[10:00:00] plain", false}, {"# [10:00:01] ended\n", false}, {"", false}};
  // The result tells whether an entry carried a true flag; here none does. The entry that already
  // ends in a line feed gains no second, empty line.
  EXPECT_FALSE(drain_log_entries(entries, terminal));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(terminal_line_texts(terminal), (std::vector<std::string>{"[10:00:00] plain", "# [10:00:01] ended", ""}));

  entries = {{"a", false}, {"b FAILED", true}, {"c", true}};
  EXPECT_TRUE(drain_log_entries(entries, terminal));
  // Three lines from the first batch plus three from this one.
  EXPECT_EQ(terminal.lines.size(), 6u);
}

TEST(TerminalOutput, CopyJoinsLinesAndTheShownCurrentLine) {
  const struct {
    const char* label;
    const char* output;
    const char* copied;
  } cases[] = {
      {"nothing", "", ""},
      {"lines and current line", "a\nb\nc", "a\nb\nc"},
      {"no current line", "a\nb\n", "a\nb"},
      {"current line alone", "\x1b[31mc", "c"},
      {"empty lines kept", "\n\nx\n", "\n\nx"},
  };
  for (const auto& c : cases) {
    TerminalState terminal;
    append_terminal_text(terminal, c.output);
    EXPECT_EQ(terminal_text(terminal), c.copied) << c.label;
  }
}

TEST(TerminalOutput, ClearKeepsTheParserState) {
  TerminalState terminal;
  append_terminal_text(terminal, "done\n\x1b[33m 40%\r");
  clear_terminal(terminal);
  EXPECT_TRUE(terminal.lines.empty());
  EXPECT_FALSE(current_line_shown(terminal));
  append_terminal_text(terminal, " 50%\r");
  // Colour 4 was set before the clear, so it has survived it. The closing "\r" does not wipe the
  // text.
  EXPECT_EQ(terminal.current_line, (TerminalLine{{{" 50%", 4}}})) << "the next progress text starts a new line";
}

}  // namespace
}  // namespace qv
