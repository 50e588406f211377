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

}  // namespace
}  // namespace qv
