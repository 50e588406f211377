#include "platforms/stm32/probe/rtt_monitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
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

// Said at the 1st, 10th, 100th... time, so that a stream gone wrong cannot flood the
// terminal: whether the count, just grown to `count`, reached the next power of ten.
bool count_to_say(std::uint64_t count, std::uint64_t& next) {
  if (count < next) return false;
  while (next <= count && next < UINT64_MAX / 10) next *= 10;
  return true;
}

// The bytes received and not yet passed on, and what they mean: lines until the
// handshake, then free text or binary frames for the rest of the run.
class TelemetryStream {
 public:
  using Clock = TelemetryPace::Clock;
  using Outcome = TelemetryDecoder::Outcome;

  TelemetryStream(const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry)
      : out_(out), telemetry_(telemetry) {}

  void append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (!first_read_end_) first_read_end_ = consumed_ + buffer_.size();
  }
  // Whether the latest read brought nothing: a frame at the end of the buffer then
  // has all the bytes it will get.
  void set_at_rest(bool at_rest) { at_rest_ = at_rest; }
  bool output_failed() const { return output_failed_; }
  TelemetryRefusals refused() const {
    TelemetryRefusals refused = refused_;
    if (decoder_) refused.incomplete = decoder_->incomplete();
    return refused;
  }
  std::uint64_t skipped() const { return skipped_; }
  std::uint64_t restarts() const { return restarts_; }

  // Passes on what the buffer holds, as far as the mode allows.
  void process() {
    switch (mode_) {
      case Mode::Line: process_line(); break;
      case Mode::Text: process_text(); break;
      case Mode::Binary: process_binary(); break;
    }
  }

  // The run ends: nothing more follows what the buffer holds.
  void finish() {
    at_rest_ = true;
    process();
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
    consumed_ += size;
  }

  void send(std::string text) {
    if (!out_.send(std::move(text))) output_failed_ = true;
  }

  // Every complete line goes on; the handshake switches the mode and the rest is
  // handled at once.
  void process_line() {
    for (;;) {
      const auto feed = std::find(buffer_.begin(), buffer_.end(), std::uint8_t{'\n'});
      if (feed == buffer_.end()) {
        // A line too long to wait for: pass it on as it is, without a line feed, and
        // keep a character cut off at the end for the next read.
        if (buffer_.size() <= k_read_size) return;
        const std::size_t complete = complete_utf8_length(text(buffer_.size()));
        send(lossy_utf8(text(complete)));
        consume(complete);
        return;
      }
      const auto length = static_cast<std::size_t>(feed - buffer_.begin());
      const std::string raw(text(length));
      const std::string line = lossy_utf8(raw);
      consume(length + 1);
      if (is_handshake(line)) {
        start_mode(line, raw);
        break;
      }
      send_line(line);
    }
    process();
  }

  void start_mode(const std::string& line, const std::string& raw) {
    for (std::string_view dt : parse_handshake(line, format_)) {
      ++refused_.periods;
      send_line("# Telemetry: handshake period Dt=" + std::string(dt.substr(0, complete_utf8_length(dt.substr(0, 32)))) +
                " refused (seconds above 0, at most " + format_positional(k_max_tick_period) + ")");
    }
    if (!format_.binary) {
      mode_ = Mode::Text;
      return;
    }
    send_line("# [Binary Mode Active] Dt=" + format_fixed(format_.period, 6) +
              ", Cols=" + std::to_string(format_.columns.size()));
    // The firmware repeats the line as it came, labels and all, between its frames.
    decoder_.emplace(format_, raw);
    pace_.emplace(format_.period, Clock::now());
    mode_ = Mode::Binary;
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
  // put their samples out of time order. A jump waits for the frames after it, and so
  // does a frame that begins a new run. Once the stream is at rest, nothing more can
  // tell, and the frames waiting go on.
  void process_binary() {
    const auto now = Clock::now();
    const auto plausible = [&](std::uint64_t tick) {
      const TelemetryPace::Verdict verdict = pace_->check(static_cast<double>(tick) * format_.period, now);
      return verdict == TelemetryPace::Verdict::Accepted || verdict == TelemetryPace::Verdict::Jump;
    };
    const std::uint64_t dropped_before = decoder_->incomplete();
    consume(decoder_->decode_frames(
        buffer_, [&](DecodedFrame&& frame) { return offer(std::move(frame), now); }, at_rest_, plausible));
    if (at_rest_) release_held();
    const std::uint64_t dropped = decoder_->incomplete();
    if (dropped > dropped_before && count_to_say(dropped, next_dropped_said_))
      send_line("# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (" +
                std::to_string(dropped) + " dropped)");
  }

  struct Held {
    DecodedFrame frame;
    Clock::time_point host;  // when it was read
    std::size_t at;          // where its bytes began in the stream
  };
  enum class Refusal : std::uint8_t { Backwards, TooFarAhead, LoneJump };

  // A frame the decoder knows whole, read at `now`. Frames waiting are passed on once
  // k_confirming_frames more continue them one by one, and refused at the first that
  // does not.
  Outcome offer(DecodedFrame&& frame, Clock::time_point now) {
    const std::size_t at = consumed_ + frame.offset;
    Held held{std::move(frame), now, at};
    const double time = held.frame.frame.time;
    if (!held_.empty()) {
      const Held& last = held_.back();
      if (pace_->continues(last.frame.frame.time, last.host, time, now)) {
        held_.push_back(std::move(held));
        if (held_.size() <= TelemetryPace::k_confirming_frames) return Outcome::Taken;
        return release_held() ? Outcome::Taken : Outcome::Kept;
      }
      if (held_restart_) {
        drop_held(Refusal::Backwards);
      } else if (held.frame.after_handshake && time < pace_->last_time()) {
        // A run may restart: the jump waiting was the end of the run before.
        if (!release_held()) return Outcome::Kept;
      } else {
        drop_held(Refusal::LoneJump);
      }
    }
    switch (pace_->check(time, now)) {
      case TelemetryPace::Verdict::Accepted: return pass_on(std::move(held)) ? Outcome::Taken : Outcome::Kept;
      case TelemetryPace::Verdict::Jump: held_.push_back(std::move(held)); return Outcome::Taken;
      case TelemetryPace::Verdict::Backwards:
        // A handshake, then a tick before the stream's: the firmware may have begun
        // again (a watchdog reset), when even a new run can have the time.
        if (held.frame.after_handshake && TelemetryPace(format_.period, now).check(time, now) ==
                                              TelemetryPace::Verdict::Accepted) {
          held_restart_ = true;
          held_.push_back(std::move(held));
          return Outcome::Taken;
        }
        refuse(time, Refusal::Backwards);
        return Outcome::Refused;
      case TelemetryPace::Verdict::TooFarAhead: refuse(time, Refusal::TooFarAhead); return Outcome::Refused;
    }
    return Outcome::Refused;
  }

  // Passes the frames waiting on, those of a new run as a new stream, as after a
  // Restart; false when the channel refuses one (all are gone then).
  bool release_held() {
    if (held_.empty()) return true;
    if (held_restart_) restart(held_.front().host);
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (Held& h : held)
      if (!pass_on(std::move(h))) return false;
    return true;
  }

  void drop_held(Refusal why) {
    for (const Held& h : held_) refuse(h.frame.frame.time, why);
    held_.clear();
    held_restart_ = false;
  }

  // The firmware began again: its run's pace starts at `start`.
  void restart(Clock::time_point start) {
    const double end = pace_->last_time();
    pace_.emplace(format_.period, start);
    held_restart_ = false;
    frames_sent_ = false;
    chain_.reset();
    ++restarts_;
    if (count_to_say(restarts_, next_restart_said_))
      send_line("# Board restarted at t = " + format_compact(end) + " s (the firmware began again at tick 0" +
                (restarts_ > 1 ? "; " + std::to_string(restarts_) + " restarts" : "") + ")");
  }

  // Sends a frame to the signal monitor; false when the channel refuses it. Ticks
  // missing between it and the frame passed on before, when nothing came between them
  // in the stream, are frames the firmware skipped: its up buffer was full. The first
  // read holds what the firmware wrote before the monitor began reading, after which
  // it skipped until the buffer was read: a gap after it is no sign of a slow link.
  bool pass_on(Held&& held) {
    const DecodedFrame& d = held.frame;
    const double time = d.frame.time;
    held.frame.frame.starts_stream = !frames_sent_;
    if (!telemetry_.send(std::move(held.frame.frame))) return false;
    pace_->accept(time, held.host);
    frames_sent_ = true;
    if (chain_ && d.follows && chain_->at >= first_read_end_.value_or(0) && d.tick > chain_->tick + 1) {
      skipped_ += d.tick - chain_->tick - 1;
      if (count_to_say(skipped_, next_skipped_said_))
        send_line("# Telemetry frames skipped by the firmware: its RTT buffer was full; fewer columns or a longer "
                  "step send less (" + std::to_string(skipped_) + " skipped)");
    }
    chain_ = Link{d.tick, held.at};
    return true;
  }

  void refuse(double time, Refusal why) {
    chain_.reset();
    const bool back = why == Refusal::Backwards;
    ++(back ? refused_.backwards : refused_.ahead);
    const std::uint64_t count = refused_.backwards + refused_.ahead;
    if (!count_to_say(count, next_refused_said_)) return;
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

  // The frame passed on last, while nothing was dropped or refused after it.
  struct Link {
    std::uint64_t tick;
    std::size_t at;
  };

  const Sender<std::string>& out_;
  const Sender<TelemetryFrame>& telemetry_;
  Mode mode_ = Mode::Line;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;                   // bytes taken from the buffer's front so far
  std::optional<std::size_t> first_read_end_;  // where the bytes of the first read ended
  TelemetryFormat format_;
  std::optional<TelemetryDecoder> decoder_;
  std::optional<TelemetryPace> pace_;  // with the decoder
  std::vector<Held> held_;             // a jump or a new run's start, and the frames continuing it
  bool held_restart_ = false;          // the frames waiting begin a new run
  std::optional<Link> chain_;
  TelemetryRefusals refused_;
  std::uint64_t skipped_ = 0;
  std::uint64_t restarts_ = 0;
  std::uint64_t next_refused_said_ = 1;  // the counts said next
  std::uint64_t next_dropped_said_ = 1;
  std::uint64_t next_skipped_said_ = 1;
  std::uint64_t next_restart_said_ = 1;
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
  // The run ends: what the buffer holds is passed on as the end of the stream.
  const auto result = [&](std::optional<HardwareCommand> command) {
    stream.finish();
    if (command) stream.send_line(command_line(command->kind));
    return RttMonitorResult{std::move(command), rtt.control_block(), stream.refused(), stream.skipped(),
                            stream.restarts()};
  };
  std::array<std::uint8_t, k_read_size> read_buffer;
  for (;;) {
    if (stop_requested && stop_requested()) return result(std::nullopt);  // the E-STOP says so itself
    auto received = commands.try_recv();
    if (auto* command = std::get_if<HardwareCommand>(&received)) {
      if (command->kind != HardwareCommand::Kind::FixProbeDriver) return result(std::move(*command));
      stream.send_line(command_line(command->kind));
    } else if (std::get<RecvError>(received) == RecvError::Disconnected) {
      return result(std::nullopt);
    }

    const auto read = rtt.read(core, **channel, read_buffer);  // an error reads as no data
    const bool received_bytes = read && *read > 0;
    if (received_bytes) stream.append(std::span(read_buffer).first(*read));
    stream.set_at_rest(!received_bytes);
    // Also without new bytes: lines already received must not wait for more data, nor
    // frames waiting once the stream is at rest.
    stream.process();

    std::this_thread::sleep_for(k_cycle_sleep);
    stream.keep_alive();
    if (stream.output_failed()) {
      send_line(out, "# RTT Monitor Exiting...");  // lost: nobody listens
      return {std::nullopt, rtt.control_block(), stream.refused(), stream.skipped(), stream.restarts()};
    }
  }
}

}  // namespace qv
