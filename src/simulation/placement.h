// Parameter folding and memory offsets: the two passes that bring a block's
// per-phase record from the block's own terms into program-wide terms.
//
//   fold_parameters  every Parameter node with an entry in the block's value map
//                    becomes Const(value); names without an entry stay (the
//                    evaluator and the renderer report them).
//   offset_state     every block-local slot reference moves to its global slot by
//                    adding the block's base in its area (BlockLayout):
//                      StateFloat, FloatMemory, LogicMemory, StateQ31Sat,
//                      StateQ31Wrap             index += base, kind kept
//                      Local… kinds             become their global kind, index + base
//                      Work…, Commit…, Q31Memory, IntegerMemory (global)   untouched
//
// Every pass rewrites in place and cannot fail. Fold first, then place, each once
// per record: placing is not idempotent (the shifted kinds keep their kind).
// The if-block decisions of a record are folded and placed with its entries.
#pragma once

#include "lang/expr.h"
#include "lang/statement.h"
#include "simulation/engine/block_layout.h"
#include "simulation/sim_block.h"

namespace qv {

// ---- Folding ------------------------------------------------------------------------
void fold_parameters(Expr& e, const ParameterValues& values);
// An assignment's value, a Decide's or an If's condition and both lists of an If.
void fold_parameters(Statement& s, const ParameterValues& values);
// The eight lists in order, then the decisions.
void fold_parameters(UpdateExprs& r, const ParameterValues& values);
// The four expression lists, then the extra statements; the index sets stay.
void fold_parameters(EvaluationExprs& r, const ParameterValues& values);
// The update lists and decisions, then both sparse lists (their slot numbers stay).
void fold_parameters(PostStepExprs& r, const ParameterValues& values);

// ---- Placing ------------------------------------------------------------------------
void offset_state(Expr& e, const BlockLayout& layout);
// The eight lists and the decisions.
void offset_state(UpdateExprs& r, const BlockLayout& layout);
// The four expression lists and the expressions of the extra statements; the
// statements' targets move when the phase compiler places them (offset_state_targets).
void offset_state(EvaluationExprs& r, const BlockLayout& layout);
// The update lists and decisions, then the expressions of both sparse lists; the
// sparse slot numbers stay block-local.
void offset_state(PostStepExprs& r, const BlockLayout& layout);

// The target slot of an assignment moves by the base of the area it writes (commit
// targets by the work base, derivative targets by the state base); an If moves the
// targets in both lists. Expressions stay.
void offset_state_targets(Statement& s, const BlockLayout& layout);
// offset_state on an assignment's value, on a Decide's or an If's condition, and
// recursively inside both lists of an If. Targets stay.
void offset_state_exprs(Statement& s, const BlockLayout& layout);

}  // namespace qv
