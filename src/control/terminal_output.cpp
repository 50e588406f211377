/*
 * Collects text from background commands and the application's log in the terminal's bounded list
 * of lines, and turns those lines back into text for copying. Channel messages and log entries
 * both pass through append_terminal_text, so they share one parser and one unfinished line.
 * Commands run on detached threads and answer over the channel that pump_terminal_output empties.
 */
#include "control/terminal_output.h"

#include <iterator>
#include <thread>
#include <utility>
#include <variant>

#include "base/text.h"
#include "service/process.h"

namespace qv {

std::size_t append_terminal_text(TerminalState& terminal, std::string_view text) {
  std::vector<TerminalLine> completed = terminal.parser.feed(text, terminal.current_line);
  auto& lines = terminal.lines;
  lines.insert(lines.end(), std::make_move_iterator(completed.begin()), std::make_move_iterator(completed.end()));
  // With 990 lines held and 30 completed, the 20 oldest go and 30 is returned.
  if (lines.size() > k_terminal_line_limit)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(k_terminal_line_limit));
  return completed.size();
}

bool pump_terminal_output(TerminalState& terminal) {
  bool took = false;
  for (;;) {
    auto message = terminal.output_receiver.try_recv();
    auto* text = std::get_if<std::string>(&message);
    // No text means the channel is empty or closed; either ends the loop.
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

void clear_terminal(TerminalState& terminal) {
  terminal.lines.clear();
  terminal.current_line.spans.clear();
}

bool current_line_shown(const TerminalState& terminal) {
  for (const TerminalSpan& span : terminal.current_line.spans)
    if (!span.text.empty()) return true;
  return false;
}

std::string terminal_text(const TerminalState& terminal) {
  std::string out;
  for (const TerminalLine& line : terminal.lines) {
    // Compared by address, not by whether out is empty, so an empty first line still gets its
    // separator: "" and "a" give "\na".
    if (&line != &terminal.lines.front()) out += '\n';
    out += line_text(line);
  }
  if (current_line_shown(terminal)) {
    if (!terminal.lines.empty()) out += '\n';
    out += line_text(terminal.current_line);
  }
  return out;
}

bool submit_terminal_input(TerminalState& terminal) {
  const std::string command(trim(terminal.input));
  if (command.empty()) return false;
  // std::thread copies its arguments, so the detached command does not depend on the terminal's
  // fields afterwards.
  std::thread(run_shell_command, terminal.output_sender, command, terminal.working_folder).detach();
  terminal.input.clear();
  return true;
}

}  // namespace qv
