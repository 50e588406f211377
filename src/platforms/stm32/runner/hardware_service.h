// The hardware-service thread: the one owner of the debug probe. It carries out the
// HardwareCommands of the application one at a time, each to its end: build and
// program the firmware, restart or halt the board, identify the chip, answer the
// probe-driver request. Status lines ("# …") go to the output channel, decoded
// telemetry to the telemetry channel, chip identifications to their own channel.
//
// The open probe session stays between commands, so that Restart and Stop act on the
// board programmed last; Stop closes it. A session belongs to the chip and the probe it
// was attached for (the chip names the debugger's target script): a Program for another
// chip, or once its probe is no longer connected, closes it and attaches anew; another
// probe connected beside it changes nothing. IdentifyChip reads through it. A probe the
// window chose (named by its commands) is the one attaches and IdentifyChip go to, and
// no other; without a choice and without a session they go to the probe of the board
// attached last while it is connected, and name the probe they take in its place. A
// probe that another Quorvane window holds (ProbeClaims) is not opened: the refusal
// names that window. A session whose
// debugger has ended is closed before the next command uses it, and said so once; while
// streaming, a lost link (the debugger ended, or the probe gone) is said at once. The
// halt itself is the EmergencyStop's, which acts at once whatever the thread is doing:
// the job in hand is abandoned (what it runs is stopped, rustup, a download, an
// unpacking or cargo, and nothing further starts, least of all the target), and
// Program and Restart commands sent before the E-STOP are dropped. The address of the
// last RTT control block is kept too, so that the next attach finds it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/probe_claims.h"
#include "platforms/stm32/probe/rtt.h"  // RttScanRegion
#include "platforms/stm32/probe/rtt_telemetry.h"  // TelemetryFrame
#include "platforms/stm32/probe/tcl_client.h"     // AnswerWatch
#include "platforms/stm32/runner/chip_identification.h"
#include "platforms/stm32/runner/emergency_stop.h"
#include "platforms/stm32/runner/hardware_command.h"
#include "service/app_settings.h"      // ToolchainMode
#include "service/toolchain_status.h"  // RustMinimum

namespace qv {

// The channels of one service thread: it receives on `commands` and sends on the rest.
struct HardwareServiceLinks {
  Receiver<HardwareCommand> commands;
  Sender<std::string> out;
  Sender<TelemetryFrame> telemetry;
  Sender<ChipIdentification> identification;
  Sender<StopOutcome> stops;
  // Shared with the application, which triggers it; when absent the service makes its
  // own, triggered by Stop commands alone.
  std::shared_ptr<EmergencyStop> emergency = nullptr;
  // Set by the owner of the thread to end it: the job in hand is called off as an
  // E-STOP calls it off, silently, and the loop ends without waiting for the channel.
  std::shared_ptr<const std::atomic<bool>> quit = nullptr;
  // The window's claims on probes, shared with its E-STOP: a probe another window holds
  // is not opened. None: probes are opened unclaimed.
  std::shared_ptr<ProbeClaims> claims = nullptr;
};

struct HardwareServiceState {
  std::unique_ptr<ProbeSession> session;           // attached to the board; empty at start and after Stop
  std::string session_chip;                        // what the session was attached for
  ProbeInfo session_probe;
  // The probe of the board attached last, kept once its session closes: the next attach
  // and an E-STOP without a session go to it while it is connected.
  std::optional<ProbeInfo> board_probe;
  // The probe of the board the window chose, named by its commands: attaches and
  // identifications go to it alone, never to another in its place.
  std::optional<ProbeInfo> chosen_probe;
  std::optional<std::uint64_t> rtt_control_block;  // found by the last RTT run
  std::optional<HardwareCommand> pending_command;  // received while streaming; carried out next
};

// The board programmed from an image that the build left in the crate.
struct FirmwareTarget {
  std::string chip;             // part name to attach by, e.g. "STM32F411CE"
  std::filesystem::path image;  // {crate}/target/{triple}/release/stm32_firmware
};

class HardwareService {
 public:
  HardwareService(ProbeBackend& backend, HardwareServiceLinks links);

  // Takes the pending command or waits for the next one and carries it out, until the
  // command channel is disconnected: then "# Hardware Service stopping (Channel
  // Disconnected)." and return.
  void run();
  void carry_out(const HardwareCommand& command);

  // ---- Commands
  // The whole sequence: toolchain, crate, build (one clean retry), then program_board.
  void program(const ProgramRequest& request);
  // Program steps from the probe on: session (reused when open for this chip and its
  // probe is still connected, else attached anew), the old control
  // block cleared, erase, flash, reset and run, then the RTT attach loop.
  void program_board(const FirmwareTarget& target);
  void restart();
  // Waits for the E-STOP to be carried out (triggering it first unless `estops` says
  // the sender did), then closes the session.
  void stop(std::optional<std::uint64_t> estops = std::nullopt);
  void fix_probe_driver();

  const HardwareServiceState& state() const { return state_; }

 private:
  enum class AttachForm : std::uint8_t { Program, Restart };

  void send(const std::string& line) const;
  // The next command: the pending one, else one from the channel; none once the
  // channel is disconnected or the owner quits.
  std::optional<HardwareCommand> next_command();
  bool quitting() const;
  // An E-STOP came after the job in hand began, or the owner quits.
  bool stopped() const;
  // stopped(), said as "# {job} abandoned (E-STOP).".
  bool abandoned(std::string_view job) const;
  // Resets the core and lets it run; the reset's failure (a run of a target the reset
  // already started may fail harmlessly).
  Status start_target(Core& core);
  // After start_target: an E-STOP that came meanwhile halts the target again here and
  // abandons `job`; true then.
  bool halt_after_late_stop(Core& core, std::string_view job);
  void close_session();
  // Closes a lost session, saying why; true then. Not while the job is called off: the
  // Stop that follows closes it.
  bool drop_lost_session();
  // Closes an open session attached for another chip than `chip`, or whose probe is no
  // longer connected, saying so.
  void drop_session_of_other_target(const std::string& chip);
  // Closes an open session whose probe (by serial number) is no longer connected, saying
  // so; true then.
  bool drop_session_of_gone_probe();
  // IdentifyChip: through the open session when there is one (its probe cannot be
  // opened a second time), else with a connection of its own.
  void identify();
  // Program steps up to the build: the toolchain, settled once, then the crate and cargo
  // build (one clean retry) on it; true once the build succeeded. Auto and Portable
  // start no cargo without a toolchain they approved.
  bool build_firmware(const ProgramRequest& request);
  // Says that Program stops for want of an approved toolchain, `why`, and what to do.
  void refuse_build(ToolchainMode mode, const RustMinimum& minimum, const std::string& why) const;
  // After a step on the board failed: when the board does not answer a read either (a
  // cut cable, no power), says so, as streaming does, with what to do.
  void say_if_board_silent();
  // Probe, open and attach (under reset, then normally); null after a reported failure.
  std::unique_ptr<ProbeSession> open_session(const std::string& chip, ProbeInfo& probe);
  // The probe the window chose; without a choice, the probe of the board attached last
  // when it is among `probes`, else the first, said so when it takes the place of the
  // board's. Null, said, when the chosen probe is not among them.
  const ProbeInfo* choose_probe(const std::vector<ProbeInfo>& probes) const;
  // What the waits of this thread on openocd's answers to quick calls (memory, reset,
  // run) look at while they wait: the application closing gives them up; a probe no
  // longer connected gives them up too (gave_up_ says so); openocd not answering for
  // k_stall_notice is said once, with what a command sent meanwhile will do.
  AnswerWatch::Watch stall_watch();
  // Tries for 3 s to find the control block and up channel 0, then streams until the
  // monitor returns. `image` names the firmware whose `_SEGGER_RTT` symbol to try.
  void rtt_attach_loop(AttachForm form, const std::filesystem::path* image);
  // One try of the loop: done once the monitor has run, else why the try failed. A link
  // lost while streaming is said, and its session closed.
  Status attach_and_stream(const RttScanRegion& region);

  ProbeBackend& backend_;
  HardwareServiceLinks links_;
  std::shared_ptr<EmergencyStop> emergency_;
  std::uint64_t job_estops_ = 0;  // the E-STOP count when the job in hand began
  bool stream_ended_for_identification_ = false;  // the pending IdentifyChip ended a stream
  std::string job_;  // the command carried out, as the user calls it: "Program", "Restart", "Read Chip ID"
  // Why a wait on openocd was given up with the session's link: its probe was pulled.
  std::optional<std::string> gave_up_;
  HardwareServiceState state_;
};

// The thread body: HardwareService(backend, links).run().
void hardware_service_loop(ProbeBackend& backend, HardwareServiceLinks links);

// The service on a thread of its own, for as long as this lives: destroying it calls
// the job in hand off and waits for the thread to end.
class HardwareServiceThread {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  HardwareServiceThread(std::shared_ptr<ProbeBackend> backend, HardwareServiceLinks links);
  // Calls the job in hand off and returns within k_end_wait, whatever openocd does: a
  // thread that has not ended by then has every debugger of the backend killed, and
  // ends in the background.
  ~HardwareServiceThread();
  static constexpr std::chrono::milliseconds k_end_wait{1000};
  HardwareServiceThread(const HardwareServiceThread&) = delete;
  HardwareServiceThread& operator=(const HardwareServiceThread&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> quit_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ProbeBackend> backend_;
  // Set by the thread as it ends.
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::thread thread_;
};

}  // namespace qv
