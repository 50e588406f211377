// Moving text into the Terminal's lines: the output that background jobs send over
// the terminal's channel, and the log lines of the application.
//
// Lines are split at line feeds and carriage returns are dropped; escape sequences and
// colours are decoded by the terminal's own parser, which comes with the Terminal
// window. Until then the text is kept as it arrives, in the default colour.
#pragma once

#include <string_view>
#include <vector>

#include "control/log.h"
#include "service/terminal_state.h"

namespace qv {

// Appends `chunk` to the unfinished line; every line feed completes a line, which is
// appended to the terminal's lines. Returns the number of lines completed.
std::size_t append_terminal_text(TerminalState& terminal, std::string_view chunk);

// Takes everything sent on the terminal's output channel so far, without waiting;
// true when something arrived.
bool pump_terminal_output(TerminalState& terminal);

// Writes the log entries into the terminal, each ending its own line (an entry
// without a final line feed gets one), and empties the list. True when one of them
// is an error line.
bool drain_log_entries(std::vector<LogEntry>& entries, TerminalState& terminal);

}  // namespace qv
