// The simulation strip: while a Simulate run goes on on its worker, a strip below the
// notice strips shows how far it is (steps done, time simulated) and offers Cancel.
#pragma once

#include <imgui.h>

#include <string>

#include "control/simulation_job.h"

namespace qv {

inline constexpr ImU32 k_simulation_strip_fill = IM_COL32(40, 90, 160, 255);
inline const ImVec2 k_simulation_strip_margin{14, 8};  // left/right, top/bottom

// "Simulating: 1200 of 10001 steps, t = 1.199 s of 10 s" (the time of the last step
// done), then "Writing run.csv: 2500 of 10001 rows" while the recording is written, or
// "Cancelling…" once asked.
std::string simulation_progress_line(const SimulationJob& job);

// Draws the contents into the current strip window, laid out as in a strip `width`
// wide: the line, a bar of the steps done (of the rows written, while recording) and
// "Cancel" at the right end (disabled once asked). True when "Cancel" was clicked.
bool show_simulation_progress(const SimulationJob& job, float width);

}  // namespace qv
