// Keeping the Compiler tab's toolchain status fresh while the settings window is open.
#pragma once

#include "control/ui_state.h"

namespace qv {

// Takes over a finished check's result and starts a new check when none runs and at
// least 3 seconds passed since the last one. Does nothing unless the settings window is
// open. The check itself arrives with the toolchain service; until then no check is
// started and the status stays absent ("Checking environment…").
void spawn_toolchain_check(UiState& app);

// Forgets the status and any running check, then spawns a fresh one.
void reset_toolchain_check(UiState& app);

}  // namespace qv
