/*
 * Rewrites the expressions and statements of one block in place: parameters become constants, and
 * block-local slots become program-wide ones. Three visitors define which expressions a record
 * holds, and both passes go through them, so folding and placing cover the same set. The record
 * overloads hand each expression to the Expr overloads, and statements are walked recursively
 * through their branches. Reads are moved by placement_of and write targets by target_base, and
 * the two must agree on the base of each area.
 */
#include "simulation/placement.h"

#include <optional>

#include "lang/expr_walk.h"

namespace qv {
namespace {

using K = ExprKind;
using S = StatementKind;

// Where a block-local slot reference goes: the global kind and the base added.
struct Placement {
  K global;
  std::size_t base;
};

// Kinds without a case yield nullopt and offset_state leaves those nodes alone; that is how slots
// that are already global, such as WorkFloat, keep their index. The Q31 state kinds come in a
// plain and a Local form, and both end as the plain kind with the same base.
std::optional<Placement> placement_of(K kind, const BlockLayout& l) {
  switch (kind) {
    case K::StateFloat: return Placement{K::StateFloat, l.float_state_base};
    case K::FloatMemory: return Placement{K::FloatMemory, l.float_memory_base};
    case K::LogicMemory: return Placement{K::LogicMemory, l.logic_memory_base};
    case K::StateQ31Sat:
    case K::LocalStateQ31Sat: return Placement{K::StateQ31Sat, l.q31_sat_state_base};
    case K::StateQ31Wrap:
    case K::LocalStateQ31Wrap: return Placement{K::StateQ31Wrap, l.q31_wrap_state_base};
    case K::LocalWorkFloat: return Placement{K::WorkFloat, l.float_work_base};
    case K::LocalWorkLogic: return Placement{K::WorkLogic, l.logic_work_base};
    case K::LocalWorkQ31: return Placement{K::WorkQ31, l.q31_work_base};
    case K::LocalWorkInteger: return Placement{K::WorkInteger, l.integer_work_base};
    case K::LocalQ31Memory: return Placement{K::Q31Memory, l.q31_memory_base};
    case K::LocalIntegerMemory: return Placement{K::IntegerMemory, l.integer_memory_base};
    default: return std::nullopt;
  }
}

// Must give the same base as placement_of for the same area, or a block would read one slot and
// write another. The default of 0 leaves the target of an unlisted kind where it is, so a new
// assignment kind with block-local targets needs a case here.
std::size_t target_base(S kind, const BlockLayout& l) {
  switch (kind) {
    case S::AssignWorkFloat:
    case S::AssignCommitFloat: return l.float_work_base;
    case S::AssignWorkLogic:
    case S::AssignCommitLogic: return l.logic_work_base;
    case S::AssignWorkQ31:
    case S::AssignCommitQ31: return l.q31_work_base;
    case S::AssignWorkInteger:
    case S::AssignCommitInteger: return l.integer_work_base;
    case S::AssignStateFloat:
    case S::AssignDerivative: return l.float_state_base;
    case S::AssignStateQ31Sat:
    case S::AssignDerivativeQ31Sat: return l.q31_sat_state_base;
    case S::AssignStateQ31Wrap:
    case S::AssignDerivativeQ31Wrap: return l.q31_wrap_state_base;
    case S::AssignFloatMemory: return l.float_memory_base;
    case S::AssignLogicMemory: return l.logic_memory_base;
    case S::AssignQ31Memory: return l.q31_memory_base;
    case S::AssignIntegerMemory: return l.integer_memory_base;
    default: return 0;
  }
}

// PostStepExprs converts to UpdateExprs, so this serves both records. A list missing here would be
// neither folded nor placed. The braces hold pointers so that the lists are changed in place
// rather than copied.
template <class F>
void each_update_expr(UpdateExprs& r, F&& f) {
  for (auto* list : {&r.float_states, &r.q31_sat_states, &r.q31_wrap_states, &r.float_memory, &r.logic_memory,
                     &r.q31_memory, &r.integer_memory, &r.outputs})
    for (Expr& e : *list) f(e);
  for (Decision& d : r.decisions) f(d.condition);
}

// Covers only the two sparse lists; the inherited ones need each_update_expr as well. These
// entries pair a slot number with an expression, so they cannot share the loop over plain Expr
// lists.
template <class F>
void each_sparse_expr(PostStepExprs& r, F&& f) {
  for (auto* list : {&r.sparse_float_memory, &r.sparse_logic_memory})
    for (auto& [slot, e] : *list) f(e);
}

// Leaves out extra_statements, whose expressions sit inside statements; both callers walk those
// separately.
template <class F>
void each_evaluation_expr(EvaluationExprs& r, F&& f) {
  for (auto* list : {&r.outputs, &r.derivatives, &r.q31_sat_derivatives, &r.q31_wrap_derivatives})
    for (Expr& e : *list) f(e);
}

}  // namespace

// ---- Folding ------------------------------------------------------------------------

void fold_parameters(Expr& e, const ParameterValues& values) {
  // With no values nothing could be replaced, so the walk over the tree is skipped.
  if (values.empty()) return;
  rewrite_nodes(e, [&](Expr& node) {
    if (node.kind() != K::Parameter) return true;
    if (auto it = values.find(node.name()); it != values.end()) node = Expr::constant(it->second);
    return false;
  });
}

void fold_parameters(Statement& s, const ParameterValues& values) {
  // Leaves before expr() is called, which every other kind must be able to answer.
  if (s.kind() == S::Comment) return;
  fold_parameters(s.expr(), values);
  for (Statement& inner : s.then_list()) fold_parameters(inner, values);
  for (Statement& inner : s.else_list()) fold_parameters(inner, values);
}

void fold_parameters(UpdateExprs& r, const ParameterValues& values) {
  each_update_expr(r, [&](Expr& e) { fold_parameters(e, values); });
}

void fold_parameters(EvaluationExprs& r, const ParameterValues& values) {
  each_evaluation_expr(r, [&](Expr& e) { fold_parameters(e, values); });
  for (Statement& s : r.extra_statements) fold_parameters(s, values);
}

void fold_parameters(PostStepExprs& r, const ParameterValues& values) {
  // The cast selects the UpdateExprs overload; without it this function would call itself without
  // end.
  fold_parameters(static_cast<UpdateExprs&>(r), values);
  each_sparse_expr(r, [&](Expr& e) { fold_parameters(e, values); });
}

// ---- Placing ------------------------------------------------------------------------

void offset_state(Expr& e, const BlockLayout& layout) {
  rewrite_nodes(e, [&](Expr& node) {
    if (expr_shape(node.kind()) != ExprShape::Slot) return true;
    // With a float work base of 10, LocalWorkFloat 2 becomes WorkFloat 12; with a float state base
    // of 4, StateFloat 1 becomes StateFloat 5.
    if (auto p = placement_of(node.kind(), layout)) node = Expr::slot(p->global, node.index() + p->base);
    return false;
  });
}

void offset_state(UpdateExprs& r, const BlockLayout& layout) {
  each_update_expr(r, [&](Expr& e) { offset_state(e, layout); });
}

void offset_state(EvaluationExprs& r, const BlockLayout& layout) {
  each_evaluation_expr(r, [&](Expr& e) { offset_state(e, layout); });
  for (Statement& s : r.extra_statements) offset_state_exprs(s, layout);
}

void offset_state(PostStepExprs& r, const BlockLayout& layout) {
  // Again the cast selects the base overload instead of this function.
  offset_state(static_cast<UpdateExprs&>(r), layout);
  each_sparse_expr(r, [&](Expr& e) { offset_state(e, layout); });
}

void offset_state_targets(Statement& s, const BlockLayout& layout) {
  // With a float work base of 10, an AssignCommitFloat to target 2 moves to 12.
  if (is_assignment(s.kind())) s.set_target(s.target() + target_base(s.kind(), layout));
  for (Statement& inner : s.then_list()) offset_state_targets(inner, layout);
  for (Statement& inner : s.else_list()) offset_state_targets(inner, layout);
}

void offset_state_exprs(Statement& s, const BlockLayout& layout) {
  if (s.kind() == S::Comment) return;
  offset_state(s.expr(), layout);
  for (Statement& inner : s.then_list()) offset_state_exprs(inner, layout);
  for (Statement& inner : s.else_list()) offset_state_exprs(inner, layout);
}

}  // namespace qv
