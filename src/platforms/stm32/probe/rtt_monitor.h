// The host side of the firmware's telemetry: streams RTT up channel 0 until a command
// arrives for the hardware service or the user interface goes away. Text reaches the
// Terminal over the output channel; binary frames reach the signal monitor as
// TelemetryFrames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/rtt.h"
#include "platforms/stm32/probe/rtt_telemetry.h"
#include "platforms/stm32/probe/telemetry_stream.h"
#include "platforms/stm32/runner/hardware_command.h"

namespace qv {

struct RttMonitorResult {
  std::optional<HardwareCommand> pending_command;  // received while streaming; carried out next
  std::uint64_t control_block = 0;                 // of this connection, for the next attach
  TelemetryRefusals refused;
  std::uint64_t skipped = 0;   // frames the firmware skipped, its up buffer full
  std::uint64_t restarts = 0;  // of the board, seen as its ticks beginning again
  std::uint64_t skipped_while_away = 0;  // skipped while the host did not read or the board did not answer
};

// Looks up up channel 0 of `rtt`, then repeats until it returns: polls `commands`
// without waiting, reads up to 1024 bytes, passes lines, text and frames on, sleeps
// 10 ms. Starts in line mode, passing on every complete line, until a handshake line
// picks text or binary. Returns on any command but FixProbeDriver, on a closed command
// channel, when `out` is gone, and once `stop_requested` answers true (an E-STOP, which
// needs no command to be noticed and says so itself); what it read before is passed on
// first, as the end of the stream. Which frames are shown, and what is said of the
// others, TelemetryStream decides: the first frame of the run starts a stream, and so
// does the first frame of a firmware that began again (a handshake, then tick 0), which
// is said, and said as a loop when it keeps beginning again. Refused periods and
// frames, frames dropped and frames the firmware skipped are counted and said on `out`,
// each at the 1st, 10th, 100th..., and every count once more as a total when the
// stream ends. Reads that keep failing are said once as a pause, and their end too.
// After a pause or a stall of the host the stream goes on at the live frames at once,
// however far ahead of the frames left in the up buffer they are, and the frames the
// firmware skipped meanwhile are said. `clock` gives the host's time and the waits.
RttMonitorResult rtt_monitor_loop(const RttConnection& rtt, Core& core, Receiver<HardwareCommand>& commands,
                                  Sender<std::string> out, Sender<TelemetryFrame> telemetry,
                                  const std::function<bool()>& stop_requested = {},
                                  const MonitorClock& clock = MonitorClock::host());

}  // namespace qv
