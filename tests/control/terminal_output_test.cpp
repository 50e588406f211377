#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/terminal_output.h"

namespace qv {
namespace {

std::vector<std::string> texts(const TerminalState& terminal) {
  std::vector<std::string> out;
  for (const TerminalLine& line : terminal.lines) {
    std::string text;
    for (const TerminalSpan& span : line.spans) text += span.text;
    out.push_back(text);
  }
  return out;
}

TEST(TerminalOutput, ChunksCompleteLinesAtLineFeeds) {
  TerminalState terminal;
  EXPECT_EQ(append_terminal_text(terminal, "Comp"), 0u);
  EXPECT_EQ(append_terminal_text(terminal, "iling\r\nFinished\n\nrunn"), 3u);
  EXPECT_EQ(texts(terminal), (std::vector<std::string>{"Compiling", "Finished", ""}));
  ASSERT_EQ(terminal.current_line.spans.size(), 1u);
  EXPECT_EQ(terminal.current_line.spans[0].text, "runn");
}

TEST(TerminalOutput, PumpTakesWhatJobsSent) {
  TerminalState terminal;
  EXPECT_FALSE(pump_terminal_output(terminal));
  Sender<std::string> job = terminal.output_sender;
  ASSERT_TRUE(job.send("# Building...\n"));
  ASSERT_TRUE(job.send("done\n"));
  EXPECT_TRUE(pump_terminal_output(terminal));
  EXPECT_EQ(texts(terminal), (std::vector<std::string>{"# Building...", "done"}));
  EXPECT_FALSE(pump_terminal_output(terminal));
}

TEST(TerminalOutput, EveryLogEntryEndsItsLine) {
  TerminalState terminal;
  std::vector<LogEntry> entries = {{"[10:00:00] plain", false}, {"# [10:00:01] ended\n", false}, {"", false}};
  EXPECT_FALSE(drain_log_entries(entries, terminal));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(texts(terminal), (std::vector<std::string>{"[10:00:00] plain", "# [10:00:01] ended", ""}));

  entries = {{"a", false}, {"b FAILED", true}, {"c", true}};
  EXPECT_TRUE(drain_log_entries(entries, terminal));
  EXPECT_EQ(terminal.lines.size(), 6u);
}

}  // namespace
}  // namespace qv
