// The firmware checked with the host's Rust tools: every generated main source, compact
// and audit-friendly, parses (rustfmt), and the periodic task's cycle, run on the host
// with the model code and a few lines standing in for RTIC and RTT, reports what the
// simulation engine samples, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/embedded_store.h"
#include "base/number_format.h"
#include "model/column_names.h"
#include "codegen/compact_emitter.h"
#include "codegen/desktop_harness.h"
#include "codegen/program_fixtures.h"
#include "platforms/simulated_firmware.h"
#include "lang/rustc_runner.h"
#include "model/project_file.h"
#include "model/topology/execution_order.h"
#include "platforms/stm32/probe/rtt_telemetry.h"
#include "platforms/stm32/telemetry_writer.h"
#include "simulation/engine/simulation.h"
#include "platforms/telemetry_packets.h"
#include "platforms/probe/rtt_fixture.h"

namespace qv::test {
namespace {

// ---- The host program --------------------------------------------------------------------

// RTT, the monotonic timer (its clock stands still) and the hardware functions; a cycle
// uses only some of them.
constexpr const char* k_shims = R"(
use std::cell::RefCell;
thread_local! {
    static TEXT: RefCell<String> = RefCell::new(String::new());
    static BYTES: RefCell<Vec<u8>> = RefCell::new(Vec::new());
}
macro_rules! rprintln {
    ($($arg:tt)*) => { TEXT.with(|t| { let mut t = t.borrow_mut(); t.push_str(&format!($($arg)*)); t.push('\n'); }) };
}
#[allow(dead_code)]
mod rtt_target {
    pub struct UpChannel;
    impl UpChannel {
        pub unsafe fn conjure(_number: usize) -> Option<UpChannel> { Some(UpChannel) }
        pub fn write(&mut self, bytes: &[u8]) -> usize {
            super::BYTES.with(|b| b.borrow_mut().extend_from_slice(bytes));
            bytes.len()
        }
    }
}
#[derive(Clone, Copy)]
struct Instant;
struct Span;
#[allow(dead_code)]
impl Span { fn to_micros(&self) -> u64 { 0 } }
impl std::ops::Sub for Instant { type Output = Span; fn sub(self, _: Instant) -> Span { Span } }
struct Tim2;
#[allow(dead_code)]
impl Tim2 { fn now() -> Instant { Instant } }
struct HardwareResources;
fn sync_inputs(_sys: &mut SystemState, _res: &mut HardwareResources) {}
fn sync_outputs(_sys: &SystemState, _res: &mut HardwareResources) {}
#[allow(dead_code)]
struct Local<'a> { sys: &'a mut SystemState, ticks: &'a mut u64, res: &'a mut HardwareResources, exec_max: &'a mut u32, overruns: &'a mut u32 }
struct Context<'a> { local: Local<'a> }
)";

std::string text_between(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t begin = text.find(from);
  const std::size_t end = text.find(to, begin);
  EXPECT_NE(begin, std::string::npos) << from;
  EXPECT_NE(end, std::string::npos) << to;
  return begin == std::string::npos || end == std::string::npos ? "" : text.substr(begin, end - begin);
}

// The model code, the desktop harness's start-up (the state literal, the model's
// initialisation), the announcement of init, then `cycles` cycles of the task from
// the end of its wait to its tick count. Prints the RTT text, then the packet bytes in
// hexadecimal after a line "BYTES".
std::string host_program(const SimulatedFirmware& firmware, IntegrationMethod method, int cycles,
                         bool auditable = false) {
  const Result<std::string> model = emit_generated_code(firmware.context(), auditable, method);
  EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error());
  const std::string harness = emit_desktop_harness(firmware.context(), method, auditable);
  const std::string task = firmware.section(emit_periodic_task);
  std::string program = rust_prelude() + (model ? *model : "") + k_shims;
  const std::string head = up_to_the_rows(harness);
  program += head.substr(head.find("fn main() {\n"));
  program += "    let mut ticks: u64 = 0;\n    let mut res = HardwareResources;\n";
  program += "    let mut exec_max: u32 = 0;\n    let mut overruns: u32 = 0;\n";
  program += firmware.section(emit_telemetry_announcement);
  program += text_between(task, "        let dt = ", "        // Initialize");
  const std::string wait = ".await;\n", increment = "            *cx.local.ticks += 1;\n";
  const std::string cycle = text_between(task, wait, increment);
  if (cycle.find("next_instant") != std::string::npos) program += "        let next_instant = Tim2::now();\n";
  program += "    for _ in 0.." + std::to_string(cycles) + " {\n";
  program += "        let cx = Context { local: Local { sys: &mut sys, ticks: &mut ticks, res: &mut res, "
             "exec_max: &mut exec_max, overruns: &mut overruns } };\n";
  program += cycle.substr(std::min(cycle.size(), wait.size())) + increment;
  program += "    }\n";
  program += "    TEXT.with(|t| print!(\"{}\", t.borrow()));\n";
  program += "    println!(\"BYTES\");\n";
  program += "    BYTES.with(|b| for x in b.borrow().iter() { print!(\"{:02x}\", x); });\n";
  program += "    println!();\n}\n";
  return program;
}

struct HostRun {
  std::vector<std::string> lines;   // what rprintln! printed
  std::vector<std::uint8_t> bytes;  // what the packets wrote
};

HostRun parse_run(const std::string& output) {
  HostRun run;
  std::stringstream in(output);
  std::string line;
  // The harness's banner comes first.
  while (std::getline(in, line) && line != std::string(60, '-')) {}
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && line != "BYTES") run.lines.push_back(line);
  std::getline(in, line);
  for (std::size_t k = 0; k + 1 < line.size(); k += 2)
    run.bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(k, 2), nullptr, 16)));
  return run;
}

// ---- Packets -------------------------------------------------------------------------------

// One packet read by the layout of the handshake's columns: each column's bits (f32
// bits, i32 as u32, 1 or 0 for Logic).
struct Packet {
  std::uint64_t tick = 0;
  std::vector<std::uint32_t> values;
};

std::vector<Packet> decode_packets(const std::vector<std::uint8_t>& bytes, const std::vector<FirmwareColumn>& columns) {
  std::vector<Packet> packets;
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n && at + k < bytes.size(); ++k) v |= std::uint64_t{bytes[at + k]} << (8 * k);
    at += n;
    return v;
  };
  while (at < bytes.size()) {
    EXPECT_EQ(bytes[at], 0xAA) << "packet " << packets.size();
    if (bytes[at++] != 0xAA) break;
    Packet packet;
    packet.tick = take(8);
    for (const FirmwareColumn& column : columns)
      packet.values.push_back(static_cast<std::uint32_t>(take(column.type == "Logic" ? 1 : 4)));
    packets.push_back(std::move(packet));
  }
  EXPECT_EQ(at, bytes.size()) << "a packet is cut short";
  return packets;
}

// A probe sample in the bits its packet carries, and as its CSV cell.
std::uint32_t sample_bits(SignalType type, double sample) {
  switch (type) {
    case SignalType::Integer: return static_cast<std::uint32_t>(static_cast<std::int32_t>(sample));
    case SignalType::Logic: return sample != 0 ? 1 : 0;
    case SignalType::Q31: return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::ldexp(sample, 31)));
    default: return std::bit_cast<std::uint32_t>(static_cast<float>(sample));
  }
}
std::string sample_cell(SignalType type, double sample) {
  switch (type) {
    case SignalType::Integer: return std::to_string(static_cast<long long>(sample));
    case SignalType::Logic: return sample != 0 ? "1" : "0";
    case SignalType::Q31: return std::to_string(static_cast<long long>(std::ldexp(sample, 31)));
    default: return format_fixed(sample, 6);
  }
}

// ---- Fixtures ------------------------------------------------------------------------------

std::vector<Fixture> telemetry_fixtures() {
  std::vector<Fixture> all = program_fixtures();
  DrawnProject separators("Euler", 0.01f);
  separators.add("SineSource", 1).add("Scope", 2, {{"label", S("x,y;z:w")}}).wire(1, "out", 2, "in");
  all.push_back(exported("separators in labels", separators));
  DrawnProject time_only("Euler", 0.001f);
  time_only.add("Constant", 1);
  all.push_back(exported("time only", time_only));
  return all;
}

class FirmwareOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    rustc_ = find_on_path("rustc");
    if (!rustc_) GTEST_SKIP() << "rustc is not on PATH: the firmware's cycle cannot be run on this machine";
  }
  std::optional<fs::path> rustc_;
};

// Text rows and binary packets carry, cycle by cycle, what Simulation::step samples
// (the states before the step when no scope is placed), with the sources stepped once
// per cycle; the text rows in the audit-friendly style too. The programs of every
// fixture are built at once, then compared.
TEST_F(FirmwareOnHost, TelemetryIsTheSimulatedSamples) {
  constexpr int k_cycles = 200;
  struct Expected {
    std::string name;
    std::string header;
    std::vector<std::string> rows;                 // the time, then each column's CSV cell
    std::vector<std::vector<std::uint32_t>> bits;  // each column's bits
    std::string text_handshake, binary_handshake;
    std::vector<FirmwareColumn> binary_columns;
  };
  std::vector<Expected> expected;
  std::vector<std::string> programs;  // per fixture: text compact, text auditable, binary
  for (const Fixture& f : telemetry_fixtures()) {
    const IntegrationMethod method = f.settings.method;
    const float dt = f.settings.timestep;
    Simulation sim = simulation(f);
    std::vector<const ScopeProbe*> probes;
    for (const ScopeProbe& probe : sim.probes)
      if (scope_block_of(sim, probe)) probes.push_back(&probe);

    Expected& e = expected.emplace_back();
    e.name = f.name;
    sim.initialize();
    for (int k = 0; k < k_cycles; ++k) {
      std::string row = format_fixed(static_cast<float>(k) * dt, 6);
      std::vector<std::uint32_t> values;
      if (probes.empty())
        for (const float x : sim.areas.state_float) {
          row += "," + format_fixed(x, 6);
          values.push_back(std::bit_cast<std::uint32_t>(x));
        }
      sim.step();
      for (const ScopeProbe* probe : probes) {
        const double sample = sim.traces.at(probe->block_id).at(probe->name).back().value;
        row += "," + sample_cell(probe->signal_type, sample);
        values.push_back(sample_bits(probe->signal_type, sample));
      }
      if (probes.empty() && sim.sizes.state_float == 0) {
        row += ",0.000000";
        values.push_back(0);
      }
      e.rows.push_back(row);
      e.bits.push_back(values);
    }

    e.header = "Time";
    const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(sim.sheet.blocks);
    for (const ScopeProbe* probe : probes) e.header += "," + names.at(probe->block_id);
    for (std::size_t k = 0; probes.empty() && k < sim.sizes.state_float; ++k) e.header += ",State" + std::to_string(k);
    if (probes.empty() && sim.sizes.state_float == 0) e.header += ",0.0";

    const SimulatedFirmware text(simulation(f), firmware_settings(ReportingFormat::Text), method);
    e.text_handshake = telemetry_handshake(text.app());
    for (const bool auditable : {false, true}) programs.push_back(host_program(text, method, k_cycles, auditable));
    // Binary with every timing figure (all 0 on the host) and the outputs deferred.
    const SimulatedFirmware binary(simulation(f),
                                   firmware_settings(ReportingFormat::Binary, TimingTracking{}, OutputTiming::Deferred),
                                   method);
    e.binary_handshake = telemetry_handshake(binary.app());
    e.binary_columns = firmware_columns(binary.app());
    programs.push_back(host_program(binary, method, k_cycles, false));
  }

  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, programs);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    for (const bool auditable : {false, true}) {
      SCOPED_TRACE(auditable ? "Auditable" : "Compact");
      const Result<std::string>& output = outputs[3 * i + (auditable ? 1 : 0)];
      ASSERT_TRUE(output.ok()) << output.error();
      const HostRun rows_run = parse_run(*output);
      ASSERT_EQ(rows_run.lines.size(), 2u + k_cycles);
      EXPECT_EQ(rows_run.lines[0], e.text_handshake);
      EXPECT_EQ(rows_run.lines[1], e.header);
      for (int k = 0; k < k_cycles; ++k) ASSERT_EQ(rows_run.lines[2 + k], e.rows[k]) << "cycle " << k;
      EXPECT_TRUE(rows_run.bytes.empty());
    }

    const Result<std::string>& output = outputs[3 * i + 2];
    ASSERT_TRUE(output.ok()) << output.error();
    const HostRun packets_run = parse_run(*output);
    EXPECT_EQ(packets_run.lines, std::vector<std::string>(2, e.binary_handshake));
    const std::vector<Packet> packets = decode_packets(packets_run.bytes, e.binary_columns);
    ASSERT_EQ(packets.size(), std::size_t{k_cycles});
    for (int k = 0; k < k_cycles; ++k) {
      std::vector<std::uint32_t> bits = e.bits[k];
      bits.resize(bits.size() + 3, 0);  // exec_us, jitter_us, overruns
      EXPECT_EQ(packets[k].tick, std::uint64_t(k));
      ASSERT_EQ(packets[k].values, bits) << "cycle " << k;
    }
  }
}

// The registers of the host run: a read clears the register, as a status register with
// clear-on-read flags does.
constexpr const char* k_clear_on_read_registers = R"(
mod host_mmio {
    use std::cell::RefCell;
    use std::collections::HashMap;
    thread_local! {
        pub static REGISTERS: RefCell<HashMap<usize, u32>> = RefCell::new(HashMap::new());
    }
    pub trait Word: Copy { fn from_u32(v: u32) -> Self; fn to_u32(self) -> u32; }
    impl Word for u8 { fn from_u32(v: u32) -> Self { v as u8 } fn to_u32(self) -> u32 { self as u32 } }
    impl Word for u16 { fn from_u32(v: u32) -> Self { v as u16 } fn to_u32(self) -> u32 { self as u32 } }
    impl Word for u32 { fn from_u32(v: u32) -> Self { v } fn to_u32(self) -> u32 { self } }
    pub unsafe fn read_volatile<T: Word>(address: *const T) -> T {
        REGISTERS.with(|r| T::from_u32(r.borrow_mut().remove(&(address as usize)).unwrap_or(0)))
    }
    pub unsafe fn write_volatile<T: Word>(address: *mut T, value: T) {
        REGISTERS.with(|r| { r.borrow_mut().insert(address as usize, value.to_u32()); });
    }
}
)";

// A register that clears on read holds 7 at the first cycle. The cycle that reads
// it reports 7, and its step latches what it read: the step sees the value the row
// or packet shows, not a second, cleared read; on each reporting path, with every
// method and in both styles.
TEST_F(FirmwareOnHost, AClearOnReadRegisterReachesTheStep) {
  FlatModel model;
  model.add("LogicConstant", 1, "", {{"value", B(true)}})
      .add("RegisterRead", 2, "", {{"address", S("0x40000020")}})
      .add("ConstantInteger", 3, "", {{"value", I(7)}})
      .add("IntegerEqual", 4)
      .add("SRLatch", 5)
      .add("DigitalScope", 6, "", {{"label", S("read")}})
      .add("Scope", 7, "", {{"label", S("latched")}});
  model.wire(1, "out", 2, "trigger").wire(2, "result", 4, "a").wire(3, "out", 4, "b").wire(4, "out", 5, "set");
  model.wire(2, "result", 6, "in").wire(5, "q", 7, "in");
  const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
  const struct {
    const char* label;
    Stm32ExportSettings settings;
  } paths[] = {
      {"text rows", firmware_settings(ReportingFormat::Text)},
      {"packets with the timing figures, outputs deferred",
       firmware_settings(ReportingFormat::Binary, TimingTracking{}, OutputTiming::Deferred)},
  };
  struct Case {
    std::string label;
    bool text = false;
    std::string handshake;
    std::vector<FirmwareColumn> columns;
  };
  std::vector<Case> cases;
  std::vector<std::string> programs;  // built at once, then compared
  for (const auto& path : paths)
    for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin})
      for (const bool auditable : {false, true}) {
        const std::string label = std::string(path.label) + ", " + std::string(integration_method_name(method)) +
                                  (auditable ? ", Auditable" : ", Compact");
        const SimulatedFirmware firmware(model.simulate(method, 0.01f), path.settings, method);
        std::string program = host_program(firmware, method, 3, auditable);
        ASSERT_NE(program.find("core::ptr::read_volatile(0x40000020"), std::string::npos) << label;
        program = replace_all(replace_all(program, "core::ptr::read_volatile(", "crate::host_mmio::read_volatile("),
                              "core::ptr::write_volatile(", "crate::host_mmio::write_volatile(");
        // The value arrives once the model has started.
        program.insert(program.find("    for _ in 0.."),
                       "    host_mmio::REGISTERS.with(|r| { r.borrow_mut().insert(0x40000020, 7); });\n");
        programs.push_back(program + k_clear_on_read_registers);
        cases.push_back({label, path.settings.reporting_format == ReportingFormat::Text,
                         telemetry_handshake(firmware.app()), firmware_columns(firmware.app())});
      }
  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, programs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(outputs[i].ok()) << outputs[i].error();
    const HostRun run = parse_run(*outputs[i]);
    if (c.text) {
      EXPECT_EQ(run.lines, (std::vector<std::string>{c.handshake, "Time,read,latched", "0.000000,7,1.000000",
                                                      "0.010000,0,1.000000", "0.020000,0,1.000000"}));
      continue;
    }
    EXPECT_EQ(run.lines, std::vector<std::string>(2, c.handshake));
    const std::vector<Packet> packets = decode_packets(run.bytes, c.columns);
    std::vector<std::vector<std::uint32_t>> values;
    for (const Packet& packet : packets) values.push_back(packet.values);
    // read, latched, then exec_us, jitter_us and overruns (0 on the host)
    EXPECT_EQ(values, (std::vector<std::vector<std::uint32_t>>{
                          {7, one, 0, 0, 0}, {0, one, 0, 0, 0}, {0, one, 0, 0, 0}}));
  }
}

// The shared golden packets are what the generated firmware writes.
TEST_F(FirmwareOnHost, WritesTheGoldenPackets) {
  FlatModel time_only;
  time_only.add("Constant", 1);

  FlatModel speed;
  speed.add("Constant", 1, "", {{"value", F(1.5f)}}).add("Scope", 2, "", {{"label", S("speed")}});
  speed.add("LogicConstant", 3).add("DigitalScope", 4, "", {{"label", S("enable")}});
  speed.wire(1, "out", 2, "in").wire(3, "out", 4, "in");

  FlatModel count;
  count.add("ConstantInteger", 1, "", {{"value", I(-7)}}).add("DigitalScope", 2, "", {{"label", S("count")}});
  count.add("ConstantQ31", 3, "", {{"value", ParameterValue::q31_value(0x40000000)}});
  count.add("Scope", 4, "", {{"label", S("x,y;z:w")}});
  count.wire(1, "out", 2, "in").wire(3, "out", 4, "in");

  // No catalogue block makes a Logic or Q31 probe: these read the constants' outputs.
  auto retyped = [](Simulation sim, std::uint64_t id, SignalType type) {
    for (ScopeProbe& probe : sim.probes)
      if (probe.block_id == id) {
        probe.signal_type = type;
        probe.slot = 0;
      }
    return sim;
  };
  struct {
    const char* label;
    Simulation sim;
    Stm32ExportSettings settings;
  } cases[] = {
      {"time only", time_only.simulate(), firmware_settings(ReportingFormat::Binary)},
      {"speed, enable", retyped(speed.simulate(), 4, SignalType::Logic),
       firmware_settings(ReportingFormat::Binary, TimingTracking{true, false, false})},
      {"count, gain", retyped(count.simulate(IntegrationMethod::Euler, 0.01f), 4, SignalType::Q31),
       firmware_settings(ReportingFormat::Binary)},
  };
  ASSERT_EQ(std::size(cases), golden_telemetry().size());
  std::vector<std::string> programs;  // built at once, then compared
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_STREQ(cases[i].label, golden_telemetry()[i].label);
    const SimulatedFirmware firmware(std::move(cases[i].sim), cases[i].settings);
    programs.push_back(host_program(firmware, IntegrationMethod::Euler, 2, false));
  }
  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, programs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const GoldenTelemetry& golden = golden_telemetry()[i];
    EXPECT_TRUE(outputs[i].ok()) << outputs[i].error();
    const HostRun written = outputs[i] ? parse_run(*outputs[i]) : HostRun{};
    EXPECT_EQ(written.lines, std::vector<std::string>(2, golden.handshake)) << golden.label;
    std::vector<std::uint8_t> expected;
    for (const auto& packet : golden.packets) expected.insert(expected.end(), packet.begin(), packet.end());
    EXPECT_EQ(written.bytes, expected) << golden.label;
  }
}

// RTT up channel 0 as rtt_init_print! sets it up: a write that does not fit the up
// buffer whole is skipped whole. Here one write in a hundred is skipped, at random
// (xorshift, a fixed seed); rprintln! writes its formatted pieces and the line feed
// each as a write of its own. The packet writes that went through are counted, one
// "w" line each.
constexpr const char* k_skipping_channel = R"(
thread_local! { static SEED: RefCell<u64> = RefCell::new(0x9E37_79B9_7F4A_7C15); }
fn channel_write(bytes: &[u8]) -> bool {
    let skipped = SEED.with(|s| {
        let mut x = *s.borrow();
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        *s.borrow_mut() = x;
        x % 100 == 0
    });
    if !skipped { BYTES.with(|b| b.borrow_mut().extend_from_slice(bytes)); }
    !skipped
}
struct Terminal;
impl std::fmt::Write for Terminal {
    fn write_str(&mut self, s: &str) -> std::fmt::Result { channel_write(s.as_bytes()); Ok(()) }
}
)";

// The firmware's packets through a channel that skips writes, read by the host's RTT
// monitor over a link that loses a byte at a read boundary now and then. The last
// column holds 170, so every packet has 0xAA among its values and a decoder that lost
// the frame grid can take one for a sync byte. Every value shown is the one the
// firmware sent for that tick, and every packet written is shown unless it was damaged
// or next to damage.
TEST_F(FirmwareOnHost, PacketsOfAChannelThatSkipsWritesShowOnlyWhatWasSent) {
  constexpr int k_cycles = 10'000;
  constexpr float k_dt = 0.001f;
  FlatModel model;
  model.add("SineSource", 1).add("Scope", 2, "", {{"label", S("angle")}});
  model.add("SquareSource", 3).add("Counter", 4).add("DigitalScope", 5, "", {{"label", S("turns")}});
  model.add("ConstantInteger", 6, "", {{"value", I(170)}}).add("DigitalScope", 7, "", {{"label", S("marker")}});
  model.wire(1, "out", 2, "in").wire(3, "out", 4, "clk").wire(4, "count", 5, "in").wire(6, "out", 7, "in");

  // What each cycle sends, from the simulation engine: the probes.
  Simulation sim = model.simulate(IntegrationMethod::Euler, k_dt);
  std::vector<std::vector<double>> sent;
  sim.initialize();
  for (int k = 0; k < k_cycles; ++k) {
    sim.step();
    std::vector<double>& values = sent.emplace_back();
    for (const ScopeProbe& probe : sim.probes) {
      if (!scope_block_of(sim, probe)) continue;
      const double sample = sim.traces.at(probe.block_id).at(probe.name).back().value;
      values.push_back(probe.signal_type == SignalType::Integer
                           ? static_cast<double>(static_cast<std::int32_t>(sample))
                           : static_cast<double>(static_cast<float>(sample)));
    }
  }
  ASSERT_EQ(sent.front().size(), 3u);
  ASSERT_EQ(sent.front().back(), 170.0) << "the marker is the last column";

  const SimulatedFirmware firmware(model.simulate(IntegrationMethod::Euler, k_dt),
                                   firmware_settings(ReportingFormat::Binary));
  std::string program = host_program(firmware, IntegrationMethod::Euler, k_cycles);
  const std::string printed = "    ($($arg:tt)*) => { TEXT.with(|t| { let mut t = t.borrow_mut(); "
                              "t.push_str(&format!($($arg)*)); t.push('\\n'); }) };\n";
  const std::string written = "            super::BYTES.with(|b| b.borrow_mut().extend_from_slice(bytes));\n";
  ASSERT_NE(program.find(printed), std::string::npos);
  ASSERT_NE(program.find(written), std::string::npos);
  program = replace_all(program, printed,
                        "    ($($arg:tt)*) => {{ use std::fmt::Write as _; let _ = write!(Terminal, $($arg)*); "
                        "channel_write(b\"\\n\"); }};\n");
  program = replace_all(program, written,
                        "            if super::channel_write(bytes) { super::TEXT.with(|t| t.borrow_mut().push_str(\"w\\n\")); }\n");
  program += k_skipping_channel;
  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, {program});
  ASSERT_TRUE(outputs[0].ok()) << outputs[0].error();
  const HostRun run = parse_run(*outputs[0]);
  const std::size_t packets_written = run.lines.size();
  EXPECT_GT(packets_written, static_cast<std::size_t>(k_cycles * 98 / 100));
  EXPECT_LT(packets_written, static_cast<std::size_t>(k_cycles));

  // Reads of 700 bytes; at every fifth boundary the link loses the byte there.
  std::string stream;
  std::vector<std::size_t> reads{0};
  std::size_t lost = 0;
  for (std::size_t at = 0; at < run.bytes.size(); at += 700) {
    const std::size_t end = std::min(run.bytes.size(), at + 700);
    std::size_t read = end - at;
    stream.append(reinterpret_cast<const char*>(run.bytes.data()) + at, end - at);
    if (at / 700 % 5 == 4 && end < run.bytes.size()) {
      stream.pop_back();
      --read;
      ++lost;
    }
    reads.push_back(read);
  }
  ASSERT_GT(lost, 50u);

  const MonitorRun monitored = run_monitor({.stream = stream, .chunks = reads});
  std::size_t wrong = 0;
  for (const TelemetryFrame& frame : monitored.frames) {
    const long long tick = std::llround(frame.time / 0.001);
    ASSERT_GE(tick, 0);
    ASSERT_LT(tick, k_cycles);
    std::vector<double> shown;
    for (const auto& [name, value] : frame.values) shown.push_back(value);
    if (shown != sent[static_cast<std::size_t>(tick)] && ++wrong <= 5)
      ADD_FAILURE() << "tick " << tick << " shows " << ::testing::PrintToString(shown) << ", sent "
                    << ::testing::PrintToString(sent[static_cast<std::size_t>(tick)]);
  }
  EXPECT_EQ(wrong, 0u) << "frames showing values that were not sent";
  // A lost byte costs its frame, and the one before when it was a tick's.
  EXPECT_GE(monitored.frames.size(), packets_written - 2 * lost);
  EXPECT_GE(monitored.result.refused.incomplete, lost / 2) << "the damage reached the decoder";
  EXPECT_EQ(monitored.result.refused.backwards + monitored.result.refused.ahead, 0u);
}

// ---- rustfmt ------------------------------------------------------------------------------

class FirmwareParses : public ::testing::Test {
 protected:
  void SetUp() override {
    rustfmt_ = find_on_path("rustfmt");
    if (!rustfmt_) GTEST_SKIP() << "rustfmt is not on PATH: the generated firmware cannot be parsed on this machine";
  }
  // rustfmt's complaint about `source`; empty when it parses.
  std::string complaint(const std::string& source) {
    const ScratchFolder scratch;
    if (scratch.path().empty()) return "no private temporary folder";
    const fs::path file = scratch.path() / "main.rs", out = scratch.path() / "out.txt",
                   err = scratch.path() / "err.txt";
    std::ofstream(file) << source;
    if (run_program({rustfmt_->string(), "--edition", "2021", "--emit", "stdout", file.string()}, out, err) == 0)
      return "";
    const std::string why = read_text(err);
    return why.empty() ? "rustfmt failed" : why;
  }
  std::optional<fs::path> rustfmt_;
};

TEST_F(FirmwareParses, TheExamples) {
  const BlockRegistry& catalogue = shipped_catalogue();
  const EmbeddedStore& examples = embedded_store_examples();
  ASSERT_EQ(examples.size(), 5u);
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const std::string name(examples.path_at(i));
    Result<Project> project = parse_project_file(catalogue, as_text(examples.bytes_at(i)));
    ASSERT_TRUE(project.ok()) << name;
    Result<FlattenedProject, FlattenError> flat = flatten_project(*project, catalogue);
    ASSERT_TRUE(flat.ok()) << name;
    analyze_sheet_topology(flat->sheet, catalogue);
    compute_execution_order(flat->sheet.blocks, catalogue);
    ExportSettings settings = read_export_settings(flat->sheet.blocks, catalogue);
    for (const char* style : {"Compact", "Auditable"}) {
      settings.codegen_style = style;
      const Result<std::string> source =
          stm32_program(*flat, project->main_sheet().blocks, catalogue, settings, std::nullopt);
      ASSERT_TRUE(source.ok()) << name << ", " << style << ": " << source.error();
      EXPECT_NE(source->find("    async fn periodic(mut cx: periodic::Context) {\n"), std::string::npos) << name;
      EXPECT_EQ(complaint(*source), "") << name << ", " << style;
    }
  }
}

TEST_F(FirmwareParses, EverySetting) {
  Stm32ExportSettings tim5 = firmware_settings(ReportingFormat::Binary, TimingTracking{});
  tim5.rtic_timer = "TIM5";
  FlatModel g4;
  g4.add("ProjectSettings", 1, "", {{"chip_model", S("STM32G431CBUx")}}).add("SineSource", 2);
  g4.add("Scope", 3, "", {{"label", S("s")}}).wire(2, "out", 3, "in");
  FlatModel bus = bus_model();
  bus.add("SPITransfer", 0x1B, "", {{"instance", S("SPI1")}, {"async_mode", B(true)}, {"defer_transfer", B(true)}});
  bus.wire(1, "out", 0x1B, "trigger");
  struct {
    const char* label;
    Simulation sim;
    Stm32ExportSettings settings;
    IntegrationMethod method;
  } cases[] = {
      {"Text", simulation(clocked_logic()), firmware_settings(ReportingFormat::Text), IntegrationMethod::Euler},
      {"Text with a monitor", simulation(clocked_logic()), firmware_settings(ReportingFormat::Text, TimingTracking{}),
       IntegrationMethod::Euler},
      {"Binary", simulation(three_integrators()), firmware_settings(ReportingFormat::Binary), IntegrationMethod::RK4},
      {"Binary with a monitor, TIM5", simulation(odd_label()), tim5, IntegrationMethod::Euler},
      {"G4 chip", g4.simulate(), firmware_settings(ReportingFormat::Binary), IntegrationMethod::Euler},
      {"Deferred with bus and register writes", bus.simulate(),
       firmware_settings(ReportingFormat::Binary, TimingTracking{}, OutputTiming::Deferred), IntegrationMethod::Euler},
      {"Immediate (grouped) registers", register_model().simulate(),
       firmware_settings(ReportingFormat::Text, {}, OutputTiming::ImmediateGrouped), IntegrationMethod::Euler},
      {"Tustin", simulation(sine_integral("Tustin")), firmware_settings(ReportingFormat::Binary),
       IntegrationMethod::Tustin},
  };
  for (auto& c : cases)
    for (const bool auditable : {false, true}) {
      const char* style = auditable ? "Auditable" : "Compact";
      const Result<std::string> source =
          generate_stm32_main(c.sim, c.settings, c.method, auditable, nullptr, std::nullopt);
      ASSERT_TRUE(source.ok()) << c.label << ", " << style << ": " << source.error();
      EXPECT_EQ(complaint(*source), "") << c.label << ", " << style;
    }
}

}  // namespace
}  // namespace qv::test
