// The Simulate action: the whole run on the interface thread, from port
// synchronisation to the results the Analysis Console shows.
//
//   1. prepare_model (simulation/model_preparation.h): port synchronisation,
//      flattening, the diagram's errors, execution order, settings, the Simulation
//   2. block origins and scope channels into the state (also when a later check fails)
//   3. the refusals of the preparation reported; an execution order left incomplete
//      only warns; settings that give no run are refused
//   4. the run (with snapshots while pole tracking is on), stopped early by a diverging
//      scope signal
//   5. hand-over of traces, snapshots, probe lists, poles and the kept Simulation;
//      the console's time range becomes the run's; the CSV recording
// Refusals and aborts print "Simulation aborted…" / "Simulation Blocked - …" on the
// standard error stream and write the same lines into the log console as errors; so
// do a divergence and a block-code failure during the run, whose results are kept.
#pragma once

#include "control/ui_state.h"
#include "model/project.h"

namespace qv {

void start_simulation(UiState& app, Project& project);

}  // namespace qv
