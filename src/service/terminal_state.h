// The Terminal window's state: the lines shown, the line being assembled, the command
// being typed and the output channel that background jobs write to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "service/terminal_parser.h"

namespace qv {

struct TerminalState {
  // Every job writes its output through a clone of the sender; the state keeps one,
  // so the channel never reports that all senders are gone.
  Sender<std::string> output_sender;
  Receiver<std::string> output_receiver;
  std::string input;                  // the command being typed
  std::vector<TerminalLine> lines;    // oldest first
  TerminalLine current_line;          // text after the last line end
  TerminalParser parser;
  std::string working_folder;         // where typed commands run; empty when unknown
  bool busy = false;

  // A new output channel and the process's current folder.
  TerminalState();
};

// Sends `line` and a line feed on the output channel, as status lines go; false when
// the terminal is gone.
bool send_line(const Sender<std::string>& out, std::string_view line);

}  // namespace qv
