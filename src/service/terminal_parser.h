// The terminal's text model and the parser that builds it from raw output: colour
// sequences, carriage returns that make progress lines overwrite each other, and
// escape sequences cut across messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A run of text in one colour: 0 the default colour, 1–8 the normal ANSI foreground
// colours (SGR 30–37), 9–16 the bright ones (SGR 90–97).
struct TerminalSpan {
  std::string text;
  std::uint8_t color = 0;
  friend bool operator==(const TerminalSpan&, const TerminalSpan&) = default;
};

// Consecutive spans made by the parser differ in colour.
struct TerminalLine {
  std::vector<TerminalSpan> spans;
  friend bool operator==(const TerminalLine&, const TerminalLine&) = default;
};
// The text of the line's spans, without their colours.
std::string line_text(const TerminalLine& line);

// A line longer than this many bytes wraps onto the next (at a character's start);
// an escape sequence longer than k_terminal_escape_bytes is no sequence: what was held
// of it is dropped and the rest reads as text.
inline constexpr std::size_t k_terminal_line_bytes = 4096;
inline constexpr std::size_t k_terminal_escape_bytes = 256;

// What the parser keeps between messages.
struct TerminalParser {
  std::string escape_buffer;  // the sequence read so far, without the ESC
  bool in_escape = false;
  bool pending_cr = false;    // a carriage return waiting for the next character
  std::uint8_t color = 0;     // the current foreground colour

  // Parses `text` onto `current_line` and returns the lines it completed, in order.
  // A line feed completes the current line; a carriage return followed by anything
  // but a line feed empties it; SGR 0, 30–37 and 90–97 set the colour (the last
  // recognised number wins) and every other escape sequence is swallowed up to its
  // final letter.
  std::vector<TerminalLine> feed(std::string_view text, TerminalLine& current_line);
};

}  // namespace qv
