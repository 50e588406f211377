/*
 * Prepares the terminal's state and sends whole lines to an output channel.
 */
#include "service/terminal_state.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace qv {

TerminalState::TerminalState() {
  auto [sender, receiver] = make_channel<std::string>();
  output_sender = std::move(sender);
  output_receiver = std::move(receiver);
  std::error_code ec;
  // With `ec` a deleted current folder does not throw; working_folder then stays empty.
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec) working_folder = cwd.string();
}

bool send_line(const Sender<std::string>& out, std::string_view line) {
  std::string text(line);
  text += '\n';
  return out.send(std::move(text));
}

}  // namespace qv
