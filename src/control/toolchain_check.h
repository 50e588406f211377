// Keeping the Compiler tab's toolchain status fresh while the settings window is open.
#pragma once

#include "control/ui_state.h"

namespace qv {

// Takes over a finished check's result and starts a new check when none runs and at
// least 3 seconds passed since the last one finished. Does nothing unless the settings
// window is open. The check runs check_toolchain on a detached thread with the current
// mode setting.
void spawn_toolchain_check(UiState& app);

// Forgets the status and any running check, then spawns a fresh one.
void reset_toolchain_check(UiState& app);

}  // namespace qv
