// The telemetry lines of the firmware: its columns, the handshake, the announcement in
// init and the per-cycle CSV row or binary packet.
#include <gtest/gtest.h>

#include "codegen/peripheral_models.h"
#include "platforms/simulated_firmware.h"
#include "platforms/stm32/telemetry_writer.h"
#include "simulation/engine/simulation.h"

namespace qv::test {
namespace {

// A scope on a sine and a digital scope on a clocked counter, labelled as given.
Simulation two_scopes(const std::string& first, const std::string& second, float dt = 0.001f) {
  FlatModel model;
  // The tests look the two scopes' probes up again by block id, 2 for the first label and 5 for
  // the second, so these ids must stay in step with the probe_slot and retype_probe calls below.
  model.add("SineSource", 1).add("Scope", 2, "", {{"label", S(first)}});
  model.add("SquareSource", 3).add("Counter", 4).add("DigitalScope", 5, "", {{"label", S(second)}});
  // The digital scope reads the counter's "count" output rather than the square wave, which is why
  // its column is expected as Integer in the handshakes.
  model.wire(1, "out", 2, "in").wire(3, "out", 4, "clk").wire(4, "count", 5, "in");
  return model.simulate(IntegrationMethod::Euler, dt);
}

// The probe of block `id`, retyped: the Scope and DigitalScope blocks give Float
// (Any) and Integer probes only; Logic and Q31 probes read another block's output.
void retype_probe(Simulation& sim, std::uint64_t id, SignalType type, std::size_t slot) {
  // Type and slot have to change together: the type picks the array the firmware reads and the
  // slot is the index into it, so Logic with slot 1 reads work_logic[1]. An id without a probe
  // changes nothing and reports nothing. The call must come before the simulation is moved into a
  // SimulatedFirmware.
  for (ScopeProbe& probe : sim.probes)
    if (probe.block_id == id) {
      probe.signal_type = type;
      probe.slot = slot;
    }
}

// Expected texts take their work-array index from here instead of a fixed number, so they hold
// however the simulation hands out its slots. The first probe on the block decides.
std::size_t probe_slot(const Simulation& sim, std::uint64_t id) {
  for (const ScopeProbe& probe : sim.probes)
    if (probe.block_id == id) return probe.slot;
  // FAIL() returns without a value and so cannot be used in a function that returns one.
  // ADD_FAILURE marks the test as failed and lets it run on with slot 0.
  ADD_FAILURE() << "no probe on block " << id;
  return 0;
}

TEST(TelemetryWriter, HandshakeOfThePartsExample) {
  FlatModel model;
  model.add("Constant", 1).add("Scope", 2, "", {{"label", S("speed")}}).add("LogicConstant", 3);
  model.add("DigitalScope", 4, "", {{"label", S("enable")}});
  model.wire(1, "out", 2, "in").wire(3, "out", 4, "in");
  Simulation sim = model.simulate(IntegrationMethod::Euler, 0.001f);
  retype_probe(sim, 4, SignalType::Logic, 0);  // the logic constant's output
  // With only the first tracking flag set, exec_us is the single timing column. A default
  // TimingTracking, as used in the tests below, adds jitter_us and overruns as well.
  const SimulatedFirmware firmware(std::move(sim), firmware_settings(ReportingFormat::Binary, TimingTracking{true, false, false}));
  EXPECT_EQ(telemetry_handshake(firmware.app()), "#QV,Fmt=Bin,Dt=0.001000,Cols=speed:Float;enable:Logic;exec_us:Integer");
  // In Binary the announcement is the handshake line alone. The CSV header line that Text adds
  // after it would fail this exact comparison.
  EXPECT_EQ(firmware.section(emit_telemetry_announcement),
            "        rprintln!(\"#QV,Fmt=Bin,Dt=0.001000,Cols=speed:Float;enable:Logic;exec_us:Integer\");\n");
}

// The cases pin down where columns come from. Scope probes come first; without probes each state
// gets a column; with neither there is a lone Time column. Timing and bus controller figures are
// appended in Binary only, so the same model in Text ends after its signal columns.
TEST(TelemetryWriter, ColumnsByRule) {
  // Three chained integrators give three states and no probe, so the columns fall back to State0
  // to State2.
  FlatModel states;
  states.add("SineSource", 1).add("Integrator", 2).add("Integrator", 3).add("Integrator", 4);
  states.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  // A constant into a gain has neither scope nor state, which leaves only Time.
  FlatModel nothing;
  nothing.add("Constant", 1).add("Gain", 2).wire(1, "out", 2, "in");
  struct {
    const char* label;
    Simulation sim;
    Stm32ExportSettings settings;
    std::string handshake;
  } cases[] = {
      {"probes, Text with a monitor", two_scopes("angle", "turns"),
       firmware_settings(ReportingFormat::Text, TimingTracking{}),
       "#QV,Fmt=Text,Dt=0.001000,Cols=angle:Float;turns:Integer"},
      {"probes, Binary with every figure", two_scopes("angle", "turns"),
       firmware_settings(ReportingFormat::Binary, TimingTracking{}),
       "#QV,Fmt=Bin,Dt=0.001000,Cols=angle:Float;turns:Integer;exec_us:Integer;jitter_us:Integer;overruns:Integer"},
      {"three states", states.simulate(IntegrationMethod::Euler, 0.01f), firmware_settings(ReportingFormat::Text),
       "#QV,Fmt=Text,Dt=0.010000,Cols=State0:Float;State1:Float;State2:Float"},
      {"no scope, no state", nothing.simulate(), firmware_settings(ReportingFormat::Binary),
       "#QV,Fmt=Bin,Dt=0.001000,Cols=Time:Float"},
      {"bus controllers in name order", bus_model().simulate(), firmware_settings(ReportingFormat::Binary),
       "#QV,Fmt=Bin,Dt=0.001000,Cols=Time:Float;i2c1_stall:Integer;qspi_stall:Integer;qspi_stall_us:Integer;"
       "spi1_stall_us:Integer"},
      {"bus controllers, Text", bus_model().simulate(), firmware_settings(ReportingFormat::Text),
       "#QV,Fmt=Text,Dt=0.001000,Cols=Time:Float"},
  };
  // The reference is not const because each simulation is moved into its firmware. Only the label
  // and the expected text of a case may be used after that.
  for (auto& c : cases) {
    const SimulatedFirmware firmware(std::move(c.sim), c.settings);
    EXPECT_EQ(telemetry_handshake(firmware.app()), c.handshake) << c.label;
  }
}

TEST(TelemetryWriter, TextAnnouncementAndRows) {
  FlatModel states;
  states.add("SineSource", 1).add("Integrator", 2).add("Integrator", 3).add("Integrator", 4);
  states.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  FlatModel nothing;
  nothing.add("Constant", 1);

  Simulation typed = two_scopes("angle", "turns");
  // Both slots must be read before `typed` is moved into the case table.
  const std::string angle = std::to_string(probe_slot(typed, 2)), turns = std::to_string(probe_slot(typed, 5));
  Simulation logic = two_scopes("on", "raw");
  // Both probes can use slot 0 without a clash, since one indexes work_logic and the other
  // work_q31.
  retype_probe(logic, 2, SignalType::Logic, 0);
  retype_probe(logic, 5, SignalType::Q31, 0);

  struct {
    const char* label;
    Simulation sim;
    // `row` holds the bare statement; the indentation and line end are added in the loop.
    std::string header, row;
  } cases[] = {
      {"Float and Integer probes", std::move(typed), "Time,angle,turns",
       "rprintln!(\"{:.6},{:.6},{}\", t, cx.local.sys.work_float[" + angle + "], cx.local.sys.work_integer[" + turns + "]);"},
      {"Logic and Q31 probes", std::move(logic), "Time,on,raw",
       "rprintln!(\"{:.6},{},{}\", t, if cx.local.sys.work_logic[0] { 1.0 } else { 0.0 }, cx.local.sys.work_q31[0]);"},
      {"three states: every state in the header", states.simulate(IntegrationMethod::Euler, 0.01f),
       "Time,State0,State1,State2",
       "rprintln!(\"{:.6},{:.6},{:.6},{:.6}\", t, cx.local.sys.state_float[0], cx.local.sys.state_float[1], cx.local.sys.state_float[2]);"},
      {"time only", nothing.simulate(), "Time,0.0", "rprintln!(\"{:.6},0.000000\", t);"},
  };
  for (auto& c : cases) {
    // Timing is tracked here as well, yet no expected row has a timing field, because Text leaves
    // those columns out.
    const SimulatedFirmware firmware(std::move(c.sim), firmware_settings(ReportingFormat::Text, TimingTracking{}));
    const std::string announced = firmware.section(emit_telemetry_announcement);
    // The leading line break requires the header to be a whole line that follows another one. The
    // handshake before it is not compared here.
    EXPECT_TRUE(announced.ends_with("\n        rprintln!(\"" + c.header + "\");\n")) << c.label << ":\n" << announced;
    // Comparing the whole section also shows that a cycle writes one row and nothing else.
    EXPECT_EQ(firmware.section(emit_telemetry_cycle), "            " + c.row + "\n") << c.label;
  }
}

// The packet is built on the stack and written in one call: the channel skips a write
// that does not fit whole, so a packet written piecewise could lose single fields.
TEST(TelemetryWriter, BinaryPacketWritesEveryColumnInHandshakeOrder) {
  FlatModel model = bus_model();
  model.add("SineSource", 0x30).add("Scope", 0x31, "", {{"label", S("f")}}).add("Scope", 0x32, "", {{"label", S("q")}});
  model.add("LogicConstant", 0x33).add("DigitalScope", 0x34, "", {{"label", S("b")}});
  model.add("DigitalScope", 0x35, "", {{"label", S("n")}});
  model.wire(0x30, "out", 0x31, "in").wire(0x30, "out", 0x32, "in").wire(0x33, "out", 0x34, "in");
  // Block 2 belongs to bus_model; the blocks added here start at 0x30. Its output gives the
  // Integer column "n".
  model.wire(2, "out", 0x35, "in");
  Simulation sim = model.simulate();
  const std::string f = std::to_string(probe_slot(sim, 0x31)), n = std::to_string(probe_slot(sim, 0x35));
  retype_probe(sim, 0x32, SignalType::Q31, 0);
  // Slot 1 differs from the Q31 probe's slot 0, so the expected packet shows that each probe's own
  // slot is used.
  retype_probe(sim, 0x34, SignalType::Logic, 1);
  const SimulatedFirmware firmware(std::move(sim), firmware_settings(ReportingFormat::Binary, TimingTracking{}));
  EXPECT_EQ(telemetry_handshake(firmware.app()),
            "#QV,Fmt=Bin,Dt=0.001000,Cols=f:Float;q:Q31;b:Logic;n:Integer;exec_us:Integer;jitter_us:Integer;"
            "overruns:Integer;i2c1_stall:Integer;qspi_stall:Integer;qspi_stall_us:Integer;spi1_stall_us:Integer");
  // Offsets follow the handshake order. The marker byte and eight tick bytes fill 0 to 8, then
  // each column takes four bytes except Logic, which takes one, so "n" starts at the odd-sized
  // offset 18. The size is 9 + 13 for the four probes + 12 for timing + 16 for the bus figures =
  // 50. The handshake is repeated every 1000 ticks, tick 0 included.
  EXPECT_EQ(firmware.section(emit_telemetry_cycle),
            "            if *cx.local.ticks % 1000 == 0 {\n"
            "                rprintln!(\"{}\", header_str);\n"
            "            }\n"
            "            // Binary Packet\n"
            "            use rtt_target::UpChannel;\n"
            "            if let Some(mut chan) = unsafe { UpChannel::conjure(0) } {\n"
            "                let mut packet = [0u8; 50];\n"
            "                packet[0] = 0xAA;\n"
            "                packet[1..9].copy_from_slice(&cx.local.ticks.to_le_bytes());\n"
            "                packet[9..13].copy_from_slice(&cx.local.sys.work_float[" + f + "].to_le_bytes());\n"
            "                packet[13..17].copy_from_slice(&cx.local.sys.work_q31[0].to_le_bytes());\n"
            "                packet[17..18].copy_from_slice(&[if cx.local.sys.work_logic[1] { 1 } else { 0 }]);\n"
            "                packet[18..22].copy_from_slice(&cx.local.sys.work_integer[" + n + "].to_le_bytes());\n"
            "                packet[22..26].copy_from_slice(&(*cx.local.exec_max as i32).to_le_bytes());\n"
            "                packet[26..30].copy_from_slice(&(jitter_us as i32).to_le_bytes());\n"
            "                packet[30..34].copy_from_slice(&(*cx.local.overruns as i32).to_le_bytes());\n"
            "                packet[34..38].copy_from_slice(&(cx.local.sys.i2c1.poll_max as i32).to_le_bytes());\n"
            "                packet[38..42].copy_from_slice(&(cx.local.sys.qspi.poll_max as i32).to_le_bytes());\n"
            "                packet[42..46].copy_from_slice(&(cx.local.sys.qspi.stall_max_us as i32).to_le_bytes());\n"
            "                packet[46..50].copy_from_slice(&(cx.local.sys.spi1.stall_max_us as i32).to_le_bytes());\n"
            "                chan.write(&packet);\n"
            "            }\n");
}

// Column names reach a string literal and two format strings: backslashes are escaped,
// braces doubled in the format strings only, and the quote and the handshake's
// separators are "_" in the names (telemetry_column_name).
TEST(TelemetryWriter, LabelsAreEscapedAndSeparatorsReplaced) {
  const SimulatedFirmware text(two_scopes("a\"b{c}\\", "x,y;z:w"), firmware_settings(ReportingFormat::Text));
  // The handshake itself carries a single backslash and single braces; only the generated source
  // below has them escaped.
  EXPECT_EQ(telemetry_handshake(text.app()), "#QV,Fmt=Text,Dt=0.001000,Cols=a_b{c}\\:Float;x_y_z_w:Integer");
  // Four backslashes here are two in the generated Rust source and one in the printed line.
  // Likewise "{{c}}" prints as "{c}", so the output matches the handshake above.
  EXPECT_EQ(text.section(emit_telemetry_announcement),
            "        rprintln!(\"#QV,Fmt=Text,Dt=0.001000,Cols=a_b{{c}}\\\\:Float;x_y_z_w:Integer\");\n"
            "        rprintln!(\"Time,a_b{{c}}\\\\,x_y_z_w\");\n");
  // Only the packets repeat the handshake, which text rows would leave unused.
  EXPECT_EQ(text.section(emit_periodic_task).find("header_str"), std::string::npos);

  // Control characters become "_" too; a line feed kept in a name would split the handshake over
  // two lines.
  const SimulatedFirmware control(two_scopes("tab\there", "line\nfeed"), firmware_settings(ReportingFormat::Binary));
  EXPECT_EQ(telemetry_handshake(control.app()), "#QV,Fmt=Bin,Dt=0.001000,Cols=tab_here:Float;line_feed:Integer");
}

}  // namespace
}  // namespace qv::test
