// The runnable end of a desktop simulation program: `main`, which fills SystemState
// with the model's initial values, starts the model as a simulation run does and prints
// the rows of the run's CSV recording, and the whole program built from a flattened
// project.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codegen/code_export.h"
#include "codegen/context.h"
#include "model/integration_method.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"

namespace qv {

class Simulation;
struct ScopeProbe;

// The flat block of `probe` when it is a Scope or DigitalScope; null otherwise.
const Block* scope_block_of(const Simulation& sim, const ScopeProbe& probe);
// The program's columns: the probe of each Scope and DigitalScope with a String "label"
// parameter, in the order of the flat blocks, which is the order of the recorded CSV.
std::vector<const ScopeProbe*> labelled_scopes(const Simulation& sim);

// "{indent}{field}: {type}::new(),\n" per bus controller of the SystemState, in
// field order.
void write_controller_inits(std::string& out, const CodegenContext& ctx, std::string_view indent);

// `main`, from the blank line before its banner to its closing brace; the SystemState
// literal of an audit-friendly model also sets its block structs.
std::string emit_desktop_harness(const CodegenContext& ctx, IntegrationMethod method, bool auditable);

// The desktop simulation program of a built simulation (its flat blocks' origins name
// the identifiers): the maths prelude, the generated model in the chosen style and
// `main`. Fails when the context is refused or the model cannot be emitted.
Result<std::string> desktop_program(const Simulation& sim, const BlockOrigins* origins, const ExportSettings& settings,
                                    std::optional<Provenance> provenance);
// The same for a flattened project whose execution order is computed, simulated as
// export_simulation does; fails also when the simulation cannot be built.
Result<std::string> desktop_program(const FlattenedProject& flat, const BlockRegistry& catalogue,
                                    const ExportSettings& settings, std::optional<Provenance> provenance);

}  // namespace qv
