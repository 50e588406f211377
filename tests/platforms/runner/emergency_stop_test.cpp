// E-STOP halts the target at once, whatever the hardware service is doing, and reports
// only a halt the target confirmed. Over the simulated board, a fake Tcl server and a
// fake openocd that can hang, die, stop answering or fail any command.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "platforms/elf_fixture.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "platforms/stm32/program_request.h"
#include "platforms/runner/openocd_rig.h"
#include "platforms/runner/stop_outcomes.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/drain.h"
#include "support/fake_openocd.h"
#include "support/fake_tcl_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const ProbeInfo k_probe{"STLink V2-1", 0x0483, 0x374B, "066DFF", "ST-LINK"};
constexpr const char* k_not_halted = "# WARNING: The target is not known to be halted and may still be running.\n";

// A probe whose sessions talk to a fake Tcl server, as an openocd session talks to
// openocd; the server goes with drop_link().
class TclBoard final : public ProbeBackend {
 public:
  TclBoard() : server_(std::in_place, [](std::string_view) { return test::TclReply{}; }) {}
  void drop_link() { server_.reset(); }

  std::vector<ProbeInfo> list_probes() override { return {k_probe}; }
  Result<std::unique_ptr<Probe>> open(const ProbeInfo&) override {
    if (!server_) return fail("the probe is gone");
    return std::unique_ptr<Probe>(std::make_unique<Attacher>(server_->port()));
  }

 private:
  class Attacher final : public Probe {
   public:
    explicit Attacher(std::uint16_t port) : port_(port) {}
    Result<std::unique_ptr<ProbeSession>> attach(std::string_view chip, AttachMode) override {
      auto client = TclClient::connect(port_);
      if (!client) return fail(client.error());
      return make_openocd_session(std::make_unique<test::ClientConnection>(std::move(*client), port_),
                                  std::string(chip));
    }
    Result<std::unique_ptr<DebugPort>> attach_debug_port() override { return fail("not used"); }

   private:
    std::uint16_t port_;
  };

  std::optional<test::FakeTclServer> server_;
};

// A service driven by direct calls, its lines and outcomes read back.
struct DirectService {
  explicit DirectService(ProbeBackend& board) {
    auto [out, lines] = make_channel<std::string>();
    auto [stops, stop_outcomes] = make_channel<StopOutcome>();
    texts = std::move(lines);
    outcomes = std::move(stop_outcomes);
    service.emplace(board, HardwareServiceLinks{make_channel<HardwareCommand>().second, std::move(out),
                                                make_channel<TelemetryFrame>().first,
                                                make_channel<ChipIdentification>().first, std::move(stops)});
  }
  Receiver<std::string> texts;
  Receiver<StopOutcome> outcomes;
  std::optional<HardwareService> service;
};

TEST(EmergencyStop, ReportsOnlyAConfirmedHalt) {
  const struct {
    const char* label;
    std::function<std::unique_ptr<ProbeBackend>()> board;
    std::function<void(ProbeBackend&)> before_stop;
    std::vector<std::string> lines;  // after "# Attempting Emergency Reset & Halt...", by their beginnings
    bool halted;
  } cases[] = {
      {"the target halts", [] { return std::make_unique<SimulatedTarget>(); }, [](ProbeBackend&) {},
       {"# Target HALTED (E-STOP).\n"}, true},
      {"the target does not halt", [] { return std::make_unique<SimulatedTarget>(); },
       [](ProbeBackend& b) { static_cast<SimulatedTarget&>(b).set_fault(ProbeFault::Halt, "core locked up"); },
       {"# E-STOP FAILED: core locked up\n", k_not_halted}, false},
      {"the link is lost, and attaching anew works", [] { return std::make_unique<SimulatedTarget>(); },
       [](ProbeBackend& b) { static_cast<SimulatedTarget&>(b).set_fault(ProbeFault::HaltLink, "USB transfer failed"); },
       {"# E-STOP: USB transfer failed. Attaching anew to halt STM32F411CE...\n", "# Target HALTED (E-STOP).\n"}, true},
      // The broken connection's text depends on when it broke.
      {"the openocd link dropped, and the probe with it", [] { return std::make_unique<TclBoard>(); },
       [](ProbeBackend& b) { static_cast<TclBoard&>(b).drop_link(); },
       {"# E-STOP: ", "# E-STOP FAILED: Failed to open probe: the probe is gone\n", k_not_halted}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto board = c.board();
    DirectService direct(*board);
    HardwareService& service = *direct.service;
    service.program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});  // attaches, then finds no image
    ASSERT_TRUE(service.state().session);
    test::drain(direct.texts);

    c.before_stop(*board);
    service.stop();
    const auto lines = test::drain(direct.texts);
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "# Attempting Emergency Reset & Halt...\n");
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(lines[i + 1].starts_with(c.lines[i])) << lines[i + 1];
    EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{c.halted}});
    EXPECT_FALSE(service.state().session) << "a Stop always closes the session";

    // Once halted, no session is left; with no chip named to attach to, nothing is
    // halted, and the line says so as a warning.
    if (c.halted) {
      service.stop();
      EXPECT_EQ(test::drain(direct.texts),
                (std::vector<std::string>{
                    "# Attempting Emergency Reset & Halt...\n",
                    "# WARNING: No active session and no known chip to attach to: no board was halted.\n"}));
      EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{false}});
    }
  }
}

// A halt that was not confirmed is tried again by the next E-STOP, which attaches anew
// once the session is gone, until the target confirms it.
TEST(EmergencyStop, ARepeatedEStopTriesAgain) {
  SimulatedTarget board;
  DirectService direct(board);
  HardwareService& service = *direct.service;
  service.program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
  test::drain(direct.texts);

  board.set_fault(ProbeFault::Halt, "USB transfer failed");
  service.stop();
  EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{false}});
  test::drain(direct.texts);

  board.clear_fault(ProbeFault::Halt);
  board.clear_calls();
  service.stop();
  EXPECT_EQ(test::drain(direct.texts),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# No active session; attaching anew to halt STM32F411CE...\n",
                                      "# Target HALTED (E-STOP).\n"}));
  EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{true}});
  EXPECT_EQ(board.calls(), (std::vector<std::string>{"list_probes", "open STLink V2-1", "attach STM32F411CE under reset",
                                                     "core 0", "reset_and_halt 100 ms", "close"}));
  EXPECT_EQ(board.open_connections(), 0);
}

// ---- Over the fake openocd --------------------------------------------------------------

using test::k_fake_probe;

// What the E-STOP and Restart say when openocd dies, stops answering or fails: the
// reason of this attempt (never the errors openocd logged before), with openocd's exit
// status when it died. Starting the fakes may make a halt late, which is said besides.
TEST(EmergencyStop, ReasonsOfThisAttempt) {
  const test::FakeOpenocd openocd;
  OpenocdBackend board([] { return std::vector<ProbeInfo>{k_fake_probe}; }, test::test_port);

  // Restart over a session whose openocd fails, dies or stops answering `reset run`;
  // one that does not answer is said at once, with how long it is waited for.
  const struct {
    const char* label;
    std::string action;
    std::string line;
    bool said_waiting = false;
  } restarts[] = {
      {"the target does not answer", "fail target qv.cpu not examined", "# Restart Failed: Error: target qv.cpu not examined"},
      {"openocd dies", "die 3", "# Restart Failed: openocd has exited (exited with code 3): Error: dying"},
      {"openocd stops answering", "hang", "# Restart Failed: openocd did not answer within 5000 ms", true},
  };
  for (const auto& r : restarts) {
    SCOPED_TRACE(r.label);
    openocd.rules({});
    DirectService direct(board);
    direct.service->program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
    ASSERT_TRUE(direct.service->state().session);
    test::drain(direct.texts);
    openocd.rules({{"^reset run$", r.action}});
    direct.service->restart();
    std::vector<std::string> lines = test::without_taken_port_notes(test::drain(direct.texts));
    if (r.said_waiting) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(lines[1].starts_with("# openocd does not answer (") &&
                  lines[1].ends_with(" s so far): waiting for it up to 5 s.\n"))
          << lines[1];
      lines.erase(lines.begin() + 1);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"# Restarting Target...\n", r.line + "\n"}));
    ::kill(openocd.pid(), SIGKILL);  // a hung fake is not waited for
  }

  // E-STOP after openocd was killed: its exit status, not its start-up complaint; the
  // probe attached anew fails too, and a repeated E-STOP tries once more.
  openocd.rules({});
  DirectService direct(board);
  direct.service->program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
  test::drain(direct.texts);
  ::kill(openocd.pid(), SIGKILL);
  openocd.rules({{"^startup$", "fail open failed"}});
  direct.service->stop();
  EXPECT_EQ(test::without_late_notices(test::without_taken_port_notes(test::drain(direct.texts))),
            (std::vector<std::string>{
                "# Attempting Emergency Reset & Halt...\n",
                "# E-STOP: openocd has exited (terminated by SIGKILL). Attaching anew to halt STM32F411CE...\n",
                "# E-STOP FAILED: Attach under reset failed: Error: a start-up complaint; Error: open failed; attach "
                "failed: Error: a start-up complaint; Error: open failed\n",
                k_not_halted}));
  EXPECT_EQ(test::settled(test::drain(direct.outcomes)), std::vector<StopOutcome>{{false}});

  openocd.rules({});
  direct.service->stop();
  EXPECT_EQ(test::without_late_notices(test::without_taken_port_notes(test::drain(direct.texts))),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# No active session; attaching anew to halt STM32F411CE...\n",
                                      "# Target HALTED (E-STOP).\n"}));
  EXPECT_EQ(test::settled(test::drain(direct.outcomes)), std::vector<StopOutcome>{{true}});

  // openocd answers, but the halt fails: said as openocd says it; the link is kept.
  direct.service->program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
  test::drain(direct.texts);
  openocd.rules({{"^reset halt", "fail timed out while waiting for target halted"}});
  direct.service->stop();
  EXPECT_EQ(test::without_late_notices(test::without_taken_port_notes(test::drain(direct.texts))),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# E-STOP FAILED: Error: timed out while waiting for target halted\n",
                                      k_not_halted}));
}

// An openocd that never opens its Tcl port: the board cannot be halted, and the E-STOP
// says at once that it is not halted yet, with what the user can do, before its first
// try has given up; the tries go on, each openocd given up once its start-up is due,
// and a normal attach is not tried after one that never answered. Pressed with no
// session, and while the service's own attach waits for that openocd.
TEST(EmergencyStop, AHaltThatCannotHappenAtOnceIsSaidAtOnce) {
  const test::FakeOpenocd openocd;
  openocd.rules({{"^startup$", "delay 600000"}});
  const struct {
    const char* label;
    bool service_attaching;
    std::string first_try_ends;  // the line that says the first try gave up
    std::size_t openocds;        // started in all
  } cases[] = {
      {"no session", false, "# E-STOP FAILED: ", 1},
      {"the service attaching", true, "# E-STOP: the attach failed. Attaching anew to halt STM32F411CE...", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t started_before = openocd.received().size();
    const auto openocds = [&] {
      const auto received = openocd.received();
      return static_cast<std::size_t>(std::count_if(received.begin() + static_cast<std::ptrdiff_t>(started_before),
                                                    received.end(),
                                                    [](const auto& r) { return r.command == "startup"; }));
    };
    // The starts of openocd: the ports offered, less those another program held first.
    std::atomic<int> offered{0};
    test::ServiceRig rig([] { return std::vector<ProbeInfo>{k_fake_probe}; }, [&] {
      ++offered;
      return test::test_port();
    });
    rig.start([&](HardwareService& service) {
      if (c.service_attaching) service.program_board({test::k_rig_chip, "/nonexistent/stm32_firmware"});
    });
    if (c.service_attaching) {
      ASSERT_TRUE(rig.line_until("# Checking for connected probes...")) << ::testing::PrintToString(rig.lines);
      ASSERT_TRUE(test::step_until([] { std::this_thread::sleep_for(5ms); }, [&] { return openocds() == 1; }));
    }
    rig.press_estop();
    ASSERT_TRUE(rig.line_until("# WARNING: The target is not known to be halted and may still be running."))
        << ::testing::PrintToString(rig.lines);
    const auto at = [&](const std::function<bool(const std::string&)>& is) {
      return std::find_if(rig.lines.begin(), rig.lines.end(), is) - rig.lines.begin();
    };
    const auto notice = at(test::late_halt_notice);
    const auto first_try_ends = at([&](const std::string& l) { return l.starts_with(c.first_try_ends); });
    ASSERT_LT(first_try_ends, std::ssize(rig.lines)) << ::testing::PrintToString(rig.lines);
    EXPECT_LT(notice, first_try_ends) << ::testing::PrintToString(rig.lines);
    EXPECT_EQ(std::count_if(rig.lines.begin(), rig.lines.end(), test::late_halt_notice), 1);
    // Another test's openocd may take the port chosen for one of these first: that
    // start is said and made again on another port. An openocd given up at once may not
    // have got as far as to log its start.
    const auto restarts = std::count_if(rig.lines.begin(), rig.lines.end(), test::taken_port_note);
    EXPECT_EQ(static_cast<std::size_t>(offered - restarts), c.openocds)
        << "no normal attach after one that never answered\n" << ::testing::PrintToString(rig.lines);
    EXPECT_GE(openocds(), c.openocds);
    // The window hears of the late halt first, then of its outcome.
    std::vector<StopOutcome> outcomes;
    for (auto o = rig.outcomes.recv_timeout(test::k_answer_limit); std::holds_alternative<StopOutcome>(o);
         o = rig.outcomes.recv_timeout(test::k_answer_limit)) {
      outcomes.push_back(std::get<StopOutcome>(o));
      if (outcomes.back().settled) break;
    }
    EXPECT_EQ(outcomes, (std::vector<StopOutcome>{{false, false}, {false, true}}));
  }
}

}  // namespace
}  // namespace qv
