// The pole pane of the Analysis Console: the poles of the linearised model in the
// s-plane, coloured by stability, the root-locus branches over a GainProbe's gain, and
// a status row with the probe choice and the pole counts.
#pragma once

#include "control/ui_state.h"

namespace qv {

// Computes the poles (and root locus) when their snapshot or probe changed, then draws
// the pane into the current region.
void show_pole_pane(UiState& app);

}  // namespace qv
