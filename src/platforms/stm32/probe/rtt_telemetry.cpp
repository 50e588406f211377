#include "platforms/stm32/probe/rtt_telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

TelemetryDecoder::TelemetryDecoder(const TelemetryFormat& format)
    : frame_length_(k_frame_header), period_(format.period) {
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

std::size_t TelemetryDecoder::decode_frames(std::span<const std::uint8_t> bytes,
                                            const std::function<bool(TelemetryFrame&&)>& deliver, bool at_rest,
                                            std::uint64_t* incomplete) const {
  static constexpr std::string_view k_line_start = "#QV";
  // Whether what follows a frame at `at` shows it whole; none while that cannot be told.
  const auto whole = [&](std::size_t at) -> std::optional<bool> {
    const std::span<const std::uint8_t> after = bytes.subspan(at + frame_length_);
    if (after.empty()) return at_rest ? std::optional<bool>(true) : std::nullopt;
    if (after[0] == k_frame_sync) {
      if (after.size() < k_frame_header) return at_rest ? std::optional<bool>(true) : std::nullopt;
      const std::uint64_t tick = load_le64(bytes.data() + at + 1), next = load_le64(after.data() + 1);
      return next > tick && next - tick <= k_max_tick_step;
    }
    const std::size_t compared = std::min(after.size(), k_line_start.size());
    if (!std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(compared), k_line_start.begin()))
      return false;
    if (compared < k_line_start.size()) return at_rest ? std::optional<bool>(true) : std::nullopt;
    return true;
  };
  std::size_t at = 0;
  while (bytes.size() - at >= frame_length_) {
    if (bytes[at] != k_frame_sync) {
      // Skip to the next sync byte, keeping at least a frame's length less one.
      const auto last_start = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - frame_length_ + 1);
      at = static_cast<std::size_t>(std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), last_start,
                                              k_frame_sync) - bytes.begin());
      continue;
    }
    const std::optional<bool> known = whole(at);
    if (!known) break;
    if (!*known) {
      if (incomplete) ++*incomplete;
      ++at;
      continue;
    }
    if (!deliver(decode(bytes.data() + at))) break;
    at += frame_length_;
  }
  return at;
}

double TelemetryPace::latest_allowed(Clock::time_point now) const {
  const double host_seconds = std::chrono::duration<double>(now - last_host_).count();
  return last_time_ + std::max(host_seconds, 0.0) * k_rate_tolerance + k_backlog_ticks * period_ + k_slack +
         (started_ ? 0.0 : k_start_slack);
}

bool TelemetryPace::continues(double from_time, Clock::time_point from_host, double time,
                              Clock::time_point now) const {
  const double host_seconds = std::chrono::duration<double>(now - from_host).count();
  return time > from_time && time <= from_time + std::max(host_seconds, 0.0) * k_rate_tolerance + k_step_ticks * period_;
}

TelemetryPace::Verdict TelemetryPace::check(double time, Clock::time_point now) const {
  if (!(time >= last_time_)) return Verdict::Backwards;  // NaN too
  if (time > latest_allowed(now)) return Verdict::TooFarAhead;
  // The first frame has no line to continue.
  if (started_ && time > last_time_ && !continues(last_time_, last_host_, time, now)) return Verdict::Jump;
  return Verdict::Accepted;
}

}  // namespace qv
