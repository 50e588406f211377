// The strict type errors found before a run: an operator whose operands are of kinds
// its rule refuses (operators.h), where those kinds are known from the code alone.
// The evaluator stops on such an operator whenever it reaches it, and the generated
// Rust, which types it the same way (rust_types.h), would not compile or would compute
// something else; so a model that holds one is refused before it runs or is exported.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "lang/statement.h"

namespace qv {

// The message of the first refused operator of `statements`, in the order the
// evaluator reaches them (statements in order, the operands of an operator before
// it), both branches of every `if` included; none when there is none. The kinds of
// constants, slots, t, dt and the names a `let` or a decision binds are known; an
// operand that is an `if` whose branches differ may be either, and the operator is
// refused when its rule refuses one of the combinations. An operand of a kind not
// known (a name the caller binds) is passed over; the evaluator still stops on it at
// run time. An operand is named by its value when it is a constant, by its kinds
// otherwise ("Got Float and Integer(2)", "Got Float or Integer and Float").
std::optional<std::string> strict_type_error(std::span<const Statement> statements);

}  // namespace qv
