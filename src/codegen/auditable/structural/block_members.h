// The members of a structural block's generic struct: its parameters as named
// constants and its equations as methods, one per float-state derivative and one
// `update` for the output.
//
// The block's programs are asked for with one Var per input name; its slots become
// the field names of the block type (or the defaults below) and its parameters
// `Self::NAME`. Each name is rendered with the kind of what it stands for (an input
// its source's), and a body converts its result to the return type as the store it
// replaces does, so a method computes what the compact line computes. A Gain of 2 gives
//
//   pub const GAIN: f32 = 2.0f32;
//   // out = input * Self::GAIN
//   pub fn update(&self, input: f32) -> f32 { input * Self::GAIN }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/statement.h"
#include "simulation/engine/block_layout.h"

namespace qv {

class SimBlock;
struct StructuralBlock;

struct StructConst {
  std::string name;  // the parameter name in upper case
  std::string literal;
  std::string type;  // "f32", "i32" or "bool"
  friend bool operator==(const StructConst&, const StructConst&) = default;
};

// What a method parameter stands for; the phase code passes the matching slot.
enum class ParamKind : std::uint8_t {
  Input = 0,
  State = 1,
  FloatMemory = 2,
  LogicMemory = 3,
  Q31Memory = 4,
  IntegerMemory = 5,
  Dt = 6,
  Time = 7,  // the step's time `t`
  Q31SatState = 8,
  Q31WrapState = 9,
};

struct MethodParam {
  std::string name;
  std::string type;
  ParamKind kind = ParamKind::Input;
  std::size_t index = 0;  // position of the name in its own name list
  friend bool operator==(const MethodParam&, const MethodParam&) = default;
};

struct StructMethod {
  std::string name;
  std::vector<MethodParam> params;
  std::string body;
  std::string return_type;
  std::optional<std::string> doc;  // one comment line above the method
  friend bool operator==(const StructMethod&, const StructMethod&) = default;
};

// Derivative i stands for the block's float state i. An entry that an if-block of the
// block's code assigns gets no method, and neither do the derivatives after it.
struct BlockImpl {
  std::vector<StructConst> consts;
  std::vector<StructMethod> derivatives;  // in derivative order
  std::optional<StructMethod> update;     // from the first output expression
};

// The names a block's inputs, states and memories take in its struct's methods.
//
//   list              default for one   default for several
//   inputs            input             a, b, c, … z, then in26, in27, …
//   states            state             s1, s2, …
//   float memories    prev              x1, x2, …
//   logic memories    l                 l1, l2, …
//   Q31 memories      q                 q1, q2, …
//   integer memories  n                 n1, n2, …
//   Q31 states        q31_sat, q31_wrap q31_sat1, q31_sat2, …, q31_wrap1, …
//
// A list the block type names with the right length is used instead; of input names
// a single "in" becomes "input" and a Rust keyword gets "_" appended ("type_"). One
// method may take a name of every list, and t and dt: a name that an earlier list, t,
// dt or Rust has already gets "_" appended until it is free (an integer memory `n`
// beside an input `n` is `n_`).
struct BlockFieldNames {
  std::vector<std::string> inputs, states, float_memories, logic_memories, q31_memories, integer_memories;
  std::vector<std::string> q31_sat_states, q31_wrap_states;  // always the defaults
};
BlockFieldNames block_field_names(const SimBlock& block);

// ---- Members ------------------------------------------------------------------------

// A block's phase records, asked for once and shared by its struct's members and its
// phase code. The inputs they were asked with do not change the parameters they read.
struct BlockRecords {
  std::optional<UpdateExprs> initialization, update, pre_step;
  std::optional<PostStepExprs> post_step;
};
BlockRecords block_records(const SimBlock& block, std::span<const Expr> inputs);

// The constants and methods of `block`'s struct; `sources` are its layout's inputs.
// Fails with "structural emitter: block must produce an evaluate AST" when the block
// has no evaluate program.
Result<BlockImpl> render_block_evaluate(const SimBlock& sim_block, const StructuralBlock& block,
                                        std::span<const InputRef> sources);
// The same with the block's records asked for already.
Result<BlockImpl> render_block_evaluate(const SimBlock& sim_block, const StructuralBlock& block,
                                        std::span<const InputRef> sources, const BlockRecords& records);
// Appends `method` as it stands in the impl block: a doc line, then the signature
// with the body on it when the body is at most 60 bytes, one line and has no "if ".
void emit_struct_method(std::string& out, const StructMethod& method);

// ---- Pieces -----------------------------------------------------------------------

// (literal, type) of a constant: 2.0f32, f32::NAN, 5i32 (a Q31 by its raw value),
// true; "0.0f32" of type "f32" without a value.
std::pair<std::string, std::string> const_value_literal(const std::optional<Value>& value);
// The parameters a method over `e` takes: the names `e` reads (not those its `let`s
// bind), inputs first, then states, the four memory kinds, the Q31 states, dt and t.
// An input's type follows its source. A method keeps those its body's text reads.
std::vector<MethodParam> method_params(const Expr& e, const BlockFieldNames& names,
                                       std::span<const InputRef> sources);
// `text` without the grouping parentheses that enclose no operator or blank:
// "((a + b))" → "(a + b)", "(work_float[3])" → "work_float[3]"; "-(a * b)" and
// "f(a)" stay.
std::string strip_redundant_parens(std::string_view text);
// Whether `e` holds Var(name) anywhere.
bool expr_uses_var(const Expr& e, std::string_view name);

}  // namespace qv
