/*
 * Gathers what a code export needs before any text is generated: the settings, a simulation built
 * with them, the origin details and the desktop libm module. The settings have to be read first,
 * because their method, timestep and duration go into the simulation build. No state is kept here
 * between calls; the provenance also depends on the local clock.
 */
#include "codegen/code_export.h"

#include "base/local_time.h"
#include "lang/rust_render.h"
#include "model/project_file.h"
#include "simulation/simulation_run.h"

namespace qv {

ExportSettings read_export_settings(std::span<const Block> flat_blocks, const BlockRegistry& catalogue) {
  const SimulationSettings run = read_simulation_settings(flat_blocks, catalogue);
  ExportSettings settings{.timestep = run.dt, .duration = run.duration, .method = run.method};
  if (const Block* block = project_settings_block(flat_blocks, catalogue))
    if (const std::string* style = block->string_parameter("codegen_style")) settings.codegen_style = *style;
  return settings;
}

Result<Simulation> export_simulation(const FlattenedProject& flat, const BlockRegistry& catalogue,
                                     const ExportSettings& settings) {
  // The build and the refusal check share this object, so a failure from either names blocks
  // through the same drawn blocks.
  const FlatBlockNames names{catalogue, &flat.drawn_blocks};
  Result<Simulation> sim = build_flat_simulation(flat.sheet, catalogue, settings.method,
                                                 scope_probe_filter(flat.sheet, catalogue), settings.timestep,
                                                 settings.duration, &names);
  if (!sim) return sim;
  // Runs after the failure check above, since it dereferences the built simulation.
  if (const std::optional<std::string> refused = generation_refusal(*sim, &names)) return fail(*refused);
  return sim;
}

ExportProvenance make_export_provenance(const Project& project) {
  ExportProvenance provenance;
  if (!project.path.empty()) provenance.source = project.path;
  provenance.source_hash = project_hash(project);
  provenance.generated_at = format_local_time("%Y-%m-%d %H:%M:%S");
  return provenance;
}

std::string desktop_prelude() {
  std::string text = "#[allow(dead_code)]\nmod libm {\n";
  for (const MathFunction& f : k_math_functions) {
    const bool two = f.arity == 2;
    // rustc folds a call of constant arguments correctly rounded, where the simulation
    // calls the C library at run time: sin, cos and pow keep their call at run time.
    // The others are exact either way.
    const bool at_run_time = f.kind == ExprKind::Sin || f.kind == ExprKind::Cos || f.kind == ExprKind::Pow;
    // Both operands of a two-argument function are wrapped, so powf becomes
    // `core::hint::black_box(x).powf(core::hint::black_box(y))`, while a function outside the
    // three keeps a bare `x`.
    const auto operand = [&](const char* name) {
      return at_run_time ? "core::hint::black_box(" + std::string(name) + ")" : std::string(name);
    };
    text += "    pub fn " + std::string(f.libm) + (two ? "(x: f32, y: f32)" : "(x: f32)") + " -> f32 { " + operand("x") +
            "." + std::string(f.method) + (two ? "(" + operand("y") + ")" : "()") + " }\n";
  }
  return text + "}\n\n";
}

}  // namespace qv
