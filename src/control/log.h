// Log console entries: every message for the user outside a dialog becomes one
// stamped line that the per-frame update moves into the Terminal.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct LogEntry {
  std::string text;  // the stamped line as the terminal shows it, no line break added
  bool is_error = false;
};

// The line for `text` stamped with `stamp` ("%H:%M:%S"): a text whose first byte is
// '#' becomes "# [stamp] " + the rest trimmed of white space; any other text
// "[stamp] " + the text unchanged. It is an error line when `force_error` is set or
// the line mentions an error (see below).
LogEntry make_log_entry(std::string_view text, bool force_error, std::string_view stamp);

// True when the upper-case form of `line` (full Unicode mapping) contains "ERROR",
// "FAILED" or "WARNING" anywhere, also inside longer words.
bool mentions_error(std::string_view line);

}  // namespace qv
