// Nothing unsaved is lost without the user's answer. Closing the window and the file
// actions that replace the project (New, Open, Open Example) are held back while the
// project has unsaved changes, and the "Unsaved Changes" question asks Save, Don't
// Save or Cancel (its window: view/frame_windows.cpp). The question shows once, however
// often it is asked for; a close asked for while it shows takes the place of a held
// replacement, since either answer that goes on ends the program.
//
// The close is a flag of the frame: set when the window was asked to close, and
// whether it closes once the frame is over. A "Save" answer closes (or replaces) only
// once its save has finished, which may take a file panel's answer or the answer to
// whether a file changed on disk is written over; a save that fails or is cancelled
// leaves the project modified, so the close asks again and a held replacement is
// dropped.
#pragma once

#include <string>

#include "control/action.h"
#include "control/ui_state.h"

namespace qv {

struct AppState;

enum class UnsavedChangesAnswer { Save, DontSave, Cancel };

// ---- Holding back ----
// New, Open and Open Example; the other file actions leave the project in place.
bool replaces_project(const FileAction& action);
// For the dispatch: true when `action` replaces the project while it is modified; it
// is then held by the question instead of performed.
bool hold_for_unsaved_changes(AppState& app, const FileAction& action);
// The close request of a frame: refused while the project is modified, and then asked
// about (unless the question shows, or a save answered for it is still running).
void refuse_close_while_unsaved(AppState& app, bool& close);

// The question's message for what it holds back: "You have unsaved changes. Would
// you like to save before closing?" for a close, "… before starting a new project?",
// "… before opening another project?" or "… before opening the example?" for a
// replacement.
std::string unsaved_changes_message(const HeldBack& held);

// ---- The answer ----
// Clears the question. Save runs the Save file action; Don't Save carries out what was
// held back, and the changes are gone once it has: a close ends the program, a
// replacement whose panel is cancelled or whose file cannot be loaded leaves the project
// modified as it was; Cancel drops it.
void answer_unsaved_changes(AppState& app, UnsavedChangesAnswer answer, bool& close);
// Once the save of a "Save" answer has finished (file_action_waiting no more):
// a held replacement is performed if the project was saved, and a held close is asked
// for again.
void finish_save_for_question(AppState& app, bool& close);

}  // namespace qv
