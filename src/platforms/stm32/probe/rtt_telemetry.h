// The telemetry the generated firmware writes to RTT up channel 0: a handshake line
// "#QV,Fmt=…,Dt=…,Cols=…" that announces the format, the tick period and the columns,
// then text rows or binary frames.
//
// Binary frame: sync byte 0xAA, the tick counter (u64 little-endian), then one value
// per column in column order: "Float" f32, "Q31" and "Integer" i32, "Logic" one byte
// (non-zero is true), any other type 4 bytes that carry no value. All little-endian;
// no length, checksum or terminator.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

inline constexpr std::uint8_t k_frame_sync = 0xAA;

// A column of the handshake; the type is kept as received.
struct TelemetryColumn {
  std::string name;
  std::string type;
  friend bool operator==(const TelemetryColumn&, const TelemetryColumn&) = default;
};

// One binary frame for the signal monitor: its time in seconds (tick × period) and a
// (column name, value) pair per column of known type, in column order.
struct TelemetryFrame {
  double time = 0;
  std::vector<std::pair<std::string, double>> values;
  // The first frame of a stream (of a firmware just started): what came before belongs
  // to another run.
  bool starts_stream = false;
  friend bool operator==(const TelemetryFrame&, const TelemetryFrame&) = default;
};

// What a handshake announces, starting from the defaults of a run without one.
struct TelemetryFormat {
  bool binary = false;
  double period = 0.001;  // seconds per tick
  std::vector<TelemetryColumn> columns;
};

// ---- Handshake
// The longest tick period a handshake may announce. No control loop steps slower than
// once an hour, and the bound keeps every frame time (u64 ticks) a number the signal
// monitor can plot.
inline constexpr double k_max_tick_period = 3600.0;

// True when `line`, trimmed, begins with "#QV".
bool is_handshake(std::string_view line);
// Reads the comma-separated fields of a handshake line, untrimmed: the last "Fmt="
// decides ("Bin" is binary); "Dt=" sets the period when it is a number of seconds above
// 0 and at most k_max_tick_period; "Cols=" appends its ";"-separated "name:type"
// columns, dropping those without exactly one colon. Other fields are ignored. The
// texts after the "Dt=" fields it refused, in line order.
std::vector<std::string_view> parse_handshake(std::string_view line, TelemetryFormat& format);

// ---- Binary frames
// A frame the decoder knows whole, and where it stands in the stream.
struct DecodedFrame {
  TelemetryFrame frame;
  std::uint64_t tick = 0;
  std::size_t offset = 0;        // of its sync byte, in the bytes decoded
  bool follows = false;          // right after the frame decoded before it, nothing dropped between
  bool after_handshake = false;  // a handshake line came since the frame decoded before it
  // The tick of the frame right after it on the grid, when that is what showed it whole.
  std::optional<std::uint64_t> next_tick = std::nullopt;
};

// Binary frames out of the byte stream that follows a binary handshake. The decoder
// keeps its place between calls: each call gets the bytes the call before left, with
// what arrived since.
//
// Nothing tells where a frame ends but what follows it, and a frame that lost a byte
// would read the next frame's bytes as its values. So a frame is passed on only once
// it is known whole, on the frame grid: the bytes after it begin the next frame (a sync
// byte and a tick after this frame's, by at most k_max_tick_step; or, the next frame's
// tick bad, the frame after that one has such a tick), or a handshake line
// (the firmware repeats it between frames, and a firmware that begins again may print a
// text line before it), or nothing follows it while the stream is at rest (the last
// read brought nothing) and its last byte is no sync byte, which could be the next
// frame's after a byte lost in this one (once the stream has ended, it may be). While
// what follows is too short to tell, the frame waits; a frame followed by anything else
// is dropped, counted in incomplete().
//
// After a drop the grid is searched anew, and 0xAA in the values makes false grids that
// go on as well as the true one. So a frame after a search is passed on only once the
// grid is confirmed: the next frame follows it at the frame length (or a handshake line
// does), or, at rest, it ends the bytes. Among the confirmed places within a frame's length the one chosen has a tick
// the stream can have (`plausible`), then lies nearest the grid before, as lost or
// repeated bytes move the grid by a few bytes only. A handshake line is skipped whole,
// whatever bytes its labels hold, and the grid starts again after it.
class TelemetryDecoder {
 public:
  // What became of a frame offered on. Taken: it is used. Refused: its time cannot be
  // the stream's, so the grid it stood on is doubted and searched anew. Kept: the
  // receiver cannot take it now; it stays, and decoding stops.
  enum class Outcome : std::uint8_t { Taken, Refused, Kept };
  using Deliver = std::function<Outcome(DecodedFrame&&)>;
  // Whether a frame of `tick` at `offset` in the bytes given can go on the stream.
  using Plausible = std::function<bool(std::uint64_t tick, std::size_t offset)>;
  // A text line (without its line feed) the firmware printed before a handshake line.
  using Text = std::function<void(std::string_view line)>;
  // A handshake line on the grid, passed over.
  using Handshake = std::function<void()>;

  // `handshake`: the handshake line as received, without its line feed; empty when not
  // known (then any line beginning "#QV" counts as one).
  explicit TelemetryDecoder(const TelemetryFormat& format, std::string handshake = {});

  // 9 bytes of sync and tick, then the columns' sizes.
  std::size_t frame_length() const { return frame_length_; }
  // The frame in the first frame_length() bytes of `frame`, whose sync byte is not checked.
  TelemetryFrame decode(const std::uint8_t* frame) const;
  // Decodes the frames at the front of `bytes` and offers each to `deliver`, dropping
  // bytes off the grid. Stops when what is left cannot be told yet, or at a Kept frame,
  // which stays. A text line right before a handshake line on the grid (a firmware that
  // begins again may print one) goes to `text`, and each handshake line passed over is
  // told to `handshake`, in their order among the frames. The number of bytes used up.
  std::size_t decode_frames(std::span<const std::uint8_t> bytes, const Deliver& deliver, bool at_rest = true,
                            const Plausible& plausible = {}, const Text& text = {},
                            const Handshake& handshake = {});
  // Frames dropped as not known whole.
  std::uint64_t incomplete() const { return incomplete_; }
  // The stream has ended: a frame at the end of the bytes is whole even when its last
  // byte could be the sync byte of a frame after it.
  void set_ended() { ended_ = true; }

  // The most ticks between a frame and the next that it is decoded with: far more than
  // any backlog, and less than a tick read from the shifted bytes of a cut frame.
  static constexpr std::uint64_t k_max_tick_step = std::uint64_t{1} << 32;
  // The longest handshake line taken when it is not the one announced.
  static constexpr std::size_t k_max_line = 4096;

 private:
  enum class Kind : std::uint8_t { Float, Q31, Integer, Logic };
  struct Field {
    std::string name;
    Kind kind;
    std::size_t offset;  // from the frame's start
  };
  // A handshake line, a lone line feed (what is left of a line whose text was not
  // written), a text line with a handshake line after it, or none of these; Wait while
  // the bytes cannot tell yet. A Text separator's length is its line's with the feed.
  struct Separator {
    enum class Kind : std::uint8_t { None, Wait, Line, Feed, Text } kind = Kind::None;
    std::size_t length = 0;
  };
  enum class Follow : std::uint8_t { Whole, Cut, Wait };
  class Pass;

  std::vector<Field> fields_;
  std::size_t frame_length_;
  double period_;
  std::string handshake_;
  bool aligned_ = true;      // the front of the bytes is on the frame grid
  std::size_t grid_ = 0;     // off the grid: where the grid was, as a phase of the front
  bool follows_ = false;     // nothing dropped since the last frame taken
  bool since_handshake_ = false;
  bool ended_ = false;
  std::uint64_t incomplete_ = 0;
};

// ---- Frame times
// Whether a frame's time can follow the frames accepted before it in one run by the
// host's clock. The firmware writes one frame per tick, so time never goes back; and
// between two frames it advances by at most the host time that passed between them,
// plus what waited unread in the up buffer (1024 bytes, fewer frames than
// k_backlog_ticks) and a slack for a target clock running fast or a host that read
// late. Before the first frame the reference is time 0 at the handshake's arrival,
// which the firmware passed a little earlier (it started before the attach, which
// takes a few seconds; k_start_slack covers that). A firmware that restarts on its own
// (a watchdog) sends its handshake and goes back to tick 0: the monitor starts a new
// run's pace there. The monitor asks it only where the bytes cannot tell: a frame
// after a gap the firmware's writes explain, a stall of the host among them, needs no
// clock.
class TelemetryPace {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict : std::uint8_t { Accepted, Backwards, TooFarAhead };
  static constexpr double k_rate_tolerance = 2.0;  // target seconds per host second
  static constexpr double k_backlog_ticks = 1024;
  static constexpr double k_slack = 1.0;         // seconds
  static constexpr double k_start_slack = 30.0;  // seconds, before the first frame

  TelemetryPace(double period, Clock::time_point start) : period_(period), last_host_(start) {}

  Verdict check(double time, Clock::time_point now) const;
  // A frame the monitor passed on: the reference for the next.
  void accept(double time, Clock::time_point now) {
    last_time_ = time;
    last_host_ = now;
    started_ = true;
  }
  // The latest time the next frame may carry at `now`.
  double latest_allowed(Clock::time_point now) const;
  double last_time() const { return last_time_; }

 private:
  double period_;
  double last_time_ = 0;
  Clock::time_point last_host_;
  bool started_ = false;
};

}  // namespace qv
