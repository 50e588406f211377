// The RTT monitor's telemetry stream, fed as the monitor feeds it: a binary handshake,
// then the bytes in reads of any size, reads that fail or bring nothing, the host's
// clock moving on by a cycle or by a stall now and then, between reads or inside one,
// and the stream's end. Every
// frame shown is one the bytes hold whole at some place (nothing is made up), the
// first frame of the run and of every restart starts a stream, and within a stream the
// times only grow.
//
// Input: one byte choosing the columns (and the up buffer's size), then the stream.
#include <bit>
#include <chrono>
#include <map>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "fuzz/telemetry_bytes.h"
#include "platforms/stm32/probe/telemetry_stream.h"

namespace {

using qv::fuzz::telemetry::frame;

// Columns named c0, c1, ….
std::string handshake_of(std::uint8_t choice) { return qv::fuzz::telemetry::handshake_of(choice, "c"); }

// The bits of a frame's time and values, to look frames up by.
std::string key_of(const qv::TelemetryFrame& f) {
  std::string key;
  const auto put = [&](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) key += static_cast<char>(bits >> (8 * i));
  };
  put(f.time);
  for (const auto& [name, value] : f.values) {
    key += name;
    put(value);
  }
  return key;
}

}  // namespace

namespace qv::fuzz {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  const std::string handshake = handshake_of(0) + "\n";  // one Float column: 13-byte frames
  std::string clean(1, '\0'), gaps(1, '\0'), restarts(1, '\x01'), outliers(1, '\0');
  for (std::uint64_t tick = 0; tick < 300; ++tick) {
    clean += (tick % 100 == 0 ? handshake : "") + frame(tick, 4, static_cast<std::uint8_t>(tick));
    if (tick % 37 < 30) gaps += frame(tick < 150 ? tick : tick + 5000, 4, 0x11);
    restarts += (tick % 3 == 0 ? handshake + handshake : "") + frame(tick % 3, 4, 0x22);
    outliers += frame(tick < 50 ? tick : tick < 70 ? tick + 1000 : tick - 20, 4, 0xAA);
  }
  for (const std::string& s : {clean, gaps, restarts, outliers}) out.push_back(s);
  return out;
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size == 0) return 0;
  const std::string handshake = handshake_of(data[0]);
  TelemetryFormat format;
  parse_handshake(handshake, format);
  const TelemetryDecoder decoder(format, handshake);
  const std::size_t length = decoder.frame_length();

  // Every frame the bytes hold at some place, whole.
  std::string stream = handshake + "\n";
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);
  std::map<std::string, int> held;
  for (std::size_t at = 0; at + length <= stream.size(); ++at)
    if (static_cast<std::uint8_t>(stream[at]) == k_frame_sync)
      ++held[key_of(decoder.decode(reinterpret_cast<const std::uint8_t*>(stream.data() + at)))];

  MonitorClock::Clock::time_point now{};
  const MonitorClock clock{[&] { return now; }, [&](MonitorClock::Clock::duration d) { now += d; }};
  // Not bindings: the lambdas below capture them.
  auto output = make_channel<std::string>();
  auto telemetry = make_channel<TelemetryFrame>();
  Receiver<std::string>& texts = output.second;
  Receiver<TelemetryFrame>& frames = telemetry.second;
  TelemetryStream telemetry_stream(output.first, telemetry.first, data[0] & 1 ? 4096 : 1024, clock);

  bool started = false;
  double last_time = 0;
  const auto check_frames = [&] {
    for (auto f = frames.try_recv(); std::holds_alternative<TelemetryFrame>(f); f = frames.try_recv()) {
      const TelemetryFrame& frame = std::get<TelemetryFrame>(f);
      const auto found = held.find(key_of(frame));
      fuzz::check(found != held.end() && found->second > 0, "a frame shown that the bytes do not hold whole");
      --found->second;
      fuzz::check(started || frame.starts_stream, "the first frame shown starts no stream");
      fuzz::check(frame.starts_stream || frame.time > last_time, "a frame shown whose time does not grow");
      started = true;
      last_time = frame.time;
    }
    for (auto t = texts.try_recv(); std::holds_alternative<std::string>(t); t = texts.try_recv()) {
    }
  };

  std::uint64_t state = size * 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::size_t given = 0; given < stream.size();) {
    const std::uint64_t r = next();
    now += r % 13 == 0 ? std::chrono::seconds(3) : std::chrono::milliseconds(10);
    telemetry_stream.read_begins();
    if (r % 17 == 0) now += std::chrono::seconds(3);  // openocd held up inside the read
    if (r % 11 == 0) {
      telemetry_stream.read_failed("fuzz");
      telemetry_stream.set_at_rest(true);
    } else {
      telemetry_stream.read_answered();
      const std::size_t read = r % 7 == 0 ? 0 : std::min<std::size_t>(stream.size() - given, 1 + r / 16 % 1024);
      if (read > 0)
        telemetry_stream.append({reinterpret_cast<const std::uint8_t*>(stream.data() + given), read});
      given += read;
      telemetry_stream.set_at_rest(read == 0);
    }
    telemetry_stream.process();
    check_frames();
  }
  telemetry_stream.finish();
  check_frames();
  return 0;
}
