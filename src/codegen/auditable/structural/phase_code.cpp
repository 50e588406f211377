/*
 * Pairs lines of the compact program with the text that takes their place when a block has a
 * struct or a named local of its own. Each old line is produced by the same emitters, names and
 * indentation that this code uses for compact output, then stored beside its replacement in a
 * StructuralRewrite. Control enters through render_structural_phase_code, which picks one of three
 * paths: UnitDelay, an inlined maths block, or the generic struct. The paths share a
 * ProgramPhaseNames, which holds the names of the phases and a sorted index of the evaluate
 * program. Scopes change those names while lines are rendered and put them back afterwards, so one
 * ProgramPhaseNames can serve block after block.
 */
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
#include "simulation/engine/simulation.h"
#include "simulation/placement.h"

namespace qv {

namespace {

using S = StatementKind;

// One of the seven state and memory arrays a block's records write.
struct SlotArray {
  // Differs from the array names used in evaluate_derivatives: a float memory is memory_float here
  // but float_memory in method_call_args.
  std::string_view name;  // the SystemState field
  // Compared with the type text of a struct constant to decide whether the constant can be stored
  // in this array directly.
  std::string_view type;  // its element type
  StatementKind kind;
  // The block's initial values for this array; entry k belongs to slot base + k, with base and
  // count read from its BlockLayout through the two member pointers below.
  std::vector<Expr> UpdateExprs::* list;
  std::size_t BlockLayout::* base;
  std::size_t BlockLayout::* count;
};

// Serves two purposes: generic() walks it to find initial values that are parameters, and uses its
// kinds as the filter for post-step statements. An array missing here would keep its compact lines
// in both phases.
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

std::string index_text(std::size_t v) { return std::to_string(v); }

// The compact line of one evaluate-program assignment, at the top level of the function.
std::string evaluate_line(const CodegenContext& ctx, const PhaseNames& names, const Statement& s) {
  // A span of one statement lets the emitter for whole programs render a single one. The
  // four-space indent is part of the text that gets paired with a replacement, so it has to agree
  // with the indent of the function's top level.
  std::string out;
  emit_statements(ctx, out, std::span(&s, 1), "    ", names);
  return out;
}

// The compact line of one `sys` assignment of a block's record.
std::string sys_line(const CodegenContext& ctx, const PhaseNames& names, const Statement& s, std::string_view indent,
                     SysPhase phase) {
  // The phase is passed on because a record is rendered for a particular one; callers hand in the
  // names that go with it, program.initialization for Initialization and program.sys for PostStep.
  std::string out;
  render_block_statements(ctx, out, std::span(&s, 1), indent, names, phase);
  return out;
}

// Returns the earliest write in program order, since the index is stably sorted, or null when the
// slot has none. The pointer refers to a statement of the context's evaluate program.
const Statement* first_work_float_write(const ProgramPhaseNames& names, std::size_t slot) {
  const std::span<const Statement* const> writes = names.assignments(S::AssignWorkFloat, slot);
  return writes.empty() ? nullptr : writes.front();
}

// A record of the block's phase in program terms: parameters folded, slots global.
template <class Record>
Record placed(Record record, const SimBlock& block, const BlockLayout& layout) {
  // Works on its own copy, so the caller's record changes only if it was moved in. Offsetting
  // affects the slots inside the record; a target taken from a list position still needs its base
  // added by hand, as unit_delay does for its initial memory.
  fold_parameters(record, block.parameter_values());
  offset_state(record, layout);
  return record;
}

// ---- UnitDelay ----------------------------------------------------------------------------

StructuralRewrite unit_delay(const CodegenContext& ctx, ProgramPhaseNames& program, const StructuralBlock& block,
                             const SimBlock& sim_block, const BlockLayout& layout, BlockRecords& records) {
  // The struct takes over the block's float memory: output() is read at the start of a step,
  // commit() stores the next value after it, and reset() sets the first one. Records are consumed
  // by moving, so the caller must not read them afterwards.
  StructuralRewrite rewrite;
  // The evaluate assignment is paired with empty text because the prologue below writes the same
  // slot from the struct.
  if (const Statement* s = first_work_float_write(program, block.output_slot))
    rewrite.eval_lines.push_back({evaluate_line(ctx, program.evaluate, *s), ""});
  rewrite.step_prologue = "    sys.work_float[" + index_text(block.output_slot) + "] = sys." + block.ident + ".output();\n";
  // Without a float memory there is no stored value to commit or reset, so the rewrite ends with
  // the output lines.
  if (layout.float_memory_count == 0) return rewrite;

  constexpr StatementKind memory = S::AssignFloatMemory;
  // The record is moved out only after the check that it writes something; otherwise commit_line
  // stays unset.
  if (std::optional<PostStepExprs>& post = records.post_step; post && post_step_writes(*post)) {
    PostStepExprs record = placed(std::move(*post), sim_block, layout);
    const std::vector<Statement> lines = post_step_statements(record, sim_block, layout);
    // Only the first float memory write is turned into a commit; a record without one leaves
    // commit_line as it was.
    const auto s = std::ranges::find(lines, memory, &Statement::kind);
    if (s != lines.end()) {
      PhaseNames& names = program.sys;
      // Must stay alive while both strings are rendered, since the compact line and the commit
      // argument have to see the same decisions.
      const DecisionScope decided(names, record.decisions);
      rewrite.commit_line = {sys_line(ctx, names, *s, "        ", SysPhase::PostStep),
                             "        sys." + block.ident + ".commit(" + render_stored(ctx, names, *s) + ");\n"};
    }
  }
  // Independent of the post-step part: a block can get a reset line without a commit line.
  if (std::optional<UpdateExprs>& init = records.initialization; init && !init->float_memory.empty()) {
    const UpdateExprs record = placed(std::move(*init), sim_block, layout);
    PhaseNames& names = program.initialization;
    const DecisionScope decided(names, record.decisions);
    // The first list entry goes to the first memory slot of the block, so its global target is the
    // base itself.
    const Statement s = Statement::assign(memory, layout.float_memory_base, record.float_memory.front());
    rewrite.reset_line = {sys_line(ctx, names, s, "    ", SysPhase::Initialization),
                          "    sys." + block.ident + ".reset(" + render_stored(ctx, names, s) + ");\n"};
    // The start output reads the value the reset has put into the struct, not the
    // memory slot the struct replaces.
    if (!record.outputs.empty() && layout.float_work_count > 0) {
      // The memory write is registered before the output is rendered, in the order in which the
      // two lines run, so the names reflect it when the output line is built.
      InitializationWrites written(names);
      written.write(s);
      const Statement output = Statement::assign(S::AssignWorkFloat, block.output_slot, record.outputs.front());
      std::string line = sys_line(ctx, names, output, "    ", SysPhase::Initialization);
      // Keeps the text up to and including the first newline: "a\nb\n" becomes "a\n". This relies
      // on a newline being present, because npos + 1 wraps to 0 and would empty the line.
      line.resize(line.find('\n') + 1);  // the commit copy that follows stays
      rewrite.init_lines.push_back(
          {std::move(line),
           "    sys.work_float[" + index_text(block.output_slot) + "] = sys." + block.ident + ".output();\n"});
    }
  }
  return rewrite;
}

// ---- Inlined maths ------------------------------------------------------------------------

StructuralRewrite inlined_math(const CodegenContext& ctx, const ProgramPhaseNames& program,
                               const StructuralBlock& block, const BlockLayout& layout) {
  // Computes nothing through a struct: the expression is bound to a local named after the block,
  // and the slot is then filled from that local. A slot that no evaluate statement writes gives an
  // empty rewrite.
  StructuralRewrite rewrite;
  const std::size_t slot = layout.float_work_base;
  const Statement* s = first_work_float_write(program, slot);
  if (!s) return rewrite;
  const PhaseNames& names = program.evaluate;
  const std::string slot_text = "work_float[" + index_text(slot) + "]";
  // The slot is still written: the update, post-step and commit read it outside
  // evaluate_derivatives (a delay after an adder commits it).
  rewrite.eval_lines.push_back({evaluate_line(ctx, names, *s), "    let " + block.ident + " = " +
                                                                   render_stored(ctx, names, *s) + ";\n    " +
                                                                   slot_text + " = " + block.ident + ";\n"});
  // Gives the evaluate body the local in place of the slot; for slot 12 the pair is work_float[12]
  // and the block's ident.
  rewrite.eval_body_renames.push_back({slot_text, block.ident});
  return rewrite;
}

// ---- Generic struct -------------------------------------------------------------------------

// The array input j reads. Derivatives are evaluated after every output, so they read
// a delayed source's live value, as the compact program does.
std::string_view input_array(const BlockLayout& layout, std::size_t j, bool derivative) {
  // An index past the layout's inputs falls back to the float work array, as does an input kind
  // not listed below.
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
  // Arguments follow the order of method.params, so the call matches the method's signature
  // without naming anything.
  std::string args;
  for (const MethodParam& p : method.params) {
    if (!args.empty()) args += ", ";
    // Parameter indices are local to the block: with a state base of 6, index 2 becomes state[8].
    const auto slot = [&](std::string_view array, std::size_t base) {
      return std::string(array) + "[" + index_text(base + p.index) + "]";
    };
    switch (p.kind) {
      case ParamKind::Input:
        // Inputs are the exception to base + index: they belong to other blocks, so their slots
        // come from input_slots. An index beyond that list reads slot 0.
        args += std::string(input_array(layout, p.index, derivative)) + "[" +
                index_text(p.index < block.input_slots.size() ? block.input_slots[p.index] : 0) + "]";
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
  // A structural block has one output, so only a write to the base slot counts. The count check
  // matters because the base of an array the block does not use says nothing about ownership and
  // may be another block's slot.
  const auto output = [&](std::size_t base, std::size_t count) {
    return s.target() == base && count > 0 && members.update ? &*members.update : nullptr;
  };
  switch (s.kind()) {
    case S::AssignWorkFloat:
      // An output that only reads a state (an integrator's) stays as it is.
      if (s.expr().kind() == ExprKind::StateFloat) return nullptr;
      // All four output kinds map to the same update method; the kind only selects which base and
      // count are compared.
      return output(layout.float_work_base, layout.float_work_count);
    case S::AssignWorkLogic: return output(layout.logic_work_base, layout.logic_work_count);
    case S::AssignWorkQ31: return output(layout.q31_work_base, layout.q31_work_count);
    case S::AssignWorkInteger: return output(layout.integer_work_base, layout.integer_work_count);
    case S::AssignDerivative: {
      const std::size_t base = layout.float_state_base;
      // Derivative targets are global state slots. With base 6 and count 2, targets 6 and 7 belong
      // to the block and 7 selects derivative method 1.
      if (s.target() < base || s.target() >= base + layout.float_state_count) return nullptr;
      const std::size_t i = s.target() - base;
      // The pointer refers into members, so it is valid only while they live. A state without a
      // matching method yields null and keeps its compact line.
      return i < members.derivatives.size() ? &members.derivatives[i] : nullptr;
    }
    default: return nullptr;
  }
}

// A derivative is stored in d_state, although its target is a state slot number; the default
// covers the float work array.
std::string_view evaluate_array(StatementKind kind) {
  switch (kind) {
    case S::AssignWorkLogic: return "work_logic";
    case S::AssignWorkQ31: return "work_q31";
    case S::AssignWorkInteger: return "work_integer";
    case S::AssignDerivative: return "d_state";
    default: return "work_float";
  }
}

// The top-level evaluate statements that may assign one of the block's outputs or
// derivatives, in program order.
std::vector<const Statement*> block_assignments(const ProgramPhaseNames& program, const BlockLayout& layout) {
  // Bases are looked up even when the block has no slots of that array, so the result can include
  // another block's statements; replacing_method drops those by checking the counts.
  std::vector<const Statement*> found;
  const auto add = [&](StatementKind kind, std::size_t target) {
    const std::span<const Statement* const> writes = program.assignments(kind, target);
    found.insert(found.end(), writes.begin(), writes.end());
  };
  add(S::AssignWorkFloat, layout.float_work_base);
  add(S::AssignWorkLogic, layout.logic_work_base);
  add(S::AssignWorkQ31, layout.q31_work_base);
  add(S::AssignWorkInteger, layout.integer_work_base);
  for (std::size_t i = 0; i < layout.float_state_count; ++i) add(S::AssignDerivative, layout.float_state_base + i);
  // The statements are elements of one vector: their addresses are in program order.
  std::ranges::sort(found, std::less<>());
  return found;
}

// Handles the phases in turn: evaluate assignments become method calls, initial values and
// post-step writes read the struct's constants. Lines that would come out unchanged are left out
// of the rewrite. The post-step record is moved from on the way.
StructuralRewrite generic(const CodegenContext& ctx, ProgramPhaseNames& program, const StructuralBlock& block,
                          const SimBlock& sim_block, const BlockLayout& layout, const BlockImpl& members,
                          BlockRecords& records) {
  const std::string& type = block.type_name;
  StructuralRewrite rewrite;

  for (const Statement* s : block_assignments(program, layout)) {
    const StructMethod* method = replacing_method(*s, members, layout);
    // No method stands for this statement, so its compact line stays.
    if (!method) continue;
    rewrite.eval_lines.push_back({evaluate_line(ctx, program.evaluate, *s),
                                  "    " + std::string(evaluate_array(s->kind())) + "[" + index_text(s->target()) + "] = " +
                                      type + "." + method->name + "(" +
                                      method_call_args(*method, block, layout, s->kind() == S::AssignDerivative) +
                                      ");\n"});
  }

  // Holds the upper-case constant names, looked up below to tell which parameters have a constant
  // in the struct.
  std::set<std::string, std::less<>> constants;
  for (const StructConst& c : members.consts) constants.insert(c.name);
  const ParameterValues& values = sim_block.parameter_values();

  // Initial values that are a parameter read the struct's constant of that name.
  if (const std::optional<UpdateExprs>& init = records.initialization) {
    const PhaseNames& names = program.initialization;
    for (const SlotArray& array : k_slot_arrays) {
      const std::vector<Expr>& list = (*init).*array.list;
      // Stops at the shorter of list and slot count, so an initial value beyond the block's own
      // slots is ignored.
      for (std::size_t k = 0; k < list.size() && k < layout.*array.count; ++k) {
        // Only a bare parameter qualifies. An expression such as a parameter times two keeps its
        // compact line, as does a name the block has no value for.
        if (list[k].kind() != ExprKind::Parameter || !values.contains(list[k].name())) continue;
        const std::string name = to_upper(list[k].name());
        const auto constant = std::ranges::find(members.consts, name, &StructConst::name);
        // A constant of another type would not store into the array as it is.
        if (constant == members.consts.end() || constant->type != array.type) continue;
        // The folded copy exists to reproduce the compact line, which shows the number; the
        // replacement shows the constant's name.
        Expr value = list[k];
        fold_parameters(value, values);
        // Local entry k lands in global slot base + k: base 10 and k 2 give slot 12.
        const std::size_t x = layout.*array.base + k;
        const std::string line = sys_line(ctx, names, Statement::assign(array.kind, x, value), "    ",
                                          SysPhase::Initialization);
        std::string replacement = "    sys." + std::string(array.name) + "[" + index_text(x) + "] = " + type + "::" + name + ";\n";
        if (line != replacement) rewrite.init_lines.push_back({line, std::move(replacement)});
      }
    }
  }

  // Post-step writes that read parameters read the struct's constants.
  if (std::optional<PostStepExprs>& post = records.post_step; post && post_step_writes(*post)) {
    // Slots are made global before the record is split in two, so both versions address the same
    // ones and differ only in how parameters appear.
    offset_state(*post, layout);
    // Initialised left to right: folded takes its copy before qualified moves the record away.
    // Swapping the two would copy a moved-from record.
    PostStepExprs folded = *post, qualified = std::move(*post);
    fold_parameters(folded, values);
    fold_parameters_qualified_lists(qualified, values, type, constants);
    // The sparse memories are slot and expression pairs, handled one by one here in addition to
    // the lists treated by the call above.
    for (auto& [slot, e] : qualified.sparse_float_memory) fold_parameters_qualified(e, values, type, constants);
    for (auto& [slot, e] : qualified.sparse_logic_memory) fold_parameters_qualified(e, values, type, constants);
    PhaseNames& names = program.sys;
    // Makes names of the form Type::NAME known to the renderer for this block only; the destructor
    // restores the shared names for the next one.
    BoundNamesScope bound(names);
    for (const std::string& name : constants) bound.bind(type + "::" + name);
    // The constants are typed as the values they replace, so the lines compute the same.
    for (const auto& [name, value] : values)
      if (constants.contains(to_upper(name))) bound.set_kind(type + "::" + to_upper(name), value.kind());
    const DecisionScope decided(names, folded.decisions);
    // Both lists are built from the same record by the same function, and the loop below pairs
    // them by position. Anything that changes the order or number of statements in one must do so
    // in the other.
    const std::vector<Statement> plain = post_step_statements(folded, sim_block, layout);
    const std::vector<Statement> named = post_step_statements(qualified, sim_block, layout);
    for (std::size_t k = 0; k < plain.size() && k < named.size(); ++k) {
      // Limits the rewrite to writes of the seven state and memory arrays; other statements of the
      // post step keep their compact lines.
      if (std::ranges::find(k_slot_arrays, plain[k].kind(), &SlotArray::kind) == k_slot_arrays.end()) continue;
      if (plain[k] == named[k]) continue;  // reads no constant: the same line twice
      std::string line = sys_line(ctx, names, plain[k], "        ", SysPhase::PostStep);
      std::string replacement = sys_line(ctx, names, named[k], "        ", SysPhase::PostStep);
      if (line != replacement) rewrite.post_step_lines.push_back({std::move(line), std::move(replacement)});
    }
  }
  return rewrite;
}

}  // namespace

namespace {

// Packs slot and kind into one number that sorts by slot first, then kind: slot 3 with a kind
// value of 5 gives 3 * 256 + 5 = 773. Kinds have to fit in eight bits, or two of them would share
// a key.
std::uint64_t assignment_key(StatementKind kind, std::size_t target) {
  return (static_cast<std::uint64_t>(target) << 8) | static_cast<std::uint8_t>(kind);
}

std::uint64_t key_of(const Statement* s) { return assignment_key(s->kind(), s->target()); }

}  // namespace

// Stores pointers into the context's evaluate program, so the context must outlive this object and
// that vector must not be changed meanwhile.
ProgramPhaseNames::ProgramPhaseNames(const CodegenContext& ctx)
    : evaluate(evaluate_phase_names(ctx)), sys(sys_phase_names(ctx)), initialization(initialization_phase_names(ctx)) {
  const std::vector<Statement>& program = ctx.simulation.evaluate;
  // One sorted list rather than a list per slot: a program has thousands of statements.
  assignments_.reserve(program.size());
  for (const Statement& s : program) assignments_.push_back(&s);
  // Stability keeps writes with the same key in program order, which first_work_float_write relies
  // on when it takes the front one.
  std::ranges::stable_sort(assignments_, {}, key_of);
}

// Finds the run of equal keys by two binary searches, the second starting where the first ended.
// With no match both meet and the span is empty. The span views assignments_ and is valid as long
// as this object.
std::span<const Statement* const> ProgramPhaseNames::assignments(StatementKind kind, std::size_t target) const {
  const std::uint64_t key = assignment_key(kind, target);
  const auto first = std::lower_bound(assignments_.begin(), assignments_.end(), key,
                                      [](const Statement* s, std::uint64_t k) { return key_of(s) < k; });
  const auto last = std::upper_bound(first, assignments_.end(), key,
                                     [](std::uint64_t k, const Statement* s) { return k < key_of(s); });
  return {first, last};
}

// Undoes each recorded change: a saved value is put back, while an empty one means the name was
// absent before and is erased.
BoundNamesScope::~BoundNamesScope() {
  // In reverse, so a name bound twice gets back what it held first.
  for (auto it = kinds_.rbegin(); it != kinds_.rend(); ++it) {
    if (it->second)
      names_.kinds.insert_or_assign(it->first, *it->second);
    else
      names_.kinds.erase(it->first);
  }
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->second)
      names_.bindings.insert_or_assign(it->first, *it->second);
    else
      names_.bindings.erase(it->first);
  }
}

// The old binding is saved before it is overwritten, as the destructor has nothing else to restore
// from. The name is bound to itself, so it renders as written.
void BoundNamesScope::bind(const std::string& name) {
  const auto before = names_.bindings.find(name);
  bindings_.emplace_back(name, before == names_.bindings.end() ? std::nullopt : std::optional(before->second));
  names_.bindings.insert_or_assign(name, name);
}

// Kept in a list apart from the bindings, because a name may be bound without being given a kind.
void BoundNamesScope::set_kind(const std::string& name, Value::Kind kind) {
  const auto before = names_.kinds.find(name);
  kinds_.emplace_back(name, before == names_.kinds.end() ? std::nullopt : std::optional(before->second));
  names_.kinds.insert_or_assign(name, kind);
}

// Takes the records by value because two of the three paths move parts out of them. UnitDelay and
// the inlined maths blocks do not read members, so an empty BlockImpl is enough for them.
StructuralRewrite render_structural_phase_code(const CodegenContext& ctx, ProgramPhaseNames& names,
                                               const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout, const BlockImpl& members,
                                               BlockRecords records) {
  if (block.block_type == "UnitDelay") return unit_delay(ctx, names, block, sim_block, layout, records);
  if (is_inlined_math_block(block.block_type)) return inlined_math(ctx, names, block, layout);
  return generic(ctx, names, block, sim_block, layout, members, records);
}

// For callers that have rendered the members but hold no records: the records are built here and
// handed over.
StructuralRewrite render_structural_phase_code(const CodegenContext& ctx, ProgramPhaseNames& names,
                                               const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout, const BlockImpl& members) {
  return render_structural_phase_code(ctx, names, block, sim_block, layout, members,
                                      structural_block_records(block, sim_block, layout));
}

// Does everything for one block, including a fresh ProgramPhaseNames, which sorts the whole
// evaluate program. For many blocks, the overloads that take shared names avoid repeating that.
Result<StructuralRewrite> render_structural_phase_code(const CodegenContext& ctx, const StructuralBlock& block,
                                                       const SimBlock& sim_block, const BlockLayout& layout) {
  ProgramPhaseNames names(ctx);
  BlockRecords records = structural_block_records(block, sim_block, layout);
  if (!has_generic_struct(block.block_type))
    return render_structural_phase_code(ctx, names, block, sim_block, layout, {}, std::move(records));
  // Has to run before the records are moved into the final call, since it reads them too. A
  // failure to render the members is returned as it is.
  const Result<BlockImpl> members = render_block_evaluate(sim_block, block, layout.inputs, records);
  if (!members) return members.failure();
  return render_structural_phase_code(ctx, names, block, sim_block, layout, *members, std::move(records));
}

// Inlined maths blocks get empty records, as their path reads only the evaluate program.
BlockRecords structural_block_records(const StructuralBlock& block, const SimBlock& sim_block,
                                      const BlockLayout& layout) {
  if (is_inlined_math_block(block.block_type)) return {};
  return block_records(sim_block, block_input_expressions(sim_block, layout));
}

}  // namespace qv
