// The row of dialog buttons that every dialog-like window shares, and the contents of
// the question windows: the confirmation and chip-mismatch dialogs of the hardware
// actions, and the "Unsaved Changes" question. The frame creates, places and closes their windows
// (view/frame_windows.cpp); these draw inside them and report the user's answer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/dialog_state.h"
#include "model/project.h"

namespace qv {

enum class DialogButtonStyle { Primary, Secondary, Destructive };

// One button of a row, built by the caller for one frame.
struct DialogButton {
  std::string_view label;
  bool* clicked;  // set to true when the button is clicked; never cleared here
  DialogButtonStyle style = DialogButtonStyle::Secondary;
};

// ---- Layout ----
// `text` on one line, centred in the available width.
void centred_text(std::string_view text);

// ---- Button row ----
// One to three buttons, 32 points high and 12 apart, as one row centred in the
// available width. Primary: its label in strong text + 24 wide, at least 110;
// Secondary and Destructive: 110. Afterwards the last item is the whole row.
void show_dialog_buttons(std::span<const DialogButton> buttons);

// ---- Dialog contents ----
// The information sign, the title, the message, "Cancel" and the confirm button. The
// confirm button puts a copy of the dialog's action in `pending` and clears `open`;
// "Cancel" only clears `open`. Draws nothing without a dialog.
void show_confirmation_dialog(const std::optional<ConfirmationDialog>& dialog, std::optional<DialogAction>& pending,
                              bool& open);
// Both chips, the peripherals the detected chip lacks, the blocks that validation
// against it flags, and "Cancel" beside "Update project settings and program" (or
// "Update MCU only" when an error blocks programming). The confirm button puts that
// action for the detected chip in `pending` and sets `close`; "Cancel" only sets
// `close`. Draws nothing without a dialog.
void show_chip_mismatch_dialog(const std::optional<ChipMismatchDialog>& dialog, const Project& project,
                               std::optional<DialogAction>& pending, bool& close);

// "Which board should this window program?": the probes, each with its serial number,
// the part read through it and the other Quorvane window holding it (such a row cannot
// be chosen), as a choice of one; then "Cancel" beside "Program this board". The
// confirm button puts UseProbe of the marked probe in `pending` and sets `close`;
// "Cancel" only sets `close`. A click on a row marks it in `dialog`. Draws nothing
// without a dialog.
void show_probe_choice_dialog(std::optional<ProbeChoiceDialog>& dialog, std::optional<DialogAction>& pending,
                              bool& close);

// The warning sign, "Unsaved Changes", `message` and the row "Cancel", "Don't Save",
// "Save". A click sets `answered`, and `save` or `dont_save` for those two buttons.
void show_unsaved_changes_dialog(std::string_view message, bool& save, bool& answered, bool& dont_save);

// The warning sign, "File Changed on Disk", what changed (`path`) and what each answer
// does, and the row "Cancel", "Overwrite", "Save As…". A click sets the flag of its button.
void show_changed_file_dialog(std::string_view path, bool& cancel, bool& overwrite, bool& save_as);

// "{sheet name} / {block type}:" of an affected-block row; "?" for a sheet the project
// does not hold, "<unknown>" for a block that sheet does not hold.
std::string affected_block_label(const Project& project, SheetId sheet, ObjectId block);

}  // namespace qv
