// The Simulate action, from port synchronisation to the results the Analysis Console
// shows. Steps 1–3 run on the interface thread; the run itself goes on on a worker
// (control/simulation_job.h) while the window draws its progress, and the hand-over of
// step 5 happens on the first frame after it ended.
//
//   1. prepare_model (simulation/model_preparation.h): port synchronisation,
//      flattening, the diagram's errors, execution order, settings, the Simulation
//   2. block origins and scope channels into the state (also when a later check fails);
//      a warning line for each unconnected input
//   3. the refusals of the preparation reported; an execution order left incomplete
//      only warns; settings that give no run are refused
//   4. the run on the worker (with snapshots while pole tracking is on), stopped early
//      by a diverging scope signal
//   5. hand-over of traces, snapshots, probe lists, poles and the kept Simulation;
//      the console's time range becomes the run's; the CSV recording, which the worker
//      wrote beside its place in recording_folder, put in place. A run cancelled at any
//      moment before the hand-over hands over nothing, and its recording never
//      replaces the file: "Simulation cancelled at t = {time of the last step done} s;
//      nothing of the run is kept" in the strip and the log.
// The previous run's traces are released when a run starts.
// Refusals and aborts print "Simulation aborted…" / "Simulation Blocked - …" on the
// standard error stream and write the same lines into the log console as errors; so
// do a divergence and a block-code failure during the run, whose results are kept.
#pragma once

#include <filesystem>
#include <string_view>

#include "control/ui_state.h"
#include "model/project.h"

namespace qv {

// Where the CSV recording of a project at `project_path` lands, as an absolute path:
// beside its file once it is saved, else in the user's home folder.
std::filesystem::path recording_folder(std::string_view project_path);

// Steps 1–3, then the run starts on its worker. Refused while another run goes on.
void start_simulation(UiState& app, Project& project);
// Per frame: the hand-over of a run that has ended.
void collect_simulation(UiState& app);
// Asks a running simulation to stop, in whichever phase it is; its hand-over says so
// and keeps nothing of the run.
void cancel_simulation(UiState& app);
// Waits for a running simulation to end and hands it over.
void await_simulation(UiState& app);

}  // namespace qv
