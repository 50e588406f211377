#include "platforms/stm32/probe/rtt_monitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "base/number_format.h"
#include "base/text.h"
#include "service/terminal_state.h"

namespace qv {

namespace {

constexpr std::size_t k_read_size = 1024;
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

// The bytes received and not yet passed on, and what they mean: lines until the
// handshake, then free text or binary frames for the rest of the run.
class TelemetryStream {
 public:
  TelemetryStream(const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry)
      : out_(out), telemetry_(telemetry) {}

  void append(std::span<const std::uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
  // Whether the latest read brought nothing: a frame at the end of the buffer then
  // has all the bytes it will get.
  void set_at_rest(bool at_rest) { at_rest_ = at_rest; }
  bool empty() const { return buffer_.empty(); }
  bool output_failed() const { return output_failed_; }
  const TelemetryRefusals& refused() const { return refused_; }

  // Passes on what the buffer holds, as far as the mode allows.
  void process() {
    switch (mode_) {
      case Mode::Line: process_line(); break;
      case Mode::Text: process_text(); break;
      case Mode::Binary: process_binary(); break;
    }
  }

  // A status line; its failure ends the run like any other output.
  void send_line(std::string_view line) {
    if (!qv::send_line(out_, line)) output_failed_ = true;
  }

  // Every cycle sends something, so that a closed output channel is noticed.
  void keep_alive() {
    if (buffer_.empty()) send(std::string());
  }

 private:
  enum class Mode : std::uint8_t { Line, Text, Binary };

  std::string_view text(std::size_t size) const { return {reinterpret_cast<const char*>(buffer_.data()), size}; }
  void consume(std::size_t size) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  }

  void send(std::string text) {
    if (!out_.send(std::move(text))) output_failed_ = true;
  }

  // One line per cycle; the handshake switches the mode and the rest is handled at once.
  void process_line() {
    const auto feed = std::find(buffer_.begin(), buffer_.end(), std::uint8_t{'\n'});
    if (feed == buffer_.end()) {
      // A line too long to wait for: pass it on as it is, without a line feed, and keep
      // a character cut off at the end for the next read.
      if (buffer_.size() <= k_read_size) return;
      const std::size_t complete = complete_utf8_length(text(buffer_.size()));
      send(lossy_utf8(text(complete)));
      consume(complete);
      return;
    }
    const auto length = static_cast<std::size_t>(feed - buffer_.begin());
    const std::string line = lossy_utf8(text(length));
    consume(length + 1);
    if (!is_handshake(line)) {
      send_line(line);
      return;
    }
    for (std::string_view dt : parse_handshake(line, format_)) {
      ++refused_.periods;
      send_line("# Telemetry: handshake period Dt=" + std::string(dt.substr(0, complete_utf8_length(dt.substr(0, 32)))) +
                " refused (seconds above 0, at most " + format_positional(k_max_tick_period) + ")");
    }
    if (format_.binary) {
      send_line("# [Binary Mode Active] Dt=" + format_fixed(format_.period, 6) +
                ", Cols=" + std::to_string(format_.columns.size()));
      decoder_.emplace(format_);
      pace_.emplace(format_.period, TelemetryPace::Clock::now());
      mode_ = Mode::Binary;
    } else {
      mode_ = Mode::Text;
    }
    if (!buffer_.empty()) process();
  }

  // Valid UTF-8 goes on as it is, a character cut off at the end waits for the next
  // read, and a buffer with invalid bytes is dropped.
  void process_text() {
    const std::size_t complete = complete_utf8_length(text(buffer_.size()));
    if (!is_valid_utf8(text(complete))) {
      buffer_.clear();
      return;
    }
    if (complete > 0) send(std::string(text(complete)));
    consume(complete);
  }

  // A frame the telemetry channel refuses stays for a later cycle instead of being
  // offered again at once: the channel refuses only when the application is gone, and
  // then the command channel closes as well and ends the run. A frame whose time the
  // stream cannot have is dropped: passed on, it would cut the live traces to itself or
  // put their samples out of time order. A jump waits for the next frame: passed on
  // when that one continues from it, dropped when that one continues the line before.
  void process_binary() {
    const auto offer = [&](TelemetryFrame&& frame) {
      const auto now = TelemetryPace::Clock::now();
      TelemetryPace::Verdict verdict = pace_->check(frame.time, now);
      if (held_) {
        if (verdict != TelemetryPace::Verdict::Accepted &&
            pace_->continues(held_->frame.time, held_->host, frame.time, now)) {
          if (!pass_on(std::move(held_->frame), held_->host)) return false;
          held_.reset();
          return pass_on(std::move(frame), now);
        }
        refuse(held_->frame.time, Refusal::LoneJump);
        held_.reset();
      }
      switch (verdict) {
        case TelemetryPace::Verdict::Accepted: return pass_on(std::move(frame), now);
        case TelemetryPace::Verdict::Jump: held_.emplace(HeldFrame{std::move(frame), now}); return true;
        case TelemetryPace::Verdict::Backwards: refuse(frame.time, Refusal::Backwards); return true;
        case TelemetryPace::Verdict::TooFarAhead: refuse(frame.time, Refusal::TooFarAhead); return true;
      }
      return true;
    };
    const std::uint64_t incomplete_before = refused_.incomplete;
    consume(decoder_->decode_frames(buffer_, offer, at_rest_, &refused_.incomplete));
    if (refused_.incomplete > incomplete_before && refused_.incomplete >= next_incomplete_said_) {
      while (next_incomplete_said_ <= refused_.incomplete && next_incomplete_said_ < UINT64_MAX / 10)
        next_incomplete_said_ *= 10;
      send_line("# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (" +
                std::to_string(refused_.incomplete) + " dropped)");
    }
  }

  // Sends `frame`, taken at `now`, to the signal monitor; false when the channel refuses it.
  bool pass_on(TelemetryFrame&& frame, TelemetryPace::Clock::time_point now) {
    const double time = frame.time;
    frame.starts_stream = !frames_sent_;
    if (!telemetry_.send(std::move(frame))) return false;
    pace_->accept(time, now);
    frames_sent_ = true;
    return true;
  }

  enum class Refusal : std::uint8_t { Backwards, TooFarAhead, LoneJump };
  void refuse(double time, Refusal why) {
    const bool back = why == Refusal::Backwards;
    ++(back ? refused_.backwards : refused_.ahead);
    const std::uint64_t count = refused_.backwards + refused_.ahead;
    if (count != next_said_) return;
    next_said_ = count < UINT64_MAX / 10 ? count * 10 : UINT64_MAX;
    const std::string last = format_compact(pace_->last_time()) + " s";
    std::string reason;
    switch (why) {
      case Refusal::Backwards: reason = "goes back before " + last; break;
      case Refusal::TooFarAhead: reason = "is further ahead of " + last + " than the tick rate allows"; break;
      case Refusal::LoneJump: reason = "jumps ahead of " + last + " and the frame after it does not follow"; break;
    }
    send_line("# Telemetry frame refused: its time " + format_compact(time) + " s " + reason + " (" +
              std::to_string(count) + " refused)");
  }

  struct HeldFrame {
    TelemetryFrame frame;
    TelemetryPace::Clock::time_point host;  // when it was read
  };

  const Sender<std::string>& out_;
  const Sender<TelemetryFrame>& telemetry_;
  Mode mode_ = Mode::Line;
  std::vector<std::uint8_t> buffer_;
  TelemetryFormat format_;
  std::optional<TelemetryDecoder> decoder_;
  std::optional<TelemetryPace> pace_;  // with the decoder
  std::optional<HeldFrame> held_;      // a jump, until the next frame tells
  TelemetryRefusals refused_;
  std::uint64_t next_said_ = 1;  // the refused frame count said next
  std::uint64_t next_incomplete_said_ = 1;
  bool at_rest_ = false;
  bool frames_sent_ = false;
  bool output_failed_ = false;
};

}  // namespace

RttMonitorResult rtt_monitor_loop(const RttConnection& rtt, Core& core, Receiver<HardwareCommand>& commands,
                                  Sender<std::string> out, Sender<TelemetryFrame> telemetry,
                                  const std::function<bool()>& stop_requested) {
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

  TelemetryStream stream(out, telemetry);
  const auto result = [&](std::optional<HardwareCommand> command) {
    return RttMonitorResult{std::move(command), rtt.control_block(), stream.refused()};
  };
  std::array<std::uint8_t, k_read_size> read_buffer;
  for (;;) {
    if (stop_requested && stop_requested()) return result(std::nullopt);  // the E-STOP says so itself
    auto received = commands.try_recv();
    if (auto* command = std::get_if<HardwareCommand>(&received)) {
      stream.send_line(command_line(command->kind));
      if (command->kind != HardwareCommand::Kind::FixProbeDriver)
        return result(std::move(*command));
    } else if (std::get<RecvError>(received) == RecvError::Disconnected) {
      return result(std::nullopt);
    }

    const auto read = rtt.read(core, **channel, read_buffer);  // an error reads as no data
    const bool received_bytes = read && *read > 0;
    if (received_bytes) stream.append(std::span(read_buffer).first(*read));
    stream.set_at_rest(!received_bytes);
    // Also without new bytes: lines already received must not wait for more data.
    if (!stream.empty()) stream.process();

    std::this_thread::sleep_for(k_cycle_sleep);
    stream.keep_alive();
    if (stream.output_failed()) {
      send_line(out, "# RTT Monitor Exiting...");  // lost: nobody listens
      return result(std::nullopt);
    }
  }
}

}  // namespace qv
