// The terminal parser fed scripted messages: carriage returns, colour sequences and
// escape sequences cut across messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/terminal_parser.h"

namespace qv {
namespace {

// A line as "colour:text" spans joined by "|".
std::string describe(const TerminalLine& line) {
  std::string out;
  for (const TerminalSpan& span : line.spans) {
    if (!out.empty()) out += "|";
    out += std::to_string(span.color) + ":" + span.text;
  }
  return out;
}

TEST(TerminalParser, MessagesBecomeColouredLines) {
  const struct {
    const char* label;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
    std::string current;
  } cases[] = {
      {"CR then text overwrites the line", {"abc\rxy\n"}, {"0:xy"}, ""},
      {"CR LF ends the line", {"abc\r\n"}, {"0:abc"}, ""},
      {"CR at a message end clears at the next message", {"50%\r", "100%\r"}, {}, "0:100%"},
      {"a multi-byte character after CR clears too", {"abc\r\xC3\xA9\n"}, {"0:\xC3\xA9"}, ""},
      {"SGR 31 and reset", {"\x1b[31mred\x1b[0m\n"}, {"2:red"}, ""},
      {"bold and green: the last recognised part wins", {"\x1b[1;32mgo\n"}, {"3:go"}, ""},
      {"256-colour form leaves the colour", {"\x1b[31m\x1b[38;5;196mx\n"}, {"2:x"}, ""},
      {"bright colours, a leading plus", {"\x1b[+91ma\x1b[97mb\n"}, {"10:a|16:b"}, ""},
      {"spans split where the colour changes", {"a\x1b[32mb\x1b[0mc\n"}, {"0:a|3:b|0:c"}, ""},
      {"no parameters reset, empty parts are skipped", {"\x1b[31ma\x1b[mb\x1b[32;m\x1b[;mc\n"}, {"2:a|0:b|3:c"}, ""},
      {"erase-line sequence swallowed", {"ab\x1b[2Kc\n"}, {"0:abc"}, ""},
      {"sequence split across messages", {"\x1b[3", "1mX\n"}, {"2:X"}, ""},
      {"line ends inside a sequence never reach the line", {"\x1b[\n31mX\n"}, {"0:X"}, ""},
      {"empty lines", {"\n\n"}, {"", ""}, ""},
      {"text without line end stays current", {"Compiling", " foo"}, {}, "0:Compiling foo"},
  };
  for (const auto& c : cases) {
    TerminalParser parser;
    TerminalLine current;
    std::vector<std::string> lines;
    for (const std::string& m : c.messages)
      for (const TerminalLine& line : parser.feed(m, current)) lines.push_back(describe(line));
    EXPECT_EQ(lines, c.lines) << c.label;
    EXPECT_EQ(describe(current), c.current) << c.label;
  }
}

TEST(TerminalParser, ColourAndPendingReturnPersistBetweenFeeds) {
  TerminalParser parser;
  TerminalLine current;
  EXPECT_TRUE(parser.feed("\x1b[33mwarn", current).empty());
  EXPECT_EQ(parser.color, 4);
  parser.feed("\r", current);
  EXPECT_TRUE(parser.pending_cr);
  EXPECT_EQ(describe(current), "4:warn") << "the line stays until the next character";
  const auto lines = parser.feed("ok\n", current);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(describe(lines[0]), "4:ok");
}

// Output that never ends a line wraps at the line limit, also when it comes in many
// small messages, and never splits a character; an endless escape sequence is dropped
// once it passes its limit and what follows reads as text.
TEST(TerminalParser, LinesAndEscapesStayBounded) {
  TerminalParser parser;
  TerminalLine current;
  std::vector<TerminalLine> lines;
  const std::string chunk = "\xC2\xB5" + std::string(997, 'x');  // 999 bytes, starting with µ
  for (int k = 0; k < 30; ++k) {
    auto done = parser.feed(chunk, current);
    lines.insert(lines.end(), done.begin(), done.end());
  }
  ASSERT_EQ(lines.size(), 30u * 999 / k_terminal_line_bytes);
  std::string whole;
  for (const TerminalLine& line : lines) {
    const std::string text = line_text(line);
    EXPECT_LE(text.size(), k_terminal_line_bytes);
    EXPECT_GE(text.size(), k_terminal_line_bytes - 1);  // only a character's start moves the cut
    whole += text;
  }
  whole += line_text(current);
  std::string expected;
  for (int k = 0; k < 30; ++k) expected += chunk;
  EXPECT_EQ(whole, expected) << "nothing lost";

  TerminalParser escapes;
  TerminalLine line;
  escapes.feed("\x1b[" + std::string(200, '1'), line);
  EXPECT_TRUE(escapes.in_escape);
  escapes.feed(std::string(100, '2') + "after", line);
  EXPECT_FALSE(escapes.in_escape);
  EXPECT_TRUE(escapes.escape_buffer.empty());
  EXPECT_EQ(line_text(line), std::string(45, '2') + "after");
}

}  // namespace
}  // namespace qv
