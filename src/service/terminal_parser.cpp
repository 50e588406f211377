#include "service/terminal_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/text.h"

namespace qv {

namespace {

constexpr char k_escape = '\x1b';


// One SGR parameter: decimal digits after an optional "+"; large values saturate, as
// no colour code is that large.
std::optional<unsigned> sgr_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return value;
}

// The colour after the parameters of an SGR sequence; unknown numbers and empty parts
// change nothing. No parameters at all ("ESC[m", as git ends its colours) is a reset.
std::uint8_t sgr_color(std::string_view parameters, std::uint8_t color) {
  if (parameters.empty()) return 0;
  for (;;) {
    const std::size_t semicolon = parameters.find(';');
    if (const auto n = sgr_number(parameters.substr(0, semicolon))) {
      if (*n == 0) color = 0;
      else if (*n >= 30 && *n <= 37) color = static_cast<std::uint8_t>(*n - 29);
      else if (*n >= 90 && *n <= 97) color = static_cast<std::uint8_t>(*n - 81);
    }
    if (semicolon == std::string_view::npos) return color;
    parameters.remove_prefix(semicolon + 1);
  }
}

// Where the next line feed, carriage return or ESC lies. Each byte value is searched
// with memchr and its position kept until the walk passes it, so the text is scanned
// once per byte value.
class SpecialScan {
 public:
  explicit SpecialScan(std::string_view text)
      : text_(text), lf_(find('\n', 0)), cr_(find('\r', 0)), esc_(find(k_escape, 0)) {}
  std::size_t next_from(std::size_t from) {
    return std::min({locate(lf_, '\n', from), locate(cr_, '\r', from), locate(esc_, k_escape, from)});
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
  }
  std::size_t locate(std::size_t& cached, char c, std::size_t from) const {
    if (cached < from) cached = find(c, from);
    return cached;
  }
  std::string_view text_;
  std::size_t lf_, cr_, esc_;  // the next position of each; the text's size when none is left
};

void append_text(TerminalLine& line, std::string_view text, std::uint8_t color) {
  if (!line.spans.empty() && line.spans.back().color == color)
    line.spans.back().text.append(text);
  else
    line.spans.push_back({std::string(text), color});
}

std::size_t line_bytes(const TerminalLine& line) {
  std::size_t bytes = 0;
  for (const TerminalSpan& span : line.spans) bytes += span.text.size();
  return bytes;
}

// Appends `text`, completing the line into `completed` whenever it would pass
// k_terminal_line_bytes.
void append_wrapped(TerminalLine& line, std::string_view text, std::uint8_t color,
                    std::vector<TerminalLine>& completed) {
  while (!text.empty()) {
    const std::size_t room = k_terminal_line_bytes - std::min(line_bytes(line), k_terminal_line_bytes);
    if (text.size() <= room) {
      append_text(line, text, color);
      return;
    }
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    append_text(line, text.substr(0, cut), color);
    completed.push_back(std::exchange(line, {}));
    text.remove_prefix(cut);
  }
}

}  // namespace

std::string line_text(const TerminalLine& line) {
  std::string text;
  for (const TerminalSpan& span : line.spans) text += span.text;
  return text;
}

std::vector<TerminalLine> TerminalParser::feed(std::string_view text, TerminalLine& current_line) {
  std::vector<TerminalLine> completed;
  SpecialScan scan(text);
  std::size_t i = 0;
  while (i < text.size()) {
    // All bytes that steer the parser are ASCII, and no byte of a multi-byte
    // character is, so the walk may step over plain text a run at a time.
    if (pending_cr) {
      pending_cr = false;
      if (text[i] != '\n') current_line.spans.clear();
    }
    if (in_escape) {
      const auto letter = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), is_ascii_letter);
      const std::size_t end = static_cast<std::size_t>(letter - text.begin());
      const std::size_t take = (letter == text.end() ? text.size() : end + 1) - i;
      if (escape_buffer.size() + take > k_terminal_escape_bytes) {
        i += k_terminal_escape_bytes - escape_buffer.size();
        escape_buffer.clear();
        in_escape = false;
        continue;
      }
      if (letter == text.end()) {
        escape_buffer.append(text.substr(i));
        break;
      }
      escape_buffer.append(text.substr(i, end + 1 - i));
      if (*letter == 'm' && escape_buffer.front() == '[')
        color = sgr_color(std::string_view(escape_buffer).substr(1, escape_buffer.size() - 2), color);
      escape_buffer.clear();
      in_escape = false;
      i = end + 1;
      continue;
    }
    switch (text[i]) {
      case '\n':
        completed.push_back(std::exchange(current_line, {}));
        ++i;
        break;
      case '\r':
        pending_cr = true;
        ++i;
        break;
      case k_escape:
        in_escape = true;
        ++i;
        break;
      default: {
        const std::size_t end = scan.next_from(i);
        append_wrapped(current_line, text.substr(i, end - i), color, completed);
        i = end;
      }
    }
  }
  return completed;
}

}  // namespace qv
