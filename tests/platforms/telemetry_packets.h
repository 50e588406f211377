// Golden telemetry of the generated firmware: the handshake and the first binary
// packets exactly as the firmware writes them to RTT up channel 0, with the column
// values each packet carries. The firmware tests check that the generated program
// writes these bytes; the decoder's tests read them back.
//
// The packets come from models run for two cycles (ticks 0 and 1):
//   "time only"      a Constant alone, no scope, no state, no RealTimeMonitor
//   "speed, enable"  Constant 1.5 → Scope "speed", LogicConstant → DigitalScope
//                    "enable", a RealTimeMonitor tracking the execution time (0 µs on
//                    the host)
//   "count, gain"    ConstantInteger −7 → Scope "count", ConstantQ31 0x40000000 →
//                    Scope "x,y;z:w"
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct GoldenTelemetry {
  const char* label;
  std::string handshake;
  std::vector<std::vector<std::uint8_t>> packets;  // ticks 0, 1, …
  // Per packet, (column, value) in column order: Float as is, Logic 1 or 0, Integer
  // and timing columns as integers, Q31 as the raw integer.
  std::vector<std::vector<std::pair<std::string, double>>> values;
};

inline const std::vector<GoldenTelemetry>& golden_telemetry() {
  static const std::vector<GoldenTelemetry> golden = {
      {"time only",
       "#QV,Fmt=Bin,Dt=0.001000,Cols=Time:Float",
       {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00},
        {0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00}},
       {{{"Time", 0.0}}, {{"Time", 0.0}}}},
      {"speed, enable",
       "#QV,Fmt=Bin,Dt=0.001000,Cols=speed:Float;enable:Logic;exec_us:Integer",
       {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00},
        {0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00}},
       {{{"speed", 1.5}, {"enable", 1}, {"exec_us", 0}}, {{"speed", 1.5}, {"enable", 1}, {"exec_us", 0}}}},
      {"count, gain",
       "#QV,Fmt=Bin,Dt=0.010000,Cols=count:Integer;x_y_z_w:Q31",
       {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40},
        {0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40}},
       {{{"count", -7}, {"x_y_z_w", 1073741824}}, {{"count", -7}, {"x_y_z_w", 1073741824}}}},
  };
  return golden;
}

}  // namespace qv::test
