// The Bode pane of the Analysis Console: the open-loop gain L(jω) at a FrequencyProbe
// as magnitude and phase over log10 ω, with the crossover markers, and a status row
// with the probe choice and the phase and gain margins.
#pragma once

#include <string>

#include "control/ui_state.h"

namespace qv {

// The label of a tick at x = log10 ω: ω without decimals from 1000, with one from 1,
// else with three.
std::string frequency_tick_label(double log10_omega);

// Computes the response when its snapshot or probe changed, then draws the pane into
// the current region.
void show_bode_pane(UiState& app);

}  // namespace qv
