// The strict type errors known before a run: an operator that every run reaches with
// operands of kinds its rule refuses (operators.h). The evaluator stops there on every
// run, whatever the inputs, so a model that holds one is refused before it runs. An
// operator a run reaches only on some paths, or whose operands' kinds depend on the
// path, is left to the run, which stops on it when it gets there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lang/rust_types.h"
#include "lang/statement.h"

namespace qv {

struct CertainStop {
  std::string message;     // the evaluator's, operands named by kind or by constant value
  std::uint32_t line = 0;  // of the operator in its code section; 0 when no block code wrote it
};

// The first operator of `statements` (one phase's statements of a block, in the order
// they run) that stops every run: reached on every path (the statements in order and
// the operands of operators, `let` values and bodies, conditions, but neither list of
// an if-statement nor either branch of an `if`), with operands of one known kind each
// that its rule refuses. Kinds come from the rules of rust_types.h: constants, slots
// (a commit-float slot holds `commit_float`), t and dt, the names `let`s and decisions
// bind; an operand that may take several kinds (an `if` whose branches differ, a name
// bound to one) is left to the run. An operand is named by its value when it is a
// constant, by its kind otherwise ("Got Float and Integer(2)").
std::optional<CertainStop> certain_stop(std::span<const Statement> statements,
                                        TypeSet commit_float = TypeSet(RustType::Float));

// Whether some statement of `statements` stores a value that may not be a Float into
// a commit-float slot, which keeps it unchanged.
bool stores_other_kinds_as_commit_floats(std::span<const Statement> statements);

}  // namespace qv
