// The texts of the terminal's completed lines, oldest first, without colours.
#pragma once

#include <string>
#include <vector>

#include "service/terminal_state.h"

namespace qv::test {

inline std::vector<std::string> terminal_line_texts(const TerminalState& terminal) {
  std::vector<std::string> out;
  for (const TerminalLine& line : terminal.lines) out.push_back(line_text(line));
  return out;
}

}  // namespace qv::test
