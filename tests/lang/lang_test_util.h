// Small builders shared by the block-language tests.
#pragma once

#include <optional>
#include <string>

#include "lang/compiled_program.h"
#include "lang/evaluator.h"
#include "lang/expr.h"
#include "lang/parser.h"

namespace qv::test {

inline Value F(float f) { return Value::float_value(f); }
inline Value B(bool b) { return Value::bool_value(b); }
inline Value Q(std::int32_t q) { return Value::q31_value(q); }
inline Value I(std::int32_t i) { return Value::integer_value(i); }

inline Expr c(Value v) { return Expr::constant(v); }
inline Expr un(ExprKind k, Expr a) { return Expr::unary(k, std::move(a)); }
inline Expr bin(ExprKind k, Expr a, Expr b) { return Expr::binary(k, std::move(a), std::move(b)); }
inline Expr tri(ExprKind k, Expr a, Expr b, Expr c3) {
  return Expr::ternary(k, std::move(a), std::move(b), std::move(c3));
}
inline Expr slot(ExprKind k, std::size_t i) { return Expr::slot(k, i); }

// Memory with `n` slots in every area, all zero.
inline MemoryAreas memory(std::size_t n) {
  MemoryAreas m;
  m.state_float.assign(n, 0);
  m.state_q31_sat.assign(n, 0);
  m.state_q31_wrap.assign(n, 0);
  m.memory_float.assign(n, 0);
  m.memory_logic.assign(n, 0);
  m.memory_q31.assign(n, 0);
  m.memory_integer.assign(n, 0);
  m.work_float.assign(n, Value());
  m.work_logic.assign(n, 0);
  m.work_q31.assign(n, 0);
  m.work_integer.assign(n, 0);
  m.commit_float.assign(n, Value());
  m.commit_logic.assign(n, 0);
  m.commit_q31.assign(n, 0);
  m.commit_integer.assign(n, 0);
  return m;
}
inline DerivativeAreas derivatives(std::size_t n) {
  DerivativeAreas d;
  d.state_float.assign(n, 0);
  d.state_q31_sat.assign(n, 0);
  d.state_q31_wrap.assign(n, 0);
  return d;
}

// The value of an expression, or its error text, from one engine.
inline std::string outcome(const Result<Value>& r) { return r ? r->text() : "error: " + r.error(); }

// Evaluates with the tree walker (t = 1.0, dt = 0.5).
inline std::string walk(const Expr& e, const MemoryAreas& m) {
  VariableEnv env;
  set_variable(env, "t", F(1.0f));
  set_variable(env, "dt", F(0.5f));
  return outcome(eval(e, EvalContext{{}, m, env}));
}

// Evaluates through a compiled program that stores the value unchanged in commit
// float slot 0 (t = 1.0, dt = 0.5).
inline std::string compiled(const Expr& e, MemoryAreas m) {
  m.commit_float.resize(std::max<std::size_t>(m.commit_float.size(), 1));
  DerivativeAreas d;
  PhaseProgram p = {Statement::assign(StatementKind::AssignCommitFloat, 0, e)};
  auto program = CompiledProgram::compile(p, area_sizes(m, d));
  if (!program) return "compile error: " + program.error();
  auto st = program->run(m, d, 1.0f, 0.5f);
  if (!st) return "error: " + st.error();
  return m.commit_float[0].text();
}

}  // namespace qv::test
