// The tables rendering reads: the math functions by target, and the texts the array
// placeholders stand for in generated functions.
#include <span>

#include "lang/rust_render.h"

namespace qv {

namespace {
// Each kind has one row, because find_math_function returns the first match and would never reach
// a second. The libm name and the method name may differ, as with fabsf and abs, so neither can be
// derived from the other. Pow is the one row with arity 2.
constexpr MathFunction k_math_table[] = {
    {ExprKind::Sin, "micromath::F32Ext::sin", "sinf", "sin", 1},
    {ExprKind::Cos, "micromath::F32Ext::cos", "cosf", "cos", 1},
    {ExprKind::Pow, "micromath::F32Ext::powf", "powf", "powf", 2},
    {ExprKind::Sqrt, "micromath::F32Ext::sqrt", "sqrtf", "sqrt", 1},
    {ExprKind::Abs, "micromath::F32Ext::abs", "fabsf", "abs", 1},
    {ExprKind::Floor, "micromath::F32Ext::floor", "floorf", "floor", 1},
};
}  // namespace

// The extern declaration in the header gives this const external linkage; without it the name
// would be private to this file.
const std::span<const MathFunction> k_math_functions = k_math_table;

// The pointer refers into the static table, so it stays valid for the whole run and the caller
// must not free it.
const MathFunction* find_math_function(ExprKind kind) {
  for (const MathFunction& f : k_math_table)
    if (f.kind == kind) return &f;
  return nullptr;
}

// The map is built on the first call and the same object is returned afterwards, so references to
// it stay valid. DT_Q31 is bound to a literal, not to a field of sys.
const CodegenBindings& sys_bindings() {
  static const CodegenBindings table = {
      {"t", "t"},
      {"dt", "dt"},
      {"SYS_WORK_FLOAT", "sys.work_float"},
      {"SYS_WORK_LOGIC", "sys.work_logic"},
      {"SYS_WORK_Q31", "sys.work_q31"},
      {"SYS_WORK_INTEGER", "sys.work_integer"},
      {"SYS_COMMIT_FLOAT", "sys.commit_float"},
      {"SYS_COMMIT_LOGIC", "sys.commit_logic"},
      {"SYS_COMMIT_Q31", "sys.commit_q31"},
      {"SYS_COMMIT_INTEGER", "sys.commit_integer"},
      {"SYS_Q31_MEMORY", "sys.memory_q31"},
      {"SYS_STATE_Q31_SAT", "sys.state_q31_sat"},
      {"SYS_STATE_Q31_WRAP", "sys.state_q31_wrap"},
      {"DT_Q31", "0i32"},
  };
  return table;
}

// Here the texts are bare parameter names, so they must match the parameters of the generated
// derivative function.
const CodegenBindings& derivative_bindings() {
  static const CodegenBindings table = {
      {"t", "t"},
      {"dt", "dt"},
      {"SYS_WORK_FLOAT", "work_float"},
      {"SYS_WORK_LOGIC", "work_logic"},
      {"SYS_WORK_Q31", "work_q31"},
      {"SYS_WORK_INTEGER", "work_integer"},
      {"SYS_COMMIT_FLOAT", "commit_float"},
      {"SYS_COMMIT_LOGIC", "commit_logic"},
      {"SYS_COMMIT_Q31", "commit_q31"},
      {"SYS_COMMIT_INTEGER", "commit_integer"},
      {"SYS_Q31_MEMORY", "q31_memory"},
      {"SYS_INTEGER_MEMORY", "integer_memory"},
      {"SYS_STATE_Q31_SAT", "state_q31_sat"},
      {"SYS_STATE_Q31_WRAP", "state_q31_wrap"},
  };
  return table;
}

}  // namespace qv
