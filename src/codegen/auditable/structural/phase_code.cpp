#include "codegen/auditable/structural/phase_code.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "base/text.h"
#include "codegen/auditable/structural/block_members.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "lang/placement.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

using S = StatementKind;

// One of the seven state and memory arrays a block's records write.
struct SlotArray {
  std::string_view name;  // the SystemState field
  std::string_view type;  // its element type
  StatementKind kind;
  std::vector<Expr> UpdateExprs::* list;
  std::size_t BlockLayout::* base;
  std::size_t BlockLayout::* count;
};

constexpr std::array<SlotArray, 7> k_slot_arrays = {{
    {"state_float", "f32", S::AssignStateFloat, &UpdateExprs::float_states, &BlockLayout::float_state_base,
     &BlockLayout::float_state_count},
    {"memory_float", "f32", S::AssignFloatMemory, &UpdateExprs::float_memory, &BlockLayout::float_memory_base,
     &BlockLayout::float_memory_count},
    {"memory_logic", "bool", S::AssignLogicMemory, &UpdateExprs::logic_memory, &BlockLayout::logic_memory_base,
     &BlockLayout::logic_memory_count},
    {"memory_q31", "i32", S::AssignQ31Memory, &UpdateExprs::q31_memory, &BlockLayout::q31_memory_base,
     &BlockLayout::q31_memory_count},
    {"state_q31_sat", "i32", S::AssignStateQ31Sat, &UpdateExprs::q31_sat_states, &BlockLayout::q31_sat_state_base,
     &BlockLayout::q31_sat_state_count},
    {"state_q31_wrap", "i32", S::AssignStateQ31Wrap, &UpdateExprs::q31_wrap_states,
     &BlockLayout::q31_wrap_state_base, &BlockLayout::q31_wrap_state_count},
    {"memory_integer", "i32", S::AssignIntegerMemory, &UpdateExprs::integer_memory,
     &BlockLayout::integer_memory_base, &BlockLayout::integer_memory_count},
}};

std::string n(std::size_t v) { return std::to_string(v); }

// The compact line of one evaluate-program assignment, at the top level of the function.
std::string evaluate_line(const CodegenContext& ctx, const PhaseNames& names, const Statement& s) {
  std::string out;
  emit_statements(ctx, out, std::span(&s, 1), "    ", names);
  return out;
}

// The compact line of one `sys` assignment of a block's record.
std::string sys_line(const CodegenContext& ctx, const PhaseNames& names, const Statement& s, std::string_view indent,
                     SysPhase phase) {
  std::string out;
  render_block_statements(ctx, out, std::span(&s, 1), indent, names, phase);
  return out;
}

const Statement* first_work_float_write(const CodegenContext& ctx, std::size_t slot) {
  const std::vector<Statement>& program = ctx.simulation.evaluate;
  const auto it = std::ranges::find_if(
      program, [&](const Statement& s) { return s.kind() == S::AssignWorkFloat && s.target() == slot; });
  return it == program.end() ? nullptr : &*it;
}

// A record of the block's phase in program terms: parameters folded, slots global.
template <class Record>
Record placed(Record record, const SimBlock& block, const BlockLayout& layout) {
  fold_parameters(record, block.parameter_values());
  offset_state(record, layout);
  return record;
}

// ---- UnitDelay ----------------------------------------------------------------------------

StructuralRewrite unit_delay(const CodegenContext& ctx, const StructuralBlock& block, const SimBlock& sim_block,
                             const BlockLayout& layout) {
  StructuralRewrite rewrite;
  if (const Statement* s = first_work_float_write(ctx, block.output_slot))
    rewrite.eval_lines.push_back({evaluate_line(ctx, evaluate_phase_names(ctx), *s), ""});
  rewrite.step_prologue = "    sys.work_float[" + n(block.output_slot) + "] = sys." + block.ident + ".output();\n";
  if (layout.float_memory_count == 0) return rewrite;

  const std::vector<Expr> inputs = block_input_expressions(sim_block, layout);
  constexpr StatementKind memory = S::AssignFloatMemory;
  if (std::optional<PostStepExprs> post = sim_block.post_step_ir(inputs); post && post_step_writes(*post)) {
    PostStepExprs record = placed(std::move(*post), sim_block, layout);
    const std::vector<Statement> lines = post_step_statements(record, sim_block, layout);
    const auto s = std::ranges::find(lines, memory, &Statement::kind);
    if (s != lines.end()) {
      PhaseNames names = sys_phase_names(ctx);
      const DecisionScope decided(names, record.decisions);
      rewrite.commit_line = {sys_line(ctx, names, *s, "        ", SysPhase::PostStep),
                             "        sys." + block.ident + ".commit(" + render_stored(ctx, names, *s) + ");\n"};
    }
  }
  if (std::optional<UpdateExprs> init = sim_block.initialization_ir(inputs); init && !init->float_memory.empty()) {
    const UpdateExprs record = placed(std::move(*init), sim_block, layout);
    PhaseNames names = initialization_phase_names(ctx);
    const DecisionScope decided(names, record.decisions);
    const Statement s = Statement::assign(memory, layout.float_memory_base, record.float_memory.front());
    rewrite.reset_line = {sys_line(ctx, names, s, "    ", SysPhase::Initialization),
                          "    sys." + block.ident + ".reset(" + render_stored(ctx, names, s) + ");\n"};
  }
  return rewrite;
}

// ---- Inlined maths ------------------------------------------------------------------------

StructuralRewrite inlined_math(const CodegenContext& ctx, const StructuralBlock& block, const BlockLayout& layout) {
  StructuralRewrite rewrite;
  const std::size_t slot = layout.float_work_base;
  const Statement* s = first_work_float_write(ctx, slot);
  if (!s) return rewrite;
  const PhaseNames names = evaluate_phase_names(ctx);
  const std::string slot_text = "work_float[" + n(slot) + "]";
  // The slot is still written: the update, post-step and commit read it outside
  // evaluate_derivatives (a delay after an adder commits it).
  rewrite.eval_lines.push_back({evaluate_line(ctx, names, *s), "    let " + block.ident + " = " +
                                                                   render_stored(ctx, names, *s) + ";\n    " +
                                                                   slot_text + " = " + block.ident + ";\n"});
  rewrite.eval_body_renames.push_back({slot_text, block.ident});
  return rewrite;
}

// ---- Generic struct -------------------------------------------------------------------------

// The array input j reads. Derivatives are evaluated after every output, so they read
// a delayed source's live value, as the compact program does.
std::string_view input_array(const BlockLayout& layout, std::size_t j, bool derivative) {
  if (j >= layout.inputs.size()) return "work_float";
  switch (layout.inputs[j].kind) {
    case InputRef::Kind::WorkLogic: return "work_logic";
    case InputRef::Kind::WorkQ31: return "work_q31";
    case InputRef::Kind::WorkInteger: return "work_integer";
    case InputRef::Kind::CommitFloat: return derivative ? "work_float" : "commit_float";
    case InputRef::Kind::CommitLogic: return derivative ? "work_logic" : "commit_logic";
    case InputRef::Kind::CommitQ31: return derivative ? "work_q31" : "commit_q31";
    case InputRef::Kind::CommitInteger: return derivative ? "work_integer" : "commit_integer";
    default: return "work_float";
  }
}

// The arguments of a call of `method` inside evaluate_derivatives, one per parameter.
std::string method_call_args(const StructMethod& method, const StructuralBlock& block, const BlockLayout& layout,
                             bool derivative) {
  std::string args;
  for (const MethodParam& p : method.params) {
    if (!args.empty()) args += ", ";
    const auto slot = [&](std::string_view array, std::size_t base) {
      return std::string(array) + "[" + n(base + p.index) + "]";
    };
    switch (p.kind) {
      case ParamKind::Input:
        args += std::string(input_array(layout, p.index, derivative)) + "[" +
                n(p.index < block.input_slots.size() ? block.input_slots[p.index] : 0) + "]";
        break;
      case ParamKind::State: args += slot("state", layout.float_state_base); break;
      case ParamKind::FloatMemory: args += slot("float_memory", layout.float_memory_base); break;
      case ParamKind::LogicMemory: args += slot("logic_memory", layout.logic_memory_base); break;
      case ParamKind::Q31Memory: args += slot("q31_memory", layout.q31_memory_base); break;
      case ParamKind::IntegerMemory: args += slot("integer_memory", layout.integer_memory_base); break;
      case ParamKind::Q31SatState: args += slot("state_q31_sat", layout.q31_sat_state_base); break;
      case ParamKind::Q31WrapState: args += slot("state_q31_wrap", layout.q31_wrap_state_base); break;
      case ParamKind::Dt: args += "dt"; break;
      case ParamKind::Time: args += "t"; break;
    }
  }
  return args;
}

// The method that replaces an evaluate-program assignment of the block, if any.
const StructMethod* replacing_method(const Statement& s, const BlockImpl& members, const BlockLayout& layout) {
  const auto output = [&](std::size_t base, std::size_t count) {
    return s.target() == base && count > 0 && members.update ? &*members.update : nullptr;
  };
  switch (s.kind()) {
    case S::AssignWorkFloat:
      // An output that only reads a state (an integrator's) stays as it is.
      if (s.expr().kind() == ExprKind::StateFloat) return nullptr;
      return output(layout.float_work_base, layout.float_work_count);
    case S::AssignWorkLogic: return output(layout.logic_work_base, layout.logic_work_count);
    case S::AssignWorkQ31: return output(layout.q31_work_base, layout.q31_work_count);
    case S::AssignWorkInteger: return output(layout.integer_work_base, layout.integer_work_count);
    case S::AssignDerivative: {
      const std::size_t base = layout.float_state_base;
      if (s.target() < base || s.target() >= base + layout.float_state_count) return nullptr;
      const std::size_t i = s.target() - base;
      return i < members.derivatives.size() ? &members.derivatives[i] : nullptr;
    }
    default: return nullptr;
  }
}

std::string_view evaluate_array(StatementKind kind) {
  switch (kind) {
    case S::AssignWorkLogic: return "work_logic";
    case S::AssignWorkQ31: return "work_q31";
    case S::AssignWorkInteger: return "work_integer";
    case S::AssignDerivative: return "d_state";
    default: return "work_float";
  }
}

Result<StructuralRewrite> generic(const CodegenContext& ctx, const StructuralBlock& block, const SimBlock& sim_block,
                                  const BlockLayout& layout) {
  Result<BlockImpl> members = render_block_evaluate(sim_block, block, layout.inputs);
  if (!members) return members.failure();
  const std::string& type = block.type_name;
  StructuralRewrite rewrite;

  const PhaseNames local = evaluate_phase_names(ctx);
  for (const Statement& s : ctx.simulation.evaluate) {
    const StructMethod* method = replacing_method(s, *members, layout);
    if (!method) continue;
    rewrite.eval_lines.push_back({evaluate_line(ctx, local, s), "    " + std::string(evaluate_array(s.kind())) + "[" +
                                                                   n(s.target()) + "] = " + type + "." + method->name +
                                                                   "(" +
                                                                   method_call_args(*method, block, layout,
                                                                                    s.kind() == S::AssignDerivative) +
                                                                   ");\n"});
  }

  std::set<std::string, std::less<>> constants;
  for (const StructConst& c : members->consts) constants.insert(c.name);
  const ParameterValues& values = sim_block.parameter_values();
  const std::vector<Expr> inputs = block_input_expressions(sim_block, layout);

  // Initial values that are a parameter read the struct's constant of that name.
  if (const std::optional<UpdateExprs> init = sim_block.initialization_ir(inputs)) {
    PhaseNames names = initialization_phase_names(ctx);
    for (const SlotArray& array : k_slot_arrays) {
      const std::vector<Expr>& list = (*init).*array.list;
      for (std::size_t k = 0; k < list.size() && k < layout.*array.count; ++k) {
        if (list[k].kind() != ExprKind::Parameter || !values.contains(list[k].name())) continue;
        const std::string name = to_upper(list[k].name());
        const auto constant = std::ranges::find(members->consts, name, &StructConst::name);
        // A constant of another type would not store into the array as it is.
        if (constant == members->consts.end() || constant->type != array.type) continue;
        Expr value = list[k];
        fold_parameters(value, values);
        const std::size_t x = layout.*array.base + k;
        const std::string line = sys_line(ctx, names, Statement::assign(array.kind, x, value), "    ",
                                          SysPhase::Initialization);
        std::string replacement = "    sys." + std::string(array.name) + "[" + n(x) + "] = " + type + "::" + name + ";\n";
        if (line != replacement) rewrite.init_lines.push_back({line, std::move(replacement)});
      }
    }
  }

  // Post-step writes that read parameters read the struct's constants.
  if (std::optional<PostStepExprs> post = sim_block.post_step_ir(inputs); post && post_step_writes(*post)) {
    offset_state(*post, layout);
    PostStepExprs folded = *post, qualified = std::move(*post);
    fold_parameters(folded, values);
    fold_parameters_qualified_lists(qualified, values, type, constants);
    for (auto& [slot, e] : qualified.sparse_float_memory) fold_parameters_qualified(e, values, type, constants);
    for (auto& [slot, e] : qualified.sparse_logic_memory) fold_parameters_qualified(e, values, type, constants);
    PhaseNames names = sys_phase_names(ctx);
    for (const std::string& name : constants) names.bindings.insert_or_assign(type + "::" + name, type + "::" + name);
    // The constants are typed as the values they replace, so the lines compute the same.
    for (const auto& [name, value] : values)
      if (constants.contains(to_upper(name))) names.kinds.insert_or_assign(type + "::" + to_upper(name), value.kind());
    const DecisionScope decided(names, folded.decisions);
    const std::vector<Statement> plain = post_step_statements(folded, sim_block, layout);
    const std::vector<Statement> named = post_step_statements(qualified, sim_block, layout);
    for (std::size_t k = 0; k < plain.size() && k < named.size(); ++k) {
      if (std::ranges::find(k_slot_arrays, plain[k].kind(), &SlotArray::kind) == k_slot_arrays.end()) continue;
      std::string line = sys_line(ctx, names, plain[k], "        ", SysPhase::PostStep);
      std::string replacement = sys_line(ctx, names, named[k], "        ", SysPhase::PostStep);
      if (line != replacement) rewrite.post_step_lines.push_back({std::move(line), std::move(replacement)});
    }
  }
  return rewrite;
}

}  // namespace

Result<StructuralRewrite> render_structural_phase_code(const CodegenContext& ctx, const StructuralBlock& block,
                                                       const SimBlock& sim_block, const BlockLayout& layout) {
  if (block.block_type == "UnitDelay") return unit_delay(ctx, block, sim_block, layout);
  if (is_inlined_math_block(block.block_type)) return inlined_math(ctx, block, layout);
  return generic(ctx, block, sim_block, layout);
}

}  // namespace qv
