#include "platforms/stm32/probe/rtt_monitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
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
// Reads failing one after the other before the board is said not to answer: a read
// that fails now and then is no outage.
constexpr int k_failed_reads_to_pause = 10;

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

  // `ring_size`: the bytes up buffer 0 holds, all of which may be old after an outage.
  TelemetryStream(const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry, std::size_t ring_size,
                  const MonitorClock& clock)
      : out_(out), telemetry_(telemetry), clock_(clock), ring_size_(ring_size) {}

  void append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    ++reads_;
    read_ends_.push_back(consumed_ + buffer_.size());
    if (!first_read_end_) first_read_end_ = consumed_ + buffer_.size();
  }

  // A read of the up buffer failed: once reads keep failing the board is said not to
  // answer, once.
  void read_failed(std::string_view error) {
    if (++failed_reads_ != k_failed_reads_to_pause || paused_) return;
    paused_ = true;
    send_line("# Telemetry paused: the board does not answer (" + std::string(error) +
              "); check the cable and the board's power");
  }
  // A read answered. After a pause the firmware ran on: the up buffer holds what it
  // wrote just after the cut and then went full, and the frames after it are the live
  // ones, a gap in ticks later. That gap is no jump to refuse.
  void read_answered() {
    failed_reads_ = 0;
    if (!paused_) return;
    paused_ = false;
    send_line("# Telemetry resumed: the board answers again");
    outage_end_ = consumed_ + buffer_.size() + ring_size_ + 2 * k_read_size;
    outage_gap_open_ = true;
  }
  // Whether the latest read brought nothing: a frame at the end of the buffer then
  // has all the bytes it will get.
  void set_at_rest(bool at_rest) { at_rest_ = at_rest; }
  bool output_failed() const { return output_failed_; }
  TelemetryRefusals refused() const {
    TelemetryRefusals refused = refused_;
    refused.incomplete = dropped();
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

  // The run ends: nothing more follows what the buffer holds, and the frames waiting go
  // on. Each count of the run is said once more as its total.
  void finish() {
    at_rest_ = true;
    ending_ = true;
    if (decoder_) decoder_->set_ended();
    process();
    if (mode_ == Mode::Binary) {
      (void)release_held();
      say_dropped();
    }
    std::vector<std::string> totals;
    const auto total = [&](std::uint64_t count, std::string_view what) {
      if (count > 0) totals.push_back(std::to_string(count) + " " + std::string(what));
    };
    total(dropped(), "dropped");
    total(skipped_, "skipped by the firmware");
    total(refused_.backwards + refused_.ahead, "refused");
    total(restarts_, restarts_ == 1 ? "restart" : "restarts");
    if (totals.empty()) return;
    std::string line = "# Telemetry totals: ";
    for (std::size_t i = 0; i < totals.size(); ++i) line += (i ? ", " : "") + totals[i];
    send_line(line);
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
    while (!read_ends_.empty() && read_ends_.front() <= consumed_) read_ends_.pop_front();
  }

  // Where a read ended inside the frame whose bytes begin at `at`, in bytes from its
  // start; 0 when the frame lies within one read. Only an up buffer that one read
  // empties (it holds one byte less than its size) makes a read end at the end of what
  // the firmware wrote; in a larger one a read may end anywhere, and 0 is said.
  std::size_t split_of(std::size_t at) const {
    if (ring_size_ > k_read_size + 1) return 0;
    const auto end = std::upper_bound(read_ends_.begin(), read_ends_.end(), at);
    return end != read_ends_.end() && *end < at + decoder_->frame_length() ? *end - at : 0;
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
    // Frame times are ticks times the period: they have the period's decimals.
    const ShortestDigits period = shortest_digits(format_.period);
    time_decimals_ = std::max(0, static_cast<int>(period.digits.size()) - period.point);
    // The firmware repeats the line as it came, labels and all, between its frames.
    decoder_.emplace(format_, raw);
    pace_.emplace(format_.period, clock_.now());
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
    const auto now = clock_.now();
    const auto plausible = [&](std::uint64_t tick) {
      const TelemetryPace::Verdict verdict = pace_->check(static_cast<double>(tick) * format_.period, now);
      return verdict == TelemetryPace::Verdict::Accepted || verdict == TelemetryPace::Verdict::Jump;
    };
    consume(decoder_->decode_frames(
        buffer_, [&](DecodedFrame&& frame) { return offer(std::move(frame), now); }, at_rest_, plausible,
        [&](std::string_view line) { send_line(lossy_utf8(line)); }));
    // At rest nothing more can tell whether a new run's first frames go on.
    if (at_rest_ && held_restart_) (void)release_held();
    say_dropped();
  }

  // Frames dropped as not known whole, and those lost in the bytes dropped with them: a
  // frame passed on after a drop tells by its tick how many frames are missing.
  std::uint64_t dropped() const { return known_dropped() + lost_in_resync_; }
  // The frames dropped themselves, by the decoder or as cut between reads.
  std::uint64_t known_dropped() const { return (decoder_ ? decoder_->incomplete() : 0) + cut_frames_; }
  void say_dropped() {
    const std::uint64_t count = dropped();
    if (count > dropped_said_ && count_to_say(count, next_dropped_said_))
      send_line("# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (" +
                std::to_string(count) + " dropped)");
    dropped_said_ = count;
  }

  // A frame time as the ticks give it: 1.501 s, not 1.5010000000000001 s.
  std::string format_time(double time) const {
    return std::fabs(time) < 1e15 ? format_fixed(time, time_decimals_) : format_compact(time);
  }

  struct Held {
    DecodedFrame frame;
    Clock::time_point host;  // when it was read
    std::size_t at;          // where its bytes began in the stream
    std::uint64_t read;      // the read it was decoded after
    std::size_t split;       // where a read ended inside it (split_of)
  };
  enum class Refusal : std::uint8_t { Backwards, TooFarAhead, LoneJump };

  // Whether a frame a handshake came before may begin a new run of the firmware: it
  // goes back before the stream, and its tick is one the firmware reaches just after
  // its start.
  bool may_begin_run(const Held& held, Clock::time_point now) const {
    const double time = held.frame.frame.time;
    return held.frame.after_handshake && time < pace_->last_time() &&
           held.frame.tick < static_cast<std::uint64_t>(TelemetryPace::k_backlog_ticks) &&
           TelemetryPace(format_.period, now).check(time, now) == TelemetryPace::Verdict::Accepted;
  }

  // Whether a frame comes before the gap an outage left in the ticks.
  bool after_outage(const Held& held) const { return outage_gap_open_ && held.at < outage_end_; }

  // Whether the frames waiting after a jump are the stream's. A new run, and the live
  // frames after an outage, once k_confirming_frames continue them. Any other jump
  // leaves the grid the stream was on, and a run of corrupted ticks does that as well:
  // it is the stream's only once frames of two more reads go on from it, more than one
  // read's bytes can hold, while the stream that goes on at the old grid wins.
  bool held_confirmed() const {
    if (held_.size() <= TelemetryPace::k_confirming_frames) return false;
    if (held_restart_ || after_outage(held_.front())) return true;
    return held_.back().read >= held_.front().read + 2;
  }

  // A frame the decoder knows whole, read at `now`. Frames waiting after a jump are
  // passed on once confirmed, and refused when the stream goes on without them.
  Outcome offer(DecodedFrame&& frame, Clock::time_point now) {
    const std::size_t at = consumed_ + frame.offset;
    const std::size_t split = split_of(at);
    // A frame that a read boundary cuts after its sync byte and that ends the bytes read
    // waits for the frame after it, which tells whether bytes were lost at the boundary
    // (pass_on); once the stream ends it goes on as it is.
    if (split > 1 && !frame.next_tick && frame.offset + decoder_->frame_length() == buffer_.size() && !ending_)
      return Outcome::Kept;
    Held held{std::move(frame), now, at, reads_, split};
    const double time = held.frame.frame.time;
    // The stream going on at the old grid wins over a new run that has not shown itself.
    if (held_restart_ && pace_->check(time, now) == TelemetryPace::Verdict::Accepted) drop_held(Refusal::Backwards);
    if (!held_.empty()) {
      const Held& last = held_.back();
      if (pace_->continues(last.frame.frame.time, last.host, time, now) ||
          (!held_restart_ && time > last.frame.frame.time &&
           pace_->check(time, now) != TelemetryPace::Verdict::Accepted && !may_begin_run(held, now))) {
        // The run goes on, or jumps further ahead.
        held_.push_back(std::move(held));
        if (!held_confirmed()) return Outcome::Taken;
        return release_held() ? Outcome::Taken : Outcome::Kept;
      }
      if (held_restart_) {
        drop_held(Refusal::Backwards);
      } else if (may_begin_run(held, now)) {
        // The jump waiting was the end of the run before.
        if (!release_held()) return Outcome::Kept;
      } else {
        drop_held(Refusal::LoneJump);
      }
    }
    switch (pace_->check(time, now)) {
      case TelemetryPace::Verdict::Accepted: return pass_on(std::move(held)) ? Outcome::Taken : Outcome::Kept;
      case TelemetryPace::Verdict::Jump: held_.push_back(std::move(held)); return Outcome::Taken;
      case TelemetryPace::Verdict::Backwards:
        // A handshake, then a tick of a firmware just started: it may have begun again
        // (a watchdog reset).
        if (may_begin_run(held, now)) {
          held_restart_ = true;
          held_.push_back(std::move(held));
          return Outcome::Taken;
        }
        refuse(time, Refusal::Backwards);
        return Outcome::Refused;
      case TelemetryPace::Verdict::TooFarAhead:
        // After an outage the live frames are as far ahead as the outage was long.
        if (after_outage(held)) {
          held_.push_back(std::move(held));
          return Outcome::Taken;
        }
        refuse(time, Refusal::TooFarAhead);
        return Outcome::Refused;
    }
    return Outcome::Refused;
  }

  // Passes the frames waiting on, those of a new run as a new stream, as after a
  // Restart; false when the channel refuses one (all are gone then). The gap before
  // live frames after an outage is no skip of the firmware's.
  bool release_held() {
    if (held_.empty()) return true;
    if (held_restart_) restart(held_.front().host);
    if (after_outage(held_.front())) outage_gap_open_ = false;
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
    last_passed_.reset();
    ++restarts_;
    if (count_to_say(restarts_, next_restart_said_))
      send_line("# Board restarted at t = " + format_time(end) + " s (the firmware began again at tick 0" +
                (restarts_ > 1 ? "; " + std::to_string(restarts_) + " restarts" : "") + ")");
  }

  // Sends a frame to the signal monitor; false when the channel refuses it. Ticks
  // missing between it and the frame passed on before, when nothing came between them
  // in the stream, are frames the firmware skipped: its up buffer was full. The first
  // read holds what the firmware wrote before the monitor began reading, after which
  // it skipped until the buffer was read: a gap after it is no sign of a slow link.
  // When bytes were dropped between them, the ticks missing were lost with the bytes.
  //
  // The firmware writes whole frames or none, and skips only while its up buffer is
  // full, which the next read empties: a skip lies where a read ended, between two
  // frames. Bytes lost between two reads lie anywhere, and a frame length lost from
  // inside a frame joins its head to the tail of a later frame, on the grid and with
  // the gap in the ticks after it. So a gap beside a frame that a read boundary cuts
  // is a loss between reads: dropped, not skipped. A frame cut after its sync byte is
  // not shown beside such a gap (its bytes may be two frames'); one cut right after its
  // sync byte, which every frame shares, is whole, and the gap before it is the loss.
  bool pass_on(Held&& held) {
    const DecodedFrame& d = held.frame;
    const bool gap_before = chain_ && d.follows && d.tick > chain_->tick + 1;
    const bool gap_after = d.next_tick && *d.next_tick > d.tick + 1;
    if (held.split > 1 && (gap_before || gap_after)) {
      ++cut_frames_;
      cut_ = true;
      chain_.reset();
      return true;
    }
    const bool cut = std::exchange(cut_, false) || (gap_before && held.split > 0);
    const double time = d.frame.time;
    held.frame.frame.starts_stream = !frames_sent_;
    if (!telemetry_.send(std::move(held.frame.frame))) return false;
    pace_->accept(time, held.host);
    frames_sent_ = true;
    if (!cut && chain_ && d.follows && chain_->at >= first_read_end_.value_or(0) && held.at >= outage_end_ &&
        d.tick > chain_->tick + 1) {
      skipped_ += d.tick - chain_->tick - 1;
      if (count_to_say(skipped_, next_skipped_said_))
        send_line("# Telemetry frames skipped by the firmware: its RTT buffer was full; fewer columns or a longer "
                  "step send less (" + std::to_string(skipped_) + " skipped)");
    }
    const std::uint64_t incomplete = known_dropped();
    if (last_passed_ && (!d.follows || cut) && d.tick > last_passed_->tick + 1) {
      const std::uint64_t missing = d.tick - last_passed_->tick - 1;
      const std::uint64_t counted = incomplete - last_passed_->incomplete;
      if (missing > counted) lost_in_resync_ += missing - counted;
    }
    last_passed_ = Passed{d.tick, incomplete};
    chain_ = Link{d.tick, held.at};
    return true;
  }

  void refuse(double time, Refusal why) {
    chain_.reset();
    const bool back = why == Refusal::Backwards;
    ++(back ? refused_.backwards : refused_.ahead);
    const std::uint64_t count = refused_.backwards + refused_.ahead;
    if (!count_to_say(count, next_refused_said_)) return;
    const std::string last = format_time(pace_->last_time()) + " s";
    std::string reason;
    switch (why) {
      case Refusal::Backwards: reason = "goes back before " + last; break;
      case Refusal::TooFarAhead: reason = "is further ahead of " + last + " than the tick rate allows"; break;
      case Refusal::LoneJump: reason = "jumps ahead of " + last + " and the frame after it does not follow"; break;
    }
    send_line("# Telemetry frame refused: its time " + format_time(time) + " s " + reason + " (" +
              std::to_string(count) + " refused)");
  }

  // The frame passed on last, while nothing was dropped or refused after it.
  struct Link {
    std::uint64_t tick;
    std::size_t at;
  };
  // The frame passed on last in this run, and the frames dropped then (known_dropped).
  struct Passed {
    std::uint64_t tick;
    std::uint64_t incomplete;
  };

  const Sender<std::string>& out_;
  const Sender<TelemetryFrame>& telemetry_;
  const MonitorClock& clock_;
  Mode mode_ = Mode::Line;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;                   // bytes taken from the buffer's front so far
  std::deque<std::size_t> read_ends_;          // where reads ended in the stream, past consumed_
  std::optional<std::size_t> first_read_end_;  // where the bytes of the first read ended
  TelemetryFormat format_;
  std::optional<TelemetryDecoder> decoder_;
  std::optional<TelemetryPace> pace_;  // with the decoder
  std::vector<Held> held_;             // a jump or a new run's start, and the frames continuing it
  bool held_restart_ = false;          // the frames waiting begin a new run
  std::optional<Link> chain_;
  std::optional<Passed> last_passed_;
  std::uint64_t lost_in_resync_ = 0;
  std::uint64_t cut_frames_ = 0;  // not shown: a read boundary cuts them beside a gap
  bool cut_ = false;              // bytes were lost between reads since the last frame passed on
  std::uint64_t dropped_said_ = 0;
  std::size_t ring_size_;
  std::uint64_t reads_ = 0;  // reads that brought bytes
  int failed_reads_ = 0;     // one after the other
  bool paused_ = false;
  std::size_t outage_end_ = 0;  // after an outage, frames beginning before it may be old
  bool outage_gap_open_ = false;  // the gap to the live frames has not come yet
  int time_decimals_ = 3;
  TelemetryRefusals refused_;
  std::uint64_t skipped_ = 0;
  std::uint64_t restarts_ = 0;
  std::uint64_t next_refused_said_ = 1;  // the counts said next
  std::uint64_t next_dropped_said_ = 1;
  std::uint64_t next_skipped_said_ = 1;
  std::uint64_t next_restart_said_ = 1;
  bool at_rest_ = false;
  bool ending_ = false;  // the run ends: nothing more follows the buffer
  bool frames_sent_ = false;
  bool output_failed_ = false;
};

}  // namespace

MonitorClock MonitorClock::host() {
  return {[] { return Clock::now(); }, [](Clock::duration wait) { std::this_thread::sleep_for(wait); }};
}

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
      return {std::nullopt, rtt.control_block(), stream.refused(), stream.skipped(), stream.restarts()};
    }
  }
}

}  // namespace qv
