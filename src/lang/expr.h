// Expr: the expression tree of the block language.
//
// A node is one of 69 kinds (ExprKind, in the language's tag order): a constant,
// a reference to a numbered slot of a memory area or to a block input, a variable
// or parameter name, an operator over one to three children, or a `let`. Each node
// owns its children; copying copies the whole tree. Children are stored in source
// order: (left, right); Clamp (value, lower, upper); If (condition, then, else);
// Let keeps its name and (value, body).
//
// Slot references come in two forms. The `Local…` kinds and StateFloat,
// FloatMemory, LogicMemory, StateQ31Sat and StateQ31Wrap inside a block's records
// count from 0 within the block; placing a record in the global areas adds the
// block's bases and turns each `Local…` kind into its global kind. WorkFloat,
// WorkLogic, WorkQ31, WorkInteger, the Commit kinds, Q31Memory and IntegerMemory are
// global references. No `Local…` kind and no Parameter may reach the evaluator.
//
// Depth. The parser refuses expressions nested deeper than kMaxNestingDepth, and
// if-blocks nested deeper; rewriting an if-block wraps each value once per level, so
// trees built from block code stay well below kMaxTreeDepth. The walkers that can
// fail (evaluation, program compilation) refuse deeper trees with a message, the
// printer cuts them, and copying, comparing and destruction never recurse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lang/value.h"

namespace qv {

inline constexpr std::size_t kMaxNestingDepth = 256;  // parser: tree height and recursion
inline constexpr std::size_t kMaxTreeDepth = 1024;    // every other walker
// The failure of a walker that meets a tree deeper than kMaxTreeDepth.
Failure tree_too_deep_to_evaluate();

enum class ExprKind : std::uint8_t {
  Const,               // 0: value
  BlockInput,          // input index
  StateFloat,          // slot index …
  FloatMemory,
  LogicMemory,
  WorkFloat,           // 5
  WorkLogic,
  LocalWorkFloat,
  LocalWorkLogic,
  CommitFloat,
  CommitLogic,         // 10
  StateQ31Sat,
  StateQ31Wrap,
  LocalStateQ31Sat,
  LocalStateQ31Wrap,
  WorkQ31,             // 15
  LocalWorkQ31,
  CommitQ31,
  Q31Memory,
  LocalQ31Memory,
  WorkInteger,         // 20
  LocalWorkInteger,
  CommitInteger,
  IntegerMemory,
  LocalIntegerMemory,
  Var,                 // 25: name ("t", "dt", a let-bound or decided name)
  Parameter,           // name, folded into a Const before evaluation
  Add,
  AddSat,
  AddWrap,
  Sub,                 // 30
  SubSat,
  SubWrap,
  Mul,
  Div,
  MulQ31,              // 35
  DivQ31,
  ToFloat,
  ToQ31,
  IntToFloat,
  Sin,                 // 40
  Cos,
  Sqrt,
  Pow,
  Abs,
  Floor,               // 45
  Min,
  Max,
  Clamp,
  Mod,
  Neg,                 // 50
  And,
  Or,
  Not,
  Xor,
  BitAnd,              // 55
  BitOr,
  BitXor,
  BitNot,
  Shl,
  Shr,                 // 60
  Eq,
  Neq,
  Lt,
  Lte,
  Gte,                 // 65
  Gt,
  If,
  Let,                 // 68: name, value, body
};
inline constexpr std::size_t kExprKindCount = 69;

// What a node of a kind holds.
enum class ExprShape : std::uint8_t { Constant, Slot, Name, Unary, Binary, Ternary, Let };
ExprShape expr_shape(ExprKind k);
std::size_t expr_arity(ExprKind k);      // number of children
std::string_view expr_kind_name(ExprKind k);  // "Add", "LocalWorkFloat", …
bool is_local_slot(ExprKind k);          // the eight Local… kinds
// The kind of value a slot of this kind holds (Bool for logic areas); Float for float
// slots and for every kind that is no slot.
Value::Kind slot_value_kind(ExprKind k);

class Expr {
 public:
  Expr() = default;  // Const(Float(0.0))
  static Expr constant(Value v);
  // BlockInput and every slot kind.
  static Expr slot(ExprKind kind, std::size_t index);
  static Expr var(std::string name);
  static Expr parameter(std::string name);
  static Expr unary(ExprKind kind, Expr operand);
  static Expr binary(ExprKind kind, Expr left, Expr right);
  // Clamp (value, lower, upper) and If (condition, then, else).
  static Expr ternary(ExprKind kind, Expr a, Expr b, Expr c);
  static Expr let(std::string name, Expr value, Expr body);

  // Copying, comparing and destroying never recurse, whatever the depth.
  Expr(const Expr& other);
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&&) noexcept = default;
  ~Expr();

  ExprKind kind() const { return kind_; }
  const Value& value() const { return value_; }        // Const
  std::size_t index() const { return index_; }         // BlockInput and slots
  const std::string& name() const { return name_; }    // Var, Parameter, Let
  std::span<const Expr> args() const { return args_; }
  // Children for in-place rewriting passes. Replacing a child with a deeper tree is
  // allowed; the depth limits are checked by the walkers, not stored in nodes.
  std::span<Expr> args() { return args_; }
  const Expr& arg(std::size_t i) const { return args_[i]; }
  Expr& arg(std::size_t i) { return args_[i]; }

  // The line of its code section that a node was read from (counting from 1); 0 for a
  // node that no block code wrote. Copies keep it; comparisons ignore it.
  std::uint32_t line() const { return line_; }
  void set_line(std::uint32_t line) { line_ = line; }

  // Structural equality; constants compare by identity (Value's ==).
  friend bool operator==(const Expr& a, const Expr& b);

 private:
  // This node's kind and payload, without children.
  Expr shallow_copy() const;

  ExprKind kind_ = ExprKind::Const;
  Value value_;
  std::size_t index_ = 0;
  std::string name_;
  std::uint32_t line_ = 0;
  std::vector<Expr> args_;
};

// Gives every node of the tree that has no line `line`.
void mark_line(Expr& root, std::uint32_t line);

// The names `e` reads outside every `let` of the same name, each once, in the order
// first read.
std::vector<std::string> free_variables(const Expr& e);

// Renames every `let` of `e` whose name `taken` holds, with the names that read it, to
// "{name}_{n}", which neither `taken` nor `e` holds. A Var of one of `taken` put into
// the `let`'s body afterwards then reads what it read outside, not the `let`.
void rename_lets(Expr& e, const std::set<std::string, std::less<>>& taken);

// Builds the five integer-memory expressions (slots 0 to 4) of the flash-transfer
// update fragment from a trigger, a request and a hold expression:
//   0: If(Or(T, Neq(M0, 0)), 0, M0)    1: If(Or(T, Neq(M0, 0)), H, M1)
//   2: If(T, R, M2)                    3: M3    4: M4
// where Mk is LocalIntegerMemory(k); the two conditions are separate copies.
std::vector<Expr> flash_transfer_update_ir(Expr trigger, Expr request, Expr hold);

}  // namespace qv
