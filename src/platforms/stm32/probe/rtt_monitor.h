// The host side of the firmware's telemetry: streams RTT up channel 0 until a command
// arrives for the hardware service or the user interface goes away. Text reaches the
// Terminal over the output channel; binary frames reach the signal monitor as
// TelemetryFrames.
#pragma once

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
// ahead), and frames the decoder could not know to be whole.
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
};

// Looks up up channel 0 of `rtt`, then repeats until it returns: polls `commands`
// without waiting, reads up to 1024 bytes, passes lines, text and frames on, sleeps
// 10 ms. Starts in line mode until a handshake line picks text or binary. Returns on
// any command but FixProbeDriver, on a closed command channel, when `out` is gone, and
// once `stop_requested` answers true (an E-STOP, which needs no command to be noticed
// and says so itself). The first frame of the run starts a stream. Refused periods and
// frames are counted and said on `out`, a frame at the 1st, 10th, 100th... refusal.
RttMonitorResult rtt_monitor_loop(const RttConnection& rtt, Core& core, Receiver<HardwareCommand>& commands,
                                  Sender<std::string> out, Sender<TelemetryFrame> telemetry,
                                  const std::function<bool()>& stop_requested = {});

}  // namespace qv
