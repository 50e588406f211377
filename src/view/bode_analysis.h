// The Bode pane of the Analysis Console: the open-loop gain L(jω) at a FrequencyProbe
// as magnitude and phase over log10 ω, with the crossover markers, and a status row
// with the probe choice and the phase and gain margins.
#pragma once

#include <string>

#include "control/ui_state.h"

namespace qv {

// The label of a tick at x = log10 ω: ω to three significant digits in the compact
// number form, one form for the whole axis (0.01, 0.1, 1, 10, 1000, 1e7; 3.16 between).
std::string frequency_tick_label(double log10_omega);

// Computes the response when its snapshot or probe changed, then draws the pane into
// the current region.
void show_bode_pane(UiState& app);

}  // namespace qv
