// The binary telemetry decoder, fed as the RTT monitor feeds it: the bytes after a
// binary handshake in reads of any size, the stream at rest now and then, the receiver
// taking, refusing or keeping frames, and doubting some ticks. Every frame offered lies
// within the bytes given, begins with the sync byte and holds what its bytes decode to;
// a call uses up no more than it was given; and once the stream is at rest and every
// frame is taken, a second call on what is left uses up nothing more.
//
// Input: one byte choosing the columns, then the stream.
#include <bit>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "fuzz/telemetry_bytes.h"
#include "platforms/stm32/probe/rtt_telemetry.h"

namespace {

using qv::fuzz::telemetry::frame;

// Columns named cê0, cê1, ….
std::string handshake_of(std::uint8_t choice) { return qv::fuzz::telemetry::handshake_of(choice, "c\xC3\xAA"); }

// The same frame, NaN values too.
bool same(const qv::TelemetryFrame& a, const qv::TelemetryFrame& b) {
  if (std::bit_cast<std::uint64_t>(a.time) != std::bit_cast<std::uint64_t>(b.time)) return false;
  if (a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i].first != b.values[i].first ||
        std::bit_cast<std::uint64_t>(a.values[i].second) != std::bit_cast<std::uint64_t>(b.values[i].second))
      return false;
  return true;
}

}  // namespace

namespace qv::fuzz {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  // Column choice 0: one Float column, 13-byte frames.
  std::string clean(1, '\0'), damaged(1, '\0'), restarted(1, '\0');
  for (std::uint64_t tick = 0; tick < 40; ++tick) {
    clean += frame(tick, 4, 0xAA);
    std::string f = frame(tick, 4, static_cast<char>(tick));
    if (tick % 7 == 3) f.erase(tick % f.size(), 1);
    if (tick % 11 == 5) f.insert(2, f.substr(2, 3));
    if (tick % 13 == 0) f = handshake_of(0) + "\n" + f;
    damaged += f;
    restarted += (tick == 20 ? handshake_of(0) + "\n" + handshake_of(0) : "") + frame(tick % 20, 4, 0x23);
  }
  out.push_back(clean);
  out.push_back(damaged);
  out.push_back(restarted);
  out.push_back(std::string(1, '\xC0') + handshake_of(0xC0) + "\n#QV\n\n" + frame(1000, 10, 0xAA) + "#Q");
  return out;
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using Outcome = TelemetryDecoder::Outcome;
  if (size == 0) return 0;
  const std::string handshake = handshake_of(data[0]);
  TelemetryFormat format;
  parse_handshake(handshake, format);
  TelemetryDecoder decoder(format, handshake);
  const std::size_t length = decoder.frame_length();

  std::vector<std::uint8_t> buffer;
  std::size_t given = 1, call = 0;
  std::uint64_t state = size * 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto decode = [&](bool at_rest, bool take_all) {
    ++call;
    const std::span<const std::uint8_t> bytes(buffer);
    const std::size_t used = decoder.decode_frames(
        bytes,
        [&](DecodedFrame&& f) {
          fuzz::check(f.offset + length <= bytes.size(), "a frame offered beyond the bytes given");
          fuzz::check(bytes[f.offset] == k_frame_sync, "a frame offered without its sync byte");
          fuzz::check(same(f.frame, decoder.decode(bytes.data() + f.offset)),
                      "a frame offered that its bytes do not hold");
          std::uint64_t tick = 0;
          for (int i = 7; i >= 0; --i) tick = tick << 8 | bytes[f.offset + 1 + static_cast<std::size_t>(i)];
          fuzz::check(f.tick == tick, "a frame offered with another tick than its bytes hold");
          if (take_all) return Outcome::Taken;
          if (f.tick % 5 == 3) return Outcome::Refused;
          return f.tick % 7 == 2 && call % 2 == 0 ? Outcome::Kept : Outcome::Taken;
        },
        at_rest, [&](std::uint64_t tick, std::size_t) { return tick % 3 != 1; });
    fuzz::check(used <= bytes.size(), "more bytes used up than given");
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    return used;
  };
  while (given < size) {
    const std::uint64_t r = next();
    if (r % 5 == 0) {
      decode(true, false);  // a read that brought nothing
      continue;
    }
    const std::size_t read = std::min<std::size_t>(size - given, 1 + r % 96);
    buffer.insert(buffer.end(), data + given, data + given + read);
    given += read;
    decode(false, false);
  }
  decode(true, true);
  fuzz::check(decode(true, true) == 0, "what was left at rest was used up by a second call");
  return 0;
}
