// The canonical text of trees and programs, for tests and diagnostics.
//
//   Expr        Add(FloatMemory(0), Const(Float(1.0)))   Var(t)   Let(k, Const(Integer(2)), Var(k))
//   Statement   AssignWorkFloat(3, Mul(…))   Comment("--- Update Phase ---")   Decide(_if0, …)
//               If(Gt(…)) {          one statement per line; branches indented
//                 AssignFloatMemory(0, …)
//               } else {
//               }
//   Script      Assign(x1, …)   Decide(_if0, …)   If(…) { … } else { … }
//   Record      one line per entry of a non-empty list, "list[i]: Expr", then
//               "decide name: Expr" per decision; evaluate records then
//               "conditional_outputs: {0, 2}" per non-empty set and "extra:" with
//               the extra statements indented; post-step records
//               "sparse_float_memory[i]: Expr" per sparse write
//
// Trees deeper than kMaxTreeDepth are cut with "…".
#pragma once

#include <string>
#include <vector>

#include "lang/expr.h"
#include "lang/script.h"
#include "lang/statement.h"

namespace qv {

std::string print_expr(const Expr& e);
std::string print_statements(const std::vector<Statement>& statements);  // each line ends with "\n"
std::string print_script(const std::vector<ScriptStatement>& statements);  // each line ends with "\n"
std::string print_record(const UpdateExprs& r);      // each line ends with "\n"
std::string print_record(const EvaluationExprs& r);  // each line ends with "\n"
std::string print_record(const PostStepExprs& r);    // each line ends with "\n"

}  // namespace qv
