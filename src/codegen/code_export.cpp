#include "codegen/code_export.h"

#include <algorithm>

#include "base/local_time.h"
#include "lang/rust_render.h"
#include "model/project_file.h"

namespace qv {

ExportSettings read_export_settings(std::span<const Block> flat_blocks, const BlockRegistry& catalogue) {
  ExportSettings settings;
  const auto is_settings = [&](const Block& b) {
    const BlockType* type = catalogue.block_type_at(b.block_type_index);
    return type && type->name == "ProjectSettings" && !b.parameter_values.empty();
  };
  const auto block = std::find_if(flat_blocks.begin(), flat_blocks.end(), is_settings);
  if (block == flat_blocks.end()) return settings;
  const auto read_float = [&](const char* name, float& field) {
    if (const ParameterValue* v = block->parameter(name); v && v->is_float()) field = v->as_float();
  };
  const auto read_text = [&](const char* name, std::string& field) {
    if (const std::string* v = block->string_parameter(name)) field = *v;
  };
  read_float("timestep", settings.timestep);
  read_float("duration", settings.duration);
  read_text("solver", settings.solver);
  read_text("codegen_style", settings.codegen_style);
  return settings;
}

ExportProvenance make_export_provenance(const Project& project) {
  ExportProvenance provenance;
  if (!project.path.empty()) provenance.source = project.path;
  provenance.source_hash = project_hash(project);
  provenance.generated_at = format_local_time("%Y-%m-%d %H:%M:%S");
  return provenance;
}

std::string desktop_prelude() {
  std::string text = "use std::f32;\n#[allow(dead_code)]\nmod libm {\n";
  for (const MathFunction& f : k_math_functions) {
    const bool two = f.arity == 2;
    text += "    pub fn " + std::string(f.libm) + (two ? "(x: f32, y: f32)" : "(x: f32)") + " -> f32 { x." +
            std::string(f.method) + (two ? "(y)" : "()") + " }\n";
  }
  return text + "}\n\n";
}

}  // namespace qv
