// What an E-STOP says while its halt is late: one notice line, in red, and an outcome
// that is not settled, before the halt's own. Tests of what the halt came to look past
// them; a halt that takes its time may or may not be late, depending on the machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "platforms/stm32/runner/hardware_command.h"
#include "support/wait_until.h"

namespace qv::test {

inline const std::string k_late_halt_notice =
    "\x1b[31mE-STOP: not halted yet: openocd does not answer; cut the board's power if it must stop now. Still "
    "trying...\x1b[0m";

// Whether `line` (with or without its line feed) is the notice.
inline bool late_halt_notice(const std::string& line) { return line.starts_with(k_late_halt_notice); }

// `lines` without the notices.
inline std::vector<std::string> without_late_notices(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), late_halt_notice), lines.end());
  return lines;
}

// The settled ones of `outcomes`.
inline std::vector<StopOutcome> settled(std::vector<StopOutcome> outcomes) {
  outcomes.erase(std::remove_if(outcomes.begin(), outcomes.end(), [](const StopOutcome& o) { return !o.settled; }),
                 outcomes.end());
  return outcomes;
}

// The next settled outcome, waited for; none when it does not come.
inline std::optional<StopOutcome> next_settled(Receiver<StopOutcome>& outcomes) {
  const auto deadline = std::chrono::steady_clock::now() + k_answer_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto received = outcomes.recv_timeout(deadline - std::chrono::steady_clock::now());
    const auto* outcome = std::get_if<StopOutcome>(&received);
    if (!outcome) return std::nullopt;
    if (outcome->settled) return *outcome;
  }
  return std::nullopt;
}

}  // namespace qv::test
