// The states of the confirmation and chip-mismatch windows, held by the application
// state while the window is open.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "model/chip_settings.h"
#include "model/ids.h"
#include "model/search_results.h"  // SearchResult, the rows of the search windows
#include "platforms/stm32/probe/probe_backend.h"  // ProbeInfo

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
  struct UseProbe {  // the window's board from now on; Program goes on with it
    ProbeInfo probe;
  };
  std::variant<UpdateSettingsAndProgram, UpdateMcuOnly, DownloadToolchain, UseProbe> kind;
};

struct ConfirmationDialog {
  std::string title;
  std::string message;
  std::string confirm_label;
  DialogAction action;  // queued when the confirm button is clicked
};

// The probes connected when Program found more than one and none chosen for the window:
// which board should it program?
struct ProbeChoiceDialog {
  struct Row {
    ProbeInfo probe;
    std::string chip;     // the part this window read through it; empty when it has not
    std::string held_by;  // the other Quorvane window holding it, and how; empty when free
  };
  std::vector<Row> rows;
  std::size_t selected = 0;  // the row marked; a held one cannot be confirmed
  // The probe chosen before, not connected any more; empty when there was none.
  std::string gone;
};

// The chip check of the identified chip, and whether programming may go on.
struct ChipMismatchDialog : ChipCheckReport {
  bool can_program = false;  // exactly when `errors` is empty
};

}  // namespace qv
