// The state the actions read and change: the open project with the active sheet, the
// interface state (control/ui_state.h), the file panels, the terminal, the service
// channel, the hardware services, and the screen services the actions use. It knows no
// screen: the GUI's application object (view/app.h) derives from it and adds what only
// drawing needs, and a driver without a window uses it alone. Only the main thread
// touches it; background threads reach it through channels.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "control/action_handler/file_dialog.h"
#include "control/hardware_services.h"
#include "control/screen_services.h"
#include "control/system_clipboard.h"
#include "control/ui_state.h"
#include "model/port_sync/port_sync.h"
#include "model/project.h"
#include "model/project_file.h"
#include "service/terminal_state.h"

namespace qv {

// Both ends of the channel over which background work started by the frame reports
// status lines; the frame hands clones of the sender out and drains the receiver.
struct ServiceChannel {
  Sender<std::string> sender;
  Receiver<std::string> receiver;
};

struct AppState : UiState {
  // ---- Document ----
  Project project;
  SheetId active_sheet;
  std::vector<SheetId> navigation_stack;  // the path of opened sheets, main sheet first
  bool modified = false;    // unsaved changes
  bool ports_dirty = false;  // run port synchronisation before the next drawing
  // The transition conditions the notice strip says were dropped, and its text: the strip
  // goes once they are all back (an Undo), unless it says something else by then.
  DroppedConditions notice_dropped;
  std::string notice_dropped_text;
  // Counts the projects put in place of another; what the screen keeps per sheet of a
  // project (the drawing notes it logged) starts afresh when it changes.
  std::uint64_t project_generation = 0;
  // The project names used since start-up (untitled names and paths), which keep new
  // untitled names unique.
  std::vector<std::string> project_names;

  // ---- File panels ----
  std::unique_ptr<FileDialogs> file_dialogs = std::make_unique<ZenityFileDialogs>();
  std::optional<PendingFilePanel> file_panel;  // the open panel of a file action
  std::optional<ChangedFileQuestion> changed_file_question;  // Save's question before writing over a changed file
  SaveHold save_hold;  // where a test holds the next Save in place (save_project_file); none otherwise

  // ---- Terminal, service channel, hardware services ----
  TerminalState terminal;
  ServiceChannel service_channel;
  HardwareServices hardware_services = installed_hardware_services();

  // ---- Screen services (supplied by the GUI) ----
  std::unique_ptr<SystemClipboard> system_clipboard;  // none without a screen: Cut and Copy leave no marker
  std::unique_ptr<ScreenServices> screen = std::make_unique<ScreenServices>();

  // Loads the start-up state, starts the update check, makes a new project with its
  // ProjectSettings block under the first untitled name, synchronises its ports (the
  // error colour of the canvas theme for `screen`), and sets up navigation and the
  // service channel. Never fails: loading problems leave empty catalogues or default
  // settings.
  explicit AppState(std::unique_ptr<ScreenServices> screen = std::make_unique<ScreenServices>());
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Records a copy of `sheet`, the active sheet as it is before an edit, as an undo
  // step of the active sheet, and marks the project changed and the ports for
  // synchronisation.
  void push_undo_snapshot(const Sheet& sheet);
  // Marks the project changed by an edit that records no undo step (a sheet added,
  // renamed or deleted, a chip applied, values repaired on loading): no Undo brings
  // back what the file holds.
  void note_unrecorded_change();
};

// Nothing the window lists points at sheet `id`, which has left the project: not the
// navigation path (the main sheet when nothing is left of it), not a search or usage row.
void forget_sheet_views(AppState& app, SheetId id);

// Runs port synchronisation on every sheet when it was asked for (`ports_dirty`); the
// sheets it changed are analysed and validated afresh. Each transition condition it
// dropped is a line in the log; the notice strip shows them all, as a warning.
void synchronise_ports_if_requested(AppState& app);

}  // namespace qv
