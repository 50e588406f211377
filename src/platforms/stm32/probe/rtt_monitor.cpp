#include "platforms/stm32/probe/rtt_monitor.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "service/terminal_state.h"

namespace qv {

namespace {

constexpr auto k_cycle_sleep = std::chrono::milliseconds(10);

// The line sent for a command received while streaming; FixProbeDriver alone goes on.
std::string_view command_line(HardwareCommand::Kind kind) {
  switch (kind) {
    case HardwareCommand::Kind::Program: return "# Re-programming requested. Stopping RTT...";
    case HardwareCommand::Kind::Restart: return "# Restart requested. Stopping RTT...";
    case HardwareCommand::Kind::Stop: return "# E-STOP requested!";
    case HardwareCommand::Kind::IdentifyChip: return "# Reading Chip ID requested. Stopping RTT...";
    case HardwareCommand::Kind::FixProbeDriver: return "# Probe is connected; driver fix not needed while running.";
  }
  return {};
}

}  // namespace

RttMonitorResult rtt_monitor_loop(const RttConnection& rtt, Core& core, Receiver<HardwareCommand>& commands,
                                  Sender<std::string> out, Sender<TelemetryFrame> telemetry,
                                  const std::function<bool()>& stop_requested, const MonitorClock& clock) {
  send_line(out, "# RTT Attached. Searching for Up Channel 0...");
  const auto channel = rtt.up_channel(core, 0);
  if (!channel || !*channel) {
    const RttMonitorResult none{.pending_command = std::nullopt, .control_block = rtt.control_block(), .refused = {}};
    if (stop_requested && stop_requested()) return none;  // the E-STOP refused the read and says so itself
    send_line(out, "# Error: RTT Channel 0 not found.");
    send_line(out, "# RTT Monitor Exiting...");
    return none;
  }
  send_line(out, "# Found RTT Channel 0. Streaming logs...");

  TelemetryStream stream(out, telemetry, (*channel)->size, clock);
  // The run ends: what the buffer holds is passed on as the end of the stream.
  const auto result = [&](std::optional<HardwareCommand> command) {
    stream.finish();
    if (command) stream.send_line(command_line(command->kind));
    return RttMonitorResult{std::move(command), rtt.control_block(), stream.refused(), stream.skipped(),
                            stream.restarts(), stream.skipped_while_away()};
  };
  std::array<std::uint8_t, k_rtt_read_size> read_buffer;
  for (;;) {
    if (stop_requested && stop_requested()) return result(std::nullopt);  // the E-STOP says so itself
    auto received = commands.try_recv();
    if (auto* command = std::get_if<HardwareCommand>(&received)) {
      if (command->kind != HardwareCommand::Kind::FixProbeDriver) return result(std::move(*command));
      stream.send_line(command_line(command->kind));
    } else if (std::get<RecvError>(received) == RecvError::Disconnected) {
      return result(std::nullopt);
    }

    stream.read_begins();
    const auto read = rtt.read(core, **channel, read_buffer);  // an error reads as no data
    if (read) stream.read_answered();
    else stream.read_failed(read.error());
    const bool received_bytes = read && *read > 0;
    if (received_bytes) stream.append(std::span(read_buffer).first(*read));
    stream.set_at_rest(!received_bytes);
    // Also without new bytes: lines already received must not wait for more data, nor
    // frames waiting once the stream is at rest.
    stream.process();

    clock.sleep(k_cycle_sleep);
    stream.keep_alive();
    if (stream.output_failed()) {
      send_line(out, "# RTT Monitor Exiting...");  // lost: nobody listens
      return {std::nullopt, rtt.control_block(), stream.refused(), stream.skipped(), stream.restarts(),
              stream.skipped_while_away()};
    }
  }
}

}  // namespace qv
