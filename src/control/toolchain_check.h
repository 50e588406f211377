// The toolchain checks of the application, always off the main thread: the Compiler
// tab's status kept fresh while the settings window is open, and the check that
// Program waits for; and what Program says when the toolchain is not ready.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/ui_state.h"

namespace qv {

// Takes over a finished check's result and starts a new check when none runs and at
// least 3 seconds passed since the last one finished. Does nothing unless the settings
// window is open. The check runs check_toolchain on a detached thread with the current
// mode setting and the project's `minimum`.
void spawn_toolchain_check(UiState& app, const RustMinimum& minimum);

// Forgets the status and any running check, then spawns a fresh one.
void reset_toolchain_check(UiState& app, const RustMinimum& minimum);

// ---- Program's check
using ToolchainCheckFunction = std::function<ToolchainStatus(ToolchainMode, const RustMinimum&)>;
// Runs `check` with the mode setting and `minimum` on a detached thread, logs
// "# Checking toolchain…" and holds the receiver until the answer; a check already
// running is left to answer. `after_install`: the check follows an installation that
// Program waits for.
void start_program_toolchain_check(UiState& app, ToolchainCheckFunction check, const RustMinimum& minimum,
                                   bool after_install);
// Per frame: a finished check keeps its status for Program and queues Program again;
// after an installation, only a ready toolchain does ("# Toolchain ready — resuming
// Program..."), else Program is given up with an error line.
void collect_program_toolchain_check(UiState& app);

// What Program says about a toolchain that is not ready: the error lines to log, and
// the question to ask when something can be installed for it. A system toolchain that
// lacks only the firmware target gets it from rustup, or in Auto from the portable
// toolchain; System mode is offered no download. A system tool that failed is quoted in
// its own words, which often name the fix.
struct ToolchainAdvice {
  std::vector<std::string> errors;
  std::optional<ConfirmationDialog> dialog;
  // The lines of `errors` for the notice strip: why Program did not start, then what the
  // failing tools said, then the rest.
  std::vector<std::string> strip;
};
ToolchainAdvice advise_missing_toolchain(ToolchainMode mode, const ToolchainStatus& status);

}  // namespace qv
