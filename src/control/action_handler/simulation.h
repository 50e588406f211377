// The Simulate action, from port synchronisation to the results the Analysis Console
// shows. Steps 1–5 up to the build run on the interface thread; the run itself goes on
// on a worker (control/simulation_job.h) while the window draws its progress, and the
// hand-over of step 6 happens on the first frame after it ended.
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
//      the console's time range becomes the run's; the CSV recording (written by the
//      worker). A cancelled run hands over nothing.
// The previous run's traces are released when a run starts.
// Refusals and aborts print "Simulation aborted…" / "Simulation Blocked - …" on the
// standard error stream and write the same lines into the log console as errors; so
// do a divergence and a block-code failure during the run, whose results are kept.
#pragma once

#include "control/ui_state.h"
#include "model/project.h"

namespace qv {

// Steps 1–5, then the run starts on its worker. Refused while another run goes on.
void start_simulation(UiState& app, Project& project);
// Per frame: the hand-over of a run that has ended.
void collect_simulation(UiState& app);
// Asks a running simulation to stop; its hand-over logs the cancellation and keeps
// nothing of the run.
void cancel_simulation(UiState& app);
// Waits for a running simulation to end and hands it over.
void await_simulation(UiState& app);

}  // namespace qv
