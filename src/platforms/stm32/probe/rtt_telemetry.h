// The telemetry the generated firmware writes to RTT up channel 0: a handshake line
// "#QV,Fmt=…,Dt=…,Cols=…" that announces the format, the tick period and the columns,
// then text rows or binary frames.
//
// Binary frame: sync byte 0xAA, the tick counter (u64 little-endian), then one value
// per column in column order: "Float" f32, "Q31" and "Integer" i32, "Logic" one byte
// (non-zero is true), any other type 4 bytes that carry no value. All little-endian;
// no length, checksum or terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// True when `line`, trimmed, begins with "#QV".
bool is_handshake(std::string_view line);
// Reads the comma-separated fields of a handshake line, untrimmed: the last "Fmt="
// decides ("Bin" is binary); "Dt=" sets the period when it is a finite number;
// "Cols=" appends its ";"-separated "name:type" columns, dropping those without
// exactly one colon. Other fields are ignored.
void parse_handshake(std::string_view line, TelemetryFormat& format);

// ---- Binary frames
class TelemetryDecoder {
 public:
  explicit TelemetryDecoder(const TelemetryFormat& format);

  // 9 bytes of sync and tick, then the columns' sizes.
  std::size_t frame_length() const { return frame_length_; }
  // The frame in the first frame_length() bytes of `frame`, whose sync byte is not checked.
  TelemetryFrame decode(const std::uint8_t* frame) const;
  // Decodes the frames at the front of `bytes` and hands each to `deliver`, dropping
  // bytes before a sync byte. Stops when less than a frame remains, or when `deliver`
  // refuses a frame, which stays. The number of bytes used up.
  std::size_t decode_frames(std::span<const std::uint8_t> bytes,
                            const std::function<bool(TelemetryFrame&&)>& deliver) const;

 private:
  enum class Kind : std::uint8_t { Float, Q31, Integer, Logic };
  struct Field {
    std::string name;
    Kind kind;
    std::size_t offset;  // from the frame's start
  };
  std::vector<Field> fields_;  // the columns of known type
  std::size_t frame_length_;
  double period_;
};

}  // namespace qv
