// The runnable end of a desktop simulation program: `main`, which fills SystemState
// with the model's initial values, starts the model as Simulation::initialize does and
// prints one CSV row per step, and the whole program built from a flattened project.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codegen/code_export.h"
#include "codegen/context.h"
#include "codegen/integration_method.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"

namespace qv {

class Simulation;
struct ScopeProbe;

// The flat block of `probe` when it is a Scope or DigitalScope; null otherwise.
const Block* scope_block_of(const Simulation& sim, const ScopeProbe& probe);
// The probe at or after `cursor` whose flat block is a Scope or DigitalScope with a
// String "label" parameter, and `cursor` moved past it; null when none is left.
const ScopeProbe* next_labelled_scope(const Simulation& sim, std::size_t& cursor);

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
