#include "platforms/stm32/runner/hardware_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "base/local_time.h"
#include "base/number_format.h"
#include "base/text.h"
#include "platforms/stm32/firmware_crate.h"
#include "platforms/stm32/firmware_dependencies.h"  // firmware_rust_minimum
#include "platforms/stm32/probe/elf_image.h"
#include "platforms/stm32/probe/rtt.h"
#include "platforms/stm32/probe/rtt_monitor.h"
#include "platforms/stm32/runner/flash_progress.h"
#include "service/process.h"
#include "service/terminal_state.h"  // send_line
#include "service/toolchain.h"          // portable_toolchain_state
#include "service/toolchain_install.h"  // ensure_toolchain

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// openocd answers a memory access, a reset or a run in milliseconds: one that has not
// answered in this time is said not to answer.
constexpr milliseconds k_stall_notice{800};
// While openocd does not answer, how often the probes are listed: a pulled probe ends
// the wait, which would never end otherwise.
constexpr milliseconds k_probe_look{500};

// A command as the user calls it.
std::string_view job_name(HardwareCommand::Kind kind) {
  switch (kind) {
    case HardwareCommand::Kind::Program: return "Program";
    case HardwareCommand::Kind::Restart: return "Restart";
    case HardwareCommand::Kind::Stop: return "E-STOP";
    case HardwareCommand::Kind::IdentifyChip: return "Read Chip ID";
    case HardwareCommand::Kind::FixProbeDriver: return "Fix probe driver";
  }
  return {};
}

// What a command waiting behind a call openocd does not answer comes to, should openocd
// not answer in time and the session be closed.
std::string_view after_the_wait(HardwareCommand::Kind kind) {
  switch (kind) {
    case HardwareCommand::Kind::Program: return "Program then attaches anew";
    case HardwareCommand::Kind::Restart: return "there is then no session to restart: press Program";
    case HardwareCommand::Kind::IdentifyChip: return "Read Chip ID then reads with a connection of its own";
    default: return "";
  }
}

std::string seconds_of(milliseconds waited) { return format_significant(static_cast<double>(waited.count()) / 1000, 2); }

// Whole seconds since `start`, as the attach deadlines count them.
std::int64_t whole_seconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// The image's modification time as "%Y-%m-%d %H:%M:%S" in local time; none when its
// metadata cannot be read.
std::optional<std::string> modification_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return format_date_time(local_time_fields(info.st_mtim.tv_sec), "%Y-%m-%d %H:%M:%S");
}

// The core as the RTT code reaches it: each memory access checks for an E-STOP and holds
// the E-STOP's target-access lock until it is answered, so that none goes out after the
// halt (an access checked just before the press would otherwise race the halt).
class GuardedCore final : public Core {
 public:
  GuardedCore(Core& core, std::mutex& access, std::function<bool()> stopped)
      : core_(core), access_(access), stopped_(std::move(stopped)) {}

  Result<std::uint32_t> read_word32(std::uint64_t address) override {
    const std::lock_guard lock(access_);
    if (stopped_()) return fail(k_stopped);
    auto word = core_.read_word32(address);
    if (!word) read_failed_ = true;
    return word;
  }
  Status read(std::uint64_t address, std::span<std::uint8_t> out) override {
    const std::lock_guard lock(access_);
    if (stopped_()) return fail(k_stopped);
    Status done = core_.read(address, out);
    if (!done) read_failed_ = true;
    return done;
  }
  Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    const std::lock_guard lock(access_);
    if (stopped_()) return fail(k_stopped);
    return core_.write(address, bytes);
  }
  Status reset() override { return core_.reset(); }
  Status run() override { return core_.run(); }
  Status reset_and_halt(milliseconds timeout) override { return core_.reset_and_halt(timeout); }

  // Whether a read of the target failed since the last call.
  bool take_read_failure() { return std::exchange(read_failed_, false); }

 private:
  static constexpr const char* k_stopped = "stopped by the E-STOP";
  Core& core_;
  std::mutex& access_;
  std::function<bool()> stopped_;
  bool read_failed_ = false;
};

}  // namespace

HardwareService::HardwareService(ProbeBackend& backend, HardwareServiceLinks links)
    : backend_(backend), links_(std::move(links)), emergency_(links_.emergency) {
  // Not owning: the backend outlives the service.
  if (!emergency_)
    emergency_ = std::make_shared<EmergencyStop>(std::shared_ptr<ProbeBackend>(std::shared_ptr<ProbeBackend>(), &backend_),
                                                 links_.out, links_.stops, links_.claims);
}

void HardwareService::send(const std::string& line) const { send_line(links_.out, line); }

bool HardwareService::quitting() const { return links_.quit && links_.quit->load(); }

bool HardwareService::stopped() const { return quitting() || emergency_->count() != job_estops_; }

bool HardwareService::abandoned(std::string_view job) const {
  if (!stopped()) return false;
  if (!quitting()) send("# " + std::string(job) + " abandoned (E-STOP).");
  return true;
}

std::optional<HardwareCommand> HardwareService::next_command() {
  if (state_.pending_command) return std::exchange(state_.pending_command, std::nullopt);
  if (!links_.quit) return links_.commands.recv();
  // An owner that quits ends the wait: other senders may outlive it.
  while (!quitting()) {
    auto received = links_.commands.recv_timeout(milliseconds(100));
    if (auto* command = std::get_if<HardwareCommand>(&received)) return std::move(*command);
    if (std::get<RecvError>(received) == RecvError::Disconnected) return std::nullopt;
  }
  return std::nullopt;
}

Status HardwareService::start_target(Core& core) {
  if (Status reset = core.reset(); !reset) return reset;
  (void)core.run();
  return ok_status();
}

bool HardwareService::halt_after_late_stop(Core& core, std::string_view job) {
  if (!stopped()) return false;
  // The E-STOP's halt may have reached the target just before the start did.
  (void)core.reset_and_halt(milliseconds(100));
  return abandoned(job);
}

AnswerWatch::Watch HardwareService::stall_watch() {
  struct Said {
    bool stall = false;
    bool command = false;
    milliseconds next_look = k_probe_look;
  };
  return [this, said = Said{}](const AnswerWait& wait) mutable {
    const milliseconds waited = wait.waited;
    if (quitting()) return false;
    if (waited < k_stall_notice / 2) said = Said{};  // a call of its own
    if (state_.session && waited >= said.next_look) {
      said.next_look = waited + k_probe_look;
      if (!find_probe(backend_.list_probes(), state_.session_probe)) {
        gave_up_ = "probe " + probe_name(state_.session_probe) + " is no longer connected";
        return false;
      }
    }
    if (waited < k_stall_notice) return true;
    const std::string limit = seconds_of(wait.limit) + " s";
    const std::optional<HardwareCommand> waiting = links_.commands.peek();
    if (!said.command && waiting && !after_the_wait(waiting->kind).empty()) {
      said.command = said.stall = true;
      send("# " + std::string(job_name(waiting->kind)) + " waits: openocd does not answer (" + seconds_of(waited) +
           " s so far). It is waited for up to " + limit + "; then the session is closed, and " +
           std::string(after_the_wait(waiting->kind)) + ".");
    } else if (!said.stall) {
      said.stall = true;
      send("# openocd does not answer (" + seconds_of(waited) + " s so far): waiting for it up to " + limit +
           (job_.empty() ? "" : " before the " + job_ + " gives the session up") + ".");
    }
    return true;
  };
}

void HardwareService::close_session() {
  gave_up_.reset();
  // A board its E-STOP halted stays held; one merely attached is free again.
  if (links_.claims && state_.session) links_.claims->release(state_.session_probe, ProbeClaims::Hold::Session);
  state_.session.reset();
  state_.session_chip.clear();
  state_.session_probe = {};
  emergency_->publish_session(nullptr, {});
}

bool HardwareService::drop_lost_session() {
  if (!state_.session || stopped()) return false;
  const std::optional<std::string> lost = gave_up_ && state_.session->lost() ? gave_up_ : state_.session->lost();
  if (!lost) return false;
  close_session();
  send("# Probe session closed: " + *lost + ". The next Program attaches anew.");
  return true;
}

void HardwareService::drop_session_of_other_target(const std::string& chip) {
  if (!state_.session) return;
  if (state_.chosen_probe && !same_probe(*state_.chosen_probe, state_.session_probe)) {
    send("# Probe changed (this window chose " + probe_name(*state_.chosen_probe) + "): closing the session on " +
         probe_name(state_.session_probe) + " to attach anew.");
    close_session();
    return;
  }
  if (chip != state_.session_chip) {
    send("# Target changed (" + state_.session_chip + " to " + chip + "): closing the session to attach anew.");
    close_session();
    return;
  }
  (void)drop_session_of_gone_probe();
}

bool HardwareService::drop_session_of_gone_probe() {
  if (!state_.session) return false;
  // The session's probe is the one with its serial number, wherever the list puts it: a
  // probe plugged in later may list first, and must not take the session's board over.
  const ProbeInfo& held = state_.session_probe;
  const std::vector<ProbeInfo> probes = backend_.list_probes();
  if (find_probe(probes, held)) return false;
  send(probes.empty() ? "# Probe disconnected (" + probe_description(held) + "): closing the session to attach anew."
                      : "# Probe changed (" + probe_description(held) +
                            " is no longer connected): closing the session to attach anew.");
  close_session();
  return true;
}

void HardwareService::identify() {
  const bool stream_ended = std::exchange(stream_ended_for_identification_, false);
  (void)drop_lost_session();
  (void)drop_session_of_gone_probe();
  Core* core = nullptr;
  // Through the session while it is on the board the window chose.
  if (state_.session && (!state_.chosen_probe || same_probe(*state_.chosen_probe, state_.session_probe)))
    if (auto held = state_.session->core(0)) core = *held;
  const AnswerWatch watch(stall_watch());
  if (core)
    identify_chip_in_session(*core, state_.session_probe, links_.out, links_.identification);
  else
    identify_chip(backend_, links_.out, links_.identification,
                  {state_.chosen_probe, state_.board_probe, links_.claims.get()});
  if (stream_ended)
    send("# Telemetry stopped to read the chip ID. Restart resumes it (the board starts again from reset).");
}

void HardwareService::run() {
  // The owner quitting gives up every wait on openocd at once.
  const AnswerWatch quit_watch([this](const AnswerWait&) { return !quitting(); });
  for (;;) {
    std::optional<HardwareCommand> command = next_command();
    if (!command) {
      if (!quitting()) send("# Hardware Service stopping (Channel Disconnected).");
      return;
    }
    carry_out(*command);
  }
}

void HardwareService::carry_out(const HardwareCommand& command) {
  using Kind = HardwareCommand::Kind;
  // Program and Restart start the target: not when an E-STOP came after them.
  const bool starts_target = command.kind == Kind::Program || command.kind == Kind::Restart;
  if (starts_target && command.estops && *command.estops < emergency_->count()) {
    send(command.kind == Kind::Program ? "# Program dropped (E-STOP)." : "# Restart dropped (E-STOP).");
    return;
  }
  job_estops_ = command.estops.value_or(emergency_->count());
  job_ = job_name(command.kind);
  if (command.probe && (command.kind == Kind::Program || command.kind == Kind::IdentifyChip)) {
    state_.chosen_probe = command.probe;
    emergency_->board(*command.probe);  // the board its E-STOP halts without a session
  }
  switch (command.kind) {
    case HardwareCommand::Kind::Program:
      if (command.request) program(*command.request);
      (void)drop_lost_session();
      break;
    case HardwareCommand::Kind::Restart:
      restart();
      (void)drop_lost_session();
      break;
    case HardwareCommand::Kind::Stop: stop(command.estops); break;
    case HardwareCommand::Kind::IdentifyChip: identify(); break;
    case HardwareCommand::Kind::FixProbeDriver: fix_probe_driver(); break;
  }
}

// ---- Program: crate, toolchain, build ---------------------------------------------------

bool HardwareService::build_firmware(const ProgramRequest& request) {
  // Every step stops what it runs once the job is called off, and none starts after.
  const auto cancelled = [this] { return stopped(); };
  // The toolchain is settled first and once: cargo init, cargo add and the build all
  // run on the one the check settled on.
  send("# Checking Toolchain...");
  const RustMinimum minimum = firmware_rust_minimum(request.hal_crate);
  const Result<ToolchainMode> toolchain =
      ensure_toolchain(request.target, request.toolchain_mode, minimum, links_.out, cancelled);
  if (abandoned("Program")) return false;
  if (!toolchain) {
    send("# Toolchain Error: " + toolchain.error());
    // Auto and Portable build only on a toolchain they approved. System is the user's
    // own, which the build uses as it is.
    if (request.toolchain_mode != ToolchainMode::System) {
      refuse_build(request.toolchain_mode, minimum, toolchain.error());
      return false;
    }
  }
  const ToolchainMode settled = toolchain ? *toolchain : ToolchainMode::System;
  std::optional<CargoEnvironment> environment = resolve_cargo_command(settled, minimum, cancelled);
  if (abandoned("Program")) return false;
  if (!environment) {
    // The managed toolchain settled on is no longer complete.
    const PortableToolchainState portable = portable_toolchain_state();
    refuse_build(request.toolchain_mode, minimum,
                 portable.present ? portable.incomplete_text() : "the portable toolchain is not installed");
    return false;
  }

  send("# Updating Firmware Source Code...");
  write_firmware_project(request, environment, links_.out, cancelled);
  if (abandoned("Program")) return false;
  const std::string cargo = cargo_program(environment);
  send("# Using cargo: " + cargo);

  send("# Compiling Firmware (Release)....");
  for (int attempt = 0;; ++attempt) {
    const auto built =
        run_in_pty_with_env(cargo, {"build", "--release"}, request.project_dir, *environment, links_.out, cancelled);
    if (abandoned("Program")) return false;
    if (!built) {
      send("# Compilation Failed to start.");
      return false;
    }
    if (built->success()) break;
    send("# Compilation Failed (Exit Code: " + exit_status_text(*built) + ").");
    if (attempt > 0) return false;
    send("# Build failed; clearing build cache and retrying (1/1)...");
    (void)run_in_pty_with_env(cargo, {"clean"}, request.project_dir, *environment, links_.out, cancelled);
    if (abandoned("Program")) return false;
  }
  send("# Compilation Successful.");
  return true;
}

void HardwareService::refuse_build(ToolchainMode mode, const RustMinimum& minimum, const std::string& why) const {
  send("# Program stopped: no toolchain is approved to build this firmware (" + why +
       "), so nothing was built or flashed.");
  const std::string system = "a system Rust" + (minimum.version.empty() ? "" : " of " + minimum.version + " or newer") +
                             " with cargo, a C compiler and the " + std::string(k_firmware_target) +
                             " target (rustup update; rustup target add " + std::string(k_firmware_target) + ")";
  if (mode == ToolchainMode::Auto)
    send("# To build it: mend what stopped the portable toolchain and press Program again to install it, or install " +
         system + ".");
  else
    send("# To build it: mend what stopped the portable toolchain and press Program again to install it, or choose "
         "the Auto or System toolchain mode in the settings for " + system + ".");
}

void HardwareService::program(const ProgramRequest& request) {
  send(std::string("## Starting Program Sequence. Mode: ") +
       (request.reporting_format == ReportingFormat::Text ? "Text" : "Binary"));
  if (!build_firmware(request) || abandoned("Program")) return;
  program_board({request.chip, std::filesystem::path(request.project_dir) / "target" / request.target / "release" /
                                   "stm32_firmware"});
}

// ---- Program: probe, flash, run --------------------------------------------------------

std::unique_ptr<ProbeSession> HardwareService::open_session(const std::string& chip, ProbeInfo& probe) {
  send("# Checking for connected probes...");
  const std::vector<ProbeInfo> probes = backend_.list_probes();
  if (probes.empty()) {
    send("# No probe found.");
    return nullptr;
  }
  const ProbeInfo* chosen = choose_probe(probes);
  if (!chosen) return nullptr;
  probe = *chosen;
  if (refuse_probes_not_told_apart(probes, probe, "# Cannot tell which board to program", links_.out)) {
    send("# Nothing was flashed: leave only the probe of the board to program plugged in, then press Program again.");
    return nullptr;
  }
  send("# Found Probe: " + probe_name(probe));
  // Held until the session closes; a failed attach gives the probe back as it was held.
  ClaimedProbe claim(links_.claims.get(), probe, ProbeClaims::Hold::Session);
  if (!claim.take("# Failed to open probe: ", links_.out)) return nullptr;
  state_.board_probe = probe;
  emergency_->board(probe);
  auto opened = backend_.open(probe);
  if (!opened) {
    send("# Failed to open probe: " + opened.error());
    send_probe_open_hint(links_.out);
    return nullptr;
  }
  const auto say_note = [this](const std::string& note) { send("# " + note); };
  (*opened)->tell_notes_to(say_note);
  auto attached = (*opened)->attach(chip, AttachMode::UnderReset);
  if (attached) {
    send("# Attached to target (Under Reset): " + chip);
    claim.keep();
    return std::move(*attached);
  }
  if (!(*opened)->debugger_answered()) {
    // It would not answer a normal attach either, after the same wait.
    send("# Failed to attach to target: " + attached.error());
    return nullptr;
  }
  send("# Attach under reset failed: " + attached.error() + ". Retrying with normal attach...");
  if (stopped()) return nullptr;  // the E-STOP attaches anew itself
  opened->reset();  // the used-up probe lets go before it is opened again
  auto reopened = backend_.open(probe);
  if (!reopened) {
    send("# Failed to re-open probe for retry.");
    return nullptr;
  }
  (*reopened)->tell_notes_to(say_note);
  attached = (*reopened)->attach(chip, AttachMode::Normal);
  if (!attached) {
    send("# Failed to attach to target: " + attached.error());
    return nullptr;
  }
  send("# Attached to target (Normal): " + chip);
  claim.keep();
  return std::move(*attached);
}

const ProbeInfo* HardwareService::choose_probe(const std::vector<ProbeInfo>& probes) const {
  if (state_.chosen_probe) {
    if (const ProbeInfo* chosen = find_probe(probes, *state_.chosen_probe)) return chosen;
    send("# The probe chosen for this window (" + probe_name(*state_.chosen_probe) +
         ") is not connected: nothing was flashed. Plug it in, then press Program again.");
    return nullptr;
  }
  if (!state_.board_probe) return &probes.front();
  if (const ProbeInfo* board = find_probe(probes, *state_.board_probe)) return board;
  send("# The board of the last session (probe " + probe_name(*state_.board_probe) +
       ") is not connected: taking probe " + probe_name(probes.front()) + ".");
  return &probes.front();
}

void HardwareService::program_board(const FirmwareTarget& target) {
  (void)drop_lost_session();
  drop_session_of_other_target(target.chip);
  if (abandoned("Program")) return;
  if (!state_.session) {
    // An E-STOP meanwhile waits for this attach and halts through its session.
    emergency_->attaching(target.chip);
    ProbeInfo probe;
    state_.session = open_session(target.chip, probe);
    if (!state_.session) {
      emergency_->attach_ended();
      (void)abandoned("Program");
      return;
    }
    state_.session_chip = target.chip;
    state_.session_probe = std::move(probe);
    emergency_->publish_session(state_.session->emergency_halt(), target.chip);
  }
  ProbeSession& session = *state_.session;
  if (abandoned("Program")) return;

  // The old firmware's control block must not be found again after flashing.
  if (state_.rtt_control_block)
    if (auto core = session.core(0)) {
      const AnswerWatch watch(stall_watch());
      (void)(*core)->write_word32(*state_.rtt_control_block, 0);
    }

  const std::optional<std::string> modified = modification_time(target.image);
  if (!modified) {
    send("# ELF not found: " + lossy_utf8(target.image.native()));
    return;
  }
  send("# ELF Modified: " + *modified);

  send("# Initializing Flash Erase...");
  if (Status erased = session.erase_chip(erase_progress_callback(links_.out)); !erased) {
    if (!abandoned("Program")) {
      send("# Erase Failed: " + erased.error());
      say_if_board_silent();
    }
    return;
  }
  if (abandoned("Program")) return;

  send("# Loading ELF into Flash Loader...");
  const auto file = read_firmware_file(target.image);
  if (!file) {
    send("# Failed to open ELF: " + file.error());
    return;
  }
  const auto image = load_elf_image(target.image, *file);
  if (!image) {
    send("# Failed to load ELF: " + image.error());
    return;
  }
  if (Status flashed = session.flash(*image, flash_progress_callback(links_.out)); !flashed) {
    if (!abandoned("Program")) {
      send("# Flashing Failed: " + flashed.error());
      say_if_board_silent();
    }
    return;
  }
  send("# Flashing Successful.");
  auto core = session.core(0);
  if (!core || abandoned("Program")) return;  // the new firmware must not start after an E-STOP
  std::optional<AnswerWatch> watch(std::in_place, stall_watch());
  if (Status started = start_target(**core); !started) {
    if (!abandoned("Program")) {
      send("# Failed to start the target: " + started.error());
      say_if_board_silent();
    }
    return;
  }
  if (halt_after_late_stop(**core, "Program")) return;
  watch.reset();
  send("# Target running. Waiting for RTT...");
  rtt_attach_loop(AttachForm::Program, &target.image);
}

void HardwareService::say_if_board_silent() {
  if (!state_.session || state_.session->lost()) return;  // a debugger gone is said as the job ends
  auto core = state_.session->core(0);
  if (!core) return;
  const AnswerWatch watch(stall_watch());
  // DBGMCU_IDCODE of the F4 and G4: any board that answers gives it.
  const Result<std::uint32_t> answer = (*core)->read_word32(k_idcode_addresses.front());
  if (answer) return;  // the board answers: the step failed for its own reasons
  if (!find_probe(backend_.list_probes(), state_.session_probe)) {
    send("# Probe " + probe_name(state_.session_probe) +
         " is no longer connected: plug it in again, then press Program again.");
    return;
  }
  send("# The board does not answer (" + answer.error() +
       "); check the cable and the board's power, then press Program again.");
}

// ---- Restart, Stop, probe driver ------------------------------------------------------

void HardwareService::restart() {
  send("# Restarting Target...");
  (void)drop_lost_session();
  if (!state_.session) {
    send("# No active session to Restart.");
    return;
  }
  auto core = state_.session->core(0);
  if (!core) {
    send("# Restart Failed: " + core.error());
    return;
  }
  {
    const AnswerWatch watch(stall_watch());
    if (Status started = start_target(**core); !started) {
      if (!abandoned("Restart")) send("# Restart Failed: " + started.error());
      return;
    }
    if (halt_after_late_stop(**core, "Restart")) return;
  }
  send("# Target Restarted. Waiting for RTT...");
  rtt_attach_loop(AttachForm::Restart, nullptr);
}

void HardwareService::stop(std::optional<std::uint64_t> estops) {
  if (!estops) emergency_->trigger();
  emergency_->wait_until_done([this] { return quitting(); });
  close_session();
  job_estops_ = emergency_->count();  // this E-STOP is dealt with
}

void HardwareService::fix_probe_driver() {
  send("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig).");
}

// ---- RTT attach loop ------------------------------------------------------------------

void HardwareService::rtt_attach_loop(AttachForm form, const std::filesystem::path* image) {
  const Clock::time_point start = Clock::now();
  const bool program = form == AttachForm::Program;
  if (program) send("# Starting RTT Attach Loop...");
  // Where new firmware puts its block when no earlier run told: the image's symbol.
  std::optional<std::uint64_t> symbol;
  if (program && !state_.rtt_control_block && image) symbol = elf_symbol_address(*image, "_SEGGER_RTT");

  // The tries in one region are said once as they begin, and counted once they end.
  std::optional<std::string> region_shown;
  std::uint64_t failures = 0;
  std::string last_failure;
  const auto count_failures = [&] {
    if (!program || failures == 0) return;
    send("# RTT Attach (Region: " + *region_shown + ") failed " + std::to_string(failures) +
         (failures == 1 ? " time: " : " times: ") + last_failure);
  };
  while (whole_seconds_since(start) <= 2) {
    if (abandoned(program ? "Program" : "Restart")) return;
    RttScanRegion region;
    if (state_.rtt_control_block) {
      if (Clock::now() - start < milliseconds(1000)) region.exact = state_.rtt_control_block;
    } else if (program) {
      region.exact = symbol;
    }
    if (const std::string shown = describe_scan_region(region); shown != region_shown) {
      count_failures();
      region_shown = shown;
      failures = 0;
      if (program) send("# Attempting RTT Attach (Region: " + shown + ")...");
    }
    const Status streamed = attach_and_stream(region);
    if (streamed) return;
    ++failures;
    last_failure = streamed.error();
    std::this_thread::sleep_for(milliseconds(program ? 10 : 50));
  }
  count_failures();
  send("# Failed to attach RTT (Timeout).");
}

Status HardwareService::attach_and_stream(const RttScanRegion& region) {
  const AnswerWatch watch(stall_watch());
  auto session_core = state_.session->core(0);
  if (!session_core) return fail(session_core.error());
  GuardedCore core(**session_core, emergency_->target_access(), [this] { return stopped(); });
  const auto rtt = RttConnection::attach(core, state_.session->ram(), region, [this] { return stopped(); });
  if (!rtt) return fail(rtt.error());
  send("# RTT connected (Opt: " + describe_scan_region(region) + "). Waiting for handshake...");

  // The firmware sets its buffers up after the block itself.
  const Clock::time_point search_start = Clock::now();
  while (whole_seconds_since(search_start) <= 1 && !stopped()) {
    const auto channel = rtt->up_channel(core, 0);
    if (channel && *channel) {
      // Checked every read cycle: a debugger that ended, or a read that failed because
      // the probe has gone, ends the stream. Reads that keep failing with the probe
      // still there (a target without power) look at the probes twice a second.
      std::optional<std::string> link_lost;
      Clock::time_point next_listing{};
      const auto ended = [&] {
        if (stopped()) return true;
        link_lost = state_.session->lost();
        if (link_lost && gave_up_) link_lost = gave_up_;
        if (!link_lost && core.take_read_failure() && Clock::now() >= next_listing) {
          next_listing = Clock::now() + milliseconds(500);
          if (!find_probe(backend_.list_probes(), state_.session_probe))
            link_lost = "probe " + probe_name(state_.session_probe) + " is no longer connected";
        }
        return link_lost.has_value();
      };
      emergency_->set_streaming(true);
      RttMonitorResult result = rtt_monitor_loop(*rtt, core, links_.commands, links_.out, links_.telemetry, ended);
      emergency_->set_streaming(false);
      state_.rtt_control_block = result.control_block;
      state_.pending_command = std::move(result.pending_command);
      stream_ended_for_identification_ =
          state_.pending_command && state_.pending_command->kind == HardwareCommand::Kind::IdentifyChip;
      if (link_lost) {
        close_session();
        send("# Telemetry stopped: the link to the board was lost (" + *link_lost +
             "). The session is closed; the next Program attaches anew.");
      }
      return ok_status();
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return fail("RTT up channel 0 did not appear");
}

void hardware_service_loop(ProbeBackend& backend, HardwareServiceLinks links) {
  HardwareService(backend, std::move(links)).run();
}

HardwareServiceThread::HardwareServiceThread(std::shared_ptr<ProbeBackend> backend, HardwareServiceLinks links)
    : backend_(backend) {
  links.quit = quit_;
  // The thread holds what it uses: it may end after this object.
  thread_ = std::thread([backend = std::move(backend), links = std::move(links), ended = ended_]() mutable {
    hardware_service_loop(*backend, std::move(links));
    links = {};  // its senders and receiver go before the end is told
    const std::lock_guard lock(ended->mutex);
    ended->ended = true;
    ended->changed.notify_all();
  });
}

HardwareServiceThread::~HardwareServiceThread() {
  quit_->store(true);
  const auto until = std::chrono::steady_clock::now() + k_end_wait;
  std::unique_lock lock(ended_->mutex);
  // A service that is not stuck ends at once, its sessions shut down in order; one that
  // waits on a debugger that does not answer is cut loose from it.
  if (!ended_->changed.wait_for(lock, k_end_wait / 4, [&] { return ended_->ended; })) {
    lock.unlock();
    backend_->abandon_all();
    lock.lock();
    ended_->changed.wait_until(lock, until, [&] { return ended_->ended; });
  }
  if (ended_->ended) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace qv
