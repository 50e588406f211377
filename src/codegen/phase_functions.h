// The phase functions of the generated model: `initialization`, `pre_step` and
// `evaluate_derivatives`, and the shared pieces the update-output and post-step
// emitters use (slot names of integer memory, the Q31 time-step literal, the
// rendering of a block's assignments).
//
// Every text ends each line with a line feed; the lines are fixed down to the blanks
// because the audit-friendly emitter splices at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rust_render.h"
#include "lang/statement.h"
#include "simulation/sim_block.h"

namespace qv {

class CodegenContext;
struct BlockLayout;
struct VolatileRegister;

// ---- Shared pieces ------------------------------------------------------------------------

// "unsafe { core::ptr::write_volatile(0x40020014 as *mut u16, ({code}) as u16); }":
// a firmware register write, u8, u16 or u32 by the width; `code` reads registers
// in the form for inside an unsafe block (volatile_register_read).
std::string volatile_register_write(const VolatileRegister& reg, std::string_view code);
// "register_write(0x40020014u32, {code});": a write to the desktop register file.
std::string register_file_write(std::uint32_t address, std::string_view code);
// "(unsafe { core::ptr::read_volatile(0x40020014 as *const u16) } as i32)": a firmware
// register read, u8, u16 or u32 by the width; inside an unsafe block without one of
// its own: "(core::ptr::read_volatile(0x40020014 as *const u16) as i32)".
std::string volatile_register_read(const VolatileRegister& reg, bool inside_unsafe = false);
// "register_read(0x40020014u32)": a read of the desktop register file.
std::string register_file_read(std::uint32_t address);

// One text per global integer-memory slot: a register read where the slot is bound
// to a register (volatile read in firmware, register_read(…) on the desktop), else
// "{base}[{i}]".
std::vector<std::string> integer_memory_names(const CodegenContext& ctx, std::string_view base);
// dt·2³¹ truncated toward zero and saturated to i32, with the suffix: "2147483i32".
std::string q31_step_literal(float dt);
// "0042": the low 16 bits of a block id as four upper-case hex digits.
std::string block_id_text(std::uint64_t id);
// The catalogue type of the flat block with this id, through the comment helper;
// "Unknown" when the flat sheet holds none.
std::string block_type_text(const CodegenContext& ctx, std::uint64_t id);
// Appends a block's banner and opening brace: "    // {phase}: 0042 (Type: Gain)\n    {\n".
void append_block_header(std::string& out, const CodegenContext& ctx, std::string_view phase, std::uint64_t id);

// The slot names and placeholder map every expression of one phase renders with.
struct PhaseNames {
  std::vector<std::string> state_float, memory_float, memory_logic, memory_integer;
  CodegenBindings bindings;
  BoundKinds kinds;  // of the bound names whose kind is known
};
// The names of a phase that reaches the arrays through `sys` (pre-step, update,
// post-step): sys.state_float[i], …, DT_Q31 as the literal, t and dt bound.
PhaseNames sys_phase_names(const CodegenContext& ctx);
// The names of `initialization` before its first line: every state and memory slot
// reads as its zero constant, neither t nor dt nor DT_Q31 is bound (the simulation
// initializes with a step of 0, so q31(dt) is 0 there).
PhaseNames initialization_phase_names(const CodegenContext& ctx);
// After an initialization line that writes a state or memory slot: later lines read
// the slot from `sys`, so a block's output starts from the value it has just set.
void written_in_initialization(PhaseNames& names, const Statement& s);
// The same for the lines of one block while in scope; the names are put back after,
// for the rewrites that render a block's initialization lines again.
class InitializationWrites {
 public:
  explicit InitializationWrites(PhaseNames& names) : names_(names) {}
  ~InitializationWrites();
  InitializationWrites(const InitializationWrites&) = delete;
  InitializationWrites& operator=(const InitializationWrites&) = delete;

  void write(const Statement& s);

 private:
  PhaseNames& names_;
  std::vector<std::pair<std::vector<std::string>*, std::pair<std::size_t, std::string>>> saved_;
};
// The names of `evaluate_derivatives`, whose arrays are its parameters: state[i], …,
// the derivative placeholder map, DT_Q31 and the evaluate program's decisions bound.
PhaseNames evaluate_phase_names(const CodegenContext& ctx);
std::string render(const CodegenContext& ctx, const PhaseNames& names, const Expr& e);
// An assignment's value, converted to the type of the slot it stores into.
std::string render_stored(const CodegenContext& ctx, const PhaseNames& names, const Statement& s);
// Binds every decision name of a record to itself while in scope, so that the entries
// reading it render the name.
class DecisionScope {
 public:
  DecisionScope(PhaseNames& names, const std::vector<Decision>& decisions);
  ~DecisionScope();
  DecisionScope(const DecisionScope&) = delete;
  DecisionScope& operator=(const DecisionScope&) = delete;

 private:
  PhaseNames& names_;
  const std::vector<Decision>& decisions_;
};

// Appends an assignment statement per entry k < count of `list`, target base + k.
void emit_slot_assignments(std::vector<Statement>& out, std::vector<Expr>& list, std::size_t count,
                           std::size_t base, StatementKind kind);
// One expression per input port of the block: its source slot or constant.
std::vector<Expr> block_input_expressions(const SimBlock& block, const BlockLayout& layout);

// How a phase writes a block's assignments: initialization adds the commit copy of
// every output; pre-step and update write register-bound integer memory to the
// register; post-step writes integer memory plainly.
enum class SysPhase { Initialization, PreStep, Update, PostStep };
// A block's statements (its decisions placed) as `sys` assignments at `indent`.
void render_block_statements(const CodegenContext& ctx, std::string& out, std::span<const Statement> statements,
                             std::string_view indent, const PhaseNames& names, SysPhase phase);

// Appends the assignments of the seven state and memory lists in the order the
// simulation's phase programs assign them: float, saturating and wrapping Q31 states,
// then float, logic, Q31 and integer memory (an assignment reads what an earlier one
// of its if-block wrote).
void emit_state_and_memory_assignments(std::vector<Statement>& out, UpdateExprs& record, const BlockLayout& layout);
// Appends an assignment per output of the record to the work slot of its type:
// outputs of type Any write nothing; output j of a type is written while the running
// count of that type is below the layout's work count.
void emit_output_assignments(std::vector<Statement>& out, std::vector<Expr>& outputs, const SimBlock& block,
                             const BlockLayout& layout);

// ---- Phase functions ----------------------------------------------------------------------

// Each as its own text, or appended to `out`: a caller writing the whole model keeps
// one buffer rather than copying each function's text into it.
std::string emit_initialization(const CodegenContext& ctx);
void emit_initialization(const CodegenContext& ctx, std::string& out);
std::string emit_pre_step(const CodegenContext& ctx);
void emit_pre_step(const CodegenContext& ctx, std::string& out);
std::string emit_evaluate_derivatives(const CodegenContext& ctx);
void emit_evaluate_derivatives(const CodegenContext& ctx, std::string& out);
// Whether post_step writes anything of a block's record: float states, outputs, float,
// logic or integer memory (dense or sparse); a record of Q31 lists only is skipped.
bool post_step_writes(const PostStepExprs& record);
// The assignments post_step writes of a block's placed record, its expressions moved
// out: the dense lists, or a sparse memory list in place of its dense one, then outputs.
std::vector<Statement> post_step_statements(PostStepExprs& record, const SimBlock& block, const BlockLayout& layout);
// update_output visits the blocks in update order; post_step in stored order.
std::string emit_update_output(const CodegenContext& ctx);
void emit_update_output(const CodegenContext& ctx, std::string& out);
std::string emit_post_step(const CodegenContext& ctx);
void emit_post_step(const CodegenContext& ctx, std::string& out);
// Renders a statement list of the evaluate program at `indent`, nested ifs four blanks
// deeper; assignments to states and commit slots write nothing.
void emit_statements(const CodegenContext& ctx, std::string& out, std::span<const Statement> statements,
                     const std::string& indent, const PhaseNames& names);

}  // namespace qv
