// The sample period and length the Analysis Console gives the live stream of a
// programmed board, set up when the stream's first frame arrives.
#pragma once

#include "model/block_registry.h"
#include "model/project.h"

namespace qv {

struct StreamTiming {
  double sample_period = static_cast<double>(0.001f);  // seconds between the firmware's steps
  double run_duration = 1.0;     // seconds; the first window of the stream spans min(this, 10)
};

// "timestep" and "duration" of the main sheet's ProjectSettings block, read as the code
// export reads them, so they are the values the board's firmware was generated with;
// the export's defaults (0.001 s, 1 s) without such a block or without a main sheet.
// The f32 parameters are widened exactly, as a simulation run widens its step.
StreamTiming firmware_stream_timing(const Project& project, const BlockRegistry& catalogue);

}  // namespace qv
