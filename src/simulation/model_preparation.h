// The one road from an edited project to a built Simulation, which Simulate, both code
// exports and Program take, so that what is exported or programmed is the model that
// simulates:
//
//   1. port synchronisation of every sheet with signal analysis (symbols follow their
//      sheets; the project changes in place)
//   2. flattening
//   3. topology of the flat sheet: its connection and input errors refuse the model
//   4. execution order (an order left incomplete is reported and passed over)
//   5. the ProjectSettings block's solver, step, duration, CSV name and threshold
//   6. the Simulation, a probe on every Scope and DigitalScope
//   7. the block code its use refuses (ModelUse), judged also beside code that does not
//      compile, so that one refusal names every refused block
//
// Only the interface's messages differ between the four; each caller words them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project.h"
#include "simulation/engine/simulation.h"
#include "simulation/simulation_run.h"

namespace qv {

struct PreparedModel {
  FlattenedProject flat;  // analysed and ordered
  SimulationSettings settings;
  Simulation simulation;
  bool order_complete = true;  // false: blocks left without an order were left out
};

// The step that refused the model.
enum class PreparationStage { Flatten, Diagram, Build };

struct PreparationFailure {
  PreparationStage stage = PreparationStage::Flatten;
  // Flatten: the flattening error; Build: "block {name}: {reason}"; Diagram:
  // the diagram errors' lines joined by line feeds.
  std::string message;
  std::vector<std::string> diagram_errors;  // Diagram: one line each, as diagram_errors gives them
  std::vector<std::string> block_errors;    // Build: the message of each refused block in sheet order, `message` the first
  std::vector<BlockMark> marks;             // Diagram, Build: where the refusal points on the sheets
  std::optional<FlattenedProject> flat;     // Diagram: the flattened project, analysed
};

// What a refusal says, for the strip and the log, after `aborted` ("Simulation aborted",
// "# Export aborted"): "{aborted}: flattening failed — {message}", "{aborted}: {message}"
// for each refused block, or "{aborted} due to errors in the block diagram." followed by
// the diagram errors.
std::vector<std::string> refusal_lines(const PreparationFailure& failure, std::string_view aborted);

// What the model is prepared for, which decides the block code it refuses: a run
// refuses code that stops every run (certain_stop_refusal), a generated program that
// code and code the generated Rust cannot be built from (generation_refusal).
enum class ModelUse { Run, Generate };

Result<PreparedModel, PreparationFailure> prepare_model(Project& project, const BlockRegistry& catalogue,
                                                        ModelUse use = ModelUse::Run);

}  // namespace qv
