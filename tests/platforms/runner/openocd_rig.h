// The hardware-service thread over the openocd backend, for tests that run it with the
// E-STOP shared as the application shares it, and the openocd it runs over: the
// installed openocd on its dummy adapter with a stand-in target that records every
// command with its arrival time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/program_request.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/fake_openocd.h"
#include "support/installed_openocd.h"
#include "support/path_first.h"
#include "support/wait_until.h"

namespace qv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* k_rig_chip = "STM32F411CE";


// A fresh scratch folder whose bin/ comes first on PATH, with the marker files its
// stand-ins look for; removed, and PATH given back, when it goes.
class StandInFolder {
 public:
  // `on_path` false keeps bin/ off PATH: its tools are run by their path.
  explicit StandInFolder(const std::string& name, bool on_path = true)
      : root_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    if (on_path) path_.put_first(root_ / "bin");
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


// The service on a thread of its own over the openocd backend, with the E-STOP shared
// the way the application shares it; `probes` says whether a probe is connected.
class ServiceRig {
 public:
  explicit ServiceRig(bool probes)
      : ServiceRig([probes] { return probes ? std::vector<ProbeInfo>{k_fake_probe} : std::vector<ProbeInfo>{}; }) {}
  // The connected probes are what `probes` answers; openocd's ports come from `ports`.
  // With `claims`, the rig is one window among others that hold probes.
  explicit ServiceRig(OpenocdBackend::ProbeLister probes,
                      OpenocdBackend::PortChooser ports = test_port,
                      std::shared_ptr<ProbeClaims> claims = nullptr)
      : crate(fs::temp_directory_path() / ("qv-estop-crate-" + std::to_string(getpid()) + "-" +
                                           std::to_string(next_rig()))),
        backend_(std::move(probes), std::move(ports)) {
    fs::remove_all(crate);
    auto [command_sender, command_receiver] = make_channel<HardwareCommand>();
    auto [out, texts] = make_channel<std::string>();
    auto [stop_sender, stop_receiver] = make_channel<StopOutcome>();
    commands = std::move(command_sender);
    texts_ = std::move(texts);
    outcomes = std::move(stop_receiver);
    estop = std::make_shared<EmergencyStop>(std::shared_ptr<ProbeBackend>(std::shared_ptr<ProbeBackend>(), &backend_),
                                            out, stop_sender, claims);
    auto [telemetry, frame_receiver] = make_channel<TelemetryFrame>();
    frames = std::move(frame_receiver);
    links_.emplace(HardwareServiceLinks{std::move(command_receiver), std::move(out), std::move(telemetry),
                                        make_channel<ChipIdentification>().first, std::move(stop_sender), estop,
                                        nullptr, std::move(claims)});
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
    request->chip = k_rig_chip;
    request->toolchain_mode = mode;
    // Pressed twice: the second waits in the channel and is dropped by the E-STOP.
    for (int i = 0; i < 2; ++i) commands.send({HardwareCommand::Kind::Program, request, estop->count()});
  }
  fs::path image() const { return crate / "target" / "thumbv7em-none-eabihf" / "release" / "stm32_firmware"; }
  // As the application's E-STOP button: the halt at once, naming the project's chip,
  // then the Stop command.
  void press_estop() {
    estop->trigger(k_rig_chip);
    commands.send({HardwareCommand::Kind::Stop, nullptr, estop->count()});
  }
  // The lines sent from now until `done` holds for one of them (kept, without their
  // line feed, in `lines`).
  bool lines_until(const std::function<bool(const std::string&)>& done, std::chrono::steady_clock::duration timeout = test::k_answer_limit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = texts_.recv_timeout(5ms);
      auto* text = std::get_if<std::string>(&received);
      if (!text) continue;
      if (text->empty()) {
        ++keep_alives;
        continue;
      }
      lines.push_back(text->substr(0, text->size() - (text->ends_with('\n') ? 1 : 0)));
      arrivals.push_back(std::chrono::steady_clock::now());
      if (done(lines.back())) return true;
    }
    return false;
  }
  bool line_until(const std::string& line, std::chrono::steady_clock::duration timeout = test::k_answer_limit) {
    return lines_until([&](const std::string& l) { return l == line; }, timeout);
  }
  // Takes the lines already sent.
  void take_sent() {
    for (auto received = texts_.try_recv(); std::holds_alternative<std::string>(received); received = texts_.try_recv())
      if (const std::string& text = std::get<std::string>(received); !text.empty()) {
        lines.push_back(text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0)));
        arrivals.push_back(std::chrono::steady_clock::now());
      } else
        ++keep_alives;
  }

  fs::path crate;
  Sender<HardwareCommand> commands;
  Receiver<StopOutcome> outcomes;
  Receiver<TelemetryFrame> frames;
  std::shared_ptr<EmergencyStop> estop;
  std::vector<std::string> lines;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // when each of `lines` came
  // The empty texts the RTT monitor sends once a read cycle that brought nothing.
  std::size_t keep_alives = 0;

 private:
  static int next_rig() {
    static std::atomic<int> rigs{0};
    return rigs++;
  }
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


// The installed openocd on its dummy adapter, started by an `openocd` first on PATH
// that keeps the backend's Tcl port and puts a stand-in target in place of the probe
// and the chip. The target is examined and resets and halts; the commands the
// backend's steps use are replaced by procedures that record their arrival (the
// erase, flash and verify of a stand-in target that has no flash, memory reads of the
// RAM the test loaded (zeros elsewhere, which no reply of openocd's is: the read fails),
// a resume that returns). openocd runs one command at a time, so a step that sleeps
// holds every connection up.
class InstalledOpenocdBoard final : public Board {
 public:
  const char* name() const override { return "the installed openocd"; }
  InstalledOpenocdBoard() : InstalledOpenocdBoard(0x10006431, "qv-dummy-openocd", true) {}
  // A second board beside the one the backend starts: its chip answers `idcode`, its
  // folder is `name`, and its openocd is started only by serve_on. Made before the
  // board on PATH, so that its openocd is the installed one.
  InstalledOpenocdBoard(std::uint32_t idcode, const std::string& name) : InstalledOpenocdBoard(idcode, name, false) {}

  // Writes board.tcl, and bin/openocd that starts the installed openocd with it.
  void write_tools(std::uint32_t idcode) {
    const std::string root = root_.string();
    std::ofstream(root_ / "board.tcl")
        << "proc qv_record {text} {\n"
           "  set f [open {" << root << "/received} a]; puts $f \"[clock milliseconds] $text\"; close $f\n"
           "}\n"
           "rename reset qv_reset\n"
           "proc reset {args} { qv_record \"reset $args\"; qv_reset {*}$args }\n"
           "proc stm32f2x {args} {\n"
           "  qv_record \"stm32f2x $args\"; if {[file exists {" << root << "/busy-erase}]} { sleep 20000 }\n"
           "  if {[file exists {" << root << "/cut}]} { error \"JTAG-DP STICKY ERROR\" }\n"
           "}\n"
           "proc flash {args} {\n"
           "  qv_record \"flash $args\"; if {[file exists {" << root << "/busy-flash}]} { sleep 20000 }\n"
           "}\n"
           "proc stm32l4x {args} { qv_record \"stm32l4x $args\" }\n"
           "proc verify_image {args} { qv_record \"verify_image $args\" }\n"
           "proc resume {args} { qv_record \"resume $args\" }\n"
           // RAM from 0x20000400 on, as the test laid it out before openocd started.
           "proc qv_ram {} {\n"
           "  global qv_ram\n"
           "  if {![info exists qv_ram]} {\n"
           "    set qv_ram {}\n"
           "    if {[file exists {" << root << "/ram}]} {\n"
           "      set h [open {" << root << "/ram} r]; set qv_ram [read $h]; close $h\n"
           "    }\n"
           "  }\n"
           "  return $qv_ram\n"
           "}\n"
           "proc qv_u32 {address} {\n"
           "  set i [expr {$address - 0x20000400}]; set ram [qv_ram]; set v 0\n"
           "  for {set b 3} {$b >= 0} {incr b -1} { set v [expr {$v << 8 | [lindex $ram [expr {$i + $b}]]}] }\n"
           "  return $v\n"
           "}\n"
           "proc qv_put {address bytes} {\n"
           "  global qv_ram; qv_ram; set i [expr {$address - 0x20000400}]\n"
           "  foreach byte $bytes { lset qv_ram $i $byte; incr i }\n"
           "}\n"
           // The firmware the test started: each read of up descriptor 0 is one step of
           // it, writing the frames of its next ticks (tick, then the tick as an Integer)
           // whole into the ring's free room and skipping those that do not fit, as RTT's
           // skip mode does. It runs on while the cable is cut. One that reboots every
           // few ticks sets its RTT up anew each time (the bytes the host has not read
           // are gone) and writes its handshake line from init and before every 1000th
           // tick, as the generated firmware does.
           "proc qv_write {bytes} {\n"
           "  upvar 1 wr wr rd rd size size buffer buffer\n"
           "  if {($rd + $size - $wr - 1) % $size < [llength $bytes]} { return 0 }\n"
           "  foreach byte $bytes { qv_put [expr {$buffer + $wr}] [list $byte]; set wr [expr {($wr + 1) % $size}] }\n"
           "  return 1\n"
           "}\n"
           "proc qv_firmware_step {address count} {\n"
           "  global qv_fw qv_tick qv_skipping\n"
           "  if {![info exists qv_fw]} {\n"
           "    set qv_fw {}\n"
           "    if {[file exists {" << root << "/firmware}]} {\n"
           "      set h [open {" << root << "/firmware} r]; set qv_fw [string trim [read $h]]; close $h\n"
           "      set qv_tick [lindex $qv_fw 4]; set qv_skipping 0\n"
           "    }\n"
           "  }\n"
           "  if {$qv_fw eq {}} return\n"
           "  lassign $qv_fw descriptor buffer size per_step first reboot handshake per_second\n"
           "  if {$address != $descriptor || $count != 24} return\n"
           "  set wr [qv_u32 [expr {$descriptor + 12}]]; set rd [qv_u32 [expr {$descriptor + 16}]]\n"
           "  set line [split $handshake ,]\n"
           // One that runs by the clock writes the ticks due since its first step.
           "  if {$per_second > 0} {\n"
           "    global qv_fw_start\n"
           "    if {![info exists qv_fw_start]} { set qv_fw_start [clock milliseconds] }\n"
           "    set per_step [expr {$first + ([clock milliseconds] - $qv_fw_start) * $per_second / 1000 - $qv_tick}]\n"
           "  }\n"
           "  for {set n 0} {$n < $per_step} {incr n} {\n"
           "    if {$reboot > 0 && $qv_tick >= $reboot} {\n"
           "      set wr 0; set rd 0; qv_put [expr {$descriptor + 16}] {0 0 0 0}; set qv_tick 0\n"
           "      qv_write $line; qv_write {10}\n"
           "    }\n"
           "    if {$reboot > 0 && $qv_tick % 1000 == 0} { qv_write $line; qv_write {10} }\n"
           "    set frame [list 0xAA]\n"
           "    for {set b 0} {$b < 8} {incr b} { lappend frame [expr {$qv_tick >> (8 * $b) & 255}] }\n"
           "    for {set b 0} {$b < 4} {incr b} { lappend frame [expr {$qv_tick >> (8 * $b) & 255}] }\n"
           "    if {[qv_write $frame]} {\n"
           "      if {$qv_skipping} { qv_record \"firmware goes on at tick $qv_tick\"; set qv_skipping 0 }\n"
           "    } else { set qv_skipping 1 }\n"
           "    incr qv_tick\n"
           "  }\n"
           "  qv_put [expr {$descriptor + 12}] [list [expr {$wr & 255}] [expr {$wr >> 8 & 255}] 0 0]\n"
           "}\n"
           // A stop the test asked for (stop_in): openocd stops itself in the middle of the
           // command, before or after its work, as SIGSTOP can catch it there.
           "proc qv_stop_at {kind address when} {\n"
           "  set f {" << root << "/stop-at}\n"
           "  if {![file exists $f]} return\n"
           "  set h [open $f r]; lassign [string trim [read $h]] k lo hi w; close $h\n"
           "  if {$k ne $kind || $w ne $when || $address < $lo || $address >= $hi} return\n"
           "  file delete $f; exec kill -STOP [pid]\n"
           "}\n"
           "proc read_memory {address width count} {\n"
           "  qv_record \"read_memory $address $width $count\"\n"
           "  qv_stop_at read $address before\n"
           "  set values [qv_read_memory $address $width $count]\n"
           "  qv_stop_at read $address after\n"
           "  return $values\n"
           "}\n"
           "proc qv_read_memory {address width count} {\n"
           "  qv_firmware_step $address $count\n"
           "  if {[file exists {" << root << "/pulled}]} { error \"the adapter is gone\" }\n"
           "  if {[file exists {" << root << "/cut}]} { error \"JTAG-DP STICKY ERROR\" }\n"
           // An F411 with 512 KB answers the chip identification.
           "  if {$address == 0xE0042000} { return " << format_hex(idcode, 8) << " }\n"
           "  if {$address == 0x1FFF7A20} { return 0x02000000 }\n"
           "  set ram [qv_ram]\n"
           "  set size [expr {$width / 8}]\n"
           "  set start [expr {$address - 0x20000400}]\n"
           "  if {$start < 0 || $start + $count * $size > [llength $ram]} { return [lrepeat $count 0] }\n"
           "  set values {}\n"
           "  for {set i 0} {$i < $count} {incr i} {\n"
           "    set value 0\n"
           "    for {set b [expr {$size - 1}]} {$b >= 0} {incr b -1} {\n"
           "      set value [expr {$value << 8 | [lindex $ram [expr {$start + $i * $size + $b}]]}]\n"
           "    }\n"
           "    lappend values [format 0x%x $value]\n"
           "  }\n"
           "  return $values\n"
           "}\n"
           "proc write_memory {address width data} {\n"
           "  qv_record \"write_memory\"\n"
           "  qv_stop_at write $address before\n"
           "  if {[file exists {" << root << "/pulled}]} { error \"the adapter is gone\" }\n"
           "  global qv_ram\n"
           "  set start [expr {$address - 0x20000400}]\n"
           "  if {$width != 8 || $start < 0 || $start + [llength $data] > [llength [qv_ram]]} return\n"
           "  foreach byte $data { lset qv_ram $start [expr {$byte}]; incr start }\n"
           "}\n"
           // The access port of an identification reads the same memory.
           "if {[lsearch -exact [target names] qv.apt] >= 0} {\n"
           "  proc qv.ap {method args} {\n"
           "    if {$method eq {read_memory}} { return [read_memory {*}$args] }\n"
           "    return [qv.apt $method {*}$args]\n"
           "  }\n"
           "}\n";
    std::ostringstream openocd;
    openocd << "port= script= serial= token=\n"
               "for a; do case \"$a\" in 'tcl_port '*) port=${a#tcl_port };; target/stm32*) script=$a;;\n"
               "  'set qv_start_token '*) token=$a;;\n"
               "  'adapter serial '*) serial=${a#adapter serial };; esac; done\n"
               "[ -n \"$port\" ] || exec '" << openocd_ << "' \"$@\"\n"
               "printf '%s startup %s\\n' \"$(date +%s%3N)\" \"$script\" >> '" << root << "/received'\n"
               "printf '%s adapter serial %s\\n' \"$(date +%s%3N)\" \"$serial\" >> '" << root << "/received'\n"
               "echo $$ > '" << root << "/pid'\n"
               "delay='sleep 0'; [ -e '" << root << "/slow-start' ] && delay='sleep 2000'\n"
               // An identification names no target: its access port stands in.
               "target=qv.cpu; [ -n \"$script\" ] || target=qv.apt\n"
               "exec '" << openocd_ << "' -c \"$token\" -c \"$delay\" -c 'bindto 127.0.0.1' -c \"tcl_port $port\" \\\n"
               "  -c 'gdb_port disabled' \\\n"
               "  -c 'telnet_port disabled' -c 'adapter driver dummy' -c 'transport select jtag' \\\n"
               "  -c 'jtag newtap qv tap -irlen 4 -expected-id 0' \\\n"
               "  -c \"target create $target testee -chain-position qv.tap\" \\\n"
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
  // The target's RAM from 0x20000400 on, for the openocds started from now.
  void load_ram(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream ram(root_ / "ram");
    for (const std::uint8_t byte : bytes) ram << unsigned{byte} << ' ';
  }
  // While pulled, memory accesses fail as openocd's do once the adapter is gone.
  void pull_probe(bool pulled) const { folder_.flag("pulled", pulled); }
  // While cut, memory reads and the erase fail as over a cut SWD cable; the probe stays.
  void cut_cable(bool cut) const { folder_.flag("cut", cut); }
  // For the openocds started from now: a firmware that writes `per_step` frames of one
  // Integer column, from tick `first_tick` on, into up buffer 0 (its descriptor at
  // `descriptor`, its ring of `size` bytes at `buffer`) at every read of the descriptor;
  // with `reboot_every`, one that begins again at tick 0 once it reaches that tick,
  // writing `handshake` as the generated firmware does. With `per_second`, one that runs
  // by the clock instead, as a board does while the host does not read: each read of the
  // descriptor writes the ticks due since the first.
  void run_firmware(std::uint64_t descriptor, std::uint64_t buffer, std::uint32_t size, int per_step,
                    std::uint64_t first_tick, std::uint64_t reboot_every = 0, const std::string& handshake = {},
                    int per_second = 0) const {
    // The handshake's bytes, comma-separated: openocd's Tcl has no binary command.
    std::string bytes;
    for (const char c : handshake) bytes += (bytes.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(c));
    std::ofstream(root_ / "firmware") << descriptor << ' ' << buffer << ' ' << size << ' ' << per_step << ' '
                                      << first_tick << ' ' << reboot_every << ' ' << (bytes.empty() ? "-" : bytes)
                                      << ' ' << per_second << '\n';
  }
  // The next command of `kind` ("read" or "write") at an address in [`low`, `high`)
  // stops the openocd running it (SIGSTOP) `when` ("before" or "after") it does its
  // work, until the test lets it go on (SIGCONT).
  void stop_in(const char* kind, std::uint64_t low, std::uint64_t high, const char* when) const {
    std::ofstream(root_ / "stop-at.new") << kind << ' ' << low << ' ' << high << ' ' << when << '\n';
    fs::rename(root_ / "stop-at.new", root_ / "stop-at");
  }
  // Ends the openocd started last, as a crash would.
  void kill_openocd() const { signal_openocd(SIGKILL); }
  // Sends `signal` to the openocd started last: SIGSTOP holds it up, SIGCONT lets it go on.
  void signal_openocd(int signal) const {
    const pid_t pid = openocd_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, signal);
  }
  // The openocd started last; 0 before the first.
  pid_t openocd_pid() const {
    pid_t pid = 0;
    std::ifstream(root_ / "pid") >> pid;
    return pid;
  }
  // This board's openocd, started as another program starts it (a second window, another
  // tool) on `port` of 127.0.0.1 with the probe `serial`; it is killed when the board
  // goes. Returns once the port listens.
  void serve_on(std::uint16_t port, const std::string& serial) {
    const std::string tool = (root_ / "bin" / "openocd").string();
    const int log = ::open((root_ / "served.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    const auto pid = platform::spawn_with_output({tool, "-c", "adapter serial " + serial, "-c",
                                                  "set qv_start_token " + new_openocd_token(), "-c",
                                                  "tcl_port " + std::to_string(port)},
                                                 log, log);
    ::close(log);
    ASSERT_TRUE(pid.ok()) << pid.error();
    serving_ = *pid;
    ASSERT_TRUE(test::step_until([] { std::this_thread::sleep_for(10ms); }, [&] { return port_listens(port); }))
        << "the other openocd never listened";
  }
  // Whether the openocd serve_on started still runs.
  bool serving() const { return serving_ > 0 && ::kill(serving_, 0) == 0 && !reaped(); }
  ~InstalledOpenocdBoard() override {
    if (serving_ > 0) {
      ::kill(serving_, SIGKILL);
      ::waitpid(serving_, nullptr, 0);
    }
  }
  // Whether a server accepts on `port` of 127.0.0.1 (the connection is closed at once,
  // with nothing sent).
  static bool port_listens(std::uint16_t port) { return TclClient::connect(port).ok(); }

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
  InstalledOpenocdBoard(std::uint32_t idcode, const std::string& name, bool on_path) : folder_(name, on_path) {
    write_tools(idcode);
  }
  bool reaped() const {
    int status = 0;
    return ::waitpid(serving_, &status, WNOHANG) == serving_;
  }
  pid_t serving_ = 0;
  std::string openocd_ = installed();  // before the folder puts its own openocd first
  StandInFolder folder_;
  const fs::path& root_ = folder_.root();
};


}  // namespace qv::test
