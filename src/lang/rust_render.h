// Target-source rendering: block-language expressions as Rust source text, and the
// small tree operations the code generators apply before rendering.
//
// `codegen` renders a folded and placed expression (no Parameter, no Local… kind;
// meeting one stops the program: the caller skipped fold_parameters or
// offset_state). The text computes what the evaluator computes:
//
//   constants      1.0f32, 1e-5f32, f32::NAN, f32::INFINITY, -3i32 (Integer and Q31
//                  raw values), true
//   slots          StateFloat, FloatMemory, LogicMemory, IntegerMemory: entry i of
//                  the caller's name list ("0.0f32", "false", "0i32" beyond it);
//                  the other global areas: "{array}[{i}]", the array text bound to
//                  the area's placeholder (SYS_WORK_FLOAT, …) or its default
//   Var            the text bound to the name; "0.0f32" when unbound; a `let` binds
//                  its name inside its body, as itself where rustc takes it as a
//                  local that hides nothing the body or the generated function
//                  reads, else as "_{letters}_{n}" (`Kp` as _kp_1, `t` as _t_1);
//                  a `let` whose body's text does not read it binds `_`
//   operators      the templates of the table in rust_render.cpp, e.g.
//                  "({}) + ({})", "({}).saturating_add({})", "libm::sinf({})";
//                  comparisons rustc would lint under -D warnings as decided by a
//                  constant are written so that it does not: the i32 bound
//                  2147483647 in an ordering as i32::MAX, a comparison with NaN as
//                  its result
//
// Rust needs one type per expression where the language converts implicitly, so the
// renderer infers each node's type as the evaluator's rules give it and writes the
// conversion the evaluator would apply: float() of a Q31 scales by 2⁻³¹ while
// float() of an integer does not; shift counts are clamped to 0…31 as the evaluator
// clamps them (Rust would mask or panic); integer +, − and unary − wrap; min, max
// and clamp of floats order −0 below +0 and ignore NaN exactly as the evaluator
// does; a condition that is not a Bool is tested against zero. Where both operands
// already have the types a template expects, its text is written as it stands.
// A name that the caller binds (other than t, dt and `let` names) is of the kind the
// caller's BoundKinds give it; without one its type is not known, and around it the
// templates are written as they stand.
//
// An operand that may take several types (an `if` whose branches differ, or a `let`
// of one) is split: the `if` is written around the operator, once per branch, so that
// each branch computes with its own type as the evaluator does:
// `if c { 1 } else { 2.5 } + a` becomes `if c { (1i32).wrapping_add((a) as i32) }
// else { (2.5f32) + (a) }`, operands written before it first bound to fresh names
// (`_k0`, …) so each is computed once. A `let` of a value of several types binds a
// fresh name in each branch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/expr.h"
#include "lang/statement.h"
#include "lang/value.h"

namespace qv {

// Key → replacement text, keys compared byte for byte: the array placeholders
// (SYS_WORK_FLOAT, …), "DT_Q31" and variable names.
using CodegenBindings = std::map<std::string, std::string, std::less<>>;

// Name → the kind of value it holds, for names the caller binds to values of a known
// kind (a method's parameters): the renderer types them as it types slots.
using BoundKinds = std::map<std::string, Value::Kind, std::less<>>;

// The standard tables: for generated functions that reach the arrays through the
// system-state value `sys`, and for the generated derivative function, whose
// arrays are its parameters.
const CodegenBindings& sys_bindings();
const CodegenBindings& derivative_bindings();

std::string codegen(const Expr& e, std::span<const std::string> state_slot_names,
                    std::span<const std::string> float_memory_slot_names,
                    std::span<const std::string> logic_memory_slot_names,
                    std::span<const std::string> integer_memory_slot_names, const CodegenBindings& bindings,
                    bool micromath, const BoundKinds& kinds = {});

// The same, converted to the type of the slot a statement of `kind` stores into, as the
// evaluator converts a stored value (a Float stored into integer memory truncates);
// kinds that store nothing render as codegen does.
std::string codegen_store(const Expr& e, StatementKind kind, std::span<const std::string> state_slot_names,
                          std::span<const std::string> float_memory_slot_names,
                          std::span<const std::string> logic_memory_slot_names,
                          std::span<const std::string> integer_memory_slot_names, const CodegenBindings& bindings,
                          bool micromath, const BoundKinds& kinds = {});

// A condition (of an if-statement) as a Rust bool: a Float is tested against 0.0, an
// integer against 0, as the evaluator takes the truth of a value.
std::string codegen_condition(const Expr& condition, std::span<const std::string> state_slot_names,
                              std::span<const std::string> float_memory_slot_names,
                              std::span<const std::string> logic_memory_slot_names,
                              std::span<const std::string> integer_memory_slot_names,
                              const CodegenBindings& bindings, bool micromath, const BoundKinds& kinds = {});

// Why the generated Rust cannot be built from block code: the type error of the first
// operator written in a form rustc rejects, and the code line it was read from (0 when
// no block code wrote it).
struct RustRefusal {
  std::string message;
  std::uint32_t line = 0;
  // What rustc rejects: the operator's types, or its constant operands (an i32
  // product, sum or negation that overflows, a division by zero).
  std::string why = "rustc rejects the operator the language refuses here";
};

// The first operator of `statements` (a block's statements of one phase) that the
// emitters would write in a form rustc rejects: one whose operands' types the
// evaluator's rule refuses and whose plain template rustc cannot type (a Float times
// an Integer, arithmetic on a Bool). Every statement is judged as it is written: both
// lists of every if-statement, conditions and decisions as bools, each assignment
// converted to its slot's type. Operands of several types (an `if` whose branches
// differ, a `let` of one) are judged for each type they may take, as the renderer
// writes them. None when rustc takes them all.
std::optional<RustRefusal> rust_refusal(std::span<const Statement> statements);

// The first operator of `statements` that the evaluator refuses and the emitters write
// as its plain i32 template over operands rustc knows as constants (literals, `let`s of
// them, what the language computes from them; not t, dt, slots or decisions) where the
// template overflows or divides by zero: rustc rejects such arithmetic ("this
// arithmetic operation will overflow"). `65536 * 65536`, `q31(0.25) * to_q31(0.5)`,
// `-q31(-1.0)`, `n / 0`; both branches of every `if` are looked at, as rustc builds
// them, except one that a condition rustc knows never takes (a comparison of
// constants, or one with a NaN constant, which is written as its result). Operands are
// named by their values.
std::optional<RustRefusal> rust_constant_refusal(std::span<const Statement> statements);

// A decision of a desugared if-block as a line of the generated function:
// "let {name} = {condition as a bool};". The expressions that read the decision
// render Var(name) through the bindings, so the caller binds the name to itself.
std::string codegen_decision(const std::string& name, const Expr& condition,
                             std::span<const std::string> state_slot_names,
                             std::span<const std::string> float_memory_slot_names,
                             std::span<const std::string> logic_memory_slot_names,
                             std::span<const std::string> integer_memory_slot_names,
                             const CodegenBindings& bindings, bool micromath, const BoundKinds& kinds = {});

// The float functions of the language as the target calls them: the firmware through
// micromath, every other build through libm (whose desktop stand-in forwards each to
// the f32 method named here). Sin, Cos, Pow, Sqrt, Abs, Floor.
struct MathFunction {
  ExprKind kind;
  std::string_view micromath;  // full path, e.g. "micromath::F32Ext::sin"
  std::string_view libm;       // the name inside `libm`, e.g. "sinf"
  std::string_view method;     // the f32 method, e.g. "sin"
  int arity;                   // 1 or 2
};
extern const std::span<const MathFunction> k_math_functions;
// The entry of `kind`; null for a kind that is no math function.
const MathFunction* find_math_function(ExprKind kind);

// Whether the tree holds a Sin or Cos node anywhere (the firmware then needs libm).
bool uses_trig(const Expr& e);

// Parameter(name) becomes Var("{type_name}::{NAME}") when NAME, the upper-case name,
// is among `tunable_names`; else Const of its value when `values` holds the name;
// else it stays.
void fold_parameters_qualified(Expr& e, const ParameterValues& values, std::string_view type_name,
                               const std::set<std::string, std::less<>>& tunable_names);
// The same over every expression of the eight lists of a record (and its decisions).
void fold_parameters_qualified_lists(UpdateExprs& r, const ParameterValues& values, std::string_view type_name,
                                     const std::set<std::string, std::less<>>& tunable_names);

// Appends the name of every Parameter node not yet in `names`, depth first.
void collect_parameter_names(const Expr& e, std::vector<std::string>& names);

// The block-local slots of a block's records, StateFloat, FloatMemory, LogicMemory,
// LocalQ31Memory and LocalIntegerMemory (i), become
// Var(entry i of the matching list) while i is below the list's length (a `let` of
// one of those names takes another first, rename_lets);
// Parameter(name) becomes Var("Self::{NAME}"). float() and the other conversions
// over a slot that becomes a Var are first pinned to the slot's type (Var names have
// no type for the renderer), which changes no value; one over an operand that reads a
// name of unknown type (an input's) stays as it is.
void bind_field_names(Expr& e, std::span<const std::string> state_field_names,
                      std::span<const std::string> float_memory_field_names,
                      std::span<const std::string> logic_memory_field_names,
                      std::span<const std::string> q31_memory_field_names,
                      std::span<const std::string> integer_memory_field_names);

}  // namespace qv
