// Another server on the port given to openocd, over the installed openocd on its dummy
// adapter: it gets no command beyond the read of the token, it costs no wait, and what
// happened is said as it happens.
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

// ---- Another server on the port given to openocd ----------------------------------------

// Offers `taken` first (`times` times), then free ports, as a port chosen free can be
// taken by another program before openocd binds it.
class TakenPortFirst {
 public:
  explicit TakenPortFirst(std::uint16_t taken, int times = 1) : taken_(taken), times_(times) {}
  OpenocdBackend::PortChooser chooser() {
    return [this]() -> Result<std::uint16_t> {
      if (offered_.fetch_add(1) < times_) return taken_;
      return free_loopback_port();
    };
  }

 private:
  std::uint16_t taken_;
  int times_;
  std::atomic<int> offered_{0};
};

// The commands a board's openocd received besides its start.
std::vector<std::string> commands_of(const InstalledOpenocdBoard& board) {
  std::vector<std::string> commands;
  for (const Arrival& a : board.received())
    if (!a.command.starts_with("startup") && !a.command.starts_with("adapter serial")) commands.push_back(a.command);
  return commands;
}

std::string taken_note(std::uint16_t port) {
  return "# Another program holds 127.0.0.1:" + std::to_string(port) +
         ", the port given to openocd; it was sent no command. Starting openocd on another port...";
}

// Another openocd, with another probe and chip (a second window's board, another tool),
// listens on the port chosen for the session's openocd before it binds it: Program with
// its stream, Read Chip ID and an E-STOP without a session send that server no command,
// say so, and reach their own board on another port; the other openocd runs on.
TEST(ForeignServer, AnotherOpenocdOnTheChosenPortGetsNoCommand) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  InstalledOpenocdBoard other(0x10006413, "qv-other-openocd");  // first: the board's openocd comes first on PATH
  const InstalledOpenocdBoard board;
  board.load_ram(firmware_ram(test::speed_stream(5)));
  const auto port = free_loopback_port();
  ASSERT_TRUE(port.ok()) << port.error();
  other.serve_on(*port, "QVOTHER002");
  const struct {
    const char* label;
    std::function<void(ServiceRig&, HardwareService&)> act;
    std::vector<std::string> said;  // each the start of a line, in order
    std::string command;            // one the board's openocd received
  } cases[] = {
      {"Program",
       [](ServiceRig& rig, HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); },
       {taken_note(*port), "# Attached to target (Under Reset): STM32F411CE", "# Flashing Successful.",
        "# Found RTT Channel 0. Streaming logs..."},
       "stm32f2x mass_erase 0"},
      {"Read Chip ID",
       [](ServiceRig&, HardwareService& service) { service.carry_out({HardwareCommand::Kind::IdentifyChip}); },
       {taken_note(*port), "#   DBGMCU_IDCODE = 0x10006431 \u2192 device_id 0x431 \u2192 STM32F411",
        "# Detected chip: STM32F411CE"},
       "read_memory 0xE0042000 32 1"},
      {"E-STOP without a session",
       [](ServiceRig& rig, HardwareService&) { rig.estop->trigger(k_rig_chip); },
       {"# No active session; attaching to halt STM32F411CE...", taken_note(*port), "# Target HALTED (E-STOP)."},
       "reset halt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t received_before = board.received().size();
    TakenPortFirst ports(*port);
    {
      ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; }, ports.chooser());
      fs::create_directories(rig.image().parent_path());
      std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
      rig.start([&](HardwareService& service) { c.act(rig, service); });
      ASSERT_TRUE(rig.line_until(c.said.back())) << ::testing::PrintToString(rig.lines);
      EXPECT_TRUE(said_in_order(rig.lines, c.said));
    }
    EXPECT_EQ(started_serials(board, received_before), std::vector<std::string>{"QVFAKE0001"});
    auto received = board.received();
    EXPECT_TRUE(std::any_of(received.begin() + static_cast<std::ptrdiff_t>(received_before), received.end(),
                            [&](const Arrival& a) { return a.command.starts_with(c.command); }))
        << "the board's openocd did not receive " << c.command;
    EXPECT_EQ(commands_of(other), std::vector<std::string>{}) << "the other board was sent a command";
    EXPECT_TRUE(other.serving()) << "the other openocd was shut down";
  }
  // Asked for the token, the other openocd was left as it was: not even a variable set.
  auto asked = TclClient::connect(*port);
  ASSERT_TRUE(asked.ok()) << asked.error();
  const auto left = asked->exchange("info exists qv_result", 2s);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(*left, "0");
}

// Where every port offered is taken, Read Chip ID, Program and the E-STOP say so
// plainly, without hints at the wiring, and no halt is said for a board no command
// reached.
TEST(ForeignServer, APortAlwaysTakenIsSaidAndNoHaltClaimed) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  InstalledOpenocdBoard other(0x10006413, "qv-other-openocd");
  const InstalledOpenocdBoard board;  // started and given up at each offer
  const auto port = free_loopback_port();
  ASSERT_TRUE(port.ok()) << port.error();
  other.serve_on(*port, "QVOTHER002");
  const std::string p = std::to_string(*port);
  const std::string refused = "another program answers on the port given to openocd each of 3 times (127.0.0.1, "
                              "ports " + p + ", " + p + ", " + p + "); no command was sent to it. Close the other "
                              "openocd or debug server and try again";
  TakenPortFirst ports(*port, 1000);
  ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; }, ports.chooser());
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) {
    service.carry_out({HardwareCommand::Kind::IdentifyChip});
    service.program_board({k_rig_chip, rig.image()});
    rig.estop->trigger(k_rig_chip);
  });
  ASSERT_TRUE(rig.line_until("# WARNING: The target is not known to be halted and may still be running."))
      << ::testing::PrintToString(rig.lines);
  EXPECT_TRUE(said_in_order(rig.lines, {taken_note(*port), taken_note(*port),
                                        "# Error: chip identification failed: attaching to the debug port without a "
                                        "target failed: " + refused,
                                        "# CHIP_ID_ERROR", taken_note(*port), taken_note(*port),
                                        "# Failed to attach to target: " + refused,
                                        "# E-STOP FAILED: Attach under reset failed: " + refused}));
  // The wiring is not what kept the chip from being read.
  EXPECT_TRUE(std::none_of(rig.lines.begin(), rig.lines.end(), [](const std::string& l) {
    return l.starts_with("# Hint: Ensure target is powered") || l.starts_with("# Hint: Cross-check");
  })) << ::testing::PrintToString(rig.lines);
  EXPECT_EQ(std::count_if(rig.lines.begin(), rig.lines.end(),
                          [](const std::string& l) { return l.starts_with("# Target HALTED"); }),
            0);
  EXPECT_EQ(commands_of(other), std::vector<std::string>{});
  EXPECT_TRUE(other.serving());
}

// The note that another program held the port given to openocd reaches the Terminal as
// the port is found taken, not when the attach on another port returns: here the board's
// openocd takes two seconds to open its port.
TEST(ForeignServer, TheNoteOfATakenPortComesAsItIsFound) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  InstalledOpenocdBoard other(0x10006413, "qv-other-openocd");
  const InstalledOpenocdBoard board;
  const auto port = free_loopback_port();
  ASSERT_TRUE(port.ok()) << port.error();
  other.serve_on(*port, "QVOTHER002");
  board.play(OpenocdPlay::SlowStart);
  TakenPortFirst ports(*port);
  ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; }, ports.chooser());
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });
  ASSERT_TRUE(rig.line_until("# Attached to target (Under Reset): STM32F411CE")) << ::testing::PrintToString(rig.lines);
  board.play(OpenocdPlay::Answers);
  const auto note = std::find(rig.lines.begin(), rig.lines.end(), taken_note(*port));
  ASSERT_NE(note, rig.lines.end()) << ::testing::PrintToString(rig.lines);
  EXPECT_GE(rig.arrivals.back() - rig.arrivals[static_cast<std::size_t>(note - rig.lines.begin())], 1500ms)
      << "the note came with the attach's end";
}

// A server on the chosen port that accepts and never answers costs the E-STOP and
// Program no more than their own openocd's failure to start there: it ends at once
// ("Address already in use"), and with it the wait for the server's proof.
TEST(ForeignServer, AServerThatNeverAnswersCostsNoWait) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  const test::FakeTclServer hung([](std::string_view) { return test::TclReply{test::TclReply::Kind::Silent, {}}; });
  const struct {
    const char* label;
    std::function<void(ServiceRig&, HardwareService&)> act;
    std::string done;
  } cases[] = {
      {"E-STOP without a session", [](ServiceRig& rig, HardwareService&) { rig.estop->trigger(k_rig_chip); },
       "# Target HALTED (E-STOP)."},
      {"Program", [](ServiceRig& rig, HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); },
       "# Attached to target (Under Reset): STM32F411CE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TakenPortFirst ports(hung.port());
    ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; }, ports.chooser());
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    const auto pressed = std::chrono::steady_clock::now();
    rig.start([&](HardwareService& service) { c.act(rig, service); });
    ASSERT_TRUE(rig.line_until(c.done)) << ::testing::PrintToString(rig.lines);
    EXPECT_LE(std::chrono::steady_clock::now() - pressed, 2s) << ::testing::PrintToString(rig.lines);
    EXPECT_TRUE(said_in_order(rig.lines, {taken_note(hung.port()), c.done}));
  }
  // It was asked for the token, and nothing else.
  for (const std::string& command : hung.commands()) EXPECT_NE(command.find("qv_start_token"), std::string::npos) << command;
}

// A session's E-STOP connects anew; when its openocd has closed its port while it ends
// and another openocd has taken the port, the halt goes to no one there: the E-STOP
// says why, attaches anew and halts its own board.
TEST(ForeignServer, TheEstopsOwnConnectionProvesTheServerAgain) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  InstalledOpenocdBoard other(0x10006413, "qv-other-openocd");
  const test::FakeOpenocd openocd;  // the session's, first on PATH
  std::atomic<std::uint16_t> last_port{0};
  ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; },
                 [&]() -> Result<std::uint16_t> {
                   auto port = free_loopback_port();
                   if (port) last_port = *port;
                   return port;
                 });
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  std::atomic<bool> restarted{false};
  rig.start([&](HardwareService& service) {
    service.program_board({k_rig_chip, rig.image()});
    // The session's openocd closes its port and ends 8 s later, as a dying one does.
    openocd.rules({{"^reset run$", "unlisten 8000 3"}});
    service.restart();
    restarted = true;
  });
  ASSERT_TRUE(test::step_until([] { std::this_thread::sleep_for(10ms); }, [&] { return restarted.load(); }));
  const std::uint16_t session_port = last_port;
  other.serve_on(session_port, "QVOTHER002");
  openocd.rules({});
  rig.press_estop();
  ASSERT_TRUE(rig.lines_until([](const std::string& l) { return l.starts_with("# Target HALTED") || l.starts_with("# E-STOP FAILED"); }))
      << ::testing::PrintToString(rig.lines);
  EXPECT_TRUE(said_in_order(
      rig.lines, {"# E-STOP: another program answers on the port given to openocd (127.0.0.1:" +
                      std::to_string(session_port) + "), not the openocd started for it; it was sent no command. "
                      "Attaching anew to halt STM32F411CE...",
                  "# Target HALTED (E-STOP)."}));
  EXPECT_EQ(commands_of(other), std::vector<std::string>{}) << "the other board was sent a command";
  EXPECT_TRUE(other.serving());
}

}  // namespace
}  // namespace qv
