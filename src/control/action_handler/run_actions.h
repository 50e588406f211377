// The hardware side of the Run actions, and the answers of the questions that
// programming may ask (which probe, chip mismatch, missing toolchain):
//   Hardware(Program)   opens the Terminal, marks it busy and discards the live data of
//                       the last run; Restart discards that data only; then the action
//                       goes to the hardware dispatcher with fresh sender clones.
//   Confirmed(UpdateSettingsAndProgram(chip))  writes the chip into the project and
//                       queues Program, which runs in the next frame;
//                       UpdateMcuOnly(chip) writes it only.
//   Confirmed(UseProbe(probe))  makes the probe the window's board and queues Program.
//   Confirmed(DownloadToolchain)  installs the toolchain (or only the target, through
//                       rustup) on a thread of its own; when it ends,
//                       collect_toolchain_installation (below) starts
//                       Program's toolchain check, which resumes Program once the
//                       toolchain is ready (control/toolchain_check.h).
// An action whose service this build lacks (control/hardware_services.h) prepares
// nothing and only logs "# {action} is not available yet.".
#pragma once

#include <string>

#include "base/channel.h"
#include "control/action.h"

namespace qv {

struct AppState;

void perform_hardware_action(AppState& app, const HardwareAction& action);
void perform_confirmed_action(AppState& app, const DialogAction& action);

// Runs the installation thread for `mode` detached, reporting on `out`; its end signal
// reaches AppState::toolchain_install_receiver, which a new channel replaces. False, with
// the reason logged, when no thread could be started.
bool start_toolchain_install(AppState& app, ToolchainMode mode, const Sender<std::string>& out);

// Takes the end of a toolchain installation (a step of the frame's background results).
void collect_toolchain_installation(AppState& app);

}  // namespace qv
