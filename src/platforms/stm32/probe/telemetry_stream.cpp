#include "platforms/stm32/probe/telemetry_stream.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "base/number_format.h"
#include "base/text.h"
#include "service/terminal_state.h"

namespace qv {

namespace {

// Reads failing one after the other before the board is said not to answer: a read
// that fails now and then is no outage.
constexpr int k_failed_reads_to_pause = 10;

// Said at the 1st, 10th, 100th... time, so that a stream gone wrong cannot flood the
// terminal: whether the count, just grown to `count`, reached the next power of ten.
bool count_to_say(std::uint64_t count, std::uint64_t& next) {
  if (count < next) return false;
  while (next <= count && next < UINT64_MAX / 10) next *= 10;
  return true;
}

// Host seconds as a person reads them: 10 s, 1.2 s, 0.49 s.
std::string seconds_text(double seconds) { return format_significant(seconds, 2); }

double seconds_between(MonitorClock::Clock::time_point from, MonitorClock::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The tick of the frame whose bytes begin at `frame`: the u64 after its sync byte.
std::uint64_t tick_of(const std::uint8_t* frame) {
  std::uint64_t tick = 0;
  for (int i = 7; i >= 0; --i) tick = tick << 8 | frame[1 + i];
  return tick;
}

}  // namespace

MonitorClock MonitorClock::host() {
  return {[] { return Clock::now(); }, [](Clock::duration wait) { std::this_thread::sleep_for(wait); }};
}

TelemetryStream::TelemetryStream(const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry,
                                 std::size_t ring_size, const MonitorClock& clock)
    : out_(out), telemetry_(telemetry), clock_(clock), ring_size_(ring_size) {
  read_host_ = previous_read_host_ = attempt_ = previous_attempt_ = clock_.now();
  reads_.push_back({0, read_host_, read_host_, 0, true, false});
}

void TelemetryStream::read_begins() { read_begun_ = clock_.now(); }

void TelemetryStream::append(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  previous_read_host_ = read_host_;
  read_host_ = clock_.now();
  const std::size_t end = consumed_ + buffer_.size();
  reads_.push_back({end, std::min(read_begun_.value_or(read_host_), read_host_), read_host_,
                    seconds_between(previous_attempt_, attempt_),
                    bytes.size() < k_rtt_read_size, std::exchange(failed_since_read_, false)});
  if (!first_read_end_) first_read_end_ = end;
}

// A read that openocd held up: said with its length once the frames after it show what
// the firmware skipped meanwhile, or that it skipped nothing, or as the stream ends.
void TelemetryStream::note_stall() {
  if (!read_begun_) return;
  const double seconds = seconds_between(*read_begun_, attempt_);
  if (seconds >= k_held_up_seconds && (!stall_ || seconds > stall_->seconds))
    stall_ = Stall{seconds, consumed_ + buffer_.size()};
}

void TelemetryStream::say_stall(std::string_view cost) {
  if (!stall_) return;
  send_line("# Telemetry: the host did not read for " + seconds_text(stall_->seconds) +
            " s (the application or openocd was held up)" + std::string(cost));
  stall_.reset();
}

void TelemetryStream::read_failed(std::string_view error) {
  previous_attempt_ = std::exchange(attempt_, clock_.now());
  failed_since_read_ = true;
  if (++failed_reads_ != k_failed_reads_to_pause || paused_) return;
  paused_ = true;
  send_line("# Telemetry paused: the board does not answer (" + std::string(error) +
            "); check the cable and the board's power");
}

// After a pause the firmware ran on: the up buffer holds what it wrote just after the
// cut and then went full, and the live frames come a gap in ticks later, where it was.
void TelemetryStream::read_answered() {
  previous_attempt_ = std::exchange(attempt_, clock_.now());
  note_stall();
  failed_reads_ = 0;
  if (!paused_) return;
  paused_ = false;
  send_line("# Telemetry resumed: the board answers again");
}

TelemetryRefusals TelemetryStream::refused() const {
  TelemetryRefusals refused = refused_;
  refused.incomplete = dropped();
  return refused;
}

void TelemetryStream::process() {
  switch (mode_) {
    case Mode::Line: process_line(); break;
    case Mode::Text: process_text(); break;
    case Mode::Binary: process_binary(); break;
  }
}

void TelemetryStream::finish() {
  at_rest_ = true;
  ending_ = true;
  if (decoder_) decoder_->set_ended();
  process();
  if (mode_ == Mode::Binary) {
    // Nothing more can come to tell: the frames waiting are the stream's, and a frame
    // dropped after the last one passed on stays dropped.
    dropped_after_last_.reset();
    if (held_restart_) (void)release_restart();
    else if (!held_.empty()) (void)take_doubted(false);
    say_dropped();
  }
  say_stall("");
  std::vector<std::string> totals;
  const auto total = [&](std::uint64_t count, std::string_view what) {
    if (count > 0) totals.push_back(std::to_string(count) + " " + std::string(what));
  };
  total(dropped(), "dropped");
  total(skipped_, "skipped by the firmware");
  total(held_up_, "skipped while the host was held up");
  total(unanswered_, "lost while the board did not answer");
  total(refused_.backwards + refused_.ahead, "refused");
  if (restarts_ > 0) totals.push_back(restarts_text());
  total(frameless_, "handshakes without a frame");
  if (totals.empty()) return;
  std::string line = "# Telemetry totals: ";
  for (std::size_t i = 0; i < totals.size(); ++i) line += (i ? ", " : "") + totals[i];
  send_line(line);
}

void TelemetryStream::send_line(std::string_view line) {
  if (!qv::send_line(out_, line)) output_failed_ = true;
}

void TelemetryStream::keep_alive() {
  if (buffer_.empty()) send(std::string());
}

std::string_view TelemetryStream::text(std::size_t size) const {
  return {reinterpret_cast<const char*>(buffer_.data()), size};
}

void TelemetryStream::consume(std::size_t size) {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  consumed_ += size;
  // A skip lies up to a buffer's size after the read end that explains it, and a frame
  // judged by one before it looks a buffer further back: older ends tell nothing more.
  while (reads_.size() > 1 && reads_[1].end + 2 * ring_size_ < consumed_) reads_.pop_front();
}

void TelemetryStream::send(std::string text) {
  if (!out_.send(std::move(text))) output_failed_ = true;
}

// Every complete line goes on; the handshake switches the mode and the rest is handled
// at once.
void TelemetryStream::process_line() {
  for (;;) {
    const auto feed = std::find(buffer_.begin(), buffer_.end(), std::uint8_t{'\n'});
    if (feed == buffer_.end()) {
      // A line too long to wait for: pass it on as it is, without a line feed, and keep
      // a character cut off at the end for the next read.
      if (buffer_.size() <= k_rtt_read_size) return;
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

void TelemetryStream::start_mode(const std::string& line, const std::string& raw) {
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

// Valid UTF-8 goes on as it is, a character cut off at the end waits for the next read,
// and a buffer with invalid bytes is dropped.
void TelemetryStream::process_text() {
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
// then the command channel closes as well and ends the run. The decoder searches the
// grid anew at places the stream can go on at.
void TelemetryStream::process_binary() {
  const auto now = clock_.now();
  const std::size_t length = decoder_->frame_length();
  const auto plausible = [&](std::uint64_t tick, std::size_t offset) {
    Held probe{.frame = {.frame = {}, .tick = tick}, .host = now, .since = now, .at = consumed_ + offset,
               .end = consumed_ + offset + length, .split = 0};
    probe.frame.frame.time = static_cast<double>(tick) * format_.period;
    if (!last_ && held_.empty())
      return pace_->check(static_cast<double>(tick) * format_.period, now) == TelemetryPace::Verdict::Accepted;
    const auto follows = [&](const Reference& r) { return relate(r, probe).kind == Relation::Kind::Follows; };
    return (last_ && follows(*last_)) ||
           (!held_.empty() && follows({held_.back().frame.tick, held_.back().frame.frame.time, held_.back().end,
                                       held_.back().host}));
  };
  const std::size_t used = decoder_->decode_frames(
      buffer_, [&](DecodedFrame&& frame) { return offer(std::move(frame), now); }, at_rest_, plausible,
      [&](std::string_view line) { send_line(lossy_utf8(line)); }, [&] { handshake_line(); });
  keep_dropped(used);
  consume(used);
  // At rest nothing more can tell whether a new run's first frame goes on.
  if (at_rest_ && held_restart_) (void)release_restart();
  say_dropped();
}

// Where a read ended inside the frame whose bytes begin at `at`, in bytes from its
// start; 0 when the frame lies within one read, or when that read did not empty the
// buffer: only a read that empties it ends where the firmware's writes end, at a frame's
// edge.
std::size_t TelemetryStream::split_of(std::size_t at) const {
  const auto end = std::upper_bound(reads_.begin(), reads_.end(), at,
                                    [](std::size_t a, const ReadEnd& r) { return a < r.end; });
  return end != reads_.end() && end->emptied && end->end < at + decoder_->frame_length() ? end->end - at : 0;
}

// The read whose end is the read offset the firmware saw when a frame it wrote between
// `from` and `to` found no room: the bytes written there reach from that end to within
// a frame of the buffer's size. The latest such read, by its index in reads_; the read
// after it is the one that gave the firmware room again.
std::optional<std::size_t> TelemetryStream::full_buffer_read(std::size_t from, std::size_t to) const {
  const auto size = static_cast<std::int64_t>(ring_size_);
  const auto length = static_cast<std::int64_t>(decoder_->frame_length());
  const auto last = static_cast<std::int64_t>(to);
  const std::int64_t first = std::max(static_cast<std::int64_t>(from), last - size);
  const std::int64_t low = first - size + 1, high = last - size + length;
  for (std::size_t i = reads_.size(); i-- > 0;) {
    const auto end = static_cast<std::int64_t>(reads_[i].end);
    if (end < low) break;
    if (end <= high && i + 1 < reads_.size()) return i;
  }
  return std::nullopt;
}

// How `frame` stands to `before`, a frame before it in the stream. It follows when its
// tick is later and the ticks between them are explained: none, or lost in the bytes
// between them (a frame's length each), or skipped by the firmware where its buffer
// was full, or only a few. A frame further ahead leaves the grid.
TelemetryStream::Relation TelemetryStream::relate(const Reference& before, const Held& frame) const {
  using K = Relation::Kind;
  if (frame.frame.tick <= before.tick) return {K::Back};
  const std::uint64_t missing = frame.frame.tick - before.tick - 1;
  const std::uint64_t length = decoder_->frame_length();
  const std::size_t between = frame.at > before.end ? frame.at - before.end : 0;
  if (missing <= (between + length - 1) / length) return {K::Follows, missing};
  const auto read = full_buffer_read(before.end, frame.at);
  // The firmware wrote the bytes after the read's end once the host had taken the up
  // buffer's state at the read's beginning (those of the stream's start, before the host
  // read at all): it cannot have run on since for much longer than the host's time.
  const auto ran_within = [&](const ReadEnd& from) {
    const double most = seconds_between(from.begun, frame.host) * k_skip_rate +
                        TelemetryPace::k_backlog_ticks * format_.period + TelemetryPace::k_slack +
                        (from.end == 0 ? TelemetryPace::k_start_slack : 0.0);
    return frame.frame.frame.time - before.time <= most;
  };
  if (read && ran_within(reads_[*read])) {
    const ReadEnd& from = reads_[*read];
    const ReadEnd& next = reads_[*read + 1];  // it gave the firmware room again
    // The firmware waited for room from the state the read took (where openocd held
    // the read itself up, the state of before the stall) until the next read gave it:
    // long, and longer than reads took before, it is a stall, not a slow link. The gap
    // of a read that the stall held up is none of the usual ones.
    const double away = seconds_between(from.begun, next.host);
    const double usual = *read > 1 ? std::min(from.gap, reads_[*read - 1].gap) : from.gap;
    Cause cause = Cause::BufferFull;
    if (from.end == 0) cause = Cause::Attach;
    else if (next.after_failure) cause = Cause::Unanswered;
    else if (away >= k_held_up_seconds && away >= k_held_up_factor * usual) cause = Cause::HeldUp;
    return {K::Follows, missing, cause, away, from.begun, next.host};
  }
  if (missing <= k_step_ticks) return {K::Follows, missing};
  return {K::Leaves};
}

// A frame the decoder knows whole, read at `now`. A new run's first frame waits for the
// frame after it; a run that left the grid waits until the stream goes on at the old
// grid (and is refused) or it has gone on alone long enough.
TelemetryStream::Outcome TelemetryStream::offer(DecodedFrame&& decoded, Clock::time_point now) {
  using K = Relation::Kind;
  const std::size_t length = decoder_->frame_length();
  const std::size_t at = consumed_ + decoded.offset;
  const std::size_t split = split_of(at);
  lines_since_frame_ = 0;
  next_frameless_said_ = 10;
  // A frame that a read boundary cuts after its sync byte and that ends the bytes read
  // waits for the frame after it, which tells whether bytes were lost at the boundary
  // (pass_on); once the stream ends it goes on as it is.
  if (split > 1 && !decoded.next_tick && decoded.offset + length == buffer_.size() && !ending_) return Outcome::Kept;
  if (!decoded.follows && !decoded.after_handshake)
    if (const std::optional<bool> shown = recover_dropped(at, decoded.tick, now); shown && !*shown)
      return Outcome::Kept;
  Held f{std::move(decoded), now, previous_read_host_, at, at + length, split};
  const double time = f.frame.frame.time;
  const auto reference = [](const Held& h) { return Reference{h.frame.tick, h.frame.frame.time, h.end, h.host}; };
  const bool restarts = last_ && f.frame.after_handshake && f.frame.tick == 0;
  const auto goes_on = [&] { return last_ && (f.relation = relate(*last_, f)).kind == K::Follows; };

  // Neither the stream nor the frames waiting go on at it.
  const auto refuse_frame = [&] {
    refuse(time, last_ && f.frame.tick <= last_->tick ? Refusal::Backwards : Refusal::OffGrid);
    return Outcome::Refused;
  };

  if (held_restart_) {
    if (relate(reference(held_.front()), f).kind == K::Follows || restarts) {
      if (!release_restart()) return Outcome::Kept;
    } else if (goes_on()) {
      drop_held(Refusal::Backwards);  // the old run goes on: the frame was none of a new one
    } else {
      return refuse_frame();
    }
  } else if (!held_.empty()) {
    // Going on from the run, a frame goes on through it from the old grid as well.
    if (!restarts && (f.relation = relate(reference(held_.back()), f)).kind == K::Follows) {
      held_.push_back(std::move(f));
      const double span = held_.back().frame.frame.time - held_.front().frame.frame.time;
      if (held_.size() < k_doubt_max_frames && (held_.size() < k_doubt_frames || span < k_doubt_seconds))
        return Outcome::Taken;
      return take_doubted(true) ? Outcome::Taken : Outcome::Kept;
    } else if (goes_on() || restarts) {
      drop_held(Refusal::OffGrid);
    } else {
      return refuse_frame();
    }
  }

  if (!last_) {
    // The first frame of the monitor's run: the firmware started a little before.
    if (pace_->check(time, now) == TelemetryPace::Verdict::Accepted)
      return pass_on(std::move(f)) ? Outcome::Taken : Outcome::Kept;
    refuse(time, Refusal::TooFarAhead);
    return Outcome::Refused;
  }
  if (f.frame.after_handshake && f.frame.tick == 0) {
    held_restart_ = true;
    held_.push_back(std::move(f));
    return Outcome::Taken;
  }
  f.relation = relate(*last_, f);
  switch (f.relation.kind) {
    case K::Follows: return pass_on(std::move(f)) ? Outcome::Taken : Outcome::Kept;
    case K::Back: refuse(time, Refusal::Backwards); return Outcome::Refused;
    case K::Leaves:
      // Further ahead than the host's time since the last frame allows: no run of the
      // firmware's can be there.
      if (pace_->check(time, now) == TelemetryPace::Verdict::TooFarAhead) {
        refuse(time, Refusal::TooFarAhead);
        return Outcome::Refused;
      }
      held_.push_back(std::move(f));
      return Outcome::Taken;
  }
  return Outcome::Refused;
}

// Whether the frame passed on last is still the one before the bytes kept of a frame
// the decoder dropped after it, and nothing was refused since.
bool TelemetryStream::dropped_pending() const {
  return dropped_after_last_ && last_ && chain_ && chain_->tick == last_->tick && !held_restart_ && held_.empty() &&
         dropped_after_last_->at == last_->end;
}

// Keeps the bytes of a frame's length right after the frame passed on last when the
// decoder used up their sync byte (`used` bytes of the buffer) without offering a frame
// there, and a sync byte follows them: it dropped that frame, as the ticks after it did
// not go on from it. The frame after it may show it whole once it comes
// (recover_dropped).
void TelemetryStream::keep_dropped(std::size_t used) {
  if (!last_ || !chain_ || chain_->tick != last_->tick || held_restart_ || !held_.empty()) return;
  const std::size_t at = last_->end, length = decoder_->frame_length();
  if (at < consumed_ || at >= consumed_ + used || at + length >= consumed_ + buffer_.size()) return;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(at - consumed_);
  if (*begin != k_frame_sync || begin[static_cast<std::ptrdiff_t>(length)] != k_frame_sync) return;
  dropped_after_last_ = Dropped{at, {begin, begin + static_cast<std::ptrdiff_t>(length)}};
}

// A frame the decoder knows whole at `at` (of `next_tick`), after bytes it dropped:
// where `at` lies on the grid of the frame passed on last, the first frame's length of
// those bytes follows that frame, nothing was refused since, and they begin with a sync
// byte, they are a frame the decoder dropped only as the ticks after it did not go on
// from it (the frames after it dropped too, with a tick far ahead or going back). The
// grid holds on both sides of it, so it is whole: shown when its tick goes on from the
// frame before it, the frame at `at` goes on from it as the frames between allow, and
// no read that emptied the buffer ended inside it (bytes may have been lost there).
// None when no frame is shown; else whether the channel took it.
std::optional<bool> TelemetryStream::recover_dropped(std::size_t at, std::uint64_t next_tick, Clock::time_point now) {
  const std::size_t length = decoder_->frame_length();
  if (!last_ || !chain_ || chain_->tick != last_->tick || held_restart_ || !held_.empty() ||
      at < last_->end + length || (at - last_->end) % length != 0) {
    dropped_after_last_.reset();
    return std::nullopt;
  }
  const std::size_t from = last_->end;
  const std::uint8_t* bytes = nullptr;
  if (from >= consumed_) bytes = buffer_.data() + (from - consumed_);
  else if (dropped_after_last_ && dropped_after_last_->at == from) bytes = dropped_after_last_->bytes.data();
  const std::size_t split = split_of(from);
  if (!bytes || bytes[0] != k_frame_sync || split > 1) {
    dropped_after_last_.reset();
    return std::nullopt;
  }
  Held f{{decoder_->decode(bytes), tick_of(bytes), 0, true, false, next_tick}, now, previous_read_host_, from,
         from + length, split};
  f.relation = relate(*last_, f);
  // Further on the grid, past frames the decoder dropped as well (a tick far ahead, one
  // going back), the frame offered must go on from it as the frames between allow.
  const bool goes_on = at == from + length || (next_tick > f.frame.tick && next_tick - f.frame.tick - 1 <= (at - from - length) / length);
  if (f.relation.kind != Relation::Kind::Follows || !goes_on) {
    dropped_after_last_.reset();
    return std::nullopt;
  }
  // The frames between, passed over in the resync, were never offered: dropped.
  const std::uint64_t between = (at - from - length) / length;
  ++recovered_;  // before it is passed on, which notes the frames dropped by then
  lost_in_resync_ += between;
  if (!pass_on(std::move(f))) {
    --recovered_;
    lost_in_resync_ -= between;
    return false;  // kept for the frame after it, offered again
  }
  dropped_after_last_.reset();
  return true;
}

// The run that left the grid has gone on alone long enough (said, when `say`), or the
// stream ends: it is the stream's. False when the channel refuses a frame.
bool TelemetryStream::take_doubted(bool say) {
  if (say && last_)
    send_line("# Telemetry: the ticks jumped ahead from " + format_time(last_->time) + " s to " +
              format_time(held_.front().frame.frame.time) +
              " s, where the firmware cannot have skipped; shown, as they have gone on from there for " +
              seconds_text(held_.back().frame.frame.time - held_.front().frame.frame.time) + " s");
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (Held& h : held)
    if (!pass_on(std::move(h))) return false;
  return true;
}

// The frame waiting begins a new run of the firmware: a new stream, as after a Restart.
bool TelemetryStream::release_restart() {
  held_restart_ = false;
  std::vector<Held> held = std::move(held_);
  held_.clear();
  restart(held.front());
  for (Held& h : held)
    if (!pass_on(std::move(h))) return false;
  return true;
}

void TelemetryStream::drop_held(Refusal why) {
  for (const Held& h : held_) refuse(h.frame.frame.time, why);
  held_.clear();
  held_restart_ = false;
}

// The firmware began again: what follows is judged by its new run.
void TelemetryStream::restart(const Held& first) {
  const double end = last_ ? last_->time : 0;
  pace_.emplace(format_.period, first.host);
  frames_sent_ = false;
  last_.reset();
  chain_.reset();
  last_passed_.reset();
  ++restarts_;
  if (restarts_ == 1) first_restart_since_ = first.since;
  last_restart_host_ = first.host;
  const bool said = count_to_say(restarts_, next_restart_said_);
  if (restarts_ == 1)
    send_line("# Board restarted at t = " + format_time(end) + " s (the firmware began again at tick 0)");
  else if (said || restarts_ == 2)
    send_line("# Board restarted at t = " + format_time(end) + " s: the board restarts again and again: " +
              restarts_text());
}

// A handshake line passed over: the third in a row without a frame comes from a board
// that began again and did not get to its first frame.
void TelemetryStream::handshake_line() {
  if (++lines_since_frame_ < 3) return;
  frameless_ += lines_since_frame_ == 3 ? 3 : 1;
  if (lines_since_frame_ == 3 || count_to_say(lines_since_frame_, next_frameless_said_))
    send_line("# Board restarted again and again before its first frame: " + std::to_string(lines_since_frame_) +
              " handshakes and no frame");
}

std::string TelemetryStream::restarts_text() const {
  if (restarts_ == 1) return "1 restart";
  return std::to_string(restarts_) + " restarts in " +
         seconds_text(seconds_between(first_restart_since_, last_restart_host_)) + " s";
}

// Sends a frame to the signal monitor; false when the channel refuses it.
//
// A frame cut by a read that emptied the buffer was cut where bytes were lost between
// reads, not where the firmware stopped writing: a frame length lost from inside a
// frame joins its head to the tail of a later frame, on the grid and with the gap in
// the ticks after it. So a gap beside such a frame is a loss between reads: dropped,
// not skipped. A frame cut after its sync byte is not shown beside such a gap (its
// bytes may be two frames'); one cut right after its sync byte, which every frame
// shares, is whole, and the gap before it is the loss.
bool TelemetryStream::pass_on(Held&& held) {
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
  if (held.relation.kind == Relation::Kind::Leaves) {
    // The jump of a run taken as the stream after it went on alone: said as it was taken.
  } else if (held.relation.cause != Cause::None && !cut) {
    count_gap(held);
  } else {
    // Ticks missing between frames that follow each other in the stream are frames the
    // firmware skipped. The first read holds what the firmware wrote before the monitor
    // began reading: a gap after it is no sign of a slow link. When bytes were dropped
    // between them, the ticks missing were lost with the bytes.
    if (!cut && chain_ && d.follows && chain_->at >= first_read_end_.value_or(0) && d.tick > chain_->tick + 1) {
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
  }
  // A stall whose frames go on without a gap a buffer and more after it cost nothing.
  if (stall_ && held.at > stall_->at + 2 * ring_size_) say_stall("; the firmware skipped no frames meanwhile");
  last_passed_ = Passed{d.tick, known_dropped()};
  chain_ = Link{d.tick, held.at};
  last_ = Reference{d.tick, time, held.end, held.host};
  return true;
}

// The frames the firmware skipped before `held`, where its buffer was full, by why.
void TelemetryStream::count_gap(const Held& held) {
  const std::uint64_t missing = held.relation.missing;
  switch (held.relation.cause) {
    case Cause::None:
    case Cause::Attach: break;  // before the host read at all: no sign of a slow link
    case Cause::Unanswered:
      unanswered_ += missing;
      send_line("# Telemetry: " + std::to_string(missing) + " frames lost while the board did not answer");
      break;
    case Cause::HeldUp:
      held_up_ += missing;
      // The frames one stall cost may come as more than one gap: it is said once.
      if (stall_said_until_ && held.relation.waited_from < *stall_said_until_) break;
      stall_said_until_ = held.relation.waited_until;
      stall_.reset();  // this is the stall, said with what it cost
      send_line("# Telemetry: the host did not read for " + seconds_text(held.relation.away) +
                " s (the application or openocd was held up); the firmware skipped " + std::to_string(missing) +
                " frames meanwhile");
      break;
    case Cause::BufferFull:
      skipped_ += missing;
      if (count_to_say(skipped_, next_skipped_said_))
        send_line("# Telemetry frames skipped by the firmware: its RTT buffer was full; fewer columns or a longer "
                  "step send less (" + std::to_string(skipped_) + " skipped)");
      break;
  }
}

void TelemetryStream::refuse(double time, Refusal why) {
  chain_.reset();
  const bool back = why == Refusal::Backwards;
  ++(back ? refused_.backwards : refused_.ahead);
  const std::uint64_t count = refused_.backwards + refused_.ahead;
  if (!count_to_say(count, next_refused_said_)) return;
  const std::string last = format_time(last_ ? last_->time : 0) + " s";
  std::string reason;
  switch (why) {
    case Refusal::Backwards: reason = "goes back before " + last; break;
    case Refusal::TooFarAhead: reason = "is further ahead of " + last + " than the tick rate allows"; break;
    case Refusal::OffGrid: reason = "jumps ahead of " + last + ", where the stream goes on without it"; break;
  }
  send_line("# Telemetry frame refused: its time " + format_time(time) + " s " + reason + " (" +
            std::to_string(count) + " refused)");
}

// Frames dropped as not known whole, and those lost in the bytes dropped with them: a
// frame passed on after a drop tells by its tick how many frames are missing.
// A frame dropped after the last one passed on is said once the frame after it tells
// that it stays dropped.
std::uint64_t TelemetryStream::dropped() const {
  const std::uint64_t total = known_dropped() + lost_in_resync_;
  return total > 0 && dropped_pending() ? total - 1 : total;
}

// The frames dropped themselves, by the decoder or as cut between reads.
std::uint64_t TelemetryStream::known_dropped() const {
  const std::uint64_t dropped = (decoder_ ? decoder_->incomplete() : 0) + cut_frames_;
  return dropped > recovered_ ? dropped - recovered_ : 0;
}

void TelemetryStream::say_dropped() {
  const std::uint64_t count = dropped();
  if (count > dropped_said_ && count_to_say(count, next_dropped_said_))
    send_line("# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (" +
              std::to_string(count) + " dropped)");
  dropped_said_ = count;
}

// A frame time as the ticks give it: 1.501 s, not 1.5010000000000001 s.
std::string TelemetryStream::format_time(double time) const {
  return std::fabs(time) < 1e15 ? format_fixed(time, time_decimals_) : format_compact(time);
}

}  // namespace qv
