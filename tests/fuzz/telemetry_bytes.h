// The bytes of a binary telemetry stream, as the firmware writes them, for the fuzz
// targets that feed one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fuzz::telemetry {

// The handshake of up to four columns, two bits of `choice` each: Float, Q31, Integer,
// Logic; each column named `prefix` and its number.
inline std::string handshake_of(std::uint8_t choice, std::string_view prefix) {
  static constexpr const char* types[] = {"Float", "Q31", "Integer", "Logic"};
  std::string line = "#QV,Fmt=Bin,Dt=0.001000,Cols=";
  const int columns = 1 + (choice >> 6) % 4;
  for (int k = 0; k < columns; ++k)
    line += std::string(k ? ";" : "") + std::string(prefix) + std::to_string(k) + ":" +
            types[(choice >> (2 * (k % 3))) & 3];
  return line;
}

// A frame: the sync byte, the tick (8 bytes, little-endian) and `value_bytes` of `fill`.
inline std::string frame(std::uint64_t tick, std::size_t value_bytes, std::uint8_t fill) {
  std::string bytes(1, '\xAA');
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(tick >> (8 * i));
  bytes += std::string(value_bytes, static_cast<char>(fill));
  return bytes;
}

}  // namespace qv::fuzz::telemetry
