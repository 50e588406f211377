// Which board the hardware service and its E-STOP go to, over the installed openocd on
// its dummy adapter: the session keeps its chip, target script and probe; a lost link
// is said as soon as it is lost; an E-STOP, a Program and Read Chip ID go to the board
// of the last session, by its probe's serial number, and to no other.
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

// A second probe, with its own board.
const ProbeInfo k_other_probe{"ST-LINK", 0x0483, 0x374B, "QVOTHER002", "ST-LINK"};

// The probes the backend lists, changed by the test while the service runs.
class ConnectedProbes {
 public:
  explicit ConnectedProbes(std::vector<ProbeInfo> probes) : probes_(std::move(probes)) {}
  void set(std::vector<ProbeInfo> probes) {
    const std::lock_guard lock(mutex_);
    probes_ = std::move(probes);
  }
  OpenocdBackend::ProbeLister lister() {
    return [this] {
      const std::lock_guard lock(mutex_);
      return probes_;
    };
  }

 private:
  std::mutex mutex_;
  std::vector<ProbeInfo> probes_;
};

// The probe serial numbers the openocds started with, in order, from `from` on.
std::vector<std::string> started_serials(const InstalledOpenocdBoard& board, std::size_t from) {
  std::vector<std::string> serials;
  const auto received = board.received();
  for (std::size_t i = from; i < received.size(); ++i)
    if (received[i].command.starts_with("adapter serial ")) serials.push_back(received[i].command.substr(15));
  return serials;
}

// Whether `lines` hold `said` in this order, each the start of a line.
::testing::AssertionResult said_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& said) {
  auto at = lines.begin();
  for (const std::string& line : said) {
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.starts_with(line); });
    if (at == lines.end())
      return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n"
                                           << ::testing::PrintToString(lines);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The line that says in red that the E-STOP could not reach the board of `probe`.
std::string unreachable_line(const std::string& probe) {
  return "\x1b[31mE-STOP could not reach the board: probe " + probe +
         " is not connected; the board may still be running\x1b[0m";
}

// The RAM of firmware that has put `stream` into RTT up buffer 0, from 0x20000400 on:
// the control block where the fixture image's `_SEGGER_RTT` says, laid out as the
// firmware lays it out.
std::vector<std::uint8_t> firmware_ram(const std::string& stream) {
  SimulatedTarget target;
  SimulatedRttFirmware firmware(target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
  firmware.record(stream);
  firmware.feed();
  auto ram = target.memory_at(0x2000'0400, 2048);
  EXPECT_TRUE(ram.ok());
  return ram ? *ram : std::vector<std::uint8_t>{};
}

// A session serves the chip and target script it was started for, and one whose openocd
// has died is replaced: F411 then G431 starts openocd anew with the G4 target script
// (the G4 flash driver erases); an openocd killed mid-flash is dropped, said once, and
// the next Program starts another and flashes.
TEST(ProgramSession, OverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  const struct {
    const char* label;
    std::string second_chip;
    bool kill_in_flash;
    std::vector<std::string> said;  // each the start of a line, in order
    std::vector<std::string> startups;
    std::string second_erase;
  } cases[] = {
      {"F411 then G431",
       "STM32G431CB",
       false,
       {"# Failed to attach RTT (Timeout).",
        "# Target changed (STM32F411CE to STM32G431CB): closing the session to attach anew.",
        "# Checking for connected probes...", "# Attached to target (Under Reset): STM32G431CB",
        "# Flashing Successful."},
       {"startup target/stm32f4x.cfg", "startup target/stm32g4x.cfg"},
       "stm32l4x mass_erase 0"},
      {"openocd killed mid-flash",
       k_rig_chip,
       true,
       {"# Flashing Failed: openocd has exited (terminated by SIGKILL)",
        "# Probe session closed: openocd has exited (terminated by SIGKILL). The next Program attaches anew.",
        "# Checking for connected probes...", "# Attached to target (Under Reset): STM32F411CE",
        "# Flashing Successful."},
       {"startup target/stm32f4x.cfg", "startup target/stm32f4x.cfg"},
       "stm32f2x mass_erase 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t received_before = board.received().size();
    board.play(c.kill_in_flash ? OpenocdPlay::BusyFlash : OpenocdPlay::Answers);
    ServiceRig rig(true);
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    rig.start([&](HardwareService& service) {
      service.program_board({k_rig_chip, rig.image()});
      service.program_board({c.second_chip, rig.image()});
    });
    if (c.kill_in_flash) {
      const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
      const auto flashing = [&] {
        const auto received = board.received();
        return std::any_of(received.begin() + static_cast<std::ptrdiff_t>(received_before), received.end(),
                           [](const Arrival& a) { return a.command.starts_with("flash write_image"); });
      };
      while (!flashing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(flashing());
      board.play(OpenocdPlay::Answers);  // the next openocd flashes at once
      board.kill_openocd();
    }
    // A Program that flashes ends in the RTT loop, which finds no control block on the
    // stand-in; one whose session is dead ends in its erase.
    int timeouts = 0;
    ASSERT_TRUE(rig.lines_until([&](const std::string& l) {
      return (l == "# Failed to attach RTT (Timeout)." && ++timeouts == (c.kill_in_flash ? 1 : 2)) ||
             l.starts_with("# Erase Failed");
    })) << ::testing::PrintToString(rig.lines);
    auto at = rig.lines.begin();
    for (const std::string& line : c.said) {
      at = std::find_if(at, rig.lines.end(), [&](const std::string& l) { return l.starts_with(line); });
      EXPECT_NE(at, rig.lines.end()) << "missing or out of order: " << line << "\n" << ::testing::PrintToString(rig.lines);
    }
    EXPECT_EQ(std::count_if(rig.lines.begin(), rig.lines.end(),
                            [](const std::string& l) { return l.starts_with("# Probe session closed"); }),
              c.kill_in_flash ? 1 : 0);

    // Each Program's openocd, with its target script; the second erases by its own driver.
    auto received = board.received();
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(received_before));
    std::vector<std::string> startups;
    std::size_t second_start = received.size();
    for (std::size_t i = 0; i < received.size(); ++i) {
      if (!received[i].command.starts_with("startup")) continue;
      startups.push_back(received[i].command);
      if (startups.size() == 2) second_start = i;
    }
    EXPECT_EQ(startups, c.startups);
    std::vector<std::string> erases;
    for (std::size_t i = second_start; i < received.size(); ++i)
      if (received[i].command.find("mass_erase") != std::string::npos) erases.push_back(received[i].command);
    EXPECT_EQ(erases, std::vector<std::string>{c.second_erase});
  }
}

// Over the installed openocd: with a session open, a second probe plugged in and listed
// first changes nothing (no openocd is started for it), Read Chip ID reads through the
// session's openocd, and the next Program flashes through it too; once no probe is
// connected the session is closed as disconnected.
TEST(ProgramSession, TheSessionKeepsItsProbeOverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  ConnectedProbes connected({k_fake_probe});
  const std::size_t received_before = board.received().size();
  auto [answers_sender, answers] = make_channel<ChipIdentification>();
  ServiceRig rig(connected.lister());
  rig.identification(std::move(answers_sender));
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) {
    service.program_board({k_rig_chip, rig.image()});
    connected.set({k_other_probe, k_fake_probe});
    service.carry_out({HardwareCommand::Kind::IdentifyChip});
    service.program_board({k_rig_chip, rig.image()});
    connected.set({});
    service.program_board({k_rig_chip, rig.image()});
  });
  ASSERT_TRUE(rig.line_until("# No probe found.")) << ::testing::PrintToString(rig.lines);
  const std::vector<std::string> said{
      "# Checking for connected probes...",
      "# Attached to target (Under Reset): STM32F411CE",
      "# Failed to attach RTT (Timeout).",
      "# Reading Chip ID...",
      "# Through the open session on ST-LINK (VID:PID 0483:374B, SN: QVFAKE0001, ST-LINK)",
      "#   DBGMCU_IDCODE = 0x10006431 \u2192 device_id 0x431 \u2192 STM32F411",
      "# Detected chip: STM32F411CE",
      "# Initializing Flash Erase...",
      "# Flashing Successful.",
      "# Failed to attach RTT (Timeout).",
      "# Probe disconnected (ST-LINK (VID:PID 0483:374B, SN: QVFAKE0001, ST-LINK)): closing the session to attach anew.",
      "# Checking for connected probes...",
      "# No probe found.",
  };
  auto at = rig.lines.begin();
  for (const std::string& line : said) {
    at = std::find(at, rig.lines.end(), line);
    EXPECT_NE(at, rig.lines.end()) << "missing or out of order: " << line << "\n" << ::testing::PrintToString(rig.lines);
  }
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), "# Checking for connected probes..."), 2);
  const auto answer = answers.recv_timeout(test::k_answer_limit);
  ASSERT_TRUE(std::holds_alternative<ChipIdentification>(answer)) << "no identification came";
  EXPECT_EQ(std::get<ChipIdentification>(answer).chip, "STM32F411CE");

  // One openocd, for the session's probe, did all of it: both flashes and the identification.
  auto received = board.received();
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(received_before));
  std::vector<std::string> started, erases;
  for (const Arrival& a : received) {
    if (a.command.starts_with("startup") || a.command.starts_with("adapter serial")) started.push_back(a.command);
    if (a.command.find("mass_erase") != std::string::npos) erases.push_back(a.command);
  }
  EXPECT_EQ(started, (std::vector<std::string>{"startup target/stm32f4x.cfg", "adapter serial QVFAKE0001"}));
  EXPECT_EQ(erases, (std::vector<std::string>(2, "stm32f2x mass_erase 0")));
  EXPECT_TRUE(std::any_of(received.begin(), received.end(),
                          [](const Arrival& a) { return a.command == "read_memory 0xE0042000 32 1"; }));
}

// The board of the last session is the one an E-STOP halts, and the one the next
// Program and Read Chip ID use, wherever the list puts its probe: with a second probe
// plugged in and listed first, an E-STOP after the session's openocd died attaches anew
// to the session's probe, as does the next E-STOP without a session and the next
// Program. Once that probe is unplugged, the E-STOP halts no other board and says so in
// red; Read Chip ID and Program then name the probe they take.
TEST(ProgramSession, TheBoardOfTheLastSessionOverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  ConnectedProbes connected({k_fake_probe});
  const std::size_t received_before = board.received().size();
  ServiceRig rig(connected.lister());
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  // As the application presses it: the halt at once, naming the project's chip.
  const auto press_estop = [&](HardwareService& service) {
    rig.estop->trigger(k_rig_chip);
    service.stop(rig.estop->count());
  };
  rig.start([&](HardwareService& service) {
    service.program_board({k_rig_chip, rig.image()});
    connected.set({k_other_probe, k_fake_probe});
    board.kill_openocd();
    press_estop(service);
    press_estop(service);
    service.program_board({k_rig_chip, rig.image()});
    press_estop(service);
    connected.set({k_other_probe});
    press_estop(service);
    service.carry_out({HardwareCommand::Kind::IdentifyChip});
    service.program_board({k_rig_chip, rig.image()});
    service.fix_probe_driver();
  });
  ASSERT_TRUE(rig.line_until("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig).",
                             test::k_answer_limit))
      << ::testing::PrintToString(rig.lines);
  EXPECT_TRUE(said_in_order(
      rig.lines, {
                     "# Found Probe: ST-LINK (SN: QVFAKE0001)",
                     "# Failed to attach RTT (Timeout).",
                     "# E-STOP: openocd has exited (terminated by SIGKILL). Attaching anew to halt STM32F411CE...",
                     "# Target HALTED (E-STOP).",
                     "# No active session; attaching to halt STM32F411CE...",
                     "# Target HALTED (E-STOP).",
                     "# Checking for connected probes...",
                     "# Found Probe: ST-LINK (SN: QVFAKE0001)",
                     "# Flashing Successful.",
                     "# Target HALTED (E-STOP).",
                     "# No active session; attaching to halt STM32F411CE...",
                     unreachable_line("ST-LINK (SN: QVFAKE0001)"),
                     "# Reading Chip ID...",
                     "# The board of the last session (probe ST-LINK (SN: QVFAKE0001)) is not connected.",
                     "# Reading through [0] ST-LINK (SN: QVOTHER002)",
                     "# Checking for connected probes...",
                     "# The board of the last session (probe ST-LINK (SN: QVFAKE0001)) is not connected: taking "
                     "probe ST-LINK (SN: QVOTHER002).",
                     "# Found Probe: ST-LINK (SN: QVOTHER002)",
                     "# Flashing Successful.",
                 }));
  EXPECT_EQ(std::count_if(rig.lines.begin(), rig.lines.end(),
                          [](const std::string& l) { return l.starts_with("# Telemetry stopped"); }),
            0)
      << "no stream ended";
  std::vector<bool> halted;
  for (const StopOutcome& outcome : test::settled(test::drain(rig.outcomes))) halted.push_back(outcome.halted);
  EXPECT_EQ(halted, (std::vector<bool>{true, true, true, false}));

  // Each openocd by the probe it was started for: the session, both E-STOPs' attaches
  // and the second Program on the session's probe; nothing for the unplugged board's
  // E-STOP; Read Chip ID and the last Program on the probe they named.
  EXPECT_EQ(started_serials(board, received_before),
            (std::vector<std::string>{"QVFAKE0001", "QVFAKE0001", "QVFAKE0001", "QVFAKE0001", "QVOTHER002",
                                      "QVOTHER002"}));
  // The E-STOPs' openocds halt and do nothing else; the Programs' erase.
  auto received = board.received();
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(received_before));
  std::vector<std::vector<std::string>> by_openocd;
  for (const Arrival& a : received) {
    if (a.command.starts_with("startup")) by_openocd.emplace_back();
    if (!by_openocd.empty() && !a.command.starts_with("startup") && !a.command.starts_with("adapter serial"))
      by_openocd.back().push_back(a.command);
  }
  ASSERT_EQ(by_openocd.size(), 6u);
  for (const std::size_t estop : {1, 2}) {
    EXPECT_EQ(by_openocd[estop], std::vector<std::string>{"reset halt"}) << "E-STOP openocd " << estop;
  }
  for (const std::size_t program : {3, 5}) {
    EXPECT_EQ(std::count(by_openocd[program].begin(), by_openocd[program].end(), "stm32f2x mass_erase 0"), 1)
        << "Program openocd " << program;
  }
}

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

bool touched(const std::vector<std::string>& commands, const std::string& serial) {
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
    EXPECT_FALSE(touched(commands, "QVA")) << ::testing::PrintToString(commands);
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
  EXPECT_TRUE(touched(commands_by_serial(board, from), "QVA"));
}

// A link lost while streaming is said at once, once: the session's openocd killed, or
// its probe pulled (memory reads fail and the probe is no longer listed, while another
// stays). Checked by read cycles, the keep-alives the monitor sends after each read that
// brought nothing: the line comes before more than three of them (the kill may land
// just before a read that still succeeds). The next E-STOP then attaches anew to the
// same board, or says in red that it cannot reach it.
TEST(ProgramSession, ALostLinkIsSaidAtOnceOverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  board.load_ram(firmware_ram(test::speed_stream(5)));
  const struct {
    const char* label;
    bool pull;
    std::string lost;
    std::vector<std::string> estop;
    std::vector<std::string> serials;
  } cases[] = {
      {"openocd killed",
       false,
       "# Telemetry stopped: the link to the board was lost (openocd has exited (terminated by SIGKILL)). The "
       "session is closed; the next Program attaches anew.",
       {"# No active session; attaching to halt STM32F411CE...", "# Target HALTED (E-STOP)."},
       {"QVFAKE0001", "QVFAKE0001"}},
      {"probe pulled",
       true,
       "# Telemetry stopped: the link to the board was lost (probe ST-LINK (SN: QVFAKE0001) is no longer "
       "connected). The session is closed; the next Program attaches anew.",
       {"# No active session; attaching to halt STM32F411CE...", unreachable_line("ST-LINK (SN: QVFAKE0001)")},
       {"QVFAKE0001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    board.pull_probe(false);
    const std::size_t received_before = board.received().size();
    ConnectedProbes connected({k_fake_probe});
    ServiceRig rig(connected.lister());
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });

    // Streaming, and idle: the frames were read, and read cycles find nothing more.
    const auto limit = test::k_answer_limit;
    ASSERT_TRUE(rig.line_until("# [Binary Mode Active] Dt=0.001000, Cols=1", limit))
        << ::testing::PrintToString(rig.lines);
    const auto frame = rig.frames.recv_timeout(test::k_answer_limit);
    ASSERT_TRUE(std::holds_alternative<TelemetryFrame>(frame)) << "no frame came";
    rig.keep_alives = 0;
    ASSERT_TRUE(test::step_until([&] { rig.take_sent(); }, [&] { return rig.keep_alives >= 2; }));

    rig.take_sent();
    const std::size_t before = rig.lines.size();
    rig.keep_alives = 0;
    if (c.pull) {
      connected.set({k_other_probe});
      board.pull_probe(true);
    } else {
      board.kill_openocd();
    }
    ASSERT_TRUE(rig.lines_until([](const std::string& l) { return l.starts_with("# Telemetry stopped"); }, limit))
        << ::testing::PrintToString(rig.lines);
    EXPECT_LE(rig.keep_alives, 3u) << "read cycles before the loss was said";
    EXPECT_EQ(std::vector<std::string>(rig.lines.begin() + static_cast<std::ptrdiff_t>(before), rig.lines.end()),
              std::vector<std::string>{c.lost});

    rig.press_estop();
    const std::optional<StopOutcome> outcome = test::next_settled(rig.outcomes);
    ASSERT_TRUE(outcome) << "no stop outcome came";
    EXPECT_EQ(outcome->halted, !c.pull);
    rig.commands.send({HardwareCommand::Kind::FixProbeDriver});
    ASSERT_TRUE(rig.line_until("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig).", limit));
    const std::vector<std::string> after(rig.lines.begin() + static_cast<std::ptrdiff_t>(before), rig.lines.end());
    EXPECT_TRUE(said_in_order(after, c.estop));
    for (const char* again : {"# Telemetry stopped", "# Probe session closed", "# Probe disconnected"}) {
      EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const std::string& l) { return l.starts_with(again); }),
                again == std::string("# Telemetry stopped") ? 1 : 0)
          << again;
    }
    EXPECT_EQ(started_serials(board, received_before), c.serials);
  }
}

// A cut SWD cable while streaming: the probe stays listed, every read of the target
// fails, and the firmware runs on, filling the up buffer with the frames just after
// the cut and skipping the rest. The pause is said once, and so is the cable's return;
// the frames in the buffer are shown, and the live ones after them, a gap in ticks
// later, from the first two frames of the firmware's first write after the cut on. The
// frames the cut cost are said, and counted in the totals.
TEST(ProgramSession, ACutCableIsSaidAndTheStreamGoesOnAtTheLiveFrames) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  SimulatedTarget layout_target;
  const SimulatedRttFirmware layout(layout_target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
  board.load_ram(firmware_ram("#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n"));
  // 50 ticks a read: 4 s of ticks pass while the cable is cut for 80 reads.
  board.run_firmware(layout.up_descriptor(0), layout.buffer_address(), 1024, 50, 0);
  ConnectedProbes connected({k_fake_probe});
  ServiceRig rig(connected.lister());
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });

  std::vector<std::uint64_t> shown;
  const auto frames_until = [&](const std::function<bool()>& done) {
    return test::step_until(
        [&] {
          rig.take_sent();
          auto frame = rig.frames.recv_timeout(std::chrono::milliseconds(20));
          if (auto* f = std::get_if<TelemetryFrame>(&frame)) {
            shown.push_back(static_cast<std::uint64_t>(std::llround(f->time * 1000)));
            EXPECT_EQ(f->values.at(0).second, static_cast<double>(shown.back()));
          }
        },
        done);
  };
  ASSERT_TRUE(frames_until([&] { return shown.size() >= 500; })) << ::testing::PrintToString(rig.lines);
  const auto descriptor_reads = [&] {
    const auto received = board.received();
    return std::count_if(received.begin(), received.end(), [](const Arrival& a) {
      return a.command.starts_with("read_memory 0x20000418 8 24");
    });
  };
  board.cut_cable(true);
  const auto reads_at_cut = descriptor_reads();
  ASSERT_TRUE(test::step_until([&] { rig.take_sent(); }, [&] { return descriptor_reads() >= reads_at_cut + 80; }));
  board.cut_cable(false);
  ASSERT_TRUE(frames_until([&] {
    const auto received = board.received();
    for (const Arrival& a : received)
      if (a.command.starts_with("firmware goes on at tick "))
        return !shown.empty() && shown.back() >= std::stoull(a.command.substr(25)) + 200;
    return false;
  })) << ::testing::PrintToString(rig.lines);
  rig.commands.send({HardwareCommand::Kind::Stop});
  ASSERT_TRUE(rig.line_until("# E-STOP requested!")) << ::testing::PrintToString(rig.lines);

  std::uint64_t live = 0;
  for (const Arrival& a : board.received())
    if (a.command.starts_with("firmware goes on at tick ")) live = std::stoull(a.command.substr(25));
  ASSERT_GT(live, 0u);
  // Ticks in order: the stream before the cut and the frames in the buffer without a
  // gap, then the live frames from at most two after the first on.
  ASSERT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  const auto gap = std::adjacent_find(shown.begin(), shown.end(),
                                      [](std::uint64_t a, std::uint64_t b) { return b != a + 1; });
  ASSERT_NE(gap, shown.end());
  EXPECT_EQ(shown.front(), 0u);
  EXPECT_GE(*gap, 500u) << "the frames before the cut and in the buffer";
  EXPECT_GE(gap[1], live);
  EXPECT_LE(gap[1], live + 2) << "the first live frame shown";
  EXPECT_EQ(std::adjacent_find(gap + 1, shown.end(), [](std::uint64_t a, std::uint64_t b) { return b != a + 1; }),
            shown.end());

  const std::string paused =
      "# Telemetry paused: the board does not answer (JTAG-DP STICKY ERROR); check the cable and the board's power";
  const std::string resumed = "# Telemetry resumed: the board answers again";
  const auto lines_from = [&](const std::string& start) {
    return std::count_if(rig.lines.begin(), rig.lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  const std::string lost = std::to_string(gap[1] - *gap - 1) + " lost while the board did not answer";
  EXPECT_TRUE(said_in_order(rig.lines, {paused, resumed, "# Telemetry: " + std::to_string(gap[1] - *gap - 1) +
                                                             " frames lost while the board did not answer",
                                        "# Telemetry totals: " + lost, "# E-STOP requested!"}));
  EXPECT_EQ(lines_from(paused), 1);
  EXPECT_EQ(lines_from(resumed), 1);
  for (const char* none : {"# Telemetry stopped", "# Telemetry frame refused", "# Telemetry frames skipped",
                           "# Telemetry frame dropped"})
    EXPECT_EQ(lines_from(none), 0) << none;
}

// A cut SWD cable while programming: the erase fails in openocd's words, and then the
// board is said not to answer, as streaming says it, with what to do; once the cable is
// back, Program flashes through the same session.
TEST(ProgramSession, ACutCableWhileProgrammingIsSaidAsStreamingSaysIt) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  ServiceRig rig(true);
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  auto [again, pressed] = make_channel<bool>();
  auto [ended, first_ended] = make_channel<bool>();
  board.cut_cable(true);
  rig.start([&, pressed = std::make_shared<Receiver<bool>>(std::move(pressed)),
             ended = std::move(ended)](HardwareService& service) {
    service.program_board({k_rig_chip, rig.image()});
    ended.send(true);
    if (std::holds_alternative<bool>(pressed->recv_timeout(test::k_answer_limit)))
      service.program_board({k_rig_chip, rig.image()});
  });
  ASSERT_TRUE(std::holds_alternative<bool>(first_ended.recv_timeout(test::k_answer_limit)));
  board.cut_cable(false);
  again.send(true);  // Program pressed again
  ASSERT_TRUE(rig.line_until("# Flashing Successful.")) << ::testing::PrintToString(rig.lines);
  EXPECT_TRUE(said_in_order(rig.lines, {"# Attached to target (Under Reset): STM32F411CE",
                                        "# Erase Failed: JTAG-DP STICKY ERROR",
                                        "# The board does not answer (JTAG-DP STICKY ERROR); check the cable and the "
                                        "board's power, then press Program again.",
                                        "# Initializing Flash Erase...", "# Flashing Successful."}));
  EXPECT_EQ(std::count_if(rig.lines.begin(), rig.lines.end(),
                          [](const std::string& l) { return l.starts_with("# Checking for connected probes"); }),
            1)
      << "the second Program goes through the session";
  rig.press_estop();
  ASSERT_TRUE(rig.line_until("# Target HALTED (E-STOP).")) << ::testing::PrintToString(rig.lines);
}

// A firmware in a crash loop: it begins again every 8 ticks, 10 ticks a read, its RTT
// set up anew each time (what the host had not read yet is gone with it), with its
// handshake from init and at tick 0. The host sees the start of a new run at every
// read: each is shown as a new stream, the restarts are said as a loop, and their
// total at the Stop.
TEST(ProgramSession, ABoardInACrashLoopIsSaidOverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  SimulatedTarget layout_target;
  const SimulatedRttFirmware layout(layout_target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
  const std::string handshake = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer";
  board.load_ram(firmware_ram(handshake + "\n"));
  board.run_firmware(layout.up_descriptor(0), layout.buffer_address(), 1024, 10, 0, 8, handshake);
  ConnectedProbes connected({k_fake_probe});
  ServiceRig rig(connected.lister());
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });

  const std::string again = "the board restarts again and again: ";
  ASSERT_TRUE(rig.lines_until([&](const std::string& l) { return l.find(again + "10 restarts in ") != l.npos; }))
      << ::testing::PrintToString(rig.lines);
  rig.commands.send({HardwareCommand::Kind::Stop});
  ASSERT_TRUE(rig.line_until("# E-STOP requested!")) << ::testing::PrintToString(rig.lines);

  std::vector<TelemetryFrame> frames;
  for (auto f = rig.frames.try_recv(); std::holds_alternative<TelemetryFrame>(f); f = rig.frames.try_recv())
    frames.push_back(std::get<TelemetryFrame>(std::move(f)));
  ASSERT_GE(frames.size(), 20u);
  std::size_t streams = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto tick = static_cast<std::uint64_t>(std::llround(frames[i].time * 1000));
    EXPECT_EQ(frames[i].values.at(0).second, static_cast<double>(tick));
    if (frames[i].starts_stream) {
      ++streams;
      EXPECT_EQ(tick, 0u) << "frame " << i;
    } else {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(tick, std::llround(frames[i - 1].time * 1000) + 1) << "frame " << i;
    }
  }
  EXPECT_GE(streams, 11u);
  // Lines that begin with `start` and hold `part`.
  const auto said = [&](const std::string& start, const std::string& part = {}) {
    return std::count_if(rig.lines.begin(), rig.lines.end(),
                         [&](const std::string& l) { return l.starts_with(start) && l.find(part) != l.npos; });
  };
  EXPECT_EQ(said("# Board restarted at t = ", " s (the firmware began again at tick 0)"), 1)
      << ::testing::PrintToString(rig.lines);
  EXPECT_EQ(said("# Board restarted at t = ", " s: " + again + "2 restarts in "), 1);
  EXPECT_EQ(said("# Board restarted at t = ", " s: " + again + "10 restarts in "), 1);
  EXPECT_EQ(said("# Telemetry totals: " + std::to_string(streams - 1) + " restarts in "), 1);
  for (const char* none : {"# Telemetry frame refused", "# Telemetry frames skipped", "# Telemetry frame dropped"})
    EXPECT_EQ(said(none), 0) << none;
}


// openocd held up alone (SIGSTOP, then SIGCONT) while the board streams, between two
// reads of the stream or at each Tcl call of one (the descriptor's read, as it begins
// and once its answer is ready, the ring's read, the write of the read offset): the same
// session goes on without a new attach or flash, the frames are back within a second of
// the continue, none is refused, and the stall is said with its length, with the
// frames the firmware skipped meanwhile. One that never answers again is said as lost.
TEST(ProgramSession, AnOpenocdHeldUpForSecondsKeepsTheStream) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  SimulatedTarget layout_target;
  const SimulatedRttFirmware layout(layout_target, SimulatedRttFirmware::Layout{.buffer_size = 1024});
  board.load_ram(firmware_ram("#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n"));
  board.run_firmware(layout.up_descriptor(0), layout.buffer_address(), 1024, 0, 0, 0, {}, 1000);
  const std::uint64_t descriptor = layout.up_descriptor(0), ring = layout.buffer_address();
  using Clock = std::chrono::steady_clock;
  // Where openocd is stopped: by the test between reads, or by itself in a call.
  const struct Place {
    const char* label;
    const char* kind = nullptr;  // none: by the test, wherever the stream is
    std::uint64_t low = 0, high = 0;
    const char* when = nullptr;
  } places[] = {
      {"between reads"},
      {"as the descriptor's read begins", "read", descriptor, descriptor + 1, "before"},
      {"with the descriptor's answer ready", "read", descriptor, descriptor + 1, "after"},
      {"in the ring's read", "read", ring, ring + 1024, "after"},
      {"in the read offset's write", "write", descriptor + 16, descriptor + 17, "before"},
  };
  struct Case {
    Place place;
    std::chrono::seconds stall;
    bool continued;
  };
  std::vector<Case> cases;
  for (const Place& place : places)
    for (const auto stall : {3s, 10s}) cases.push_back({place, stall, true});
  cases.push_back({places[0], 0s, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place.label) + ", " + (c.continued ? std::to_string(c.stall.count()) + " s" : "never again"));
    const std::size_t received_before = board.received().size();
    ServiceRig rig(true);
    fs::create_directories(rig.image().parent_path());
    std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    rig.start([&](HardwareService& service) { service.program_board({k_rig_chip, rig.image()}); });
    std::vector<std::pair<Clock::time_point, std::uint64_t>> shown;
    const auto frames_until = [&](const std::function<bool()>& done, Clock::duration limit = test::k_answer_limit) {
      return test::step_until(
          [&] {
            rig.take_sent();
            auto frame = rig.frames.recv_timeout(std::chrono::milliseconds(5));
            if (auto* f = std::get_if<TelemetryFrame>(&frame))
              shown.emplace_back(Clock::now(), static_cast<std::uint64_t>(std::llround(f->time * 1000)));
          },
          done, limit);
    };
    ASSERT_TRUE(frames_until([&] { return shown.size() >= 200; })) << ::testing::PrintToString(rig.lines);
    const auto lines_from = [&](const std::string& start) {
      return std::count_if(rig.lines.begin(), rig.lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    if (c.place.kind) {
      board.stop_in(c.place.kind, c.place.low, c.place.high, c.place.when);
      ASSERT_TRUE(frames_until([&] { return test::process_stopped(board.openocd_pid()); }, 10s))
          << "openocd did not stop " << c.place.label;
    } else {
      board.signal_openocd(SIGSTOP);
    }
    if (!c.continued) {
      const std::string lost = "# Telemetry stopped: the link to the board was lost (openocd did not answer for 20 s). "
                               "The session is closed; the next Program attaches anew.";
      EXPECT_TRUE(rig.line_until(lost, 40s)) << ::testing::PrintToString(rig.lines);
      continue;  // the session's end kills the stopped openocd
    }
    std::this_thread::sleep_for(c.stall);
    const std::size_t before = shown.size();
    board.signal_openocd(SIGCONT);
    const auto continued = Clock::now();
    ASSERT_TRUE(frames_until([&] { return shown.size() > before; }, 5s)) << ::testing::PrintToString(rig.lines);
    EXPECT_LE(shown[before].first - continued, 1s) << "the first frame after the continue";
    ASSERT_TRUE(frames_until([&] { return shown.size() >= before + 200 && Clock::now() - continued >= 1s; }))
        << ::testing::PrintToString(rig.lines);
    // The frames go on from the live ticks: the last shown is within a second of them.
    const std::uint64_t live = shown.back().second;
    ASSERT_TRUE(frames_until([&] { return shown.back().second >= live + 500; }, 5s))
        << "the plot does not go on\n" << ::testing::PrintToString(rig.lines);
    rig.commands.send({HardwareCommand::Kind::Stop});
    ASSERT_TRUE(rig.line_until("# E-STOP requested!")) << ::testing::PrintToString(rig.lines);

    // The stall, said once with its length (as two significant digits of seconds).
    const std::string head = "# Telemetry: the host did not read for ";
    ASSERT_EQ(lines_from(head), 1) << ::testing::PrintToString(rig.lines);
    const std::string said = *std::find_if(rig.lines.begin(), rig.lines.end(),
                                           [&](const std::string& l) { return l.starts_with(head); });
    const double seconds = std::stod(said.substr(head.size()));
    EXPECT_GE(seconds, static_cast<double>(c.stall.count()) - 0.1) << said;
    EXPECT_LE(seconds, static_cast<double>(c.stall.count()) + 3) << said;
    EXPECT_NE(said.find(" s (the application or openocd was held up); the firmware skipped "), std::string::npos) << said;
    for (const char* none : {"# Telemetry stopped", "# Probe session closed", "# Telemetry paused",
                             "# Telemetry frame refused"})
      EXPECT_EQ(lines_from(none), 0) << none << "\n" << ::testing::PrintToString(rig.lines);
    // One openocd and one flash for the whole run.
    std::vector<std::string> started;
    int erases = 0;
    const auto received = board.received();
    for (auto a = received.begin() + static_cast<std::ptrdiff_t>(received_before); a != received.end(); ++a) {
      if (a->command.starts_with("startup")) started.push_back(a->command);
      if (a->command.find("mass_erase") != std::string::npos) ++erases;
    }
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(erases, 1);
  }
}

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
