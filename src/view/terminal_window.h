// The Terminal window's content: the "Clear" and "Copy" buttons (with "Checking
// toolchain…" beside them while Program's toolchain check runs), the command line, and
// the output in colour, wrapped at the window's width and kept scrolled to the newest
// line.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <vector>

#include "service/terminal_state.h"

namespace qv {

struct App;

// ---- Content ----
void show_terminal_contents(App& app);  // the whole content, inside the "Terminal" window
void show_terminal_toolbar(TerminalState& terminal);
// The ">" prompt and the command field; Enter runs the command in the working folder.
void terminal_input_line(TerminalState& terminal);
// One row of a wrapped line: its characters [first, end).
struct TerminalRow {
  std::size_t first, end;
  friend bool operator==(const TerminalRow&, const TerminalRow&) = default;
};
// The rows of a line wrapped at `columns` characters (at least one row): a row ends at
// the last space that lets it fit, the space itself left out; a word longer than a row
// is split.
std::vector<TerminalRow> terminal_line_breaks(const TerminalLine& line, std::size_t columns);
std::size_t terminal_line_rows(const TerminalLine& line, std::size_t columns);
// Row `row` of a line wrapped at `columns` characters: its spans' pieces in their
// colours, with no room between them.
void show_terminal_row(const TerminalLine& line, std::size_t row, std::size_t columns, bool dark);

// ---- Colours ----
// A span's screen colour: its palette colour (index 0–16) with dark or light visuals,
// or the status colour on a line whose first span begins with "#".
ImU32 terminal_span_color(const TerminalLine& line, const TerminalSpan& span, bool dark);

}  // namespace qv
