/*
 * Turns the blocks of a model into flat statement lists, one program for each phase of a step. For
 * each block it builds the input expressions, asks the block for its record of that phase, folds
 * parameters and shifts local slots to the block's place in the shared arrays, then emits
 * assignments. The layout supplies each base and count, and statements beyond a count are dropped.
 * Initialization, pre-step and post-step visit blocks by index; update and evaluation follow the
 * given visiting order. The same per-block functions also serve to show one block's statements
 * alone.
 */
#include "simulation/phase_compiler.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "lang/script.h"
#include "simulation/placement.h"

namespace qv {
namespace {

using K = ExprKind;
using S = StatementKind;

// For broken preconditions of the caller, not for errors in a user's model: it prints the reason
// and ends the process, so callers need no error path.
[[noreturn]] void compiler_fault(const char* what) {
  std::fprintf(stderr, "phase compiler: %s\n", what);
  std::abort();
}

// Run before any indexing, since blocks, layouts and order are used below without bounds checks.
// More layouts than blocks are accepted. Phases that visit by index pass an empty order, which
// leaves only the layout check.
void check_shapes(SimBlocks blocks, std::span<const BlockLayout> layouts, std::span<const std::size_t> order) {
  if (layouts.size() < blocks.size()) compiler_fault("a block has no layout");
  for (std::size_t i : order)
    if (i >= blocks.size()) compiler_fault("the visiting order names a block that does not exist");
}

// The number of inputs comes from the layout, not from the block. The block is asked only for the
// value an input reads when it is absent.
std::vector<Expr> input_expressions(const SimBlock& block, const BlockLayout& layout, bool derivatives) {
  std::vector<Expr> out;
  out.reserve(layout.inputs.size());
  for (std::size_t i = 0; i < layout.inputs.size(); ++i)
    out.push_back(input_expression(layout.inputs[i], derivatives, block.input_default(i)));
  return out;
}

// One list of a folded and placed record: entry j becomes `kind` with target
// base + j while j is below the block's count; the rest is dropped.
void emit_list(std::vector<Expr>& list, S kind, std::size_t base, std::size_t count, std::vector<Statement>& out) {
  // With base 5 and count 2, a list of three expressions assigns slots 5 and 6 and drops the
  // third. A list shorter than count leaves the remaining slots without an assignment. The
  // expressions are moved out, so a list can be emitted only once.
  for (std::size_t j = 0; j < list.size() && j < count; ++j)
    out.push_back(Statement::assign(kind, base + j, std::move(list[j])));
}

// The work statement, base and count of an output class.
struct OutputClass {
  S statement;
  std::size_t base;
  std::size_t count;
  std::size_t index;  // 0 Integer, 1 Float and Any, 2 Logic, 3 Q31
};

OutputClass output_class(SignalType t, const BlockLayout& l) {
  switch (t) {
    case SignalType::Integer: return {S::AssignWorkInteger, l.integer_work_base, l.integer_work_count, 0};
    case SignalType::Logic: return {S::AssignWorkLogic, l.logic_work_base, l.logic_work_count, 2};
    case SignalType::Q31: return {S::AssignWorkQ31, l.q31_work_base, l.q31_work_count, 3};
    // Float and Any share the float work array, and therefore one rank counter.
    default: return {S::AssignWorkFloat, l.float_work_base, l.float_work_count, 1};
  }
}

// Output expression k becomes its class's work statement at base + rank while the
// rank is below the class count; `skip` names outputs that are not emitted (their
// rank still counts).
void emit_outputs(std::vector<Expr>& outputs, const SimBlock& block, const BlockLayout& layout,
                  const std::set<std::size_t>* skip, std::vector<Statement>& out) {
  // Ranks count separately for each class. Outputs typed Float, Logic, Float with float base 10
  // and logic base 4 go to float slot 10, logic slot 4 and float slot 11.
  std::size_t ranks[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const OutputClass c = output_class(block.output_signal_type(k), layout);
    // The rank is taken before the test for skipping. If output 0 of that example is skipped,
    // output 2 still lands in float slot 11, where its readers expect it.
    const std::size_t rank = ranks[c.index]++;
    if (rank >= c.count || (skip && skip->contains(k))) continue;
    out.push_back(Statement::assign(c.statement, c.base + rank, std::move(outputs[k])));
  }
}

// The seven state and memory lists of an update record, in the order of the
// initialization, update_output and post_step phases.
void emit_state_and_memory(UpdateExprs& r, const BlockLayout& l, std::vector<Statement>& out) {
  emit_list(r.float_states, S::AssignStateFloat, l.float_state_base, l.float_state_count, out);
  emit_list(r.q31_sat_states, S::AssignStateQ31Sat, l.q31_sat_state_base, l.q31_sat_state_count, out);
  emit_list(r.q31_wrap_states, S::AssignStateQ31Wrap, l.q31_wrap_state_base, l.q31_wrap_state_count, out);
  emit_list(r.float_memory, S::AssignFloatMemory, l.float_memory_base, l.float_memory_count, out);
  emit_list(r.logic_memory, S::AssignLogicMemory, l.logic_memory_base, l.logic_memory_count, out);
  emit_list(r.q31_memory, S::AssignQ31Memory, l.q31_memory_base, l.q31_memory_count, out);
  emit_list(r.integer_memory, S::AssignIntegerMemory, l.integer_memory_base, l.integer_memory_count, out);
}

// Appends the statements of block `index`, its decisions placed before the statements
// that read them, each marked with the block. The block's entries are contiguous, so
// decision names may repeat from block to block.
void append_block(std::vector<Statement> statements, const std::vector<Decision>& decisions, std::uint32_t index,
                  PhaseProgram& program) {
  // Decisions are placed first and the whole list is marked afterwards, so that the statements
  // added for decisions carry the block's index too.
  if (!decisions.empty()) statements = place_decisions(std::move(statements), decisions);
  mark_block(statements, index);
  for (Statement& s : statements) program.push_back(std::move(s));
}

// Folds a record with the block's parameters, then places it: each exactly once.
template <class Record>
void fold_and_place(Record& r, const SimBlock& block, const BlockLayout& layout) {
  // Folding comes first, while the record still uses the block's own numbering. A second call to
  // offset_state would add the bases again, which is why each record passes through here once.
  fold_parameters(r, block.parameter_values());
  offset_state(r, layout);
}

// One block's part of the phases whose records are UpdateExprs: initialization
// (outputs last) and pre_step (outputs first).
template <class Ask>
void update_like_block(const SimBlock& block, const BlockLayout& layout, std::uint32_t index, bool outputs_first,
                       Ask ask, PhaseProgram& program) {
  // Asking with derivatives false makes committed inputs read their commit slots. A block that
  // returns no record for this phase adds nothing to the program.
  std::optional<UpdateExprs> record = ask(block, input_expressions(block, layout, false));
  if (!record) return;
  fold_and_place(*record, block, layout);
  std::vector<Statement> statements;
  // The position of the outputs matters because the statements run in sequence: what is emitted
  // first is already in place when a later statement reads it.
  if (outputs_first) emit_outputs(record->outputs, block, layout, nullptr, statements);
  emit_state_and_memory(*record, layout, statements);
  if (!outputs_first) emit_outputs(record->outputs, block, layout, nullptr, statements);
  append_block(std::move(statements), record->decisions, index, program);
}

template <class Ask>
PhaseProgram compile_update_like(SimBlocks blocks, std::span<const BlockLayout> layouts, const char* banner,
                                 bool outputs_first, Ask ask) {
  // No visiting order is involved: each block is visited by index, including blocks that the
  // execution order leaves out.
  check_shapes(blocks, layouts, {});
  PhaseProgram program{Statement::comment(banner)};
  for (std::size_t i = 0; i < blocks.size(); ++i)
    update_like_block(*blocks[i], layouts[i], static_cast<std::uint32_t>(i), outputs_first, ask, program);
  return program;
}

std::optional<UpdateExprs> initialization_record(const SimBlock& b, const std::vector<Expr>& in) {
  return b.initialization_ir(in);
}
std::optional<UpdateExprs> pre_step_record(const SimBlock& b, const std::vector<Expr>& in) { return b.pre_step_ir(in); }

// One block's part of the update phase, without its commit copies.
void update_block(const SimBlock& block, const BlockLayout& l, std::uint32_t index, PhaseProgram& program) {
  // States and memories are written before the outputs, as in initialization. The commit copies
  // are left to compile_update_phase, so that this function can also list a single block's own
  // statements.
  std::optional<UpdateExprs> record = block.update_ir(input_expressions(block, l, false));
  if (!record) return;
  fold_and_place(*record, block, l);
  std::vector<Statement> statements;
  emit_state_and_memory(*record, l, statements);
  emit_outputs(record->outputs, block, l, nullptr, statements);
  append_block(std::move(statements), record->decisions, index, program);
}

// Written out separately from update_block because this record can also give float and logic
// memories as sparse lists of slot and expression.
void post_step_block(const SimBlock& block, const BlockLayout& l, std::uint32_t index, PhaseProgram& program) {
  std::optional<PostStepExprs> r = block.post_step_ir(input_expressions(block, l, false));
  if (!r) return;
  fold_and_place(*r, block, l);
  std::vector<Statement> out;
  emit_list(r->float_states, S::AssignStateFloat, l.float_state_base, l.float_state_count, out);
  emit_list(r->q31_sat_states, S::AssignStateQ31Sat, l.q31_sat_state_base, l.q31_sat_state_count, out);
  emit_list(r->q31_wrap_states, S::AssignStateQ31Wrap, l.q31_wrap_state_base, l.q31_wrap_state_count, out);
  // A sparse list that is not empty replaces the dense list of its kind.
  auto memory = [&](std::vector<Expr>& dense, std::vector<std::pair<std::size_t, Expr>>& sparse, S kind,
                    std::size_t base, std::size_t count) {
    // The choice is made for each kind on its own: a block may give its float memories sparsely
    // and its logic memories densely. When a sparse list has entries, the dense list of that kind
    // is ignored.
    if (sparse.empty()) {
      emit_list(dense, kind, base, count, out);
      return;
    }
    // With base 20 and count 4, the entry for slot 3 assigns 23 and an entry for slot 4 is
    // dropped. Slots not named get no assignment and keep their value.
    for (auto& [j, e] : sparse)
      if (j < count) out.push_back(Statement::assign(kind, base + j, std::move(e)));
  };
  memory(r->float_memory, r->sparse_float_memory, S::AssignFloatMemory, l.float_memory_base, l.float_memory_count);
  memory(r->logic_memory, r->sparse_logic_memory, S::AssignLogicMemory, l.logic_memory_base, l.logic_memory_count);
  emit_list(r->q31_memory, S::AssignQ31Memory, l.q31_memory_base, l.q31_memory_count, out);
  emit_list(r->integer_memory, S::AssignIntegerMemory, l.integer_memory_base, l.integer_memory_count, out);
  emit_outputs(r->outputs, block, l, nullptr, out);
  append_block(std::move(out), r->decisions, index, program);
}

// One block's outputs of the evaluation phase, but those an if-block assigns.
void evaluation_outputs_block(const SimBlock& block, const BlockLayout& l, std::uint32_t index,
                              PhaseProgram& program) {
  std::optional<EvaluationExprs> r = block.evaluate_ir(input_expressions(block, l, false));
  if (!r) return;
  fold_and_place(*r, block, l);
  std::vector<Statement> out;
  // The conditional outputs are passed as the skip set: they get no statement here but still use
  // up their rank, so the outputs after them keep their slots.
  emit_outputs(r->outputs, block, l, &r->conditional_outputs, out);
  append_block(std::move(out), {}, index, program);
}

// One block's derivatives of the evaluation phase, then its extra statements.
void evaluation_derivatives_block(const SimBlock& block, const BlockLayout& l, std::uint32_t index,
                                  PhaseProgram& program) {
  // The block is asked a second time, now with derivatives true, because its inputs must read the
  // work slots that the outputs pass has just filled. The record of the outputs pass cannot be
  // reused: its inputs may point at commit slots.
  std::optional<EvaluationExprs> r = block.evaluate_ir(input_expressions(block, l, true));
  if (!r) return;
  fold_and_place(*r, block, l);
  std::vector<Statement> out;
  auto derivatives = [&](std::vector<Expr>& list, S kind, std::size_t base, std::size_t count,
                         const std::set<std::size_t>& conditional) {
    // Derivative j belongs to state j, so the target is the state's base plus j and a conditional
    // entry leaves a gap instead of moving the later ones up.
    for (std::size_t j = 0; j < list.size() && j < count; ++j)
      if (!conditional.contains(j)) out.push_back(Statement::assign(kind, base + j, std::move(list[j])));
  };
  derivatives(r->derivatives, S::AssignDerivative, l.float_state_base, l.float_state_count, r->conditional_derivatives);
  derivatives(r->q31_sat_derivatives, S::AssignDerivativeQ31Sat, l.q31_sat_state_base, l.q31_sat_state_count,
              r->conditional_q31_sat_derivatives);
  derivatives(r->q31_wrap_derivatives, S::AssignDerivativeQ31Wrap, l.q31_wrap_state_base, l.q31_wrap_state_count,
              r->conditional_q31_wrap_derivatives);
  // These statements bring their own targets in the block's numbering, as they do not pass through
  // the base plus j step of the lists; the shift has to be applied to each one here.
  for (Statement& s : r->extra_statements) {
    offset_state_targets(s, l);
    out.push_back(std::move(s));
  }
  append_block(std::move(out), {}, index, program);
}

}  // namespace

// Chooses the slot that an input reads. Work references are the same in both modes. Commit
// references read the commit array, except for derivatives, which take the work slot of the same
// number. A Constant carries its own value, and an Absent input gets the value supplied by the
// caller.
Expr input_expression(const InputRef& input, bool derivatives, Value absent_value) {
  using R = InputRef::Kind;
  switch (input.kind) {
    case R::WorkFloat: return Expr::slot(K::WorkFloat, input.slot);
    case R::WorkLogic: return Expr::slot(K::WorkLogic, input.slot);
    case R::WorkQ31: return Expr::slot(K::WorkQ31, input.slot);
    case R::WorkInteger: return Expr::slot(K::WorkInteger, input.slot);
    case R::CommitFloat: return Expr::slot(derivatives ? K::WorkFloat : K::CommitFloat, input.slot);
    case R::CommitLogic: return Expr::slot(derivatives ? K::WorkLogic : K::CommitLogic, input.slot);
    case R::CommitQ31: return Expr::slot(derivatives ? K::WorkQ31 : K::CommitQ31, input.slot);
    case R::CommitInteger: return Expr::slot(derivatives ? K::WorkInteger : K::CommitInteger, input.slot);
    case R::Constant: return Expr::constant(input.value);
    case R::Absent: break;
  }
  return Expr::constant(absent_value);
}

// Outputs come last here, after the initial states and memories have been assigned.
PhaseProgram compile_initialization_phase(SimBlocks blocks, std::span<const BlockLayout> layouts) {
  return compile_update_like(blocks, layouts, "--- Initialization Phase ---", false, initialization_record);
}

// Outputs come first here, before any state or memory of the same block is assigned.
PhaseProgram compile_pre_step_phase(SimBlocks blocks, std::span<const BlockLayout> layouts) {
  return compile_update_like(blocks, layouts, "--- Pre Step Phase ---", true, pre_step_record);
}

PhaseProgram compile_update_phase(SimBlocks blocks, std::span<const BlockLayout> layouts,
                                  std::span<const std::size_t> order) {
  check_shapes(blocks, layouts, order);
  PhaseProgram program{Statement::comment("--- Update Phase ---")};
  // Blocks missing from the order get neither update statements nor commit copies.
  for (std::size_t i : order) {
    const SimBlock& block = *blocks[i];
    const BlockLayout& l = layouts[i];
    update_block(block, l, static_cast<std::uint32_t>(i), program);
    // Copies the block's work slots to the commit slots of the same number right after its update,
    // and also when the block has no update record. A block visited later that reads a commit slot
    // therefore sees this step's value, while one visited earlier saw the value from before.
    // Moving the copies to the end of the phase would change what the later blocks read.
    auto commit = [&](S kind, K work, std::size_t base, std::size_t count) {
      for (std::size_t s = base; s < base + count; ++s) program.push_back(Statement::assign(kind, s, Expr::slot(work, s)));
    };
    commit(S::AssignCommitFloat, K::WorkFloat, l.float_work_base, l.float_work_count);
    commit(S::AssignCommitLogic, K::WorkLogic, l.logic_work_base, l.logic_work_count);
    commit(S::AssignCommitQ31, K::WorkQ31, l.q31_work_base, l.q31_work_count);
    commit(S::AssignCommitInteger, K::WorkInteger, l.integer_work_base, l.integer_work_count);
  }
  return program;
}

// Visits all blocks by index, so the result does not depend on the execution order.
PhaseProgram compile_post_step_phase(SimBlocks blocks, std::span<const BlockLayout> layouts) {
  check_shapes(blocks, layouts, {});
  PhaseProgram program{Statement::comment("--- Post Step Phase ---")};
  for (std::size_t i = 0; i < blocks.size(); ++i)
    post_step_block(*blocks[i], layouts[i], static_cast<std::uint32_t>(i), program);
  return program;
}

PhaseProgram compile_evaluation_phase(SimBlocks blocks, std::span<const BlockLayout> layouts,
                                      std::span<const std::size_t> order) {
  check_shapes(blocks, layouts, order);
  PhaseProgram program{Statement::comment("--- Prime Phase (Output Pre-seed) ---")};

  // Outputs that mirror states take them first, so they are current before any
  // block reads them.
  for (std::size_t i : order) {
    const SimBlock& block = *blocks[i];
    const BlockLayout& l = layouts[i];
    const std::size_t floats = block.num_float_states();
    const std::size_t q31s = block.num_q31_states();
    const std::size_t q31_sat = block.num_q31_sat_states();
    // A block without float or Q31 states, or without outputs, has nothing to mirror.
    if ((floats == 0 && q31s == 0) || block.num_outputs() == 0) continue;
    // f and q count the outputs of each class, and they advance even when no state is left, so
    // they remain the outputs' slot offsets. Logic and Integer outputs are passed over.
    std::size_t f = 0, q = 0;
    for (std::size_t k = 0; k < block.num_outputs(); ++k) {
      switch (block.output_signal_type(k)) {
        case SignalType::Float:
        case SignalType::Any:
          if (f < floats)
            program.push_back(Statement::assign(S::AssignWorkFloat, l.float_work_base + f,
                                                Expr::slot(K::StateFloat, l.float_state_base + f)));
          ++f;
          break;
        case SignalType::Q31:
          // Q31 outputs mirror the saturating states first and then the wrapping ones. With one
          // saturating state and three Q31 states in all, output 0 takes saturating state 0,
          // outputs 1 and 2 take wrapping states 0 and 1, and a fourth output is not seeded.
          if (q < q31_sat)
            program.push_back(Statement::assign(S::AssignWorkQ31, l.q31_work_base + q,
                                                Expr::slot(K::StateQ31Sat, l.q31_sat_state_base + q)));
          else if (q < q31s)
            program.push_back(Statement::assign(S::AssignWorkQ31, l.q31_work_base + q,
                                                Expr::slot(K::StateQ31Wrap, l.q31_wrap_state_base + q - q31_sat)));
          ++q;
          break;
        default: break;
      }
    }
  }

  program.push_back(Statement::comment("--- Evaluation Phase: Outputs ---"));
  // All outputs are emitted before the first derivative. Derivatives read work slots, so with the
  // two passes merged a block would see old outputs of the blocks that follow it in the order.
  for (std::size_t i : order)
    evaluation_outputs_block(*blocks[i], layouts[i], static_cast<std::uint32_t>(i), program);
  program.push_back(Statement::comment("--- Evaluation Phase: Derivatives ---"));
  for (std::size_t i : order)
    evaluation_derivatives_block(*blocks[i], layouts[i], static_cast<std::uint32_t>(i), program);
  return program;
}

// Lists what one block contributes, using the same functions as the full programs, so the two
// cannot drift apart. Banners, the seeding of outputs from states and the commit copies are not
// included, and the layout is not checked.
std::vector<PhaseProgram> block_phase_statements(const SimBlock& block, const BlockLayout& layout,
                                                 std::uint32_t index) {
  // The entries are, in order, initialization, pre-step, evaluation, update and post-step.
  // Evaluation holds the block's outputs followed by its derivatives, and a phase for which the
  // block has no record stays empty.
  std::vector<PhaseProgram> phases(5);
  update_like_block(block, layout, index, false, initialization_record, phases[0]);
  update_like_block(block, layout, index, true, pre_step_record, phases[1]);
  evaluation_outputs_block(block, layout, index, phases[2]);
  evaluation_derivatives_block(block, layout, index, phases[2]);
  update_block(block, layout, index, phases[3]);
  post_step_block(block, layout, index, phases[4]);
  return phases;
}

}  // namespace qv
