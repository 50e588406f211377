// The canonical text of trees and programs, for tests and diagnostics.
//
//   Expr        Add(FloatMemory(0), Const(Float(1.0)))   Var(t)   Let(k, Const(Integer(2)), Var(k))
//   Statement   AssignWorkFloat(3, Mul(…))   Comment("--- Update Phase ---")   Decide(_if0, …)
//               If(Gt(…)) {          one statement per line; branches indented
//                 AssignFloatMemory(0, …)
//               } else {
//               }
//   Script      Assign(x1, …)   Decide(_if0, …)   If(…) { … } else { … }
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

}  // namespace qv
