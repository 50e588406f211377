/*
 * Carries out hardware actions and the answers to the questions programming can raise, working on
 * AppState in the calling thread. A confirmed answer does not dispatch Program itself: the answer
 * is applied first and a Program action is then pushed onto the queue. A toolchain installation
 * spans several calls: a detached thread is started, the receiver of its end signal is kept in
 * AppState, and collect_toolchain_installation polls that receiver. The flag
 * resume_program_after_install links both ends and decides whether Program's toolchain check or
 * the settings window comes next.
 */
#include "control/action_handler/run_actions.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/overloaded.h"
#include "control/action_handler/dispatch.h"
#include "control/action_handler/hardware_actions.h"  // project_rust_minimum, choose_board_probe
#include "control/app_state.h"
#include "control/telemetry_intake.h"
#include "control/toolchain_check.h"

namespace qv {

namespace {

void apply_chip(AppState& app, const std::string& chip, bool program_again) {
  if (!app.project.apply_chip_model(app.block_registry, app.hardware, chip)) {
    app.log(
        "# Could not update ProjectSettings: no ProjectSettings block on main sheet (or chip is unknown to the "
        "registry).",
        true);
    // Returning here keeps Program from being queued again for settings that were not updated.
    return;
  }
  app.note_unrecorded_change();
  if (program_again) {
    app.log("# ProjectSettings updated \u2192 " + chip + ". Retrying Program...");
    app.push_action({HardwareAction{HardwareAction::Program{}}});
  } else {
    app.log("# ProjectSettings updated \u2192 " + chip + ". Resolve the highlighted blocks, then click Program again.");
  }
}

// `target_only` picks just the log line; what gets installed follows the mode in the settings. The
// resume flag is taken back when no thread starts, since a flag left true would make a later
// installation, not begun for Program, resume one.
void download_toolchain(AppState& app, bool target_only) {
  app.log(target_only ? "# Adding the firmware target with rustup..." : "# Downloading portable toolchain...");
  app.show_terminal = true;
  app.resume_program_after_install = true;
  if (!start_toolchain_install(app, app.settings.toolchain_mode, app.terminal.output_sender))
    app.resume_program_after_install = false;
}

}  // namespace

// The caller must have checked that toolchain_install_thread is set, as perform_confirmed_action
// does.
bool start_toolchain_install(AppState& app, ToolchainMode mode, const Sender<std::string>& out) {
  // A new channel: the end of an earlier installation no longer reaches the frame.
  auto [done_sender, done_receiver] = make_channel<Unit>();
  app.toolchain_install_receiver = std::move(done_receiver);
  try {
    // Nothing joins the detached thread, so its end is known only through `done_sender`, which
    // moves into it. std::thread copies `out`, so the thread has a sender of its own.
    std::thread(app.hardware_services.toolchain_install_thread, mode, project_rust_minimum(app), out,
                std::move(done_sender))
        .detach();
  } catch (const std::system_error& e) {
    // No thread, so no end signal would ever come.
    app.toolchain_install_receiver.reset();
    app.log("# Toolchain installation failed: " + std::string(e.what()), true);
    return false;
  }
  return true;
}

void perform_hardware_action(AppState& app, const HardwareAction& action) {
  const HardwareServices& services = app.hardware_services;
  // Tested before any state changes, so that the Terminal is not left marked busy for an action
  // nobody carries out.
  if (!services.dispatch_hardware_action) return log_not_available(app, {action});
  std::visit(Overloaded{
                 // The live data stays until the new firmware streams: a Program that
                 // stops short (an E-STOP, a failed build) leaves the board as it was.
                 [&](const HardwareAction::Program&) {
                   app.show_terminal = true;
                   app.terminal.busy = true;
                 },
                 [&](const HardwareAction::Restart&) { discard_live_data(app); },
                 [](const auto&) {},
             },
             action.kind);
  // Comes after the preparation, so the dispatcher finds the Terminal already busy for a Program.
  services.dispatch_hardware_action(app, app.project, action, app.terminal.output_sender, app.telemetry_sender);
}

void perform_confirmed_action(AppState& app, const DialogAction& action) {
  std::visit(Overloaded{
                 [&](const DialogAction::UpdateSettingsAndProgram& a) { apply_chip(app, a.chip, true); },
                 [&](const DialogAction::UpdateMcuOnly& a) { apply_chip(app, a.chip, false); },
                 [&](const DialogAction::UseProbe& use) {
                   // The probe must be chosen before the queued Program runs.
                   choose_board_probe(app, use.probe);
                   app.log("# Probe " + probe_name(use.probe) + " chosen for this window. Programming its board...");
                   app.push_action({HardwareAction{HardwareAction::Program{}}});
                 },
                 [&](const DialogAction::DownloadToolchain& download) {
                   if (app.hardware_services.toolchain_install_thread)
                     download_toolchain(app, download.target_only);
                   else
                     log_not_available(app, {action});
                 },
             },
             action.kind);
}

void collect_toolchain_installation(AppState& app) {
  if (!app.toolchain_install_receiver) return;
  // An empty or disconnected channel is polled again next frame.
  if (!std::holds_alternative<Unit>(app.toolchain_install_receiver->try_recv())) return;
  // Dropping the receiver makes later frames return at the first test, so one end is handled once.
  app.toolchain_install_receiver.reset();
  reset_toolchain_check(app, project_rust_minimum(app));  // the settings window shows the new toolchain at once
  // No Program is waiting for this installation, so the user goes back to the settings window.
  if (!app.resume_program_after_install) {
    app.show_terminal = false;
    app.show_settings = true;
    return;
  }
  app.resume_program_after_install = false;
  if (app.hardware_services.check_toolchain)
    start_program_toolchain_check(app, app.hardware_services.check_toolchain, project_rust_minimum(app), true);
  else
    app.log("# Toolchain install did not complete successfully; aborting Program.", true);
}

}  // namespace qv
