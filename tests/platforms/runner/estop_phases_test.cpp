// E-STOP pressed in every phase of a Program, through the whole hardware-service
// thread over the openocd backend: stand-ins for cargo, rustc, cc and rustup (which
// record every start), a loopback download site, and openocd either as a fake or as
// the installed openocd on its dummy adapter with a stand-in target (both record every
// command with its arrival time). Checked by order, never by time: the halt reaches
// the target, nothing of the interrupted job starts after the press, and the outcome
// the window shows is the truth. The measured times are printed. Over the same rig:
// which openocd a Program uses when the chip changes or openocd dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "platforms/elf_fixture.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/program_request.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "service/toolchain_install.h"
#include "support/fake_openocd.h"
#include "support/loopback_http_server.h"
#include "support/path_first.h"
#include "support/test_archives.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::k_fake_probe;
constexpr const char* k_chip = "STM32F411CE";
constexpr std::string_view k_halt = "reset halt";  // then wait_halt, in the same command

// A fresh scratch folder whose bin/ comes first on PATH, with the marker files its
// stand-ins look for; removed, and PATH given back, when it goes.
class StandInFolder {
 public:
  explicit StandInFolder(const std::string& name)
      : root_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    path_.put_first(root_ / "bin");
  }
  ~StandInFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  StandInFolder(const StandInFolder&) = delete;
  StandInFolder& operator=(const StandInFolder&) = delete;

  const fs::path& root() const { return root_; }
  // bin/{tool}: a shell script of `body`.
  void write_tool(const char* tool, const std::string& body) const {
    std::ofstream(root_ / "bin" / tool) << "#!/bin/sh\n" << body;
    fs::permissions(root_ / "bin" / tool, fs::perms::owner_all);
  }
  // The marker file `name` is there while `on`.
  void flag(const char* name, bool on) const {
    std::error_code ec;
    if (on)
      std::ofstream(root_ / name);
    else
      fs::remove(root_ / name, ec);
  }

 private:
  fs::path root_;
  test::PathFirst path_;
};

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

// The service on a thread of its own over the openocd backend, with the E-STOP shared
// the way the application shares it; `probes` says whether a probe is connected.
class ServiceRig {
 public:
  explicit ServiceRig(bool probes)
      : ServiceRig([probes] { return probes ? std::vector<ProbeInfo>{k_fake_probe} : std::vector<ProbeInfo>{}; }) {}
  // The connected probes are what `probes` answers.
  explicit ServiceRig(OpenocdBackend::ProbeLister probes)
      : crate(fs::temp_directory_path() / ("qv-estop-crate-" + std::to_string(getpid()))), backend_(std::move(probes)) {
    fs::remove_all(crate);
    auto [command_sender, command_receiver] = make_channel<HardwareCommand>();
    auto [out, texts] = make_channel<std::string>();
    auto [stop_sender, stop_receiver] = make_channel<StopOutcome>();
    commands = std::move(command_sender);
    texts_ = std::move(texts);
    outcomes = std::move(stop_receiver);
    estop = std::make_shared<EmergencyStop>(std::shared_ptr<ProbeBackend>(std::shared_ptr<ProbeBackend>(), &backend_),
                                            out, stop_sender);
    links_.emplace(HardwareServiceLinks{std::move(command_receiver), std::move(out),
                                        make_channel<TelemetryFrame>().first,
                                        make_channel<ChipIdentification>().first, std::move(stop_sender), estop});
  }
  ~ServiceRig() {
    commands.reset();
    if (thread_.joinable()) thread_.join();
    estop.reset();
    fs::remove_all(crate);
  }

  // Where the identifications go, instead of nowhere; before start().
  void identification(Sender<ChipIdentification> sender) { links_->identification = std::move(sender); }
  void start(std::function<void(HardwareService&)> first) {
    thread_ = std::thread([this, first = std::move(first)] {
      HardwareService service(backend_, std::move(*links_));
      if (first) first(service);
      service.run();
    });
  }
  void program(ToolchainMode mode) {
    auto request = std::make_shared<ProgramRequest>();
    request->project_dir = crate.string();
    request->main_source = "fn main() {}\n";
    request->chip = k_chip;
    request->toolchain_mode = mode;
    // Pressed twice: the second waits in the channel and is dropped by the E-STOP.
    for (int i = 0; i < 2; ++i) commands.send({HardwareCommand::Kind::Program, request, estop->count()});
  }
  fs::path image() const { return crate / "target" / "thumbv7em-none-eabihf" / "release" / "stm32_firmware"; }
  // As the application's E-STOP button: the halt at once, naming the project's chip,
  // then the Stop command.
  void press_estop() {
    estop->trigger(k_chip);
    commands.send({HardwareCommand::Kind::Stop, nullptr, estop->count()});
  }
  // The lines sent from now until `done` holds for one of them (kept, without their
  // line feed, in `lines`).
  bool lines_until(const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = texts_.recv_timeout(5ms);
      auto* text = std::get_if<std::string>(&received);
      if (!text || text->empty()) continue;
      lines.push_back(text->substr(0, text->size() - (text->ends_with('\n') ? 1 : 0)));
      if (done(lines.back())) return true;
    }
    return false;
  }
  bool line_until(const std::string& line, std::chrono::seconds timeout = 30s) {
    return lines_until([&](const std::string& l) { return l == line; }, timeout);
  }
  // Takes the lines already sent.
  void take_sent() {
    for (auto received = texts_.try_recv(); std::holds_alternative<std::string>(received); received = texts_.try_recv())
      if (const std::string& text = std::get<std::string>(received); !text.empty())
        lines.push_back(text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0)));
  }

  fs::path crate;
  Sender<HardwareCommand> commands;
  Receiver<StopOutcome> outcomes;
  std::shared_ptr<EmergencyStop> estop;
  std::vector<std::string> lines;

 private:
  OpenocdBackend backend_;
  Receiver<std::string> texts_;
  std::optional<HardwareServiceLinks> links_;
  std::thread thread_;
};

// What openocd does in a phase: answer at once, start slowly (the attach takes 2 s),
// or be busy for 20 s in the erase or the flash, answering nothing meanwhile.
enum class OpenocdPlay { Answers, SlowStart, BusyErase, BusyFlash };

// A command as it reached openocd, with its wall-clock arrival time in ms.
struct Arrival {
  std::int64_t at_ms;
  std::string command;
};

// The openocd a table runs over.
class Board {
 public:
  virtual ~Board() = default;
  virtual const char* name() const = 0;
  virtual void play(OpenocdPlay play) const = 0;
  // Every command received so far, in order.
  virtual std::vector<Arrival> received() const = 0;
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

// The installed openocd on its dummy adapter, started by an `openocd` first on PATH
// that keeps the backend's Tcl port and puts a stand-in target in place of the probe
// and the chip. The target is examined and resets and halts; the commands the
// backend's steps use are replaced by procedures that record their arrival (the
// erase, flash and verify of a stand-in target that has no flash, memory reads that
// find zeros, a resume that returns). openocd runs one command at a time, so a step
// that sleeps holds every connection up.
class InstalledOpenocdBoard final : public Board {
 public:
  const char* name() const override { return "the installed openocd"; }
  InstalledOpenocdBoard() {
    const std::string root = root_.string();
    std::ofstream(root_ / "board.tcl")
        << "proc qv_record {text} {\n"
           "  set f [open {" << root << "/received} a]; puts $f \"[clock milliseconds] $text\"; close $f\n"
           "}\n"
           "rename reset qv_reset\n"
           "proc reset {args} { qv_record \"reset $args\"; qv_reset {*}$args }\n"
           "proc stm32f2x {args} {\n"
           "  qv_record \"stm32f2x $args\"; if {[file exists {" << root << "/busy-erase}]} { sleep 20000 }\n"
           "}\n"
           "proc flash {args} {\n"
           "  qv_record \"flash $args\"; if {[file exists {" << root << "/busy-flash}]} { sleep 20000 }\n"
           "}\n"
           "proc stm32l4x {args} { qv_record \"stm32l4x $args\" }\n"
           "proc verify_image {args} { qv_record \"verify_image $args\" }\n"
           "proc resume {args} { qv_record \"resume $args\" }\n"
           "proc read_memory {address width count} {\n"
           "  qv_record \"read_memory $address $width $count\"\n"
           // An F411 with 512 KB answers the chip identification.
           "  if {$address == 0xE0042000} { return 0x10006431 }\n"
           "  if {$address == 0x1FFF7A20} { return 0x02000000 }\n"
           "  lrepeat $count 0\n"
           "}\n"
           "proc write_memory {args} { qv_record \"write_memory\" }\n";
    std::ostringstream openocd;
    openocd << "port= script= serial=\n"
               "for a; do case \"$a\" in 'tcl_port '*) port=${a#tcl_port };; target/stm32*) script=$a;;\n"
               "  'adapter serial '*) serial=${a#adapter serial };; esac; done\n"
               "[ -n \"$port\" ] || exec '" << openocd_ << "' \"$@\"\n"
               "printf '%s startup %s\\n' \"$(date +%s%3N)\" \"$script\" >> '" << root << "/received'\n"
               "printf '%s adapter serial %s\\n' \"$(date +%s%3N)\" \"$serial\" >> '" << root << "/received'\n"
               "echo $$ > '" << root << "/pid'\n"
               "delay='sleep 0'; [ -e '" << root << "/slow-start' ] && delay='sleep 2000'\n"
               "exec '" << openocd_ << "' -c \"$delay\" -c 'bindto 127.0.0.1' -c \"tcl_port $port\" \\\n"
               "  -c 'gdb_port disabled' \\\n"
               "  -c 'telnet_port disabled' -c 'adapter driver dummy' -c 'transport select jtag' \\\n"
               "  -c 'jtag newtap qv tap -irlen 4 -expected-id 0' \\\n"
               "  -c 'target create qv.cpu testee -chain-position qv.tap' \\\n"
               "  -c init -f '" << root << "/board.tcl'\n";
    folder_.write_tool("openocd", openocd.str());
    std::ofstream{root_ / "received"};
  }

  // The installed openocd, found on PATH; empty without one.
  static std::string installed() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::error_code ec;
      const std::string openocd = dir + "/openocd";
      if (!dir.empty() && fs::is_regular_file(openocd, ec) && access(openocd.c_str(), X_OK) == 0) return openocd;
    }
    return {};
  }

  void play(OpenocdPlay play) const override {
    folder_.flag("slow-start", play == OpenocdPlay::SlowStart);
    folder_.flag("busy-erase", play == OpenocdPlay::BusyErase);
    folder_.flag("busy-flash", play == OpenocdPlay::BusyFlash);
  }
  // Ends the openocd started last, as a crash would.
  void kill_openocd() const {
    pid_t pid = 0;
    std::ifstream(root_ / "pid") >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
  }
  std::vector<Arrival> received() const override {
    std::vector<Arrival> arrivals;
    std::ifstream file(root_ / "received");
    for (std::string line; std::getline(file, line);) {
      const std::size_t space = line.find(' ');
      arrivals.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return arrivals;
  }

 private:
  std::string openocd_ = installed();  // before the folder puts its own openocd first
  StandInFolder folder_{"qv-dummy-openocd"};
  const fs::path& root_ = folder_.root();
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
       {"# E-STOP: attaching to STM32F411CE is under way; halting it once attached...",
        "# Attached to target (Under Reset): STM32F411CE"}},
      {"erase", Start::ProgramBoard, ToolchainMode::System, false, true, true, false, OpenocdPlay::BusyErase,
       {}, "mass_erase", {"# E-STOP: openocd did not answer within 2100 ms. Attaching anew to halt STM32F411CE..."}},
      {"flash", Start::ProgramBoard, ToolchainMode::System, false, true, true, false,
       OpenocdPlay::BusyFlash, {}, "flash write_image",
       {"# E-STOP: openocd did not answer within 2100 ms. Attaching anew to halt STM32F411CE..."}},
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
      query_phase("crate's cargo look-up, Auto (cc --version)", ToolchainMode::Auto, "cc --version"),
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
        const auto deadline = std::chrono::steady_clock::now() + 30s;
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
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      const auto running = [&] {
        const auto started = tools.started();
        return std::find(started.begin() + static_cast<std::ptrdiff_t>(std::min(started_in_phase, started.size())),
                         started.end(), c.slow_query) != started.end();
      };
      while (!running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(running()) << c.slow_query;
    }
    if (!c.busy_command.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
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
    const auto outcome = rig.outcomes.recv_timeout(30s);
    ASSERT_TRUE(std::holds_alternative<StopOutcome>(outcome));
    const std::int64_t outcome_at = test::FakeOpenocd::now_ms();
    // The window's halted state is this outcome: halted only when the target confirmed it.
    EXPECT_EQ(std::get<StopOutcome>(outcome).halted, c.halted);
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
       k_chip,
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
      service.program_board({k_chip, rig.image()});
      service.program_board({c.second_chip, rig.image()});
    });
    if (c.kill_in_flash) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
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
  const ProbeInfo other{"ST-LINK", 0x0483, 0x374B, "QVOTHER002", "ST-LINK"};
  std::mutex mutex;
  std::vector<ProbeInfo> connected{k_fake_probe};
  const auto set_probes = [&](std::vector<ProbeInfo> probes) {
    const std::lock_guard lock(mutex);
    connected = std::move(probes);
  };
  const std::size_t received_before = board.received().size();
  auto [answers_sender, answers] = make_channel<ChipIdentification>();
  ServiceRig rig([&] {
    const std::lock_guard lock(mutex);
    return connected;
  });
  rig.identification(std::move(answers_sender));
  fs::create_directories(rig.image().parent_path());
  std::ofstream(rig.image(), std::ios::binary) << test::write_elf32({});
  rig.start([&](HardwareService& service) {
    service.program_board({k_chip, rig.image()});
    set_probes({other, k_fake_probe});
    service.carry_out({HardwareCommand::Kind::IdentifyChip});
    service.program_board({k_chip, rig.image()});
    set_probes({});
    service.program_board({k_chip, rig.image()});
  });
  ASSERT_TRUE(rig.line_until("# No probe found.")) << ::testing::PrintToString(rig.lines);
  const std::vector<std::string> said{
      "# Checking for connected probes...",
      "# Attached to target (Under Reset): STM32F411CE",
      "# Failed to attach RTT (Timeout).",
      "# Reading Chip ID...",
      "# Through the open session on ST-LINK (VID:PID 0483:374B, SN QVFAKE0001, ST-LINK)",
      "#   DBGMCU_IDCODE = 0x10006431 \u2192 device_id 0x431 \u2192 STM32F411",
      "# Detected chip: STM32F411CE",
      "# Initializing Flash Erase...",
      "# Flashing Successful.",
      "# Failed to attach RTT (Timeout).",
      "# Probe disconnected (ST-LINK (VID:PID 0483:374B, SN QVFAKE0001, ST-LINK)): closing the session to attach anew.",
      "# Checking for connected probes...",
      "# No probe found.",
  };
  auto at = rig.lines.begin();
  for (const std::string& line : said) {
    at = std::find(at, rig.lines.end(), line);
    EXPECT_NE(at, rig.lines.end()) << "missing or out of order: " << line << "\n" << ::testing::PrintToString(rig.lines);
  }
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), "# Checking for connected probes..."), 2);
  EXPECT_EQ(std::get<ChipIdentification>(answers.recv_timeout(5s)), ChipIdentification{"STM32F411CE"});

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

}  // namespace
}  // namespace qv
