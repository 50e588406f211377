// What a code export takes from the project before the generators run: the export
// settings of the flattened sheet, the simulation, the provenance stamped into the
// generated text, and the libm stand-in at the top of a desktop simulation program.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "model/integration_method.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project.h"
#include "simulation/engine/simulation.h"

namespace qv {

// The settings of a ProjectSettings block that an export reads, with their defaults.
struct ExportSettings {
  float timestep = 0.001f;  // seconds
  float duration = 1.0f;    // seconds
  IntegrationMethod method = IntegrationMethod::RK4;
  std::string codegen_style = "Compact";

  // The audit-friendly emitter is chosen by the exact text "Auditable".
  bool auditable() const { return codegen_style == "Auditable"; }
};

// From the block a simulation run reads (project_settings_block): "timestep",
// "duration" and "solver" as the run reads them, and "codegen_style" when String; a
// parameter of another type, or no such block, leaves the default.
ExportSettings read_export_settings(std::span<const Block> flat_blocks, const BlockRegistry& catalogue);

// The simulation a code export generates from: the flattened project, whose execution
// order is computed, with the export's method, step and duration and a probe on every
// Scope and DigitalScope block. Fails when a block's code does not compile or cannot be
// generated (generation_refusal).
Result<Simulation> export_simulation(const FlattenedProject& flat, const BlockRegistry& catalogue,
                                     const ExportSettings& settings);

// Where generated code came from.
struct ExportProvenance {
  std::optional<std::string> source;  // the project path; none when it is empty
  std::string source_hash;            // project_hash
  std::string generated_at;           // local time, "%Y-%m-%d %H:%M:%S"
};
ExportProvenance make_export_provenance(const Project& project);

// The head of a desktop simulation program: a `libm` module whose functions forward to
// the f32 methods, one per entry of k_math_functions (sinf, cosf and powf through
// core::hint::black_box, so that rustc calls them at run time as the simulation does,
// constant arguments included), and an empty line. No `use
// std::f32;`: f32::NAN and f32::INFINITY are the primitive's own constants, and the
// import would be unused (a warning) in every program without them.
std::string desktop_prelude();

}  // namespace qv
