/*
 * Builds the Rust source lines with which the generated firmware reports its values over RTT. One
 * list, made by firmware_columns, decides which columns exist and in what order; the handshake,
 * the CSV header, the CSV rows and the binary packets are all derived from it. The list is
 * computed anew from the app at each use, so announcement and data agree only while the app stays
 * the same between the calls. A column holds Rust expressions as text, which are pasted into the
 * output and evaluated on the target.
 */
#include "platforms/stm32/telemetry_writer.h"

#include <unordered_map>
#include <utility>

#include "base/number_format.h"
#include "base/text.h"
#include "model/column_names.h"
#include "codegen/context.h"
#include "codegen/desktop_harness.h"
#include "codegen/generated_text.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// A value column that rows and packets write as `value` stands.
FirmwareColumn value_column(const std::string& name, const char* type, const char* csv_format,
                            const std::string& value) {
  // In Rust the method call binds tighter than &, so this borrows the byte array, not the value.
  return {name, type, name, csv_format, ", " + value, "&" + value + ".to_le_bytes()"};
}

// Float (and Any) with six decimals; Integer and the raw Q31 as integers; Logic as 1 or
// 0, one byte in packets.
FirmwareColumn probe_column(const ScopeProbe& probe, const std::string& name) {
  const std::string index = "[" + std::to_string(probe.slot) + "]";
  switch (probe.signal_type) {
    case SignalType::Integer: return value_column(name, "Integer", ",{}", "cx.local.sys.work_integer" + index);
    case SignalType::Q31: return value_column(name, "Q31", ",{}", "cx.local.sys.work_q31" + index);
    case SignalType::Logic: {
      const std::string value = "cx.local.sys.work_logic" + index;
      // Rust's {} prints 1.0 as 1 and 0.0 as 0, so the CSV cell has no decimals. The packet form
      // is a slice of one byte, which is why the packet layout treats Logic apart.
      return {name, "Logic", name, ",{}", ", if " + value + " { 1.0 } else { 0.0 }",
              "&[if " + value + " { 1 } else { 0 }]"};
    }
    default: return value_column(name, "Float", ",{:.6}", "cx.local.sys.work_float" + index);
  }
}

// A column only packets carry: an i32 of `value`.
FirmwareColumn binary_column(std::string name, const std::string& value) {
  // The CSV parts stay empty because Text output does not get these columns. A value with a cast
  // must bring its own parentheses, as in (jitter_us as i32), since the method call is appended
  // directly to it.
  return {std::move(name), "Integer", "", "", "", "&" + value + ".to_le_bytes()"};
}

}  // namespace

std::vector<FirmwareColumn> firmware_columns(const RticApp& app) {
  const Simulation& sim = app.simulation;
  std::vector<FirmwareColumn> columns;
  const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(sim.sheet.blocks);
  // names.at throws for a block without an entry, so scope_column_names must name each block that
  // scope_block_of accepts here.
  for (const ScopeProbe& probe : sim.probes)
    if (scope_block_of(sim, probe)) columns.push_back(probe_column(probe, names.at(probe.block_id)));
  if (columns.empty())
    for (std::size_t k = 0; k < sim.sizes.state_float; ++k)
      columns.push_back(value_column("State" + std::to_string(k), "Float", ",{:.6}",
                                     "cx.local.sys.state_float[" + std::to_string(k) + "]"));
  // Reached only without scope probes and float states. The CSV format is a literal zero with no
  // placeholder, so the argument must stay empty.
  if (columns.empty()) columns.push_back({"Time", "Float", "0.0", ",0.000000", "", "&0.0f32.to_le_bytes()"});

  const RticSwitches& on = app.switches;
  if (!on.binary) return columns;
  if (on.exec_tracked) columns.push_back(binary_column("exec_us", "(*cx.local.exec_max as i32)"));
  if (on.jitter_tracked) columns.push_back(binary_column("jitter_us", "(jitter_us as i32)"));
  if (on.overruns_tracked) columns.push_back(binary_column("overruns", "(*cx.local.overruns as i32)"));
  // Two passes keep the kinds together: controllers A and B with both flags on give a_stall,
  // b_stall, a_stall_us, b_stall_us.
  const auto& controllers = app.context.peripheral_plan.controllers;  // in name order
  for (const auto& [instance, spec] : controllers)
    if (spec.track_poll_max) {
      const std::string ctl = to_lower_ascii(instance);
      columns.push_back(binary_column(ctl + "_stall", "(cx.local.sys." + ctl + ".poll_max as i32)"));
    }
  for (const auto& [instance, spec] : controllers)
    if (spec.track_stall_max_us) {
      const std::string ctl = to_lower_ascii(instance);
      columns.push_back(binary_column(ctl + "_stall_us", "(cx.local.sys." + ctl + ".stall_max_us as i32)"));
    }
  return columns;
}

std::string telemetry_handshake(const RticApp& app) {
  std::string text = "#QV,Fmt=" + std::string(app.switches.binary ? "Bin" : "Text") +
                     ",Dt=" + format_fixed(app.simulation.dt, 6) + ",Cols=";
  const std::vector<FirmwareColumn> columns = firmware_columns(app);
  // The separator goes before each column but the first: two float states give
  // State0:Float;State1:Float.
  for (std::size_t k = 0; k < columns.size(); ++k) text += (k ? ";" : "") + columns[k].name + ":" + columns[k].type;
  return text;
}

void emit_telemetry_announcement(std::string& out, const RticApp& app) {
  out += "        rprintln!(\"" + rust_string_text(telemetry_handshake(app), true) + "\");\n";
  if (app.switches.binary) return;
  std::string header = "Time";
  for (const FirmwareColumn& column : firmware_columns(app)) header += "," + column.csv_header;
  out += "        rprintln!(\"" + rust_string_text(header, true) + "\");\n";
}

void emit_telemetry_cycle(std::string& out, const RticApp& app) {
  const std::vector<FirmwareColumn> columns = firmware_columns(app);
  if (!app.switches.binary) {
    // Placeholders and arguments grow in step: a Float and an Integer column give {:.6},{:.6},{}
    // with t and the two values.
    std::string format = "{:.6}", arguments = "t";
    for (const FirmwareColumn& column : columns) {
      format += column.csv_format;
      arguments += column.csv_argument;
    }
    out += "            rprintln!(\"" + format + "\", " + arguments + ");\n";
    return;
  }
  out += "            if *cx.local.ticks % 1000 == 0 {\n";
  out += "                rprintln!(\"{}\", header_str);\n";
  out += "            }\n";
  out += "            // Binary Packet\n";
  out += "            use rtt_target::UpChannel;\n";
  out += "            if let Some(mut chan) = unsafe { UpChannel::conjure(0) } {\n";
  // One write per packet: the channel skips a write that does not fit whole, and a
  // packet written piecewise would lose single fields and shift the rest.
  std::size_t length = 9;
  // Must count as the loop below does, because Rust's copy_from_slice panics when the lengths
  // differ. A Float and a Logic column give 9 + 4 + 1 = 14 bytes, at 9..13 and 13..14.
  for (const FirmwareColumn& column : columns) length += column.type == "Logic" ? 1 : 4;
  out += "                let mut packet = [0u8; " + std::to_string(length) + "];\n";
  out += "                packet[0] = 0xAA;\n";
  out += "                packet[1..9].copy_from_slice(&cx.local.ticks.to_le_bytes());\n";
  std::size_t at = 9;
  for (const FirmwareColumn& column : columns) {
    const std::size_t end = at + (column.type == "Logic" ? 1 : 4);
    out += "                packet[" + std::to_string(at) + ".." + std::to_string(end) + "].copy_from_slice(" +
           column.packet_bytes + ");\n";
    at = end;
  }
  out += "                chan.write(&packet);\n";
  out += "            }\n";
}

}  // namespace qv
