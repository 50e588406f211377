/*
 * Writes the Rust functions `initialization`, `pre_step` and `evaluate_derivatives`, and holds the
 * rendering pieces they share. Each function starts from a PhaseNames, whose lists say with what
 * Rust text a slot is read; expressions are rendered through these lists, so changing an entry
 * changes every later read. Initialization and pre-step ask each block for a record of
 * expressions, fold its parameters, shift it to model-wide slots and turn it into ordered
 * statements, whereas the derivative function prints the simulation's compiled program. Integer
 * memories mapped to registers are redirected on both sides, by the name list for reads and by
 * register_write for writes.
 */
#include "codegen/phase_functions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/number_format.h"
#include "codegen/context.h"
#include "codegen/generated_text.h"
#include "codegen/step.h"
#include "lang/script.h"
#include "simulation/engine/simulation.h"
#include "simulation/phase_compiler.h"
#include "simulation/placement.h"

namespace qv {

namespace {

using S = StatementKind;

// Entry i must name slot i, since the lists are indexed by slot number: a base of "state" and a
// count of 2 give "state[0]" and "state[1]".
std::vector<std::string> indexed_names(std::string_view base, std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(std::string(base) + "[" + std::to_string(i) + "]");
  return names;
}

// The `sys` field an assignment of this kind writes.
std::string_view sys_array(StatementKind kind) {
  // The strings are field names in the generated Rust code. The work names must keep their "work_"
  // prefix, because render_block_statements cuts off those five characters to form the commit
  // names.
  switch (kind) {
    case S::AssignWorkFloat: return "work_float";
    case S::AssignWorkLogic: return "work_logic";
    case S::AssignWorkQ31: return "work_q31";
    case S::AssignWorkInteger: return "work_integer";
    case S::AssignStateFloat: return "state_float";
    case S::AssignFloatMemory: return "memory_float";
    case S::AssignLogicMemory: return "memory_logic";
    case S::AssignQ31Memory: return "memory_q31";
    case S::AssignIntegerMemory: return "memory_integer";
    case S::AssignStateQ31Sat: return "state_q31_sat";
    case S::AssignStateQ31Wrap: return "state_q31_wrap";
    case S::AssignCommitFloat: return "commit_float";
    case S::AssignCommitLogic: return "commit_logic";
    case S::AssignCommitQ31: return "commit_q31";
    case S::AssignCommitInteger: return "commit_integer";
    default: return "";
  }
}

// These are the kinds whose initial value is also copied to a commit array.
bool is_work(StatementKind kind) {
  return kind == S::AssignWorkFloat || kind == S::AssignWorkLogic || kind == S::AssignWorkQ31 ||
         kind == S::AssignWorkInteger;
}


// Appends "{prefix}{array}[{index}]".
void append_slot(std::string& out, std::string_view prefix, std::string_view array, std::size_t index) {
  out += prefix;
  out += array;
  out += '[';
  out += std::to_string(index);  // short enough for the small-string buffer
  out += ']';
}

// The Rust type of a register access of `width` bits.
std::string_view register_type(std::uint32_t width) { return width == 8 ? "u8" : width == 16 ? "u16" : "u32"; }

// The register write of an integer-memory assignment, when the phase writes one: update
// writes firmware registers (unless a RegisterWrite slot waits for the deferred
// flush) and the desktop register file, pre-step the register file only.
std::optional<std::string> register_write(const CodegenContext& ctx, const PhaseNames& names, const Statement& s,
                                          SysPhase phase) {
  const std::size_t slot = s.target();
  if (phase == SysPhase::Update) {
    // Returning none sends the caller on to the ordinary store, so the value stays in
    // sys.memory_integer for the flush. The test stands before both register maps and so overrides
    // them.
    if (ctx.deferred_outputs && ctx.register_write_slots.contains(slot)) return std::nullopt;
    if (const auto v = ctx.volatile_register_map.find(slot); v != ctx.volatile_register_map.end()) {
      // The value's own register reads run inside the write's unsafe block, which makes
      // unsafe blocks of their own needless (a warning).
      PhaseNames inside = names;
      // Every mapped slot is renamed, not just the target, because the stored expression may read
      // any of them. The bound skips map entries that lie beyond the model's integer memory.
      for (const auto& [read_slot, reg] : ctx.volatile_register_map)
        if (read_slot < inside.memory_integer.size())
          inside.memory_integer[read_slot] = volatile_register_read(reg, true);
      return volatile_register_write(v->second, render_stored(ctx, inside, s));
    }
  }
  if (phase == SysPhase::Update || phase == SysPhase::PreStep)
    if (const auto r = ctx.register_file_map.find(slot); r != ctx.register_file_map.end())
      return register_file_write(r->second, render_stored(ctx, names, s));
  // Initialization always ends here, so even a mapped slot gets a plain store to
  // sys.memory_integer in that phase.
  return std::nullopt;
}

void fold_and_place(UpdateExprs& record, const SimBlock& block, const BlockLayout& layout) {
  // Both steps must be done before rendering: the name lists cover the whole model, so the record
  // has to refer to the model's slots and no longer to the block's own numbering.
  fold_parameters(record, block.parameter_values());
  offset_state(record, layout);
}

}  // namespace

// ---- Shared pieces ------------------------------------------------------------------------

std::string volatile_register_write(const VolatileRegister& reg, std::string_view code) {
  // The inner parentheses matter because `as` binds tighter than arithmetic in Rust: without them
  // `a + b as u8` would convert only b. The cast keeps the low bits, so 300 written to an 8-bit
  // register becomes 44. Any width other than 8 or 16 is treated as 32.
  const std::string type(register_type(reg.width));
  return "unsafe { core::ptr::write_volatile(" + format_hex(reg.address, 8) + " as *mut " + type + ", (" +
         std::string(code) + ") as " + type + "); }";
}

std::string register_file_write(std::uint32_t address, std::string_view code) {
  // This is a whole statement with its semicolon, while register_file_read returns an expression
  // to be placed inside another.
  return "register_write(" + format_hex(address, 8) + "u32, " + std::string(code) + ");";
}

std::string volatile_register_read(const VolatileRegister& reg, bool inside_unsafe) {
  const std::string call = "core::ptr::read_volatile(" + format_hex(reg.address, 8) + " as *const " +
                           std::string(register_type(reg.width)) + ")";
  // The cast makes the register read like any other i32 memory, so a 32-bit register with all bits
  // set reads as −1. The outer parentheses let the text stand anywhere in a larger expression.
  return inside_unsafe ? "(" + call + " as i32)" : "(unsafe { " + call + " } as i32)";
}

std::string register_file_read(std::uint32_t address) { return "register_read(" + format_hex(address, 8) + "u32)"; }

std::vector<Expr> block_input_expressions(const SimBlock& block, const BlockLayout& layout) {
  // Expression i belongs to input i, and the block's IR functions receive the list in that order.
  std::vector<Expr> out;
  out.reserve(layout.inputs.size());
  for (std::size_t i = 0; i < layout.inputs.size(); ++i)
    out.push_back(input_expression(layout.inputs[i], false, block.input_default(i)));
  return out;
}

void render_block_statements(const CodegenContext& ctx, std::string& out, std::span<const Statement> statements,
                             std::string_view indent, const PhaseNames& names, SysPhase phase) {
  // This loop is for flat lists of decisions and of the assignments that sys_array knows. Nested
  // If statements and comments are handled by emit_statements.
  for (const Statement& s : statements) {
    if (s.kind() == S::Decide) {
      // Later statements refer to a decision by its name alone, so `names.bindings` must already
      // contain it, which DecisionScope takes care of in the phases below.
      append_line(out, indent,
                  codegen_decision(s.text(), s.expr(), names.state_float, names.memory_float, names.memory_logic,
                                   names.memory_integer, names.bindings, ctx.micromath, names.kinds));
      continue;
    }
    if (s.kind() == S::AssignIntegerMemory) {
      // A register write replaces the store to sys.memory_integer instead of adding to it. Reads
      // stay consistent with this because integer_memory_names makes them go to the register as
      // well.
      if (std::optional<std::string> write = register_write(ctx, names, s, phase)) {
        append_line(out, indent, *write);
        continue;
      }
    }
    const std::string code = render_stored(ctx, names, s);
    // "sys.{array}[{i}] = {code};", and in initialization "sys.commit_{kind}[{i}] = sys.work_{kind}[{i}];"
    const std::string_view array = sys_array(s.kind());
    out += indent;
    append_slot(out, "sys.", array, s.target());
    out += " = ";
    out += code;
    out += ";\n";
    // The commit array takes over the initial work value, so it starts with the same output as the
    // work array. The copy has to follow the store, since it reads the slot just written.
    if (phase == SysPhase::Initialization && is_work(s.kind())) {
      out += indent;
      // Dropping the first five characters turns "work_float" into "float" and so gives
      // "sys.commit_float".
      append_slot(out, "sys.commit_", array.substr(5), s.target());
      out += " = ";
      append_slot(out, "sys.", array, s.target());
      out += ";\n";
    }
  }
}

std::vector<std::string> integer_memory_names(const CodegenContext& ctx, std::string_view base) {
  const std::size_t count = ctx.simulation.sizes.memory_integer;
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A volatile register takes precedence over the register file when a slot is in both maps, the
    // same order as register_write uses in the update phase.
    if (const auto v = ctx.volatile_register_map.find(i); v != ctx.volatile_register_map.end()) {
      names.push_back(volatile_register_read(v->second));
    } else if (const auto r = ctx.register_file_map.find(i); r != ctx.register_file_map.end()) {
      names.push_back(register_file_read(r->second));
    } else {
      names.push_back(std::string(base) + "[" + std::to_string(i) + "]");
    }
  }
  return names;
}

std::string q31_step_literal(float dt) {
  // Rust rejects a literal outside the range of its type, so the constant is held within i32: a
  // raw value of 2 147 483 648 comes out as "2147483647i32".
  const std::int64_t raw = std::clamp<std::int64_t>(q31_step_constant(static_cast<double>(dt)),
                                                    std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
  return std::to_string(raw) + "i32";
}

// Keeps the low 16 bits as four hex digits and drops the "0x" prefix, so the id 0x12345 becomes
// "2345". Ids that agree in these bits get the same text, which makes it a label for readers and
// not a key.
std::string block_id_text(std::uint64_t id) { return format_hex(id & 0xFFFF, 4).substr(2); }

std::string block_type_text(const CodegenContext& ctx, std::uint64_t id) {
  // An id without a block record is shown as "Unknown". The type name passes through comment_text
  // because it ends up inside a Rust line comment.
  const auto block = ctx.first_block.find(ObjectId{id});
  return block == ctx.first_block.end() ? "Unknown" : comment_text(block->second->block_type_id);
}

void append_block_header(std::string& out, const CodegenContext& ctx, std::string_view phase, std::uint64_t id) {
  out += "    // ";
  out += phase;
  out += ": ";
  out += block_id_text(id);
  out += " (Type: ";
  out += block_type_text(ctx, id);
  // The brace opened here is left for the caller to close. It gives each block a Rust scope of its
  // own, so names introduced for one block end with it.
  out += ")\n    {\n";
}

PhaseNames sys_phase_names(const CodegenContext& ctx) {
  const AreaSizes& sizes = ctx.simulation.sizes;
  // The initializer is positional: float states, float memory, logic memory, integer memory,
  // bindings, kinds. The first four have the same type, so swapping two would still compile and
  // make expressions read the wrong area.
  PhaseNames names{indexed_names("sys.state_float", sizes.state_float),
                   indexed_names("sys.memory_float", sizes.memory_float),
                   indexed_names("sys.memory_logic", sizes.memory_logic),
                   integer_memory_names(ctx, "sys.memory_integer"), sys_bindings(), {}};
  // The model's step is known when the code is generated, so its Q31 form is written as a literal
  // and needs no conversion at run time.
  names.bindings["DT_Q31"] = q31_step_literal(ctx.simulation.dt);
  return names;
}

PhaseNames initialization_phase_names(const CodegenContext& ctx) {
  // The simulation starts the initialization from zeroed areas: a slot reads as the
  // zero constant until the initialization writes it (written_in_initialization).
  const AreaSizes& sizes = ctx.simulation.sizes;
  PhaseNames names{std::vector<std::string>(sizes.state_float, "0.0f32"),
                   std::vector<std::string>(sizes.memory_float, "0.0f32"),
                   std::vector<std::string>(sizes.memory_logic, "false"),
                   std::vector<std::string>(sizes.memory_integer, "0i32"),
                   sys_bindings(),
                   {}};
  // The simulation initializes at t = 0 with a step of 0: t, dt and q31(dt) read 0.
  names.bindings.erase("t");
  names.bindings.erase("dt");
  names.bindings.erase("DT_Q31");
  return names;
}

std::string render(const CodegenContext& ctx, const PhaseNames& names, const Expr& e) {
  return codegen(e, names.state_float, names.memory_float, names.memory_logic, names.memory_integer, names.bindings,
                 ctx.micromath, names.kinds);
}

std::string render_stored(const CodegenContext& ctx, const PhaseNames& names, const Statement& s) {
  // Unlike render, this passes the kind of the assignment, so the text may depend on the area the
  // value is stored in.
  return codegen_store(s.expr(), s.kind(), names.state_float, names.memory_float, names.memory_logic,
                       names.memory_integer, names.bindings, ctx.micromath, names.kinds);
}

DecisionScope::DecisionScope(PhaseNames& names, const std::vector<Decision>& decisions)
    : names_(names), decisions_(decisions) {
  // Each name is bound to itself, so an expression that refers to a decision prints the bare name
  // of the line that computes it.
  for (const Decision& d : decisions_) names_.bindings.insert_or_assign(d.name, d.name);
}

DecisionScope::~DecisionScope() {
  // The names are erased, not restored to an earlier binding. A decision must therefore not share
  // its name with a binding of the phase such as "DT_Q31", which would be gone for all later
  // blocks.
  for (const Decision& d : decisions_) names_.bindings.erase(d.name);
}

void emit_slot_assignments(std::vector<Statement>& out, std::vector<Expr>& list, std::size_t count,
                           std::size_t base, StatementKind kind) {
  // Stops at the shorter of list and count: three expressions with a count of 2 and a base of 10
  // write slots 10 and 11 only. The expressions are moved out, so the list must not be rendered
  // afterwards.
  for (std::size_t k = 0; k < list.size() && k < count; ++k)
    out.push_back(Statement::assign(kind, base + k, std::move(list[k])));
}

void emit_output_assignments(std::vector<Statement>& out, std::vector<Expr>& outputs, const SimBlock& block,
                             const BlockLayout& layout) {
  // Outputs of all signal types arrive in one list, but their slots are numbered per type, so each
  // type keeps its own base and running count.
  struct Class {
    StatementKind kind;
    std::size_t base, count, seen;
  };
  Class integer{S::AssignWorkInteger, layout.integer_work_base, layout.integer_work_count, 0};
  Class real{S::AssignWorkFloat, layout.float_work_base, layout.float_work_count, 0};
  Class logic{S::AssignWorkLogic, layout.logic_work_base, layout.logic_work_count, 0};
  Class q31{S::AssignWorkQ31, layout.q31_work_base, layout.q31_work_count, 0};
  // As an example, outputs of type Float, Logic, Float with a float base of 4 and a logic base of
  // 9 go to work_float[4], work_logic[9] and work_float[5].
  for (std::size_t j = 0; j < outputs.size(); ++j) {
    Class* c = nullptr;
    switch (block.output_signal_type(j)) {
      case SignalType::Integer: c = &integer; break;
      case SignalType::Float: c = &real; break;
      case SignalType::Logic: c = &logic; break;
      case SignalType::Q31: c = &q31; break;
      default: continue;
    }
    // An output beyond the slots its type has in the layout yields no statement.
    if (c->seen < c->count) out.push_back(Statement::assign(c->kind, c->base + c->seen, std::move(outputs[j])));
    ++c->seen;
  }
}

void emit_state_and_memory_assignments(std::vector<Statement>& out, UpdateExprs& record, const BlockLayout& l) {
  // The order of these calls is visible in initialization, where a line reads what earlier lines
  // wrote: an integer memory can use a new float state, but not the other way round.
  emit_slot_assignments(out, record.float_states, l.float_state_count, l.float_state_base, S::AssignStateFloat);
  emit_slot_assignments(out, record.q31_sat_states, l.q31_sat_state_count, l.q31_sat_state_base, S::AssignStateQ31Sat);
  emit_slot_assignments(out, record.q31_wrap_states, l.q31_wrap_state_count, l.q31_wrap_state_base,
                        S::AssignStateQ31Wrap);
  emit_slot_assignments(out, record.float_memory, l.float_memory_count, l.float_memory_base, S::AssignFloatMemory);
  emit_slot_assignments(out, record.logic_memory, l.logic_memory_count, l.logic_memory_base, S::AssignLogicMemory);
  emit_slot_assignments(out, record.q31_memory, l.q31_memory_count, l.q31_memory_base, S::AssignQ31Memory);
  emit_slot_assignments(out, record.integer_memory, l.integer_memory_count, l.integer_memory_base,
                        S::AssignIntegerMemory);
}

// ---- initialization and pre_step ------------------------------------------------------------

namespace {

// The slot name list an initialization line's slot is named in; null for the other lines.
std::vector<std::string>* written_list(PhaseNames& names, const Statement& s) {
  std::vector<std::string>* list = nullptr;
  switch (s.kind()) {
    case S::AssignStateFloat: list = &names.state_float; break;
    case S::AssignFloatMemory: list = &names.memory_float; break;
    case S::AssignLogicMemory: list = &names.memory_logic; break;
    case S::AssignIntegerMemory: list = &names.memory_integer; break;
    // Q31 areas and work values have no list in PhaseNames, so there is no name to switch for
    // them.
    default: return nullptr;
  }
  // A target beyond the list gives null, so callers may index the list without a check of their
  // own.
  return s.target() < list->size() ? list : nullptr;
}

}  // namespace

void written_in_initialization(PhaseNames& names, const Statement& s) {
  if (std::vector<std::string>* list = written_list(names, s)) {
    // From here on a read of this slot prints its field instead of the zero constant, for example
    // "sys.memory_float[3]" in place of "0.0f32".
    std::string& name = (*list)[s.target()];
    name.clear();
    append_slot(name, "sys.", sys_array(s.kind()), s.target());
  }
}

InitializationWrites::~InitializationWrites() {
  // Undone from newest to oldest, because a slot may have been written twice. Its saved names are
  // then the constant first and the `sys` field second, and only this order ends with the
  // constant.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    (*it->first)[it->second.first] = std::move(it->second.second);
}

void InitializationWrites::write(const Statement& s) {
  if (std::vector<std::string>* list = written_list(names_, s)) {
    // The old name has to be saved before the next call overwrites it. The entry points at the
    // list inside the PhaseNames, which must therefore outlive this object.
    saved_.push_back({list, {s.target(), (*list)[s.target()]}});
    written_in_initialization(names_, s);
  }
}

void emit_initialization(const CodegenContext& ctx, std::string& out) {
  const Simulation& sim = ctx.simulation;
  // A model whose blocks set nothing leaves `sys` unused.
  out += "#[allow(unused_variables)]\npub fn initialization(sys: &mut SystemState) {\n";
  // The call stands ahead of all block lines, so the register file is set up before any block's
  // initial values are written.
  if (ctx.desktop_target && !ctx.register_file_map.empty()) out += "    init_register_file();\n";
  out += "    // --- AST Initialization ---\n";
  PhaseNames names = initialization_phase_names(ctx);
  for (std::size_t b = 0; b < sim.blocks.size(); ++b) {
    const SimBlock& block = *sim.blocks[b];
    const BlockLayout& layout = sim.layouts[b];
    std::optional<UpdateExprs> record = block.initialization_ir(block_input_expressions(block, layout));
    // A block without an initialization record leaves no trace in the function, not even its
    // comment.
    if (!record) continue;
    fold_and_place(*record, block, layout);
    out += "    // Init for ";
    out += block_id_text(layout.block_id);
    out += " (Type: ";
    out += block_type_text(ctx, layout.block_id);
    out += ")\n";
    // Lives for one loop pass, so the decisions of this block are unbound again before the next
    // block is rendered.
    const DecisionScope decided(names, record->decisions);
    std::vector<Statement> lines;
    // States and memories come before the outputs, so an output expression reads the block's
    // initial state and not the zero constants. Pre-step uses the opposite order.
    emit_state_and_memory_assignments(lines, *record, layout);
    emit_output_assignments(lines, record->outputs, block, layout);
    // Line by line: a later line reads what an earlier one wrote, as the simulation does.
    for (const Statement& s : place_decisions(std::move(lines), record->decisions)) {
      // Each statement is rendered in a call of its own, because the names may change between two
      // lines.
      render_block_statements(ctx, out, std::span(&s, 1), "    ", names, SysPhase::Initialization);
      // Follows the rendering on purpose: an expression that reads its own target must still see
      // the value from before the line.
      written_in_initialization(names, s);
    }
  }
  out += "}\n";
}

std::string emit_initialization(const CodegenContext& ctx) {
  std::string out;
  emit_initialization(ctx, out);
  return out;
}

void emit_pre_step(const CodegenContext& ctx, std::string& out) {
  const Simulation& sim = ctx.simulation;
  out += "#[allow(unused_variables)]\npub fn pre_step(sys: &mut SystemState, t: f32, dt: f32) {\n";
  PhaseNames names = sys_phase_names(ctx);
  for (std::size_t b = 0; b < sim.blocks.size(); ++b) {
    const SimBlock& block = *sim.blocks[b];
    const BlockLayout& l = sim.layouts[b];
    std::optional<UpdateExprs> record = block.pre_step_ir(block_input_expressions(block, l));
    if (!record) continue;
    // Decisions are not part of the test. Without any assignment they would change nothing, so
    // such a block gets neither a header nor braces.
    if (record->float_states.empty() && record->q31_sat_states.empty() && record->q31_wrap_states.empty() &&
        record->outputs.empty() && record->float_memory.empty() && record->logic_memory.empty() &&
        record->q31_memory.empty() && record->integer_memory.empty())
      continue;
    fold_and_place(*record, block, l);
    append_block_header(out, ctx, "PreStep", l.block_id);
    const DecisionScope decided(names, record->decisions);
    std::vector<Statement> lines;
    // Outputs are written first, so they are computed from the state and memory as they were
    // before this block's pre-step changes them. The names stay fixed here, since every slot is
    // read from `sys` throughout.
    emit_output_assignments(lines, record->outputs, block, l);
    emit_state_and_memory_assignments(lines, *record, l);
    render_block_statements(ctx, out, place_decisions(std::move(lines), record->decisions), "        ", names,
                 SysPhase::PreStep);
    out += "    }\n";
  }
  out += "}\n";
}

std::string emit_pre_step(const CodegenContext& ctx) {
  std::string out;
  emit_pre_step(ctx, out);
  return out;
}

// ---- evaluate_derivatives --------------------------------------------------------------------

namespace {

// The parameter an evaluate-program assignment writes; empty for the read-only ones.
std::string_view derivative_target(StatementKind kind) {
  // These strings must match the parameter names in the signature that emit_evaluate_derivatives
  // writes. The memories are therefore called "float_memory" and so on here, not "memory_float" as
  // in `sys`.
  switch (kind) {
    case S::AssignWorkFloat: return "work_float";
    case S::AssignWorkLogic: return "work_logic";
    case S::AssignWorkQ31: return "work_q31";
    case S::AssignWorkInteger: return "work_integer";
    case S::AssignDerivative: return "d_state";
    case S::AssignDerivativeQ31Sat: return "d_state_q31_sat";
    case S::AssignDerivativeQ31Wrap: return "d_state_q31_wrap";
    case S::AssignFloatMemory: return "float_memory";
    case S::AssignLogicMemory: return "logic_memory";
    case S::AssignQ31Memory: return "q31_memory";
    case S::AssignIntegerMemory: return "integer_memory";
    default: return "";
  }
}

void bind_program_decisions(PhaseNames& names, std::span<const Statement> statements) {
  for (const Statement& s : statements) {
    // Decisions can sit inside nested branches, so the whole tree is walked before rendering
    // starts. A name that occurs twice does no harm, as it is bound to itself both times.
    if (s.kind() == S::Decide) names.bindings.insert_or_assign(s.text(), s.text());
    bind_program_decisions(names, s.then_list());
    bind_program_decisions(names, s.else_list());
  }
}

}  // namespace

PhaseNames evaluate_phase_names(const CodegenContext& ctx) {
  const AreaSizes& n = ctx.simulation.sizes;
  // The names carry no "sys." prefix, because the generated function receives each area as a
  // separate parameter. Integer memories mapped to a register still read the register and not the
  // parameter.
  PhaseNames names{indexed_names("state", n.state_float), indexed_names("float_memory", n.memory_float),
                   indexed_names("logic_memory", n.memory_logic), integer_memory_names(ctx, "integer_memory"),
                   derivative_bindings(), {}};
  names.bindings["DT_Q31"] = q31_step_literal(ctx.simulation.dt);
  // These bindings last for the whole program and are not removed block by block, so
  // emit_statements can work with constant names.
  bind_program_decisions(names, ctx.simulation.evaluate);
  return names;
}

void emit_statements(const CodegenContext& ctx, std::string& out, std::span<const Statement> statements,
                     const std::string& indent, const PhaseNames& names) {
  for (const Statement& s : statements) {
    switch (s.kind()) {
      case S::Comment: append_line(out, indent, "// " + s.text()); break;
      case S::Decide:
        append_line(out, indent,
                    codegen_decision(s.text(), s.expr(), names.state_float, names.memory_float, names.memory_logic,
                                     names.memory_integer, names.bindings, ctx.micromath, names.kinds));
        break;
      case S::If:
        append_line(out, indent,
                    "if " +
                        codegen_condition(s.expr(), names.state_float, names.memory_float, names.memory_logic,
                                          names.memory_integer, names.bindings, ctx.micromath, names.kinds) +
                        " {");
        // Each nesting level adds four spaces, and the branch is closed below at the indent of its
        // own `if`.
        emit_statements(ctx, out, s.then_list(), indent + "    ", names);
        // An empty else list prints no `else` at all.
        if (!s.else_list().empty()) {
          append_line(out, indent, "} else {");
          emit_statements(ctx, out, s.else_list(), indent + "    ", names);
        }
        append_line(out, indent, "}");
        break;
      default: {
        const std::string_view target = derivative_target(s.kind());
        // Kinds without a matching parameter, such as a direct float state assignment, print
        // nothing in this function.
        if (target.empty()) break;
        append_line(out, indent,
                    std::string(target) + "[" + std::to_string(s.target()) + "] = " + render_stored(ctx, names, s) + ";");
      }
    }
  }
}

void emit_evaluate_derivatives(const CodegenContext& ctx, std::string& out) {
  const AreaSizes& n = ctx.simulation.sizes;
  auto count = [](std::size_t v) { return std::to_string(v); };
  out += "#[allow(unused_variables)]\n";
  // The area sizes become part of the Rust parameter types, so a caller must pass arrays of
  // exactly these lengths; the work, commit and d_state slices carry no length. Arguments are
  // positional and several neighbours share a type, so a changed order here has to be matched at
  // the call.
  out += "pub fn evaluate_derivatives(t: f32, state: &[f32; " + count(n.state_float) +
         "], float_memory: &[f32; " + count(n.memory_float) + "], logic_memory: &[bool; " + count(n.memory_logic) +
         "], q31_memory: &[i32; " + count(n.memory_q31) + "], integer_memory: &[i32; " + count(n.memory_integer) +
         "], work_float: &mut [f32], work_logic: &mut [bool], work_q31: &mut [i32], work_integer: &mut [i32], "
         "d_state: &mut [f32], d_state_q31_sat: &mut [i32; " + count(n.state_q31_sat) +
         "], d_state_q31_wrap: &mut [i32; " + count(n.state_q31_wrap) + "], state_q31_sat: &[i32; " +
         count(n.state_q31_sat) + "], state_q31_wrap: &[i32; " + count(n.state_q31_wrap) +
         "], commit_float: &[f32], commit_logic: &[bool], commit_q31: &[i32], commit_integer: &[i32], dt: f32) {\n";
  // The statements keep the order of the simulation's own evaluate program, so the generated
  // function computes its values in the same sequence.
  emit_statements(ctx, out, ctx.simulation.evaluate, "    ", evaluate_phase_names(ctx));
  out += "}\n";
}

std::string emit_evaluate_derivatives(const CodegenContext& ctx) {
  std::string out;
  emit_evaluate_derivatives(ctx, out);
  return out;
}

}  // namespace qv
