// What the tests of the hardware service over the installed openocd share: the probes
// listed, changed while the service runs; where the openocds went; the lines said in
// order; the RAM of a firmware that streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platforms/runner/openocd_rig.h"
#include "platforms/stm32/probe/simulated_rtt.h"
#include "platforms/stm32/probe/simulated_target.h"

namespace qv::test {

// A second probe, with its own board.
inline const ProbeInfo k_other_probe{"ST-LINK", 0x0483, 0x374B, "QVOTHER002", "ST-LINK"};

// The probes the backend lists, changed by the test while the service runs.
class ConnectedProbes {
 public:
  explicit ConnectedProbes(std::vector<ProbeInfo> probes) : probes_(std::move(probes)) {}
  void set(std::vector<ProbeInfo> probes) {
    const std::lock_guard lock(mutex_);
    probes_ = std::move(probes);
  }
  OpenocdBackend::ProbeLister lister() {
    return [this] {
      const std::lock_guard lock(mutex_);
      return probes_;
    };
  }

 private:
  std::mutex mutex_;
  std::vector<ProbeInfo> probes_;
};

// The probe serial numbers the openocds started with, in order, from `from` on.
inline std::vector<std::string> started_serials(const InstalledOpenocdBoard& board, std::size_t from) {
  std::vector<std::string> serials;
  const auto received = board.received();
  for (std::size_t i = from; i < received.size(); ++i)
    if (received[i].command.starts_with("adapter serial ")) serials.push_back(received[i].command.substr(15));
  return serials;
}

// Whether `lines` hold `said` in this order, each the start of a line.
inline ::testing::AssertionResult said_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& said) {
  auto at = lines.begin();
  for (const std::string& line : said) {
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.starts_with(line); });
    if (at == lines.end())
      return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n"
                                           << ::testing::PrintToString(lines);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The line that says in red that the E-STOP could not reach the board of `probe`.
inline std::string unreachable_line(const std::string& probe) {
  return "\x1b[31mE-STOP could not reach the board: probe " + probe +
         " is not connected; the board may still be running\x1b[0m";
}

// The RAM of firmware that has put `stream` into RTT up buffer 0, from 0x20000400 on:
// the control block where the fixture image's `_SEGGER_RTT` says, laid out as the
// firmware lays it out.
inline std::vector<std::uint8_t> firmware_ram(const std::string& stream) {
  SimulatedTarget target;
  SimulatedRttFirmware firmware(target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
  firmware.record(stream);
  firmware.feed();
  auto ram = target.memory_at(0x2000'0400, 2048);
  EXPECT_TRUE(ram.ok());
  return ram ? *ram : std::vector<std::uint8_t>{};
}

// A session serves the chip and target script it was started for, and one whose openocd

}  // namespace qv::test
