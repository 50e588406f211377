// The dispatch of queued actions: once per frame, before anything is drawn, the
// whole queue is taken and its actions are performed in queue order. Actions queued
// while they are performed (or while the frame draws) wait for the next frame.
#pragma once

#include <string>

#include "control/action.h"

namespace qv {

struct AppState;
struct UiState;

// The action in the notation kind(payload): "Edit(Cut)", "Sheet(OpenSheet(3))",
// "Simulate".
std::string describe_action(const Action& action);

// Performs one action with the handler of its kind. Kinds whose feature is not built
// yet log "# {action} is not available yet." instead. A file action that would replace
// a modified project waits for the "Unsaved Changes" question (control/unsaved_changes.h).
void dispatch_action(AppState& app, const Action& action);
// Logs "# {action} is not available yet.".
void log_not_available(UiState& app, const Action& action);

// The dispatch step of a frame: finishes the file action whose panel has answered
// (with its follow-up), then takes the whole queue and performs it front to back. While
// a file panel is open, as behind any modal panel, the queue waits: the actions after
// the one that opened it stay queued, in order, ahead of those queued meanwhile.
void perform_frame_actions(AppState& app);

// Opens the project file at `path` as Open does with a chosen file, followed up as
// every file action is (main sheet shown, ports synchronised): the project file named on
// the command line.
void open_project_file(AppState& app, const std::string& path);

}  // namespace qv
