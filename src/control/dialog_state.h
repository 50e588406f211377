// The states of the confirmation and chip-mismatch windows, held by the application
// state while the window is open.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model/chip_settings.h"
#include "model/ids.h"
#include "model/search_results.h"  // SearchResult, the rows of the search windows

namespace qv {

// What a confirmed dialog asks the next frame to do.
struct DialogAction {
  struct UpdateSettingsAndProgram {
    std::string chip;  // the identified chip
  };
  struct UpdateMcuOnly {
    std::string chip;
  };
  struct DownloadToolchain {
    bool target_only = false;  // only the system toolchain's firmware target, through rustup
  };
  std::variant<UpdateSettingsAndProgram, UpdateMcuOnly, DownloadToolchain> kind;
};

struct ConfirmationDialog {
  std::string title;
  std::string message;
  std::string confirm_label;
  DialogAction action;  // queued when the confirm button is clicked
};

// The chip check of the identified chip, and whether programming may go on.
struct ChipMismatchDialog : ChipCheckReport {
  bool can_program = false;  // exactly when `errors` is empty
};

}  // namespace qv
