// E-STOP halts the target at once, whatever the hardware service is doing, and reports
// only a halt the target confirmed. Over the simulated board, a fake Tcl server and a
// fake openocd that can hang, die, stop answering or fail any command.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "platforms/elf_fixture.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "platforms/stm32/program_request.h"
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

const ProbeInfo k_fake_probe{"ST-LINK", 0x0483, 0x374B, "QVFAKE0001", "ST-LINK"};

// A `cargo` on PATH whose build takes 20 s (init and add succeed at once), and a
// `rustup` that answers nothing, so that no target is fetched.
class SlowCargo {
 public:
  SlowCargo() : root_(std::filesystem::temp_directory_path() / ("qv-slow-cargo-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "cargo") << "#!/bin/sh\n"
                                      "case \"$1\" in\n"
                                      "  init) for last; do :; done; mkdir -p \"$last/src\";\n"
                                      "        printf '[package]\\nname = \"stm32_firmware\"\\n' > \"$last/Cargo.toml\" ;;\n"
                                      "  build) sleep 20 ;;\n"
                                      "esac\n";
    std::filesystem::permissions(root_ / "cargo", std::filesystem::perms::owner_all);
    std::ofstream(root_ / "rustup") << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(root_ / "rustup", std::filesystem::perms::owner_all);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", (root_.string() + ":" + saved_path_).c_str(), 1);
  }
  ~SlowCargo() {
    setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
  std::string saved_path_ = "/usr/bin:/bin";
};

// The service on a thread of its own over the openocd backend, with the E-STOP shared
// the way the application shares it.
class OpenocdServiceRun {
 public:
  OpenocdServiceRun()
      : crate(std::filesystem::temp_directory_path() / ("qv-estop-crate-" + std::to_string(getpid()))),
        backend_([] { return std::vector<ProbeInfo>{k_fake_probe}; }) {
    std::filesystem::remove_all(crate);
    auto [command_sender, command_receiver] = make_channel<HardwareCommand>();
    auto [out, texts] = make_channel<std::string>();
    auto [stop_sender, stop_receiver] = make_channel<StopOutcome>();
    commands = std::move(command_sender);
    texts_ = std::move(texts);
    outcomes = std::move(stop_receiver);
    estop = std::make_shared<EmergencyStop>(std::shared_ptr<ProbeBackend>(std::shared_ptr<ProbeBackend>(), &backend_),
                                            out, stop_sender);
    links_.emplace(HardwareServiceLinks{std::move(command_receiver), std::move(out), make_channel<TelemetryFrame>().first,
                                        make_channel<ChipIdentification>().first, std::move(stop_sender), estop});
  }
  ~OpenocdServiceRun() {
    commands.reset();
    if (thread_.joinable()) thread_.join();
    estop.reset();
    std::filesystem::remove_all(crate);
  }

  void start(std::function<void(HardwareService&)> first) {
    thread_ = std::thread([this, first = std::move(first)] {
      HardwareService service(backend_, std::move(*links_));
      first(service);
      service.run();
    });
  }
  // As the application's E-STOP button: the halt at once, then the Stop command.
  void press_estop() {
    estop->trigger();
    commands.send({HardwareCommand::Kind::Stop, nullptr, estop->count()});
  }
  // The texts sent from now until every line of `wanted` has come, in any order.
  std::vector<std::string> lines_until(std::vector<std::string> wanted, std::chrono::seconds timeout = 15s) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = texts_.recv_timeout(50ms);
      auto* text = std::get_if<std::string>(&received);
      if (!text || text->empty()) continue;
      lines.push_back(std::move(*text));
      std::erase(wanted, lines.back().substr(0, lines.back().size() - 1));
      if (wanted.empty()) return lines;
    }
    ADD_FAILURE() << "no line \"" << wanted.front() << "\" after:\n" << ::testing::PrintToString(lines);
    return lines;
  }

  std::filesystem::path crate;
  Sender<HardwareCommand> commands;
  Receiver<StopOutcome> outcomes;
  std::shared_ptr<EmergencyStop> estop;

 private:
  OpenocdBackend backend_;
  Receiver<std::string> texts_;
  std::optional<HardwareServiceLinks> links_;
  std::thread thread_;
};

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line + "\n") != lines.end();
}

// The E-STOP's halt reaches openocd within 100 ms while the service builds for 20 s,
// erases (openocd busy: the halt waits, is given up after 2 s, and the probe attached
// anew) or runs the RTT attach loop; the job is abandoned, and the new firmware is
// never started.
TEST(EmergencyStop, HaltGoesOutAtOnceWhateverTheServiceDoes) {
  const test::FakeOpenocd openocd;
  const SlowCargo cargo;
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> rules;
    bool build;              // a Program with the 20 s build; else program_board with an image
    const char* busy_line;   // the line that says the job is running
    const char* busy_command;  // or the command openocd received
  } cases[] = {
      {"a 20 s build", {}, true, "> cargo build --release", nullptr},
      {"an erase", {{"mass_erase", "busy 20000"}}, false, nullptr, "mass_erase"},
      {"the RTT attach loop", {}, false, "# Starting RTT Attach Loop...", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    openocd.rules(c.rules);
    OpenocdServiceRun run;
    const std::filesystem::path image =
        run.crate / "target" / "thumbv7em-none-eabihf" / "release" / "stm32_firmware";
    if (!c.build) {
      std::filesystem::create_directories(image.parent_path());
      std::ofstream(image, std::ios::binary) << test::write_elf32({});
    }
    run.start([&](HardwareService& service) {
      if (c.build) {
        service.program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});  // a board attached earlier
        return;
      }
      service.program_board({"STM32F411CE", image});
    });
    if (c.build) {
      run.lines_until({"# ELF not found: /nonexistent/stm32_firmware"});
      auto request = std::make_shared<ProgramRequest>();
      request->project_dir = run.crate.string();
      request->main_source = "fn main() {}\n";
      request->chip = "STM32F411CE";
      request->target = "thumbv7em-none-eabihf";
      request->toolchain_mode = ToolchainMode::System;
      run.commands.send({HardwareCommand::Kind::Program, request, run.estop->count()});
      run.commands.send({HardwareCommand::Kind::Program, request, run.estop->count()});  // pressed twice
    }
    if (c.busy_line) {
      run.lines_until({c.busy_line});
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 15s;
      const auto seen = [&] {
        const auto received = openocd.received();
        return std::any_of(received.begin(), received.end(),
                           [&](const auto& r) { return r.command.find(c.busy_command) != std::string::npos; });
      };
      while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(seen());
    }

    const std::size_t before = openocd.received().size();  // what came after is the E-STOP's
    const std::int64_t pressed = test::FakeOpenocd::now_ms();
    run.press_estop();
    std::vector<std::string> wanted{"# Target HALTED (E-STOP).", "# Program abandoned (E-STOP)."};
    if (c.build) wanted.push_back("# Program dropped (E-STOP).");  // the second Program, queued
    const auto lines = run.lines_until(wanted, 20s);
    EXPECT_EQ(std::get<StopOutcome>(run.outcomes.recv_timeout(10s)), StopOutcome{true});

    auto received = openocd.received();
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
    const auto halt = std::find_if(received.begin(), received.end(),
                                   [&](const auto& r) { return r.command == "reset halt; wait_halt 100"; });
    ASSERT_NE(halt, received.end());
    EXPECT_LT(halt->at_ms - pressed, 100) << "the halt waited for the service";
    for (const auto& r : received) {
      EXPECT_EQ(r.command.find("mass_erase"), std::string::npos) << "erased after the E-STOP";
      EXPECT_EQ(r.command.find("flash write_image"), std::string::npos) << "flashed after the E-STOP";
      EXPECT_NE(r.command, "reset run") << "the target started after the E-STOP";
    }
    if (std::string(c.label) == "an erase") {
      EXPECT_TRUE(has_line(lines, "# E-STOP: openocd did not answer within 2100 ms. Attaching anew to halt STM32F411CE..."))
          << ::testing::PrintToString(lines);
    }
  }
}

// What the E-STOP and Restart say when openocd dies, stops answering or fails: the
// reason of this attempt (never the errors openocd logged before), with openocd's exit
// status when it died.
TEST(EmergencyStop, ReasonsOfThisAttempt) {
  const test::FakeOpenocd openocd;
  OpenocdBackend board([] { return std::vector<ProbeInfo>{k_fake_probe}; });

  // Restart over a session whose openocd fails, dies or stops answering `reset run`.
  const struct {
    const char* label;
    std::string action;
    std::string line;
  } restarts[] = {
      {"the target does not answer", "fail target qv.cpu not examined", "# Restart Failed: Error: target qv.cpu not examined"},
      {"openocd dies", "die 3", "# Restart Failed: openocd has exited (exited with code 3): Error: dying"},
      {"openocd stops answering", "hang", "# Restart Failed: openocd did not answer within 5000 ms"},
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
    EXPECT_EQ(test::drain(direct.texts), (std::vector<std::string>{"# Restarting Target...\n", r.line + "\n"}));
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
  EXPECT_EQ(test::drain(direct.texts),
            (std::vector<std::string>{
                "# Attempting Emergency Reset & Halt...\n",
                "# E-STOP: openocd has exited (terminated by SIGKILL). Attaching anew to halt STM32F411CE...\n",
                "# E-STOP FAILED: Attach under reset failed: Error: a start-up complaint; Error: open failed; attach "
                "failed: Error: a start-up complaint; Error: open failed\n",
                k_not_halted}));
  EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{false}});

  openocd.rules({});
  direct.service->stop();
  EXPECT_EQ(test::drain(direct.texts),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# No active session; attaching anew to halt STM32F411CE...\n",
                                      "# Target HALTED (E-STOP).\n"}));
  EXPECT_EQ(test::drain(direct.outcomes), std::vector<StopOutcome>{{true}});

  // openocd answers, but the halt fails: said as openocd says it; the link is kept.
  direct.service->program_board({"STM32F411CE", "/nonexistent/stm32_firmware"});
  test::drain(direct.texts);
  openocd.rules({{"^reset halt", "fail timed out while waiting for target halted"}});
  direct.service->stop();
  EXPECT_EQ(test::drain(direct.texts),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# E-STOP FAILED: Error: timed out while waiting for target halted\n",
                                      k_not_halted}));
}

}  // namespace
}  // namespace qv
