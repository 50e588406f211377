// The Simulate action: the whole run on the interface thread, from port
// synchronisation to the results the Analysis Console shows.
//
//   1. port synchronisation with signal analysis of every sheet; flattening
//   2. block origins and scope channels into the state (also when a later check fails)
//   3. topology of the flat sheet: connection and input errors refuse the run; an
//      execution order left incomplete only warns
//   4. the ProjectSettings block's solver, step, duration, CSV name and divergence
//      threshold; settings that give no run are refused
//   5. simulation blocks, build, run (with snapshots while pole tracking is on), stopped
//      early by a diverging scope signal
//   6. hand-over of traces, snapshots, probe lists, poles and the kept Simulation;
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
