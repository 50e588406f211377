#include "control/unsaved_changes.h"

#include <utility>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/file_actions.h"
#include "control/app_state.h"

namespace qv {

namespace {

void raise_question(AppState& app, HeldBack held) {
  HeldBack& asking = app.held_by_question;
  if (held.close)
    asking = {true, std::nullopt};
  else if (!asking.close)
    asking.replacement = std::move(held.replacement);
  if (app.show_unsaved_changes) return;
  // Nothing may sit above the question.
  app.show_about = false;
  app.show_settings = false;
  app.show_unsaved_changes = true;
}

// Carries out what the question held back, the project now being clean.
void release(AppState& app, const HeldBack& held, bool& close) {
  if (held.close)
    close = true;
  else if (held.replacement)
    dispatch_action(app, {*held.replacement});
}

}  // namespace

bool replaces_project(const FileAction& action) {
  return std::holds_alternative<FileAction::New>(action.kind) || std::holds_alternative<FileAction::Open>(action.kind) ||
         std::holds_alternative<FileAction::OpenExample>(action.kind);
}

std::string unsaved_changes_message(const HeldBack& held) {
  std::string what = "closing";
  if (!held.close && held.replacement) {
    if (std::holds_alternative<FileAction::New>(held.replacement->kind)) what = "starting a new project";
    if (std::holds_alternative<FileAction::Open>(held.replacement->kind)) what = "opening another project";
    if (std::holds_alternative<FileAction::OpenExample>(held.replacement->kind)) what = "opening the example";
  }
  return "You have unsaved changes. Would you like to save before " + what + "?";
}

bool hold_for_unsaved_changes(AppState& app, const FileAction& action) {
  if (!replaces_project(action) || std::exchange(app.changes_given_up, false)) return false;
  if (!app.modified) return false;
  raise_question(app, {false, action});
  return true;
}

void refuse_close_while_unsaved(AppState& app, bool& close) {
  if (!close || !app.modified) return;
  close = false;
  if (app.held_by_save) {
    // The save is running: the close waits for it instead of a replacement.
    *app.held_by_save = {true, std::nullopt};
    return;
  }
  raise_question(app, {true, std::nullopt});
}

void answer_unsaved_changes(AppState& app, UnsavedChangesAnswer answer, bool& close) {
  app.show_unsaved_changes = false;
  HeldBack held = std::exchange(app.held_by_question, {});
  switch (answer) {
    case UnsavedChangesAnswer::Save:
      app.held_by_save = std::move(held);
      dispatch_action(app, {FileAction{FileAction::Save{}}});
      finish_save_for_question(app, close);  // a save in place has finished already
      return;
    case UnsavedChangesAnswer::DontSave:
      if (held.close) {
        app.modified = false;  // the program ends
        close = true;
      } else if (held.replacement) {
        // Still modified until the replacement has happened: a cancelled panel or a file
        // that cannot be loaded leaves the project as it was, changes and all.
        app.changes_given_up = true;
        dispatch_action(app, {*held.replacement});
        app.changes_given_up = false;
      }
      return;
    case UnsavedChangesAnswer::Cancel: return;
  }
}

void finish_save_for_question(AppState& app, bool& close) {
  if (!app.held_by_save || file_action_waiting(app)) return;
  const HeldBack held = *std::exchange(app.held_by_save, std::nullopt);
  if (held.close)
    close = true;  // still modified after a failed save: the close asks again
  else if (!app.modified)
    release(app, held, close);
}

}  // namespace qv
