// What the RTT monitor makes of the bytes it reads from up buffer 0: lines until the
// handshake, then free text or binary frames, which it passes on only where they can be
// the firmware's stream, counting and saying what it lost, skipped or refused.
//
// Which frames are the stream's follows from how the firmware writes them: one frame a
// tick, the ticks one by one, each frame whole or skipped, and skipped only while its
// up buffer is full. The buffer is full when what the firmware wrote since the read
// offset the host wrote last leaves no room for a frame, so a skip lies where the
// written bytes reach the buffer's size from the end of a read (the read offset the
// firmware saw): after a stall of the host, a read held up, reads failing over a cut
// cable, or a link too slow for the stream. A gap in the ticks there is taken at once,
// however long, and what it cost is said by its cause; no clock decides it. A gap of a
// few ticks elsewhere, or one that the bytes dropped between the frames can hold, is
// taken too. A frame that the decoder dropped as the ticks after it did not go on from
// it is shown all the same where it lies between the frame passed on before it and a
// frame the decoder knows whole, exactly a frame's length each way, and its tick goes
// on: the grid holds around it, so the frames behind the grid after it cost only
// themselves. Any other jump ahead leaves the grid: its frames wait, and the stream that
// goes on at the old grid wins over them whatever their number; only a run that goes
// on alone for k_doubt_seconds is taken. A frame going back is refused, unless a
// handshake came before it and it is tick 0: a firmware that began again, shown as a
// new stream unless the frame after it goes on at the old grid. Restarts one after the
// other are said as a loop, and so are handshakes that come again and again without a
// frame: a board that restarts before its first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "platforms/stm32/probe/rtt_telemetry.h"

namespace qv {

// The most bytes one read of up buffer 0 takes.
inline constexpr std::size_t k_rtt_read_size = 1024;

// The monitor's time: the host clock it reads, and its wait between read cycles. Tests
// give their own, so that what they check never waits on the machine's speed.
struct MonitorClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
  static MonitorClock host();  // the steady clock, and a sleep of the thread
};

// What a run refused of the firmware's telemetry: handshake periods (TelemetryFormat
// keeps the one before), frames going back or further ahead than the stream can be,
// and frames dropped: those the decoder could not know to be whole, those cut where
// bytes were lost between reads, and those lost in the bytes dropped with them, as the
// ticks after them tell.
struct TelemetryRefusals {
  std::uint64_t periods = 0;
  std::uint64_t backwards = 0;
  std::uint64_t ahead = 0;
  std::uint64_t incomplete = 0;
  friend bool operator==(const TelemetryRefusals&, const TelemetryRefusals&) = default;
};

class TelemetryStream {
 public:
  using Clock = MonitorClock::Clock;

  // `ring_size`: the bytes up buffer 0 holds.
  TelemetryStream(const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry, std::size_t ring_size,
                  const MonitorClock& clock);

  // A read of the up buffer begins: the buffer's state it reads is of about now, however
  // long openocd then takes over the read's calls.
  void read_begins();
  // The bytes of one read; fewer than k_rtt_read_size emptied the buffer.
  void append(std::span<const std::uint8_t> bytes);
  // A read of the up buffer failed: once reads keep failing the board is said not to
  // answer, once.
  void read_failed(std::string_view error);
  // A read answered: after a pause, that is said too.
  void read_answered();
  // Whether the latest read brought nothing: a frame at the end of the buffer then
  // has all the bytes it will get.
  void set_at_rest(bool at_rest) { at_rest_ = at_rest; }
  // Passes on what the buffer holds, as far as the mode allows.
  void process();
  // The run ends: nothing more follows what the buffer holds, and the frames waiting go
  // on. Each count of the run is said once more as its total.
  void finish();
  // A status line; its failure ends the run like any other output.
  void send_line(std::string_view line);
  // Every cycle sends something, so that a closed output channel is noticed.
  void keep_alive();

  bool output_failed() const { return output_failed_; }
  TelemetryRefusals refused() const;
  // Frames the firmware skipped while the host read on: its buffer was full.
  std::uint64_t skipped() const { return skipped_; }
  // Frames the firmware skipped while the host was held up or the board did not answer.
  std::uint64_t skipped_while_away() const { return held_up_ + unanswered_; }
  std::uint64_t restarts() const { return restarts_; }
  // Handshake lines that came three or more in a row without a frame: a board that
  // restarts before its first frame (a firmware prints the line at its start and before
  // every 1000th frame, so two may come together, at its start and tick 0).
  std::uint64_t frameless_handshakes() const { return frameless_; }

  // A frame may be this many ticks ahead of the one before it with nothing to show why.
  static constexpr std::uint64_t k_step_ticks = 16;
  // Where the buffer was full, the ticks skipped span at most this many times the host's
  // time since the read the firmware waited on (plus a backlog and a slack): no target
  // clock runs that fast, and the bound still refuses a tick far from any.
  static constexpr double k_skip_rate = 10.0;
  // A read this long after the one before it, and this many times longer than the wait
  // before the read the firmware waited on (a link too slow for the stream keeps all its
  // reads far apart): the host was held up between them.
  static constexpr double k_held_up_seconds = 1.0;
  static constexpr double k_held_up_factor = 4.0;
  // A run that left the tick grid with nothing to show why is taken once it has gone on
  // for this long, and at least k_doubt_frames frames, without the old grid coming back;
  // at k_doubt_max_frames at the latest, which a fast stream reaches sooner.
  static constexpr double k_doubt_seconds = 2.0;
  static constexpr std::size_t k_doubt_frames = 16;
  static constexpr std::size_t k_doubt_max_frames = 8192;

 private:
  enum class Mode : std::uint8_t { Line, Text, Binary };
  using Outcome = TelemetryDecoder::Outcome;

  // Where a read ended in the stream (0: where the stream began), when it began (the
  // up buffer's state it took; the firmware wrote what follows its end after that) and
  // when it came, how long after the read before it (one that brought nothing or failed
  // too), whether it emptied the buffer, and whether reads failed since the last that
  // brought bytes.
  struct ReadEnd {
    std::size_t end;
    Clock::time_point begun;
    Clock::time_point host;
    double gap;
    bool emptied;
    bool after_failure;
  };
  // A read that openocd held up for a second or more, said once the stream shows what it
  // cost: how long it took, and where the stream stood as it came.
  struct Stall {
    double seconds;
    std::size_t at;
  };
  void note_stall();
  void say_stall(std::string_view cost);
  // Why the firmware skipped frames where its buffer was full: it was before the host
  // read at all, the board did not answer, the host was held up, or it wrote more than
  // the host read.
  enum class Cause : std::uint8_t { None, Attach, Unanswered, HeldUp, BufferFull };
  // How a frame stands to one before it.
  struct Relation {
    enum class Kind : std::uint8_t { Follows, Leaves, Back } kind = Kind::Follows;
    std::uint64_t missing = 0;  // Follows: the ticks between them
    Cause cause = Cause::None;
    double away = 0;  // HeldUp: the host's seconds without a read
    // HeldUp: when the read the firmware waited on began, and the read that gave it room came.
    Clock::time_point waited_from{}, waited_until{};
  };
  // A frame the decoder knows whole.
  struct Held {
    DecodedFrame frame;
    Clock::time_point host;   // when it was decoded
    Clock::time_point since;  // when the read before that one came
    std::size_t at;           // where its bytes begin in the stream
    std::size_t end;          // where they end
    std::size_t split;        // where a read ended inside it (split_of)
    Relation relation{};      // to the frame before it
  };
  // A frame passed on, or the last of the frames waiting: what the next is judged by.
  struct Reference {
    std::uint64_t tick;
    double time;
    std::size_t end;
    Clock::time_point host;
  };
  enum class Refusal : std::uint8_t { Backwards, TooFarAhead, OffGrid };

  std::string_view text(std::size_t size) const;
  void consume(std::size_t size);
  void send(std::string text);
  void process_line();
  void start_mode(const std::string& line, const std::string& raw);
  void process_text();
  void process_binary();

  std::size_t split_of(std::size_t at) const;
  Relation relate(const Reference& before, const Held& frame) const;
  std::optional<std::size_t> full_buffer_read(std::size_t from, std::size_t to) const;
  Outcome offer(DecodedFrame&& frame, Clock::time_point now);
  std::optional<bool> recover_dropped(std::size_t at, std::uint64_t next_tick, Clock::time_point now);
  void keep_dropped(std::size_t used);
  bool dropped_pending() const;
  bool take_doubted(bool say);
  bool release_restart();
  void drop_held(Refusal why);
  bool pass_on(Held&& held);
  void count_gap(const Held& held);
  void restart(const Held& first);
  void handshake_line();
  void refuse(double time, Refusal why);
  std::uint64_t dropped() const;
  std::uint64_t known_dropped() const;
  void say_dropped();
  std::string format_time(double time) const;
  std::string restarts_text() const;

  const Sender<std::string>& out_;
  const Sender<TelemetryFrame>& telemetry_;
  const MonitorClock& clock_;
  std::size_t ring_size_;
  Mode mode_ = Mode::Line;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;  // bytes taken from the buffer's front so far
  std::deque<ReadEnd> reads_;  // the stream's start, then every read that brought bytes, back a few buffers
  Clock::time_point read_host_{}, previous_read_host_{};  // of the latest read with bytes and the one before
  Clock::time_point attempt_{}, previous_attempt_{};      // of the latest read and the one before
  std::optional<Clock::time_point> read_begun_;           // of the read in hand, when told
  std::optional<Stall> stall_;  // not yet said
  std::optional<Clock::time_point> stall_said_until_;  // when the stall said last ended
  bool failed_since_read_ = false;
  std::optional<std::size_t> first_read_end_;
  TelemetryFormat format_;
  std::optional<TelemetryDecoder> decoder_;
  std::optional<TelemetryPace> pace_;  // with the decoder: the first frame's bound
  int time_decimals_ = 3;

  // The frames waiting: a new run's first (restart_), or a run that left the grid.
  std::vector<Held> held_;
  bool held_restart_ = false;
  std::optional<Reference> last_;  // the frame passed on last in this run of the firmware
  bool frames_sent_ = false;       // in this run of the firmware

  // The frame passed on last while nothing was dropped or refused after it.
  struct Link {
    std::uint64_t tick;
    std::size_t at;
  };
  std::optional<Link> chain_;
  // The frame passed on last, and the frames dropped then (known_dropped).
  struct Passed {
    std::uint64_t tick;
    std::uint64_t incomplete;
  };
  std::optional<Passed> last_passed_;
  std::uint64_t lost_in_resync_ = 0;
  // The bytes of a frame's length right after the frame passed on last, kept when the
  // decoder used them up without a frame: a frame it dropped, which the frame after it
  // may show whole (recover_dropped). Until then it is not said as dropped.
  struct Dropped {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Dropped> dropped_after_last_;
  std::uint64_t recovered_ = 0;  // frames the decoder dropped that were shown all the same
  std::uint64_t cut_frames_ = 0;  // not shown: a read boundary cuts them beside a gap
  bool cut_ = false;              // bytes were lost between reads since the last frame passed on

  int failed_reads_ = 0;  // one after the other
  bool paused_ = false;
  TelemetryRefusals refused_;
  std::uint64_t skipped_ = 0;
  std::uint64_t held_up_ = 0;
  std::uint64_t unanswered_ = 0;
  std::uint64_t restarts_ = 0;
  Clock::time_point first_restart_since_{}, last_restart_host_{};
  std::uint64_t lines_since_frame_ = 0;  // handshake lines since the last frame decoded
  std::uint64_t frameless_ = 0;
  std::uint64_t next_frameless_said_ = 10;
  std::uint64_t dropped_said_ = 0;
  std::uint64_t next_refused_said_ = 1;  // the counts said next
  std::uint64_t next_dropped_said_ = 1;
  std::uint64_t next_skipped_said_ = 1;
  std::uint64_t next_restart_said_ = 1;
  bool at_rest_ = false;
  bool ending_ = false;  // the run ends: nothing more follows the buffer
  bool output_failed_ = false;
};

}  // namespace qv
