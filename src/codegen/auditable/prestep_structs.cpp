#include "codegen/auditable/prestep_structs.h"

#include <set>
#include <span>

#include "base/text.h"
#include "codegen/auditable/line_document.h"
#include "codegen/auditable/structural/block_members.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/auditable/text_edit.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "simulation/engine/simulation.h"
#include "simulation/placement.h"

namespace qv {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// The parameters the pre-step outputs, then the float states, read; in order of first use.
std::vector<std::string> used_parameters(const UpdateExprs& pre_step) {
  std::vector<std::string> names;
  for (const Expr& e : pre_step.outputs) collect_parameter_names(e, names);
  for (const Expr& e : pre_step.float_states) collect_parameter_names(e, names);
  return names;
}

std::string_view block_type_of(const CodegenContext& ctx, std::uint64_t id) {
  const auto flat = ctx.first_block.find(ObjectId{id});
  return flat == ctx.first_block.end() ? std::string_view("Unknown") : std::string_view(flat->second->block_type_id);
}

// Appended to `text` piece by piece: the structs of every block share one buffer.
void append_struct_text(std::string& text, const CodegenContext& ctx, const BlockLayout& layout,
                        const std::string& type, const std::vector<std::string>& used,
                        const ParameterValues& values) {
  append_block_banner(text, block_type_of(ctx, layout.block_id), layout.block_id);
  text.append("#[derive(Clone, Copy)]\npub struct ").append(type).append(";\n\nimpl ").append(type).append(" {\n");
  for (const std::string& name : used) {
    const auto value = values.find(name);
    const auto [literal, rust_type] =
        const_value_literal(value == values.end() ? std::nullopt : std::optional<Value>(value->second));
    text.append("    pub const ").append(to_upper(name)).append(": ").append(rust_type).append(" = ");
    text.append(literal).append(";\n");
  }
  text.append("}\n\n");
}

// A record in both forms, slots global: parameters folded into literals as the compact
// emitter folds them, and with the used ones read from the struct instead.
struct TwoForms {
  UpdateExprs compact, audit;
};

TwoForms two_forms(UpdateExprs record, const ParameterValues& values, const BlockLayout& layout,
                   const std::string& type, const NameSet& used) {
  TwoForms forms{record, std::move(record)};
  fold_parameters(forms.compact, values);
  fold_parameters_qualified_lists(forms.audit, values, type, used);
  offset_state(forms.compact, layout);
  offset_state(forms.audit, layout);
  return forms;
}

// The statements a form writes: its outputs, then, for pre-step, its float states and
// float memories, in the compact emitter's slot order; their expressions are moved out.
std::vector<Statement> written_statements(UpdateExprs& record, const SimBlock& block, const BlockLayout& l,
                                          bool with_states) {
  std::vector<Statement> out;
  emit_output_assignments(out, record.outputs, block, l);
  if (!with_states) return out;
  emit_slot_assignments(out, record.float_states, l.float_state_count, l.float_state_base,
                        StatementKind::AssignStateFloat);
  emit_slot_assignments(out, record.float_memory, l.float_memory_count, l.float_memory_base,
                        StatementKind::AssignFloatMemory);
  return out;
}

// The line the compact emitter writes for `s`. Initialization follows each output line
// with its commit copy, which is the same in both forms: only the first line is kept.
std::string compact_line(const CodegenContext& ctx, const PhaseNames& names, const Statement& s,
                         std::string_view indent, SysPhase phase) {
  std::string out;
  render_block_statements(ctx, out, std::span(&s, 1), indent, names, phase);
  out.resize(out.find('\n') + 1);
  return out;
}

// Appends the lines of the two forms paired by position; equal lines give no pair.
void append_differing_lines(std::vector<TextPair>& pairs, const CodegenContext& ctx, PhaseNames& names,
                            TwoForms forms, const SimBlock& block, const BlockLayout& layout,
                            const NameSet& qualified, SysPhase phase) {
  BoundNamesScope bound(names);
  for (const std::string& name : qualified) bound.bind(name);
  const DecisionScope decided(names, forms.compact.decisions);
  const bool pre_step = phase == SysPhase::PreStep;
  const std::string_view indent = pre_step ? "        " : "    ";
  // The initialization writes a block's outputs after its states and memories, which
  // they read from `sys` from then on.
  InitializationWrites writes(names);
  if (!pre_step) {
    UpdateExprs written = forms.compact;
    std::vector<Statement> lines;
    emit_state_and_memory_assignments(lines, written, layout);
    for (const Statement& s : lines) writes.write(s);
  }
  const PhaseNames& line_names = names;
  const std::vector<Statement> compact = written_statements(forms.compact, block, layout, pre_step);
  const std::vector<Statement> audit = written_statements(forms.audit, block, layout, pre_step);
  for (std::size_t k = 0; k < compact.size() && k < audit.size(); ++k) {
    if (compact[k] == audit[k]) continue;  // reads no parameter: the same line twice
    std::string before = compact_line(ctx, line_names, compact[k], indent, phase);
    std::string after = compact_line(ctx, line_names, audit[k], indent, phase);
    if (before != after) pairs.emplace_back(std::move(before), std::move(after));
  }
}

// The sys and initialization names of the program, built once for every block.
struct PreStepNames {
  PhaseNames sys, initialization;
};

void collect_block(const CodegenContext& ctx, PreStepNames& names, const SimBlock& block, const BlockLayout& layout,
                   PreStepSections& out) {
  if (!block.has_pre_step_program() || block.has_evaluate_program()) return;
  const std::vector<Expr> inputs = block_input_expressions(block, layout);
  std::optional<UpdateExprs> pre_step = block.pre_step_ir(inputs);
  if (!pre_step) return;
  const std::vector<std::string> used = used_parameters(*pre_step);
  if (used.empty()) return;

  const std::string type = NameTable::block_names(ctx, ObjectId{layout.block_id}).type_name;
  const ParameterValues& values = block.parameter_values();
  append_struct_text(out.structs, ctx, layout, type, used, values);

  NameSet upper, qualified;
  for (const std::string& name : used) {
    upper.insert(to_upper(name));
    qualified.insert(type + "::" + to_upper(name));
  }
  append_differing_lines(out.line_pairs, ctx, names.sys,
                         two_forms(std::move(*pre_step), values, layout, type, upper), block, layout, qualified,
                         SysPhase::PreStep);
  if (std::optional<UpdateExprs> init = block.initialization_ir(inputs))
    append_differing_lines(out.text_pairs, ctx, names.initialization,
                           two_forms(std::move(*init), values, layout, type, upper), block, layout, qualified,
                           SysPhase::Initialization);
}

}  // namespace

Result<PreStepSections> collect_pre_step_structs(const CodegenContext& ctx) {
  const Simulation& sim = ctx.simulation;
  if (sim.blocks.size() != sim.layouts.size())
    return fail("pre-step structs: the simulation has " + std::to_string(sim.blocks.size()) + " blocks but " +
                std::to_string(sim.layouts.size()) + " block layouts");
  PreStepSections sections;
  PreStepNames names{sys_phase_names(ctx), initialization_phase_names(ctx)};
  for (std::size_t b = 0; b < sim.blocks.size(); ++b)
    collect_block(ctx, names, *sim.blocks[b], sim.layouts[b], sections);
  return sections;
}

Status apply_pre_step_structs(LineDocument& text, const PreStepSections& sections, std::string_view marker) {
  if (!sections.structs.empty())
    if (Status spliced = text.splice_before(marker, sections.structs); !spliced) return spliced;
  for (const auto& [line, replacement] : sections.line_pairs)
    if (Status replaced = text.replace_line(line, replacement); !replaced) return replaced;
  for (const auto& [compact, audit] : sections.text_pairs) text.replace_all(compact, audit);
  return ok_status();
}

Status apply_pre_step_structs(std::string& text, const PreStepSections& sections, std::string_view marker) {
  LineDocument work(text);
  if (Status applied = apply_pre_step_structs(work, sections, marker); !applied) return applied;
  text = work.text();
  return ok_status();
}

}  // namespace qv
