#include "platforms/stm32/probe/rtt_telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/number_format.h"
#include "base/text.h"
#include "platforms/stm32/probe/rtt.h"

namespace qv {

namespace {

constexpr std::size_t k_frame_header = 9;  // sync byte and u64 tick counter

std::uint64_t load_le64(const std::uint8_t* p) { return load_le32(p) | std::uint64_t{load_le32(p + 4)} << 32; }

// `s` split at every `separator`, empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    pieces.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

bool is_handshake(std::string_view line) { return trim(line).starts_with("#QV"); }

std::vector<std::string_view> parse_handshake(std::string_view line, TelemetryFormat& format) {
  std::vector<std::string_view> refused;
  for (std::string_view field : split(line, ',')) {
    if (field.starts_with("Fmt=")) {
      format.binary = field.substr(4) == "Bin";
    } else if (field.starts_with("Dt=")) {
      // Written so that NaN fails too.
      const std::optional<double> dt = parse_f64(field.substr(3));
      if (dt && *dt > 0 && *dt <= k_max_tick_period) format.period = *dt;
      else refused.push_back(field.substr(3));
    } else if (field.starts_with("Cols=")) {
      for (std::string_view column : split(field.substr(5), ';')) {
        const auto parts = split(column, ':');
        if (parts.size() == 2) format.columns.push_back({std::string(parts[0]), std::string(parts[1])});
      }
    }
  }
  return refused;
}

TelemetryDecoder::TelemetryDecoder(const TelemetryFormat& format, std::string handshake)
    : frame_length_(k_frame_header), period_(format.period), handshake_(std::move(handshake)) {
  for (const TelemetryColumn& column : format.columns) {
    const std::string_view type = column.type;
    std::optional<Kind> kind;
    if (type == "Float") kind = Kind::Float;
    else if (type == "Q31") kind = Kind::Q31;
    else if (type == "Integer") kind = Kind::Integer;
    else if (type == "Logic") kind = Kind::Logic;
    if (kind) fields_.push_back({column.name, *kind, frame_length_});
    frame_length_ += kind == Kind::Logic ? 1 : 4;
  }
}

TelemetryFrame TelemetryDecoder::decode(const std::uint8_t* frame) const {
  TelemetryFrame decoded;
  decoded.time = static_cast<double>(load_le64(frame + 1)) * period_;
  decoded.values.reserve(fields_.size());
  for (const Field& field : fields_) {
    const std::uint8_t* at = frame + field.offset;
    double value = 0;
    switch (field.kind) {
      case Kind::Float: value = std::bit_cast<float>(load_le32(at)); break;
      case Kind::Q31: value = static_cast<std::int32_t>(load_le32(at)) / 2147483648.0; break;
      case Kind::Integer: value = static_cast<std::int32_t>(load_le32(at)); break;
      case Kind::Logic: value = *at != 0 ? 1.0 : 0.0; break;
    }
    decoded.values.emplace_back(field.name, value);
  }
  return decoded;
}

// One call of decode_frames: its bytes, and the decoder's place in them.
class TelemetryDecoder::Pass {
 public:
  Pass(TelemetryDecoder& decoder, std::span<const std::uint8_t> bytes, bool at_rest, const Plausible& plausible,
       const Text& text, const Handshake& handshake)
      : d_(decoder),
        b_(bytes),
        at_rest_(at_rest),
        plausible_(plausible),
        text_(text),
        handshake_(handshake),
        length_(decoder.frame_length_) {}

  std::size_t run(const Deliver& deliver) {
    std::size_t at = 0;
    while (at < b_.size()) {
      if (!d_.aligned_) {
        const std::optional<std::size_t> found = search(at);
        if (!found) break;
        at = *found;
        continue;
      }
      if (b_[at] != k_frame_sync) {
        const Separator s = separator(at);
        if (s.kind == Separator::Kind::Wait) break;
        if (s.kind != Separator::Kind::None) {
          if (s.kind == Separator::Kind::Line) {
            d_.since_handshake_ = true;
            if (handshake_) handshake_();
          }
          if (s.kind == Separator::Kind::Text && text_)
            text_({reinterpret_cast<const char*>(b_.data() + at), s.length - 1});
          at += s.length;
          continue;
        }
      }
      if (b_[at] != k_frame_sync) {
        leave_grid(at);
        continue;
      }
      if (b_.size() - at < length_) break;
      const Follow follow = what_follows(at, at_rest_);
      if (follow == Follow::Wait) break;
      if (follow == Follow::Cut) {
        ++d_.incomplete_;
        leave_grid(at);
        ++at;
        continue;
      }
      const std::size_t next = at + length_;
      const Outcome outcome = deliver(DecodedFrame{
          d_.decode(b_.data() + at), tick(at), at, d_.follows_, d_.since_handshake_,
          b_.size() - next >= k_frame_header && b_[next] == k_frame_sync ? std::optional(tick(next)) : std::nullopt});
      if (outcome == Outcome::Kept) break;
      if (outcome == Outcome::Refused) {
        leave_grid(at);
        ++at;
        continue;
      }
      d_.follows_ = true;
      d_.since_handshake_ = false;
      at += length_;
    }
    // Off the grid, its phase is kept for the bytes that stay.
    if (!d_.aligned_) d_.grid_ = (d_.grid_ + length_ - at % length_) % length_;
    return at;
  }

 private:
  std::uint64_t tick(std::size_t at) const { return load_le64(b_.data() + at + 1); }

  void leave_grid(std::size_t at) {
    d_.aligned_ = false;
    d_.grid_ = at % length_;
    d_.follows_ = false;
  }

  Separator separator(std::size_t at) const {
    using K = Separator::Kind;
    const std::size_t left = b_.size() - at;
    const auto* p = b_.data() + at;
    if (*p == '\n') return {K::Feed, 1};
    if (*p != '#') return text_line(at);
    const std::string& h = d_.handshake_;
    if (!h.empty() && std::memcmp(p, h.data(), std::min(left, h.size())) == 0) {
      if (left < h.size()) return {K::Wait};
      // The line feed is written on its own and may be missing.
      if (left == h.size()) return at_rest_ ? Separator{K::Line, h.size()} : Separator{K::Wait};
      return {K::Line, h.size() + (p[h.size()] == '\n' ? 1 : 0)};
    }
    static constexpr std::string_view k_start = "#QV";
    if (std::memcmp(p, k_start.data(), std::min(left, k_start.size())) != 0) return {};
    const std::size_t searched = std::min(left, k_max_line);
    const std::uint8_t* feed = std::find(p + std::min(left, k_start.size()), p + searched, std::uint8_t{'\n'});
    if (feed != p + searched) return {K::Line, static_cast<std::size_t>(feed - p) + 1};
    return left < k_max_line ? Separator{K::Wait} : Separator{};
  }

  // A line of printable text at `at` whose line feed a handshake line follows. Control
  // bytes end the look at once, so the bytes of a frame are told apart quickly.
  Separator text_line(std::size_t at) const {
    using K = Separator::Kind;
    const std::size_t searched = std::min(b_.size(), at + k_max_line);
    std::size_t q = at;
    for (; q < searched && b_[q] != '\n'; ++q)
      if ((b_[q] < 0x20 && b_[q] != '\t' && b_[q] != '\r') || b_[q] == 0x7F) return {};
    if (q == at) return {};
    // At rest the line is not waited for: what the firmware writes it writes whole.
    if (q == searched) return searched < at + k_max_line && !at_rest_ ? Separator{K::Wait} : Separator{};
    if (!is_valid_utf8({reinterpret_cast<const char*>(b_.data() + at), q - at})) return {};
    if (q + 1 == b_.size()) return at_rest_ ? Separator{} : Separator{K::Wait};
    if (b_[q + 1] != '#') return {};
    const Separator after = separator(q + 1);
    if (after.kind == K::Wait) return after;
    if (after.kind != K::Line) return {};
    return {K::Text, q + 1 - at};
  }

  // What follows the frame at `at`: Whole when it shows the frame whole; Wait while the
  // bytes cannot tell. The end of the bytes right after the frame shows it whole when
  // `end_shows`.
  Follow what_follows(std::size_t at, bool end_shows) const {
    std::size_t next = at + length_;
    bool line = false;
    while (next < b_.size() && b_[next] != k_frame_sync) {
      const Separator s = separator(next);
      if (s.kind == Separator::Kind::Wait) return Follow::Wait;
      if (s.kind == Separator::Kind::None) break;
      line = line || s.kind == Separator::Kind::Line || s.kind == Separator::Kind::Text;
      next += s.length;
    }
    if (line) return Follow::Whole;
    // At rest right after the frame: whole, unless its last byte is a sync byte, which
    // may be the next frame's after a byte lost in this one.
    if (next == b_.size())
      return end_shows && next == at + length_ && (b_[next - 1] != k_frame_sync || d_.ended_) ? Follow::Whole
                                                                                                : Follow::Wait;
    if (b_[next] != k_frame_sync) return Follow::Cut;
    if (b_.size() - next < k_frame_header) return Follow::Wait;
    const std::uint64_t t = tick(at);
    const auto goes_on = [&](std::size_t q) { return tick(q) > t && tick(q) - t <= k_max_tick_step; };
    if (goes_on(next)) return Follow::Whole;
    // A bad tick in the next frame: the grid holds when the frame after that goes on.
    const std::size_t after = next + length_;
    if (b_.size() < after + k_frame_header) return at_rest_ ? Follow::Cut : Follow::Wait;
    return b_[after] == k_frame_sync && goes_on(after) ? Follow::Whole : Follow::Cut;
  }

  // Off the grid at `at`: the place where the grid goes on, once the bytes tell; the
  // bytes before it are dropped. Searches the places up to a frame's length and a header
  // further, or up to a handshake line, which the grid follows when no frame before it
  // is confirmed.
  std::optional<std::size_t> search(std::size_t at) {
    const std::size_t window = std::min(b_.size(), at + length_ + k_frame_header);
    struct Candidate {
      std::size_t at;
      bool plausible;
      std::size_t distance;  // from the grid's phase, in bytes either way
    };
    std::optional<Candidate> best;
    const auto better = [](const Candidate& a, const Candidate& b) {
      if (a.plausible != b.plausible) return a.plausible;
      return a.distance < b.distance;
    };
    std::size_t end = window;
    std::optional<std::size_t> line;
    // At rest, the first place the bytes cannot tell yet: kept for more bytes to come.
    std::optional<std::size_t> untold;
    const auto cannot_tell = [&](std::size_t q) {
      if (!untold) untold = q;
      return !at_rest_;  // else waits for more bytes at once
    };
    for (std::size_t q = at; q < end; ++q) {
      if (b_[q] == '#') {
        const Separator s = separator(q);
        if (s.kind == Separator::Kind::Wait && cannot_tell(q)) return std::nullopt;
        if (s.kind == Separator::Kind::Line) {
          line = q;
          end = q;
        }
        continue;
      }
      if (b_[q] != k_frame_sync) continue;
      // At rest a frame that ends the bytes is whole: the grid goes on from it.
      const Follow follow = b_.size() - q < length_ ? Follow::Wait : what_follows(q, at_rest_);
      if (follow == Follow::Wait && cannot_tell(q)) return std::nullopt;
      if (follow != Follow::Whole) continue;
      const std::size_t phase = (q % length_ + length_ - d_.grid_) % length_;
      const Candidate c{q, d_.since_handshake_ || !plausible_ || plausible_(tick(q), q),
                        std::min(phase, length_ - phase)};
      if (!best || better(c, *best)) best = c;
    }
    if (best || line) {
      d_.aligned_ = true;
      return best ? best->at : *line;
    }
    if (untold) return *untold > at ? std::optional(*untold) : std::nullopt;
    // Nothing here: the bytes are dropped, unless more may come for the places not yet seen.
    if (end == b_.size() && end < at + length_ + k_frame_header && !at_rest_) return std::nullopt;
    return end;
  }

  TelemetryDecoder& d_;
  std::span<const std::uint8_t> b_;
  bool at_rest_;
  const Plausible& plausible_;
  const Text& text_;
  const Handshake& handshake_;
  std::size_t length_;
};

std::size_t TelemetryDecoder::decode_frames(std::span<const std::uint8_t> bytes, const Deliver& deliver, bool at_rest,
                                            const Plausible& plausible, const Text& text,
                                            const Handshake& handshake) {
  return Pass(*this, bytes, at_rest, plausible, text, handshake).run(deliver);
}

double TelemetryPace::latest_allowed(Clock::time_point now) const {
  const double host_seconds = std::chrono::duration<double>(now - last_host_).count();
  return last_time_ + std::max(host_seconds, 0.0) * k_rate_tolerance + k_backlog_ticks * period_ + k_slack +
         (started_ ? 0.0 : k_start_slack);
}

TelemetryPace::Verdict TelemetryPace::check(double time, Clock::time_point now) const {
  if (!(time >= last_time_)) return Verdict::Backwards;  // NaN too
  if (time > latest_allowed(now)) return Verdict::TooFarAhead;
  return Verdict::Accepted;
}

}  // namespace qv
