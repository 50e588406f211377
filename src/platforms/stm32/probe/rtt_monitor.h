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
#include "platforms/stm32/runner/hardware_command.h"

namespace qv {

// What a run refused of the firmware's telemetry: handshake periods (TelemetryFormat
// keeps the one before), frames whose time TelemetryPace refused (a lone jump counts as
// ahead), and frames dropped: those the decoder could not know to be whole and those
// lost in the bytes it dropped, as the ticks after them tell.
struct TelemetryRefusals {
  std::uint64_t periods = 0;
  std::uint64_t backwards = 0;
  std::uint64_t ahead = 0;
  std::uint64_t incomplete = 0;
  friend bool operator==(const TelemetryRefusals&, const TelemetryRefusals&) = default;
};

struct RttMonitorResult {
  std::optional<HardwareCommand> pending_command;  // received while streaming; carried out next
  std::uint64_t control_block = 0;                 // of this connection, for the next attach
  TelemetryRefusals refused;
  std::uint64_t skipped = 0;   // frames the firmware skipped, its up buffer full
  std::uint64_t restarts = 0;  // of the board, seen as its ticks beginning again
};

// The monitor's time: the host clock it reads, and its wait between read cycles. Tests
// give their own, so that what they check never waits on the machine's speed.
struct MonitorClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
  static MonitorClock host();  // the steady clock, and a sleep of the thread
};

// Looks up up channel 0 of `rtt`, then repeats until it returns: polls `commands`
// without waiting, reads up to 1024 bytes, passes lines, text and frames on, sleeps
// 10 ms. Starts in line mode, passing on every complete line, until a handshake line
// picks text or binary. Returns on any command but FixProbeDriver, on a closed command
// channel, when `out` is gone, and once `stop_requested` answers true (an E-STOP, which
// needs no command to be noticed and says so itself); what it read before is passed on
// first, as the end of the stream. The first frame of the run starts a stream, and so
// does the first frame of a firmware that began again (a handshake, then a tick before
// the stream's), which is said. Refused periods and frames, frames dropped and frames
// the firmware skipped are counted and said on `out`, each at the 1st, 10th, 100th...,
// and every count once more as a total when the stream ends. Reads that keep failing
// are said once as a pause, and their end too; the stream then goes on at the live
// frames, however far ahead of the frames left in the up buffer they are.
RttMonitorResult rtt_monitor_loop(const RttConnection& rtt, Core& core, Receiver<HardwareCommand>& commands,
                                  Sender<std::string> out, Sender<TelemetryFrame> telemetry,
                                  const std::function<bool()>& stop_requested = {},
                                  const MonitorClock& clock = MonitorClock::host());

}  // namespace qv
