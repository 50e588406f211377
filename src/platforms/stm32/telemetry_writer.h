// The telemetry of the generated firmware on RTT up channel 0: the handshake line that
// announces the format, the step and the columns, then one CSV row (Text) or one
// binary packet (Binary) per cycle. The host's decoder (probe/rtt_telemetry.h) reads
// what these lines write.
//
// Binary packet: 0xAA, the tick count before this cycle's increment (u64 LE), then
// each column in handshake order: Float f32 LE, Integer and Q31 i32 LE, Logic one
// byte 1 or 0, timing and controller columns i32 LE. It is built on the stack and
// written in one call, so that the channel passes it whole or skips it whole.
#pragma once

#include <string>
#include <vector>

#include "platforms/stm32/rtic_app.h"

namespace qv {

// One telemetry column and how the per-cycle lines write it. Values are read from the
// model state as begin_step has left it.
struct FirmwareColumn {
  std::string name;          // as announced: a scope's column name (scope_column_names)
  std::string type;          // "Float", "Integer", "Logic" or "Q31"
  std::string csv_header;    // its cell of the CSV header; empty for Binary-only columns
  std::string csv_format;    // its cell of a CSV row: ",{:.6}"
  std::string csv_argument;  // its argument of a CSV row: ", cx.local.sys.work_float[3]"
  std::string packet_bytes;  // what the packet writes: "&cx.local.sys.work_float[3].to_le_bytes()"
};

// The value columns: the probes of Scope and DigitalScope blocks in probe order, else
// State0…State{N−1}, else Time; in Binary then the timing columns (exec_us, jitter_us,
// overruns) and the bus controllers' "{ctl}_stall" and "{ctl}_stall_us" columns.
std::vector<FirmwareColumn> firmware_columns(const RticApp& app);

// "#QV,Fmt={Bin|Text},Dt={dt:.6},Cols={name}:{type};…", unescaped.
std::string telemetry_handshake(const RticApp& app);

// (emit_telemetry_announcement, the lines of #[init], is declared with the sections in
// rtic_app.h.)
// The per-cycle lines of the periodic task: a CSV row, or the handshake every 1000
// ticks and a binary packet.
void emit_telemetry_cycle(std::string& out, const RticApp& app);

}  // namespace qv
