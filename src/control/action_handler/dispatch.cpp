/*
 * Carries out the queued actions of a frame. perform_frame_actions first completes a file action
 * whose panel has answered, then works through the queue in order with dispatch_action, which
 * picks the handler by the kind held in the variant. File and sheet actions have a second half, a
 * follow-up that runs after the handler; for a file action it is put off while its panel is open,
 * and the rest of the queue waits as well. A separate group of functions turns an action into text
 * for the log.
 */
#include "control/action_handler/dispatch.h"

#include <deque>
#include <iterator>
#include <utility>

#include "base/overloaded.h"
#include "control/action_handler/edit_commands.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/run_actions.h"
#include "control/action_handler/simulation.h"
#include "control/app_state.h"
#include "control/project_handler/sheet_actions.h"
#include "control/unsaved_changes.h"

namespace qv {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// There is no default case, so a compiler that checks enum switches can point out a new command
// without a name; the "?" is reached only by a value outside the enumerators.
const char* edit_command_name(EditCommand c) {
  switch (c) {
    case EditCommand::Cut: return "Cut";
    case EditCommand::Copy: return "Copy";
    case EditCommand::Paste: return "Paste";
    case EditCommand::Delete: return "Delete";
    case EditCommand::NewDataLabel: return "NewDataLabel";
    case EditCommand::RotateCw: return "RotateCw";
    case EditCommand::RotateCcw: return "RotateCcw";
    case EditCommand::FlipHorizontal: return "FlipHorizontal";
    case EditCommand::FlipVertical: return "FlipVertical";
    case EditCommand::Undo: return "Undo";
    case EditCommand::Redo: return "Redo";
  }
  return "?";
}

const char* view_toggle_name(ViewToggle t) {
  switch (t) {
    case ViewToggle::ExecutionOrder: return "ExecutionOrder";
    case ViewToggle::BlockIds: return "BlockIds";
    case ViewToggle::SignalTypes: return "SignalTypes";
  }
  return "?";
}

const char* toolchain_mode_name(ToolchainMode m) {
  switch (m) {
    case ToolchainMode::Auto: return "Auto";
    case ToolchainMode::System: return "System";
    case ToolchainMode::Portable: return "Portable";
  }
  return "?";
}

std::string describe(const FileAction& a) {
  // std::visit needs the same result type from all the lambdas, so those returning a bare literal
  // name std::string themselves; otherwise they would return const char*.
  return std::visit(Overloaded{
                        [](const FileAction::New&) -> std::string { return "New"; },
                        [](const FileAction::Open&) -> std::string { return "Open"; },
                        [](const FileAction::OpenExample& e) { return "OpenExample(" + std::to_string(e.index) + ")"; },
                        [](const FileAction::Save&) -> std::string { return "Save"; },
                        [](const FileAction::SaveAs&) -> std::string { return "SaveAs"; },
                        [](const FileAction::ExportStm32Code&) -> std::string { return "ExportStm32Code"; },
                        [](const FileAction::ExportDesktopCode&) -> std::string { return "ExportDesktopCode"; },
                        [](const FileAction::ExportPdf&) -> std::string { return "ExportPdf"; },
                    },
                    a.kind);
}

std::string describe(const HardwareAction& a) {
  return std::visit(Overloaded{
                        [](const HardwareAction::Program&) -> std::string { return "Program"; },
                        [](const HardwareAction::Restart&) -> std::string { return "Restart"; },
                        [](const HardwareAction::EmergencyStop&) -> std::string { return "EmergencyStop"; },
                        [](const HardwareAction::InstallToolchain& i) {
                          return std::string("InstallToolchain(") + toolchain_mode_name(i.mode) + ")";
                        },
                        [](const HardwareAction::FixProbeDriver&) -> std::string { return "FixProbeDriver"; },
                    },
                    a.kind);
}

std::string describe(const DialogAction& a) {
  return std::visit(Overloaded{
                        [](const DialogAction::UpdateSettingsAndProgram& u) {
                          return "UpdateSettingsAndProgram(" + quoted(u.chip) + ")";
                        },
                        [](const DialogAction::UpdateMcuOnly& u) { return "UpdateMcuOnly(" + quoted(u.chip) + ")"; },
                        [](const DialogAction::DownloadToolchain&) -> std::string { return "DownloadToolchain"; },
                        [](const DialogAction::UseProbe& u) { return "UseProbe(" + quoted(probe_name(u.probe)) + ")"; },
                    },
                    a.kind);
}

std::string describe(const SheetAction& a) {
  // Sheets print as their plain number, blocks through format_object_id.
  auto id = [](SheetId s) { return std::to_string(s.value); };
  auto object = [](ObjectId o) { return format_object_id(o); };
  using A = SheetAction;
  return std::visit(
      Overloaded{
          [](const A::AddSheet& s) {
            return std::string("AddSheet(") + (s.subsystem ? "true" : "false") + ", " + quoted(s.base_name) + ")";
          },
          [](const A::AddStateDiagram& s) { return "AddStateDiagram(" + quoted(s.base_name) + ")"; },
          [&](const A::DeleteSheet& s) { return "DeleteSheet(" + id(s.sheet) + ")"; },
          [&](const A::RenameSheet& s) { return "RenameSheet(" + id(s.sheet) + ", " + quoted(s.name) + ")"; },
          [&](const A::SetSheetKind& s) {
            return std::string("SetSheetKind(") + (s.to_subsystem ? "true" : "false") + ", " + id(s.sheet) + ")";
          },
          [&](const A::OpenSheet& s) { return "OpenSheet(" + id(s.sheet) + ")"; },
          [](const A::OpenSheetByName& s) { return "OpenSheetByName(" + quoted(s.name) + ")"; },
          [](const A::ExtractToSubsystem&) -> std::string { return "ExtractToSubsystem"; },
          [&](const A::GoToSource& s) { return "GoToSource(" + object(s.block) + ")"; },
          [](const A::FindAllUsages&) -> std::string { return "FindAllUsages"; },
          [&](const A::AddModeSheet& s) {
            // An absent name prints as none without quotes, which keeps it apart from a sheet that
            // is really named "none".
            return "AddModeSheet(" + object(s.block) + ", " + (s.name ? quoted(*s.name) : std::string("none")) + ")";
          },
      },
      a.kind);
}

// The handlers of the kinds. Each feature replaces its own when it is built.
void perform_file_action(AppState& app, const FileAction& a) {
  // A held action ends here: this call neither handles it nor follows it up.
  if (hold_for_unsaved_changes(app, a)) return;
  handle_file_action(app, a);
  // An action waiting for its file panel is followed up when the panel answers.
  if (!file_action_waiting(app)) follow_up_file_action(app, app.screen->visuals_are_dark());
}
void perform_sheet_action(AppState& app, const SheetAction& a) {
  // The handler's result is an argument of the follow-up, so the handler has finished before the
  // follow-up starts.
  follow_up_sheet_action(app, handle_sheet_action(app, a, app.active_sheet, app.screen->visuals_are_dark()));
}

}  // namespace

// Nests the text of the payload in that of the kind: opening example 2 gives File(OpenExample(2)),
// and renaming sheet 3 to Plant gives Sheet(RenameSheet(3, "Plant")).
std::string describe_action(const Action& action) {
  return std::visit(Overloaded{
                        [](const Action::None&) -> std::string { return "None"; },
                        [](const FileAction& a) { return "File(" + describe(a) + ")"; },
                        [](EditCommand c) { return std::string("Edit(") + edit_command_name(c) + ")"; },
                        [](ViewToggle t) { return std::string("ToggleView(") + view_toggle_name(t) + ")"; },
                        [](const Action::Simulate&) -> std::string { return "Simulate"; },
                        [](const HardwareAction& a) { return "Hardware(" + describe(a) + ")"; },
                        [](const DialogAction& a) { return "Confirmed(" + describe(a) + ")"; },
                        [](const SheetAction& a) { return "Sheet(" + describe(a) + ")"; },
                    },
                    action.kind);
}

// Only writes the log line; the action is neither performed nor queued again.
void log_not_available(UiState& app, const Action& action) {
  app.log("# " + describe_action(action) + " is not available yet.");
}

// Each alternative of Action::kind needs a lambda here or the visit does not compile, so a new
// kind cannot be left out unnoticed. The handlers get references into the action, which therefore
// has to live until the call returns.
void dispatch_action(AppState& app, const Action& action) {
  std::visit(Overloaded{
                 [](const Action::None&) {},  // never queued
                 [&](const FileAction& a) { perform_file_action(app, a); },
                 [&](EditCommand c) { perform_edit_command(app, c); },
                 [&](ViewToggle t) { perform_view_toggle(app, t); },
                 [&](const Action::Simulate&) { start_simulation(app, app.project); },
                 [&](const HardwareAction& a) { perform_hardware_action(app, a); },
                 [&](const DialogAction& a) { perform_confirmed_action(app, a); },
                 [&](const SheetAction& a) { perform_sheet_action(app, a); },
             },
             action.kind);
}

// Opens the path at once, without the queue and without going through perform_file_action, which
// is why the follow-up is called here as well.
void open_project_file(AppState& app, const std::string& path) {
  open_project(app, path);
  follow_up_file_action(app, app.screen->visuals_are_dark());
}

void perform_frame_actions(AppState& app) {
  // A panel opened in an earlier frame may have its answer by now, and this is the follow-up that
  // perform_file_action left out then. While the answer is still pending, the queue stays as it
  // is.
  if (finish_file_action(app)) follow_up_file_action(app, app.screen->visuals_are_dark());
  if (file_action_waiting(app)) return;
  // Taking the whole queue first means that actions pushed by a handler land in the now empty
  // app.action_queue and wait for the next call, so a handler that queues more work cannot keep
  // this loop running.
  std::deque<Action> taken = std::exchange(app.action_queue, {});
  while (!taken.empty()) {
    if (file_action_waiting(app)) {
      // The panel is modal: the rest waits, ahead of what was queued meanwhile.
      taken.insert(taken.end(), std::make_move_iterator(app.action_queue.begin()),
                   std::make_move_iterator(app.action_queue.end()));
      // If Open, Save and Simulate were taken, and Undo is queued while Open puts up its panel,
      // the queue becomes Save, Simulate, Undo. The assignment replaces the old elements, which
      // have already been moved from.
      app.action_queue = std::move(taken);
      return;
    }
    // The action leaves the list before it is dispatched, so one that opens a panel is not among
    // those put back and does not run twice.
    const Action action = std::move(taken.front());
    taken.pop_front();
    dispatch_action(app, action);
  }
}

}  // namespace qv
