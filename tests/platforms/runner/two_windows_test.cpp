// Windows side by side over the installed openocd on its dummy adapter: each takes only
// the board it picked, refuses one another window holds and names that window, and its
// E-STOP halts only boards no other window holds.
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

// ---- Windows side by side ---------------------------------------------------------------

// A private folder for the claims of the windows of one test.
class ClaimsFolder {
 public:
  ClaimsFolder() : root_(fs::temp_directory_path() / ("qv-claims-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
  }
  ~ClaimsFolder() { fs::remove_all(root_); }
  std::shared_ptr<ProbeClaims> window(const std::string& title) const {
    return std::make_shared<ProbeClaims>(root_, title);
  }

 private:
  fs::path root_;
};

const ProbeInfo k_probe_a{"ST-LINK", 0x0483, 0x374B, "QVA", "ST-LINK"};
const ProbeInfo k_probe_b{"ST-LINK", 0x0483, 0x374B, "QVB", "ST-LINK"};
const ProbeInfo k_probe_c{"ST-LINK", 0x0483, 0x374B, "QVC", "ST-LINK"};

// What the openocds started from `from` on received, by the serial they were started
// for: "QVA: reset halt".
std::vector<std::string> commands_by_serial(const InstalledOpenocdBoard& board, std::size_t from) {
  std::vector<std::string> commands;
  std::string serial;
  const auto received = board.received();
  for (std::size_t i = from; i < received.size(); ++i) {
    const std::string& c = received[i].command;
    if (c.starts_with("adapter serial ")) serial = c.substr(15);
    else if (!c.starts_with("startup")) commands.push_back(serial + ": " + c);
  }
  return commands;
}

bool touched_board(const std::vector<std::string>& commands, const std::string& serial) {
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(serial + ":"); });
}

// Three boards, and windows side by side (each its own service, E-STOP and claims in
// one folder, as the windows of one user): window A programs board A and halts it with
// its E-STOP; window B, which chose no board, is refused board A by Program and Read
// Chip ID, each naming window A, and board A gets no command; B picks board B and
// programs it. The E-STOP of a window with no board of its own halts the one board no
// other window holds, C, and names the two it leaves alone. Once A has closed, its
// board is free.
TEST(TwoWindows, EachTouchesOnlyTheBoardItPicked) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  const ClaimsFolder claims;
  ConnectedProbes connected({k_probe_a, k_probe_b, k_probe_c});
  const std::string pid = std::to_string(getpid());
  const auto held_by_a = "probe ST-LINK (SN: QVA) is held by the Quorvane window \"Quorvane - a.qvp\" (process " + pid +
                         "), which halted its board with its E-STOP.";
  const auto image = [](ServiceRig& rig) {
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    return FirmwareTarget{k_rig_chip, rig.image()};
  };

  auto window_a = std::make_unique<ServiceRig>(connected.lister(), test::test_port, claims.window("Quorvane - a.qvp"));
  window_a->start([&](HardwareService& service) {
    service.carry_out({HardwareCommand::Kind::IdentifyChip, nullptr, std::nullopt, k_probe_a});  // A picked board A
    service.program_board(image(*window_a));
  });
  ASSERT_TRUE(window_a->line_until("# Failed to attach RTT (Timeout).")) << ::testing::PrintToString(window_a->lines);
  window_a->press_estop();
  ASSERT_TRUE(window_a->line_until("# Target HALTED (E-STOP).")) << ::testing::PrintToString(window_a->lines);

  // Window B has picked nothing: its Program takes the first probe listed, A's.
  std::size_t from = board.received().size();
  {
    ServiceRig window_b(connected.lister(), test::test_port, claims.window("Quorvane - b.qvp"));
    window_b.start([&](HardwareService& service) {
      service.program_board(image(window_b));
      service.carry_out({HardwareCommand::Kind::IdentifyChip});
      service.carry_out({HardwareCommand::Kind::IdentifyChip, nullptr, std::nullopt, k_probe_b});  // B picks board B
      service.program_board(image(window_b));
    });
    ASSERT_TRUE(window_b.line_until("# Failed to attach RTT (Timeout).")) << ::testing::PrintToString(window_b.lines);
    EXPECT_TRUE(said_in_order(window_b.lines, {
                                                  "# Found Probe: ST-LINK (SN: QVA)",
                                                  "# Failed to open probe: " + held_by_a,
                                                  "# Hint: The probe was detected but could not be opened.",
                                                  "#   program (here the Quorvane window \"Quorvane - a.qvp\" (process " + pid + ")) is",
                                                  "#   holding the probe",
                                                  "# Error: opening the probe failed: " + held_by_a,
                                                  "# CHIP_ID_ERROR",
                                                  "# Detected chip: STM32F411CE",
                                                  "# Found Probe: ST-LINK (SN: QVB)",
                                                  "# Flashing Successful.",
                                              }));
    const auto commands = commands_by_serial(board, from);
    EXPECT_FALSE(touched_board(commands, "QVA")) << ::testing::PrintToString(commands);
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), "QVB: stm32f2x mass_erase 0") != commands.end())
        << ::testing::PrintToString(commands);

    // Window C, with no board of its own: its E-STOP halts the board nobody holds.
    from = board.received().size();
    ServiceRig window_c(connected.lister(), test::test_port, claims.window("Quorvane - c.qvp"));
    window_c.start({});
    window_c.press_estop();
    ASSERT_TRUE(window_c.line_until("# Target HALTED (E-STOP).")) << ::testing::PrintToString(window_c.lines);
    EXPECT_TRUE(said_in_order(
        window_c.lines,
        {"# No active session; attaching to halt STM32F411CE...",
         "# WARNING: 3 probes are connected and this window has no board of its own: halting the board of each that "
         "no other Quorvane window holds.",
         "# E-STOP: not touching the board on probe ST-LINK (SN: QVA): the Quorvane window \"Quorvane - a.qvp\" (process " +
             pid + ") holds it (it halted its board with its E-STOP); its own E-STOP halts it.",
         "# E-STOP: not touching the board on probe ST-LINK (SN: QVB): the Quorvane window \"Quorvane - b.qvp\" (process " +
             pid + ") holds it (it has its session open on it); its own E-STOP halts it.",
         "# Halting the board on probe ST-LINK (SN: QVC)...", "# Board on probe ST-LINK (SN: QVC) HALTED."}));
    EXPECT_EQ(commands_by_serial(board, from), std::vector<std::string>{"QVC: reset halt"});
  }

  // Window A closes: its board is free for the next window that picks it.
  window_a.reset();
  from = board.received().size();
  ServiceRig window_d(connected.lister(), test::test_port, claims.window("Quorvane - d.qvp"));
  window_d.start([&](HardwareService& service) { service.carry_out({HardwareCommand::Kind::IdentifyChip, nullptr, std::nullopt, k_probe_a}); });
  ASSERT_TRUE(window_d.line_until("# Detected chip: STM32F411CE")) << ::testing::PrintToString(window_d.lines);
  EXPECT_TRUE(touched_board(commands_by_serial(board, from), "QVA"));
}

// A link lost while streaming is said at once, once: the session's openocd killed, or
// its probe pulled (memory reads fail and the probe is no longer listed, while another
// stays). Checked by read cycles, the keep-alives the monitor sends after each read that
// brought nothing: the line comes before more than three of them (the kill may land
// just before a read that still succeeds). The next E-STOP then attaches anew to the
// same board, or says in red that it cannot reach it.

}  // namespace
}  // namespace qv
