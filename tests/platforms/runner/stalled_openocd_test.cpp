// An openocd that does not answer, over the installed openocd on its dummy adapter and
// the fake: a command sent meanwhile says so at once, a probe pulled meanwhile is named,
// and closing the window returns at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platforms/elf_fixture.h"
#include "platforms/runner/installed_sessions.h"
#include "platforms/runner/openocd_rig.h"
#include "platforms/runner/service_fixture.h"  // speed_stream
#include "platforms/runner/stop_outcomes.h"
#include "support/drain.h"
#include "platforms/stm32/probe/simulated_rtt.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/fake_openocd.h"
#include "support/fake_tcl_server.h"
#include "support/process_state.h"
#include "support/wait_until.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Arrival;
using test::InstalledOpenocdBoard;
using test::k_fake_probe;
using test::OpenocdPlay;
using test::ServiceRig;
using test::k_rig_chip;
using test::ConnectedProbes;
using test::firmware_ram;
using test::k_other_probe;
using test::said_in_order;
using test::started_serials;
using test::unreachable_line;

// ---- An openocd that does not answer ----------------------------------------------------

// A board streaming by the clock over the installed openocd, as the held-up test streams.
struct StreamingBoard {
  StreamingBoard() {
    SimulatedTarget layout_target;
    const SimulatedRttFirmware layout(layout_target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
    board.load_ram(firmware_ram("#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n"));
    board.run_firmware(layout.up_descriptor(0), layout.buffer_address(), 1024, 0, 0, 0, {}, 1000);
  }
  // Starts `rig` programming the board and waits until it streams.
  void stream(ServiceRig& rig) {
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });
    ASSERT_TRUE(rig.line_until("# Found RTT Channel 0. Streaming logs...")) << ::testing::PrintToString(rig.lines);
    frames_after(rig, 100);
  }
  // Waits for `n` more frames.
  static void frames_after(ServiceRig& rig, int n) {
    ASSERT_TRUE(test::step_until(
        [&] {
          rig.take_sent();
          if (std::holds_alternative<TelemetryFrame>(rig.frames.recv_timeout(5ms))) --n;
        },
        [&] { return n <= 0; }))
        << ::testing::PrintToString(rig.lines);
  }
  const InstalledOpenocdBoard board;
};

// A command sent while openocd is held up in the middle of a read says within a second
// that openocd does not answer and what the command will do, and is carried out once
// openocd answers again: Restart, then Read Chip ID.
TEST(StalledOpenocd, ACommandBehindAStalledReadIsSaidAtOnce) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  using Clock = std::chrono::steady_clock;
  StreamingBoard streaming;
  ServiceRig rig(true);
  streaming.stream(rig);
  const struct {
    HardwareCommand::Kind kind;
    std::string said;      // the start of the line said within a second
    std::string stopping;  // the stream's end for the command
    std::string after;     // said once openocd answers again
  } cases[] = {
      {HardwareCommand::Kind::Restart, "# Restart waits: openocd does not answer (",
       "# Restart requested. Stopping RTT...", "# Target Restarted. Waiting for RTT..."},
      {HardwareCommand::Kind::IdentifyChip, "# Read Chip ID waits: openocd does not answer (",
       "# Reading Chip ID requested. Stopping RTT...", "# Detected chip: STM32F411CE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Streaming again after the Restart (its text, without a handshake).
    if (c.kind == HardwareCommand::Kind::IdentifyChip) {
      ASSERT_TRUE(test::step_until([&] { rig.lines_until([](const std::string&) { return true; }, 10ms); }, [&] {
        return std::count(rig.lines.begin(), rig.lines.end(), "# Found RTT Channel 0. Streaming logs...") == 2;
      })) << ::testing::PrintToString(rig.lines);
    }
    streaming.board.signal_openocd(SIGSTOP);
    std::this_thread::sleep_for(300ms);  // a read is under way, and waits
    const auto sent = Clock::now();
    rig.commands.send({c.kind});
    ASSERT_TRUE(rig.lines_until([&](const std::string& l) { return l.starts_with(c.said); }, 10s))
        << ::testing::PrintToString(rig.lines);
    EXPECT_LE(Clock::now() - sent, 1s) << rig.lines.back();
    EXPECT_NE(rig.lines.back().find(" s so far). It is waited for up to 20 s; then the session is closed, and "),
              std::string::npos)
        << rig.lines.back();
    std::this_thread::sleep_for(2s);
    streaming.board.signal_openocd(SIGCONT);
    ASSERT_TRUE(rig.line_until(c.after)) << ::testing::PrintToString(rig.lines);
    // The stall is said with its length as the command ends the stream.
    EXPECT_TRUE(said_in_order(rig.lines, {c.said, "# Telemetry: the host did not read for ", c.stopping}));
  }
  for (const char* none : {"# Telemetry stopped", "# Probe session closed"})
    EXPECT_TRUE(std::none_of(rig.lines.begin(), rig.lines.end(), [&](const std::string& l) { return l.starts_with(none); }))
        << none;
}

// A probe pulled while its openocd does not answer is named within two seconds, and
// that openocd is ended.
TEST(StalledOpenocd, APulledProbeIsNamedAtOnce) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  using Clock = std::chrono::steady_clock;
  StreamingBoard streaming;
  ConnectedProbes connected({k_fake_probe});
  ServiceRig rig(connected.lister());
  streaming.stream(rig);
  const pid_t openocd = streaming.board.openocd_pid();
  ASSERT_GT(openocd, 0);
  streaming.board.signal_openocd(SIGSTOP);
  std::this_thread::sleep_for(300ms);
  const auto pulled = Clock::now();
  connected.set({});
  ASSERT_TRUE(rig.line_until("# Telemetry stopped: the link to the board was lost (probe ST-LINK (SN: QVFAKE0001) is no "
                             "longer connected). The session is closed; the next Program attaches anew.",
                             10s))
      << ::testing::PrintToString(rig.lines);
  EXPECT_LE(Clock::now() - pulled, 2s);
  EXPECT_TRUE(test::step_until([] { std::this_thread::sleep_for(10ms); }, [&] { return !test::process_running(openocd); }, 5s))
      << "the stuck openocd still runs";
}

// Closing the window ends its service thread and its E-STOP within a second, whatever
// their openocd does: one that never answers a read, one stopped in the middle of one,
// one that never opens its port while the E-STOP attaches; that openocd is ended.
TEST(StalledOpenocd, ClosingReturnsAtOnce) {
  using Clock = std::chrono::steady_clock;
  const test::FakeOpenocd openocd;
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> rules;
    bool estop;  // the E-STOP attaches, instead of Read Chip ID reading
    std::string reached;  // what the fake received when the window closes
  } cases[] = {
      {"a read never answered", {{"read_memory", "hang"}}, false, "qv.ap read_memory 0xE0042000 32 1"},
      {"openocd stopped in a read", {{"read_memory", "stop"}}, false, "qv.ap read_memory 0xE0042000 32 1"},
      {"the E-STOP's openocd never listens", {{"^startup$", "delay 600000"}}, true, "startup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    openocd.rules(c.rules);
    const std::size_t before = openocd.received().size();
    auto backend = std::make_shared<OpenocdBackend>([] { return std::vector<ProbeInfo>{k_fake_probe}; }, test::test_port);
    auto [commands, command_receiver] = make_channel<HardwareCommand>();
    auto [out, texts] = make_channel<std::string>();
    auto [stops, stop_receiver] = make_channel<StopOutcome>();
    auto estop = std::make_shared<EmergencyStop>(backend, out, stops);
    auto thread = std::make_unique<HardwareServiceThread>(
        backend, HardwareServiceLinks{std::move(command_receiver), out, make_channel<TelemetryFrame>().first,
                                      make_channel<ChipIdentification>().first, stops, estop});
    if (c.estop) estop->trigger(k_rig_chip);
    else commands.send({HardwareCommand::Kind::IdentifyChip});
    ASSERT_TRUE(test::step_until([] { std::this_thread::sleep_for(10ms); }, [&] {
      const auto received = openocd.received();
      return std::any_of(received.begin() + static_cast<std::ptrdiff_t>(before), received.end(),
                         [&](const auto& r) { return r.command == c.reached; });
    }));
    std::this_thread::sleep_for(300ms);  // well into the wait
    const int pid = openocd.pid();
    const auto closing = Clock::now();
    thread.reset();
    estop.reset();
    EXPECT_LE(Clock::now() - closing, 1s);
    EXPECT_TRUE(test::step_until([] { std::this_thread::sleep_for(10ms); }, [&] { return !test::process_running(pid); }, 5s))
        << "openocd " << pid << " was not ended";
  }
}

}  // namespace
}  // namespace qv
