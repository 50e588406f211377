// The file actions: a new project, opening a project file or a built-in example,
// saving, and exporting the drawing as PDF or the model as STM32 firmware source or a
// desktop simulation program. What a save, an export or an Open came to is reported
// through AppState::report_file; the rest goes to the standard output and error streams.
// New, Open Example (the project named after the example) and a Save in place finish
// at once; Open, Save As (also a Save that becomes one) and the exports show a file
// panel, which starts in the project's folder, and finish in the frame its answer
// arrives. A Save in place whose file another program changed since it was read or
// written (model/project_file.h, file_changed_on_disk) first asks whether to
// overwrite it, save under another name or cancel, and finishes with the answer; the
// file is compared again right before the save replaces it (save_project_file), and a
// change found then is asked about the same way. Failures leave the project, its path
// and the flags as they were.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "control/action.h"
#include "control/action_handler/file_dialog.h"

namespace qv {

struct AppState;

// ---- Actions ----
// Performs `action`, or shows its panel (AppState::file_panel) and returns. The code
// exports build their text before the panel opens and report "# Export aborted: …"
// instead when they cannot.
void handle_file_action(AppState& app, const FileAction& action);
// Finishes the action whose panel has answered, or carries out the answer to the
// changed-file question: Overwrite writes the file, Save As shows its panel (which then
// finishes the action, so false), Cancel writes nothing and says so on the standard
// output. False (and nothing done) while the panel or the question is open, or when
// neither is.
bool finish_file_action(AppState& app);
// Whether a file action waits for the user: its panel is open, or Save asks whether to
// write over a project file another program changed (AppState::changed_file_question).
// Like a modal panel, the question holds back the actions queued after it.
bool file_action_waiting(const AppState& app);
// Opens the project file at `path` (relative to the working folder) in place of the
// open project, under its absolute path; a file that cannot be read or loaded is
// reported with that path (AppState::report_file) and the open project stays. What loading
// repaired shows in the notice strip and leaves the project modified. What Open does
// with the path its panel chose, and what a path on the command line asks for.
void open_project(AppState& app, const std::string& path);

// ---- Panels ----
inline const FilePanel k_open_project_panel{FilePanelKind::Open, FileFilter{"JSON Project", {"json"}}, std::nullopt,
                                            "Open Project", std::nullopt};
inline const FilePanel k_save_project_panel{FilePanelKind::Save, FileFilter{"JSON Project", {"json"}}, "project.json",
                                            "Save Project As", std::nullopt};
// Save As: the panel offering the name of the project's file when it has one.
FilePanel save_project_panel(std::string_view project_path);
// The PDF save panel offering `suggested_name`.
FilePanel pdf_panel(std::string suggested_name);
// Where every file panel starts: the folder of the project's file when it has one
// (saves_in_place), else the user's home folder.
std::string panel_start_folder(std::string_view project_path);

// ---- Names ----
// "untitled_{n}" for the first n = 1, 2, … that `names` does not hold.
std::string next_untitled_name(std::span<const std::string> names);
// The project path's last component with the extension "pdf" (replacing one it has):
// "motor.json" → "motor.pdf", "untitled_2" → "untitled_2.pdf"; "schematic.pdf" for a
// path without a file name, such as the empty one.
std::string pdf_suggested_name(std::string_view project_path);

}  // namespace qv
