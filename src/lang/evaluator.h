// The evaluator: expressions and statements against the memory areas of a
// simulation, under the strict type rules of the language.
//
// This is the reference tree walker. CompiledProgram (compiled_program.h) runs the
// same statements with names, slots and types resolved once; the two must agree to
// the bit, which the tests check on random programs.
//
// Reading: a slot beyond its area reads Float(0.0), whatever the area; a block
// input beyond the input list and an unbound Var read Float(0.0) too. A `Local…`
// kind or a Parameter stops evaluation (records must be folded and placed first).
// Writing: each assignment converts its value to the target area's element type;
// a target beyond its area is skipped (the expression is still evaluated).
// A strict type error stops evaluation; its message is the failure text, and a run of
// statements tells the block of the statement and the line of the node that failed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/memory.h"
#include "lang/statement.h"

namespace qv {

// Names bound during one run of a phase program: "t", "dt", the decisions of
// if-blocks, and (in copies) the names bound by `let`.
using VariableEnv = std::map<std::string, Value, std::less<>>;

// Inserts or replaces one binding.
void set_variable(VariableEnv& env, std::string name, Value value);

// What `eval` reads. During phase execution the input list is empty.
struct EvalContext {
  std::span<const Value> inputs;
  const MemoryAreas& areas;
  const VariableEnv& env;
};

Result<Value> eval(const Expr& e, const EvalContext& cx);

// Runs the statements in order; each sees the writes of those before it. The three
// derivative areas are written only.
RunStatus execute(const std::vector<Statement>& statements, VariableEnv& env,
                  const std::optional<WorkFloatOverride>& override_slot, MemoryAreas& areas,
                  DerivativeAreas& derivatives);

// One run of a phase program: a fresh environment holding t and dt as Floats.
RunStatus execute_program(const PhaseProgram& program, MemoryAreas& areas, DerivativeAreas& derivatives,
                          const std::optional<WorkFloatOverride>& override_slot, float t, float dt);

// The value that a slot reference reads (Float(0.0) beyond the area). `kind` is a
// global slot kind; BlockInput and the Local… kinds read Float(0.0) here.
Value read_slot(ExprKind kind, std::size_t index, const MemoryAreas& areas);

// Stores `value` converted for the target area of assignment `kind`; a target beyond
// its area is skipped.
void store_slot(StatementKind kind, std::size_t target, Value value, MemoryAreas& areas,
                DerivativeAreas& derivatives);

}  // namespace qv
