// E-STOP pressed in every phase of a Program, through the whole hardware-service
// thread over the openocd backend: stand-ins for cargo, rustc, cc and rustup (which
// record every start), a loopback download site, and openocd either as a fake or as
// the installed openocd on its dummy adapter with a stand-in target (both record every
// command with its arrival time). Checked by order, never by time: the halt reaches
// the target, nothing of the interrupted job starts after the press, and the outcome
// the window shows is the truth. The measured times are printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "platforms/elf_fixture.h"
#include "platforms/runner/openocd_rig.h"
#include "platforms/runner/stop_outcomes.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/program_request.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "service/toolchain_install.h"
#include "support/fake_openocd.h"
#include "support/loopback_http_server.h"
#include "support/path_first.h"
#include "support/test_archives.h"
#include "support/wait_until.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Arrival;
using test::Board;
using test::InstalledOpenocdBoard;
using test::k_fake_probe;
using test::OpenocdPlay;
using test::ServiceRig;
using test::StandInFolder;
constexpr const char* k_chip = test::k_rig_chip;
constexpr std::string_view k_halt = "reset halt";  // then wait_halt, in the same command

// cargo, rustc, cc and rustup first on PATH, each start recorded with its wall-clock
// time as "{ms} {tool} {arguments}". rustc, cc and cargo answer --version; `cargo init`
// makes the crate; `cargo build` sleeps 20 s, or with `build_succeeds` leaves the
// firmware image; rustup lists the firmware target when `target_installed`, and its
// `target add` sleeps 20 s.
class StandInTools {
 public:
  StandInTools() {
    std::ofstream(root_ / "firmware.elf", std::ios::binary) << test::write_elf32({});
    const std::string root = root_.string();
    const auto write = [this](const char* tool, const std::string& body) { folder_.write_tool(tool, body); };
    const std::string log =
        "printf '%s %s\\n' \"$(date +%s%3N)\" \"$(basename \"$0\") $*\" >> '" + root + "/started'\n"
        "[ \"$(basename \"$0\") $*\" = \"$(cat '" + root + "/slow' 2>/dev/null)\" ] && sleep 20\n";
    write("rustc", log + "case \"$1\" in --version) echo 'rustc 1.90.0 (1159e78c4 2025-09-14)';; esac\n");
    write("cc", log + "echo 'cc (Debian 12.2.0-14) 12.2.0'\n");
    write("cargo", log +
                       "case \"$1\" in\n"
                       "  --version) echo 'cargo 1.90.0';;\n"
                       "  init) for last; do :; done; mkdir -p \"$last/src\";\n"
                       "        printf '[package]\\nname = \"stm32_firmware\"\\n' > \"$last/Cargo.toml\" ;;\n"
                       "  build) if [ -e '" + root + "/build-succeeds' ]; then\n"
                       "           mkdir -p target/thumbv7em-none-eabihf/release\n"
                       "           cp '" + root + "/firmware.elf' target/thumbv7em-none-eabihf/release/stm32_firmware\n"
                       "         else sleep 20; fi ;;\n"
                       "esac\n");
    write("rustup", log +
                        "case \"$*\" in\n"
                        "  --version) echo 'rustup 1.28.2';;\n"
                        "  'target list --installed') if [ -e '" + root + "/target-installed' ]; then\n"
                        "      echo thumbv7em-none-eabihf; fi ;;\n"
                        "  'target add '*) sleep 20 ;;\n"
                        "esac\n");
  }

  // `slow`: the one start, "{tool} {arguments}", that sleeps 20 s first.
  void set(bool build_succeeds, bool target_installed, const std::string& slow = {}) const {
    folder_.flag("build-succeeds", build_succeeds);
    folder_.flag("target-installed", target_installed);
    std::ofstream(root_ / "slow") << slow;
  }
  // The starts recorded so far, "{tool} {arguments}" in order.
  std::vector<std::string> started() const {
    std::vector<std::string> starts;
    std::ifstream file(root_ / "started");
    for (std::string line; std::getline(file, line);) starts.push_back(line.substr(line.find(' ') + 1));
    return starts;
  }

 private:
  StandInFolder folder_{"qv-estop-tools"};
  const fs::path& root_ = folder_.root();
};

// The fake openocd.
class FakeBoard final : public Board {
 public:
  const char* name() const override { return "a fake openocd"; }
  void play(OpenocdPlay play) const override {
    switch (play) {
      case OpenocdPlay::Answers: return openocd_.rules({});
      case OpenocdPlay::SlowStart: return openocd_.rules({{"^startup$", "delay 2000"}});
      case OpenocdPlay::BusyErase: return openocd_.rules({{"mass_erase", "busy 20000"}});
      case OpenocdPlay::BusyFlash: return openocd_.rules({{"flash write_image", "busy 20000"}});
    }
  }
  std::vector<Arrival> received() const override {
    std::vector<Arrival> arrivals;
    for (auto& r : openocd_.received()) arrivals.push_back({r.at_ms, std::move(r.command)});
    return arrivals;
  }

 private:
  test::FakeOpenocd openocd_;
};

// Zig's download index on loopback, for a portable toolchain that starts with Zig.
void serve_zig(test::LoopbackHttpServer& site, const std::string& archive, bool stall) {
  const std::string name = "zig-x86_64-linux-0.15.2.tar.xz";
  site.set("/zig/index.json",
           {200, R"({"0.15.2": {"x86_64-linux": {"tarball": ")" + site.url("/zig/" + name) + R"(", "shasum": ")" +
                     sha256_hex(archive) + R"("}}})"});
  site.set("/zig/" + name, {200, archive, true, stall ? archive.size() / 4 : std::string::npos, stall});
}

// A Zig archive of many small files, whose unpacking takes a while.
std::string many_files_archive() {
  std::vector<test::ArchiveItem> items;
  for (int i = 0; i < 40'000; ++i)
    items.push_back(
        test::file_item("zig-x86_64-linux-0.15.2/lib/" + std::to_string(i % 200) + "/f" + std::to_string(i), "x"));
  return test::make_tar(items, test::TarFilter::Xz);
}

// What the job would do next in each phase: its status lines, the steps it would ask
// of openocd, and the memory accesses of the RTT loop (one in flight at the press may
// still arrive, but none after the halt).
const std::vector<std::string> k_job_lines{
    "# Compiling Firmware (Release)....", "# Extracting Zig...",        "# Installing Rust Compiler...",
    "# Initializing Flash Erase...",      "# Loading ELF into Flash Loader...", "# Flashing Successful.",
    "# Target running. Waiting for RTT...", "# Checking for connected probes...",
};
const std::regex k_job_steps("mass_erase|flash write_image|verify_image|^reset run$|^resume$");
const std::regex k_memory_access("read_memory|write_memory");

enum class Start { Program, FirstProgram, ProgramBoard };

// A phase of the job to press E-STOP in, and what the press must bring.
struct Phase {
  const char* label;
  Start start;
  ToolchainMode mode = ToolchainMode::System;
  bool build_succeeds = false, target_installed = true, probes = true, stall_download = false;
  OpenocdPlay play = OpenocdPlay::Answers;
  std::function<bool(const std::string&)> busy;  // the line that says the phase runs
  std::string busy_command = {};                 // or the openocd command
  std::vector<std::string> said = {};            // lines the E-STOP adds
  bool halted = true;
  std::string slow_query = {};  // or the stand-in's start that sleeps
};

// The toolchain check's version queries, each pressed in while it hangs.
Phase query_phase(const char* label, ToolchainMode mode, const char* query) {
  return {label, Start::Program, mode, false, true, true, false, OpenocdPlay::Answers, {}, {}, {}, true, query};
}

const std::vector<Phase>& phases() {
  static const std::vector<Phase> table{
      {"toolchain step (rustup target add)", Start::Program, ToolchainMode::System, false, false, true, false,
       OpenocdPlay::Answers, [](const std::string& l) { return l == "> rustup target add thumbv7em-none-eabihf"; }},
      {"download of the portable toolchain", Start::Program, ToolchainMode::Portable, false, false, true, true,
       OpenocdPlay::Answers,
       [](const std::string& l) { return l.starts_with("> Downloading ") && l.ends_with(".tar.xz"); }},
      {"unpacking of the portable toolchain", Start::Program, ToolchainMode::Portable, false, false, true, false,
       OpenocdPlay::Answers, [](const std::string& l) { return l == "# Extracting Zig..."; }},
      {"build", Start::Program, ToolchainMode::System, false, true, true, false, OpenocdPlay::Answers,
       [](const std::string& l) { return l == "> cargo build --release"; }},
      {"attach", Start::FirstProgram, ToolchainMode::System, true, true, true, false, OpenocdPlay::SlowStart,
       [](const std::string& l) { return l == "# Checking for connected probes..."; }, "startup",
       {"# E-STOP: attaching to STM32F411CE is under way; halting it once attached...", test::k_late_halt_notice,
        "# Attached to target (Under Reset): STM32F411CE"}},
      {"erase", Start::ProgramBoard, ToolchainMode::System, false, true, true, false, OpenocdPlay::BusyErase,
       {}, "mass_erase",
       {test::k_late_halt_notice, "# E-STOP: openocd did not answer within 2100 ms. Attaching anew to halt STM32F411CE..."}},
      {"flash", Start::ProgramBoard, ToolchainMode::System, false, true, true, false,
       OpenocdPlay::BusyFlash, {}, "flash write_image",
       {test::k_late_halt_notice, "# E-STOP: openocd did not answer within 2100 ms. Attaching anew to halt STM32F411CE..."}},
      {"RTT attach loop", Start::ProgramBoard, ToolchainMode::System, false, true, true, false, OpenocdPlay::Answers,
       [](const std::string& l) { return l == "# Starting RTT Attach Loop..."; }},
      {"no session, a probe connected", Start::FirstProgram, ToolchainMode::System, false, true, true, false,
       OpenocdPlay::Answers, [](const std::string& l) { return l == "> cargo build --release"; }, {},
       {"# No active session; attaching to halt STM32F411CE..."}},
      {"no session, no probe", Start::FirstProgram, ToolchainMode::System, false, true, false, false,
       OpenocdPlay::Answers, [](const std::string& l) { return l == "> cargo build --release"; }, {},
       {"# WARNING: No probe found: no board was halted."}, false},
      query_phase("toolchain check (rustc --version)", ToolchainMode::System, "rustc --version"),
      query_phase("toolchain check (cargo --version)", ToolchainMode::System, "cargo --version"),
      query_phase("toolchain check (cc --version)", ToolchainMode::System, "cc --version"),
      query_phase("toolchain check (rustup target list)", ToolchainMode::System, "rustup target list --installed"),
      query_phase("toolchain step, Auto (cc --version)", ToolchainMode::Auto, "cc --version"),
  };
  return table;
}

void press_in_every_phase(const Board& board) {
  const StandInTools tools;
  test::LoopbackHttpServer site;
  set_toolchain_sources(site.url("/dist"), site.url("/zig/index.json"));
  const fs::path data = fs::temp_directory_path() / ("qv-estop-data-" + std::to_string(getpid()));
  const std::optional<std::string> saved_data =
      std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string zig_archive = many_files_archive();

  const std::vector<Phase>& cases = phases();
  std::printf("E-STOP over %s, after pressing, in ms: %-38s %8s %10s %9s\n", board.name(), "phase", "halt", "abandoned",
              "outcome");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int64_t phase_start = test::FakeOpenocd::now_ms();
    fs::remove_all(data);
    board.play(c.play);
    tools.set(c.build_succeeds, c.target_installed, c.slow_query);
    const std::size_t started_in_phase = tools.started().size();
    serve_zig(site, zig_archive, c.stall_download);
    ServiceRig rig(c.probes);
    if (c.start == Start::ProgramBoard) {
      fs::create_directories(rig.image().parent_path());
      std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
    }
    rig.start([&](HardwareService& service) {
      // A board attached by an earlier Program, except for the first Program.
      if (c.start == Start::Program) service.program_board({k_chip, "/nonexistent/stm32_firmware"});
      if (c.start == Start::ProgramBoard) service.program_board({k_chip, rig.image()});
    });
    if (c.start != Start::ProgramBoard) rig.program(c.mode);

    // Pressed while the phase runs.
    if (c.busy) {
      ASSERT_TRUE(rig.lines_until(c.busy)) << ::testing::PrintToString(rig.lines);
      // A stand-in the line announces is running once it has recorded its start.
      const std::string announced = rig.lines.back().substr(2);
      if (announced.starts_with("cargo ") || announced.starts_with("rustup ")) {
        const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
        const auto running = [&] {
          const auto started = tools.started();
          return std::find(started.begin() + static_cast<std::ptrdiff_t>(std::min(started_in_phase, started.size())),
                           started.end(), announced) != started.end();
        };
        while (!running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(running()) << announced;
      }
    }
    if (!c.slow_query.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
      const auto running = [&] {
        const auto started = tools.started();
        return std::find(started.begin() + static_cast<std::ptrdiff_t>(std::min(started_in_phase, started.size())),
                         started.end(), c.slow_query) != started.end();
      };
      while (!running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(running()) << c.slow_query;
    }
    if (!c.busy_command.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
      const auto seen = [&] {
        const auto received = board.received();
        return std::any_of(received.begin(), received.end(), [&](const auto& r) {
          return r.at_ms >= phase_start && r.command.find(c.busy_command) != std::string::npos;
        });
      };
      while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(seen());
    }
    // What came before the press: the job is blocked in the phase, so everything it
    // sent and every command it sent has arrived (its calls wait for their answers).
    rig.take_sent();
    const std::size_t before = rig.lines.size();
    const std::size_t commands_before = board.received().size();
    const std::size_t started_before = tools.started().size();
    const std::int64_t pressed = test::FakeOpenocd::now_ms();
    rig.press_estop();
    ASSERT_TRUE(rig.line_until("# Program abandoned (E-STOP).")) << ::testing::PrintToString(rig.lines);
    const std::int64_t abandoned = test::FakeOpenocd::now_ms();
    const std::optional<StopOutcome> outcome = test::next_settled(rig.outcomes);
    ASSERT_TRUE(outcome);
    const std::int64_t outcome_at = test::FakeOpenocd::now_ms();
    // The window's halted state is this outcome: halted only when the target confirmed it.
    EXPECT_EQ(outcome->halted, c.halted);
    if (c.start != Start::ProgramBoard) {
      EXPECT_TRUE(rig.line_until("# Program dropped (E-STOP).")) << "the second Program, queued";
    }
    rig.commands.send({HardwareCommand::Kind::FixProbeDriver});  // the Stop is carried out before it
    ASSERT_TRUE(rig.line_until("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig)."));
    const std::vector<std::string> after(rig.lines.begin() + static_cast<std::ptrdiff_t>(before), rig.lines.end());

    // What the E-STOP said, in order, after the press.
    std::vector<std::string> said = c.said;
    said.push_back(c.halted ? "# Target HALTED (E-STOP)." : "# WARNING: No probe found: no board was halted.");
    auto at = after.begin();
    for (const std::string& line : said) {
      at = std::find(at, after.end(), line);
      EXPECT_NE(at, after.end()) << "missing or out of order: " << line << "\n" << ::testing::PrintToString(after);
    }

    // The halt reached the target; nothing of the job started after the press.
    auto received = board.received();
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(commands_before));
    std::optional<std::size_t> halt;  // the last halt: the one that got through
    for (std::size_t i = 0; i < received.size(); ++i)
      if (received[i].command.starts_with(k_halt)) halt = i;
    EXPECT_EQ(halt.has_value(), c.halted);
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_FALSE(std::regex_search(received[i].command, k_job_steps)) << "openocd got " << received[i].command;
      if (halt && i > *halt) {
        EXPECT_FALSE(std::regex_search(received[i].command, k_memory_access))
            << "openocd got " << received[i].command << " after the halt";
      }
    }
    const std::vector<std::string> started = tools.started();
    EXPECT_EQ(std::vector<std::string>(started.begin() + static_cast<std::ptrdiff_t>(started_before), started.end()),
              std::vector<std::string>{})
        << "started after the E-STOP";
    for (const std::string& line : k_job_lines)
      EXPECT_EQ(std::count(after.begin(), after.end(), line), 0) << line << " after the E-STOP";
    const auto requests = site.requested();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const std::string& r) { return r.find("/dist/") != std::string::npos; }))
        << "the Rust download started after the E-STOP";
    if (c.mode == ToolchainMode::Portable) {
      EXPECT_FALSE(fs::exists(data / "com.velmorrow.quorvane/tools/zig")) << "Zig installed after the E-STOP";
    }

    std::printf("E-STOP over %s, after pressing, in ms: %-38s %8s %10lld %9lld\n", board.name(), c.label,
                halt ? std::to_string(received[*halt].at_ms - pressed).c_str() : "none",
                static_cast<long long>(abandoned - pressed), static_cast<long long>(outcome_at - pressed));
  }
  set_toolchain_sources("http://127.0.0.1:1/dist", "http://127.0.0.1:1/zig-index.json");
  if (saved_data)
    setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  fs::remove_all(data);
}


TEST(EStopPhases, OverAFakeOpenocd) {
  const FakeBoard board;
  press_in_every_phase(board);
}

TEST(EStopPhases, OverTheInstalledOpenocd) {
  if (InstalledOpenocdBoard::installed().empty())
    GTEST_SKIP() << "openocd is not installed (scripts/setup installs it)";
  const InstalledOpenocdBoard board;
  press_in_every_phase(board);
}

}  // namespace
}  // namespace qv
