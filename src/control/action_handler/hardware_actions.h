// The hardware actions: the checks that need the application state, on the UI thread,
// then a HardwareCommand to the hardware-service thread, started on demand.
//   Program          toolchain check, off the main thread (its answer queues Program
//                    again; when the toolchain is not ready, the question of
//                    advise_missing_toolchain, and why in the strip); with several
//                    probes connected and none chosen for the window, the question
//                    which board (its answer queues Program again); the board identified first
//                    (IdentifyChip, Program queued again by the answer); chip mismatch dialog; blocking validation
//                    findings; the program request; the scope channels; the command.
//   Restart          the Restart command.
//   EmergencyStop    clears target_running, gives up a waiting Program, triggers the
//                    service's EmergencyStop (the halt at once, whatever the service
//                    does; without a session it attaches to the board's chip, the
//                    detected one or else the project's) and sends Stop.
//                    target_halt_unconfirmed stays until a halt is confirmed, and
//                    is set by a halt said to be late as well.
//   InstallToolchain the toolchain installation on a thread of its own.
//   FixProbeDriver   the FixProbeDriver command.
// Every outcome is a log line, a dialog, a flag or a sent command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "control/action.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "hardware/hardware_registry.h"
#include "platforms/stm32/probe/rtt_telemetry.h"  // TelemetryFrame
#include "platforms/stm32/runner/hardware_command.h"
#include "service/toolchain_status.h"  // RustMinimum

namespace qv {

struct AppState;
struct UiState;

// ---- Actions
void dispatch_hardware_action(AppState& app, Project& project, const HardwareAction& action, Sender<std::string> out,
                              Sender<TelemetryFrame> telemetry);
// The sender of the running service thread; without one, logs "# Spawning new Hardware
// Service Thread...", starts a thread with new command, identification and stop
// channels and its EmergencyStop, and keeps the thread, their sender, receivers and
// E-STOP in the application.
Sender<HardwareCommand> ensure_hardware_service(AppState& app, const Sender<std::string>& out,
                                                const Sender<TelemetryFrame>& telemetry);

// Makes `probe` the board of this window: Program, Read Chip ID and an E-STOP without a
// session go to it. A board other than the one chosen before has its part unread.
void choose_board_probe(AppState& app, const ProbeInfo& probe);

// The oldest Rust that builds the project's firmware, by the HAL crate of its
// ProjectSettings block (stm32f4xx-hal without one).
RustMinimum project_rust_minimum(const AppState& app);

// ---- Per-frame take-over of identification answers (after the terminal pump)
// A detected chip is kept and, when Program waits for it, Program is queued again; a
// failed identification forgets the chip and the waiting Program.
void take_chip_identification(UiState& app);
// A Stop whose halt the target did not confirm marks the halt unconfirmed, which keeps
// the E-Stop button in the tool row, and opens the Terminal; a confirmed halt clears it.
void take_stop_outcomes(UiState& app);

// ---- Checks
// One Error finding that keeps the project from being programmed.
struct BlockingIssue {
  // The finding's block as block_reference names it ("Digital Output 'LED' on Main (ID
  // 0003)"); "a block missing from {sheet} (ID {id})" when the sheet lacks it.
  std::string block;
  std::string message;
  friend bool operator==(const BlockingIssue&, const BlockingIssue&) = default;
};
// Validates the sheets that changed since their last validation, then lists the Error
// findings of all sheets in project order; warnings never block.
std::vector<BlockingIssue> collect_blocking_issues(SheetMap& sheets, const BlockRegistry& catalogue,
                                                   const HardwareRegistry& hardware);
// Whether no finding blocks: otherwise reports (UiState::report_problem) "{refusal}:
// {n} hardware validation error(s) on the project." and the first three findings as
// errors (Program and Export STM32 Code refuse with the same lines).
bool hardware_validation_passes(AppState& app, Project& project, std::string_view refusal);
// One name begins with the other (bytes, case-sensitive): "STM32F411" and "STM32F411CE";
// an "x" in either name, ST's mark of a letter left open, matches any letter there:
// "STM32G431xB" and "STM32G431CB".
bool chip_names_compatible(std::string_view a, std::string_view b);

}  // namespace qv
