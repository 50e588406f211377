#include "control/terminal_output.h"

#include <string>
#include <utility>
#include <variant>

namespace qv {

namespace {

void append_to_current(TerminalState& terminal, std::string_view text) {
  if (text.empty()) return;
  auto& spans = terminal.current_line.spans;
  if (spans.empty() || spans.back().color != 0) spans.push_back({});
  spans.back().text.append(text);
}

}  // namespace

std::size_t append_terminal_text(TerminalState& terminal, std::string_view chunk) {
  std::size_t completed = 0;
  while (!chunk.empty()) {
    const std::size_t stop = chunk.find_first_of("\r\n");
    append_to_current(terminal, chunk.substr(0, stop));
    if (stop == std::string_view::npos) break;
    if (chunk[stop] == '\n') {
      terminal.lines.push_back(std::exchange(terminal.current_line, {}));
      ++completed;
    }
    chunk.remove_prefix(stop + 1);
  }
  return completed;
}

bool pump_terminal_output(TerminalState& terminal) {
  bool took = false;
  for (;;) {
    auto message = terminal.output_receiver.try_recv();
    auto* text = std::get_if<std::string>(&message);
    if (!text) return took;
    append_terminal_text(terminal, *text);
    took = true;
  }
}

bool drain_log_entries(std::vector<LogEntry>& entries, TerminalState& terminal) {
  bool any_error = false;
  for (const LogEntry& entry : entries) {
    append_terminal_text(terminal, entry.text);
    if (entry.text.empty() || entry.text.back() != '\n') append_terminal_text(terminal, "\n");
    any_error = any_error || entry.is_error;
  }
  entries.clear();
  return any_error;
}

}  // namespace qv
