// The Terminal window's content: the "Clear" and "Copy" buttons (with "Checking
// toolchain…" beside them while Program's toolchain check runs), the command line, and
// the output in colour, kept scrolled to the newest line.
#pragma once

#include <imgui.h>

#include "service/terminal_state.h"

namespace qv {

struct App;

// ---- Content ----
void show_terminal_contents(App& app);  // the whole content, inside the "Terminal" window
void show_terminal_toolbar(TerminalState& terminal);
// The ">" prompt and the command field; Enter runs the command in the working folder.
void terminal_input_line(TerminalState& terminal);
// One line as a row of spans in their colours, with no room between them.
void show_terminal_lines(const TerminalLine& line, bool dark);

// ---- Colours ----
// A span's screen colour: its palette colour (index 0–16) with dark or light visuals,
// or the status colour on a line whose first span begins with "#".
ImU32 terminal_span_color(const TerminalLine& line, const TerminalSpan& span, bool dark);

}  // namespace qv
