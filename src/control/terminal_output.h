// Moving text into the Terminal's lines, the output that background jobs send over
// the terminal's channel and the log lines of the application alike, and what the
// Terminal window's buttons and input line do with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "control/log.h"
#include "service/terminal_state.h"

namespace qv {

// The terminal keeps the newest lines only.
inline constexpr std::size_t k_terminal_line_limit = 1000;

// ---- Output ----
// Feeds `text` through the terminal's parser onto the current line, appends the lines
// it completes and drops the oldest beyond the limit. Returns the number completed.
std::size_t append_terminal_text(TerminalState& terminal, std::string_view text);
// Takes everything sent on the terminal's output channel so far, without waiting;
// true when something arrived, an empty message included.
bool pump_terminal_output(TerminalState& terminal);
// Writes the log entries into the terminal, each ending its own line (an entry
// without a final line feed gets one, an empty entry too), and empties the list.
// True when one of them is an error line.
bool drain_log_entries(std::vector<LogEntry>& entries, TerminalState& terminal);

// ---- Window actions ----
// "Clear": empties the lines and the current line; the parser keeps its state.
void clear_terminal(TerminalState& terminal);
// Whether the unfinished line is shown (and copied): one of its spans has text.
bool current_line_shown(const TerminalState& terminal);
// "Copy": the lines joined by "\n", then the current line when it is shown.
std::string terminal_text(const TerminalState& terminal);
// Enter in the input line: a command that is not blank runs in the working folder on
// a thread of its own and the input is emptied. True when a command was started.
bool submit_terminal_input(TerminalState& terminal);

}  // namespace qv
