/*
 * Builds, copies, compares and rewrites expression trees whose nodes own their children by value
 * in args_. A table indexed by kind gives each node its name and shape, and the shape tells which
 * of value, index, name and children matter. Destruction, copying, comparison and the variable
 * searches use explicit work lists instead of recursion, so a very deep tree can't exhaust the
 * call stack. Source lines are carried along by copies and renames but play no part in equality.
 */
#include "lang/expr.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "lang/expr_walk.h"

namespace qv {

// Shared by the expression and statement walkers so that both report the limit in the same words.
Failure tree_too_deep_to_evaluate() {
  return fail("Expression nested too deeply to evaluate (more than " + std::to_string(kMaxTreeDepth) + " levels)");
}
namespace {

struct KindInfo {
  std::string_view name;
  ExprShape shape;
};

// Entries must stand in the order of the ExprKind enumerators, because info() indexes by the
// enumerator's number. Swapping two entries still compiles but gives both kinds the wrong name and
// perhaps the wrong shape; a missing entry leaves an empty one at the end.
constexpr std::array<KindInfo, kExprKindCount> kKinds = {{
    {"Const", ExprShape::Constant},
    {"BlockInput", ExprShape::Slot},
    {"StateFloat", ExprShape::Slot},
    {"FloatMemory", ExprShape::Slot},
    {"LogicMemory", ExprShape::Slot},
    {"WorkFloat", ExprShape::Slot},
    {"WorkLogic", ExprShape::Slot},
    {"LocalWorkFloat", ExprShape::Slot},
    {"LocalWorkLogic", ExprShape::Slot},
    {"CommitFloat", ExprShape::Slot},
    {"CommitLogic", ExprShape::Slot},
    {"StateQ31Sat", ExprShape::Slot},
    {"StateQ31Wrap", ExprShape::Slot},
    {"LocalStateQ31Sat", ExprShape::Slot},
    {"LocalStateQ31Wrap", ExprShape::Slot},
    {"WorkQ31", ExprShape::Slot},
    {"LocalWorkQ31", ExprShape::Slot},
    {"CommitQ31", ExprShape::Slot},
    {"Q31Memory", ExprShape::Slot},
    {"LocalQ31Memory", ExprShape::Slot},
    {"WorkInteger", ExprShape::Slot},
    {"LocalWorkInteger", ExprShape::Slot},
    {"CommitInteger", ExprShape::Slot},
    {"IntegerMemory", ExprShape::Slot},
    {"LocalIntegerMemory", ExprShape::Slot},
    {"Var", ExprShape::Name},
    {"Parameter", ExprShape::Name},
    {"Add", ExprShape::Binary},
    {"AddSat", ExprShape::Binary},
    {"AddWrap", ExprShape::Binary},
    {"Sub", ExprShape::Binary},
    {"SubSat", ExprShape::Binary},
    {"SubWrap", ExprShape::Binary},
    {"Mul", ExprShape::Binary},
    {"Div", ExprShape::Binary},
    {"MulQ31", ExprShape::Binary},
    {"DivQ31", ExprShape::Binary},
    {"ToFloat", ExprShape::Unary},
    {"ToQ31", ExprShape::Unary},
    {"IntToFloat", ExprShape::Unary},
    {"Sin", ExprShape::Unary},
    {"Cos", ExprShape::Unary},
    {"Sqrt", ExprShape::Unary},
    {"Pow", ExprShape::Binary},
    {"Abs", ExprShape::Unary},
    {"Floor", ExprShape::Unary},
    {"Min", ExprShape::Binary},
    {"Max", ExprShape::Binary},
    {"Clamp", ExprShape::Ternary},
    {"Mod", ExprShape::Binary},
    {"Neg", ExprShape::Unary},
    {"And", ExprShape::Binary},
    {"Or", ExprShape::Binary},
    {"Not", ExprShape::Unary},
    {"Xor", ExprShape::Binary},
    {"BitAnd", ExprShape::Binary},
    {"BitOr", ExprShape::Binary},
    {"BitXor", ExprShape::Binary},
    {"BitNot", ExprShape::Unary},
    {"Shl", ExprShape::Binary},
    {"Shr", ExprShape::Binary},
    {"Eq", ExprShape::Binary},
    {"Neq", ExprShape::Binary},
    {"Lt", ExprShape::Binary},
    {"Lte", ExprShape::Binary},
    {"Gte", ExprShape::Binary},
    {"Gt", ExprShape::Binary},
    {"If", ExprShape::Ternary},
    {"Let", ExprShape::Let},
}};

// There is no range check, so k must be a real enumerator.
const KindInfo& info(ExprKind k) { return kKinds[static_cast<std::size_t>(k)]; }

}  // namespace

ExprShape expr_shape(ExprKind k) { return info(k).shape; }
std::string_view expr_kind_name(ExprKind k) { return info(k).name; }

std::size_t expr_arity(ExprKind k) {
  switch (expr_shape(k)) {
    case ExprShape::Unary: return 1;
    case ExprShape::Binary:
    // A let counts two children, value and body; its name isn't one.
    case ExprShape::Let: return 2;
    case ExprShape::Ternary: return 3;
    default: return 0;
  }
}

// A new local kind must be added here. Otherwise the evaluator passes it to read_slot, which
// returns a default value where it should have stopped.
bool is_local_slot(ExprKind k) {
  switch (k) {
    case ExprKind::LocalWorkFloat:
    case ExprKind::LocalWorkLogic:
    case ExprKind::LocalStateQ31Sat:
    case ExprKind::LocalStateQ31Wrap:
    case ExprKind::LocalWorkQ31:
    case ExprKind::LocalQ31Memory:
    case ExprKind::LocalWorkInteger:
    case ExprKind::LocalIntegerMemory: return true;
    default: return false;
  }
}

// The default covers the float slots and BlockInput, but also any kind that isn't a slot, so the
// answer means something for slot kinds only.
Value::Kind slot_value_kind(ExprKind k) {
  using EK = ExprKind;
  switch (k) {
    case EK::LogicMemory:
    case EK::WorkLogic:
    case EK::LocalWorkLogic:
    case EK::CommitLogic: return Value::Kind::Bool;
    case EK::StateQ31Sat:
    case EK::StateQ31Wrap:
    case EK::LocalStateQ31Sat:
    case EK::LocalStateQ31Wrap:
    case EK::WorkQ31:
    case EK::LocalWorkQ31:
    case EK::CommitQ31:
    case EK::Q31Memory:
    case EK::LocalQ31Memory: return Value::Kind::Q31;
    case EK::WorkInteger:
    case EK::LocalWorkInteger:
    case EK::CommitInteger:
    case EK::IntegerMemory:
    case EK::LocalIntegerMemory: return Value::Kind::Integer;
    default: return Value::Kind::Float;
  }
}

Expr Expr::constant(Value v) {
  Expr e;
  // The kind isn't set, so this relies on a default Expr being a Const.
  e.value_ = v;
  return e;
}

Expr Expr::slot(ExprKind kind, std::size_t index) {
  // The assert vanishes when NDEBUG is defined; callers must pass a kind of the right shape here
  // and in the builders below.
  assert(expr_shape(kind) == ExprShape::Slot);
  Expr e;
  e.kind_ = kind;
  e.index_ = index;
  return e;
}

Expr Expr::var(std::string name) {
  Expr e;
  e.kind_ = ExprKind::Var;
  e.name_ = std::move(name);
  return e;
}

Expr Expr::parameter(std::string name) {
  Expr e;
  e.kind_ = ExprKind::Parameter;
  e.name_ = std::move(name);
  return e;
}

Expr Expr::unary(ExprKind kind, Expr operand) {
  assert(expr_shape(kind) == ExprShape::Unary);
  Expr e;
  e.kind_ = kind;
  e.args_.reserve(1);
  e.args_.push_back(std::move(operand));
  return e;
}

Expr Expr::binary(ExprKind kind, Expr left, Expr right) {
  assert(expr_shape(kind) == ExprShape::Binary);
  Expr e;
  e.kind_ = kind;
  e.args_.reserve(2);
  e.args_.push_back(std::move(left));
  e.args_.push_back(std::move(right));
  return e;
}

// For If the order is condition, then-branch, else-branch; the evaluator relies on these
// positions.
Expr Expr::ternary(ExprKind kind, Expr a, Expr b, Expr c) {
  assert(expr_shape(kind) == ExprShape::Ternary);
  Expr e;
  e.kind_ = kind;
  e.args_.reserve(3);
  e.args_.push_back(std::move(a));
  e.args_.push_back(std::move(b));
  e.args_.push_back(std::move(c));
  return e;
}

// The value is arg(0) and lies outside the scope of the name; the body is arg(1) and lies inside
// it.
Expr Expr::let(std::string name, Expr value, Expr body) {
  Expr e;
  e.kind_ = ExprKind::Let;
  e.name_ = std::move(name);
  e.args_.reserve(2);
  e.args_.push_back(std::move(value));
  e.args_.push_back(std::move(body));
  return e;
}

// Letting the vector destroy its elements would recurse once per level. For Add(Mul(a, b), c) the
// list starts as Mul, c; c dies, Mul hands over a and b and dies without children, then b and a
// follow.
Expr::~Expr() {
  if (args_.empty()) return;
  // Unlink the subtrees into a work list so that every node dies childless.
  std::vector<Expr> pending = std::move(args_);
  while (!pending.empty()) {
    // The node is moved out before the pop, and its children are moved to the list before it dies,
    // so its own destructor returns at the first test.
    Expr last = std::move(pending.back());
    pending.pop_back();
    for (Expr& c : last.args_) pending.push_back(std::move(c));
    last.args_.clear();
  }
}

// Copies each field except the children. The copy constructor takes its nodes from here, so a
// field left out would be lost in every copy.
Expr Expr::shallow_copy() const {
  Expr e;
  e.kind_ = kind_;
  e.value_ = value_;
  e.index_ = index_;
  e.name_ = name_;
  e.line_ = line_;
  return e;
}

Expr::Expr(const Expr& other) : Expr(other.shallow_copy()) {
  // Level by level: a parent's child list is complete before its children are filled.
  WorkStack<std::pair<const Expr*, Expr*>> pending({&other, this});
  while (!pending.empty()) {
    const auto [from, to] = pending.pop();
    if (from->args_.empty()) continue;
    to->args_.reserve(from->args_.size());
    // Reserving and filling the whole list before taking addresses matters: the work list keeps
    // pointers into it, and a later reallocation would leave them dangling.
    for (const Expr& c : from->args_) to->args_.push_back(c.shallow_copy());
    for (std::size_t i = 0; i < from->args_.size(); ++i) pending.push({&from->args_[i], &to->args_[i]});
  }
}

Expr& Expr::operator=(const Expr& other) {
  // The full copy is made before the old tree is released, so other may be a subtree of this node,
  // as in e = e.arg(0).
  if (this != &other) *this = Expr(other);
  return *this;
}

// Lines are ignored, so equal text from different places compares equal. Names are compared
// literally: two lets that differ only in the bound name are unequal. Matching child counts are
// checked first, which keeps the index into y's children in range.
bool operator==(const Expr& a, const Expr& b) {
  WorkStack<std::pair<const Expr*, const Expr*>> pending({&a, &b});
  while (!pending.empty()) {
    const auto [x, y] = pending.pop();
    if (x->kind_ != y->kind_ || x->args_.size() != y->args_.size()) return false;
    switch (expr_shape(x->kind_)) {
      case ExprShape::Constant:
        if (!(x->value_ == y->value_)) return false;
        break;
      case ExprShape::Slot:
        if (x->index_ != y->index_) return false;
        break;
      case ExprShape::Name:
      case ExprShape::Let:
        if (x->name_ != y->name_) return false;
        break;
      default: break;
    }
    for (std::size_t i = 0; i < x->args_.size(); ++i) pending.push({&x->args_[i], &y->args_[i]});
  }
  return true;
}

// Returns five expressions, entry k built around LocalIntegerMemory(k). Busy means that trigger is
// true or slot 0 is nonzero. With slot 0 at 7 and no trigger, entry 0 gives 0, entry 1 gives hold
// and entry 2 keeps slot 2; request is taken only on a trigger. When not busy, each slot keeps its
// value.
std::vector<Expr> flash_transfer_update_ir(Expr trigger, Expr request, Expr hold) {
  auto m = [](std::size_t k) { return Expr::slot(ExprKind::LocalIntegerMemory, k); };
  const Expr zero = Expr::constant(Value::integer_value(0));
  const Expr busy = Expr::binary(ExprKind::Or, trigger, Expr::binary(ExprKind::Neq, m(0), zero));
  std::vector<Expr> out;
  out.reserve(5);
  out.push_back(Expr::ternary(ExprKind::If, busy, zero, m(0)));
  out.push_back(Expr::ternary(ExprKind::If, busy, std::move(hold), m(1)));
  // trigger is moved at its last use; busy already holds its own copy.
  out.push_back(Expr::ternary(ExprKind::If, std::move(trigger), std::move(request), m(2)));
  out.push_back(m(3));
  out.push_back(m(4));
  return out;
}

void mark_line(Expr& root, std::uint32_t line) {
  rewrite_nodes(root, [line](Expr& node) {
    if (node.line() == 0) node.set_line(line);
    return true;
  });
}

// Lists each name once, in order of first read. Let(k, Var(a), Add(Var(k), Var(b))) gives a, b:
// the value is read before k is bound, k is skipped inside the body, and the unbind item then
// removes it.
std::vector<std::string> free_variables(const Expr& e) {
  // Work items: a node to read, or the end of a `let`'s body, which unbinds its name.
  struct Item {
    const Expr* node = nullptr;  // none: unbind
    const std::string* binds = nullptr;  // with a node: bind this name before reading it
  };
  std::vector<std::string> out;
  // Works as a stack, so when nested lets share a name, leaving the inner one still leaves the
  // outer one bound. The pointers refer to names inside e.
  std::vector<const std::string*> bound;
  WorkStack<Item> pending(Item{&e, nullptr});
  while (!pending.empty()) {
    const Item item = pending.pop();
    if (!item.node) {
      bound.pop_back();
      continue;
    }
    if (item.binds) bound.push_back(item.binds);
    const Expr& n = *item.node;
    if (n.kind() == ExprKind::Var) {
      const auto reads = [&](const std::string* name) { return *name == n.name(); };
      if (std::none_of(bound.begin(), bound.end(), reads) && std::find(out.begin(), out.end(), n.name()) == out.end())
        out.push_back(n.name());
    } else if (n.kind() == ExprKind::Let) {
      pending.push(Item{});  // after the body
      // The stack returns the last item first, so the value, pushed last, is read while the name
      // is still unbound.
      pending.push(Item{&n.arg(1), &n.name()});
      pending.push(Item{&n.arg(0), nullptr});
    } else {
      // Pushed in reverse so that the first argument is read first.
      for (auto it = n.args().rbegin(); it != n.args().rend(); ++it) pending.push(Item{&*it, nullptr});
    }
  }
  return out;
}

namespace {

// The Vars of `body` that read the `let` of `from` around it become Vars of `to`.
void rename_reads(Expr& body, const std::string& from, const std::string& to) {
  WorkStack<Expr*> pending(&body);
  while (!pending.empty()) {
    Expr* n = pending.pop();
    if (n->kind() == ExprKind::Var && n->name() == from) {
      const std::uint32_t line = n->line();
      *n = Expr::var(to);
      // The replacement is a new node, so the old line has to be put back.
      n->set_line(line);
    } else if (n->kind() == ExprKind::Let && n->name() == from) {
      // The value of a shadowing let still belongs to the outer scope: with from k, Let(k, Var(k),
      // Var(k)) changes only in its value.
      pending.push(&n->arg(0));  // its body reads its own
    } else {
      for (Expr& c : n->args()) pending.push(&c);
    }
  }
}

}  // namespace

// Gives a new name to each let whose name is in taken, along with the reads bound to it; free
// variables keep theirs. A first pass collects the names in use and leaves the tree alone if no
// let clashes.
void rename_lets(Expr& e, const std::set<std::string, std::less<>>& taken) {
  if (taken.empty()) return;
  std::set<std::string, std::less<>> names;
  bool renames = false;
  visit_nodes(e, [&](const Expr& n) {
    if (n.kind() == ExprKind::Var || n.kind() == ExprKind::Let) names.insert(n.name());
    renames = renames || (n.kind() == ExprKind::Let && taken.contains(n.name()));
  });
  if (!renames) return;
  rewrite_nodes(e, [&](Expr& n) {
    if (n.kind() != ExprKind::Let || !taken.contains(n.name())) return true;
    std::string name;
    // Avoids both the taken names and those used in the tree, so no variable is captured: with k
    // taken and k_1 already read somewhere, the let becomes k_2.
    for (std::size_t k = 1; name.empty() || taken.contains(name) || names.contains(name); ++k)
      name = n.name() + "_" + std::to_string(k);
    // Recorded so that the next clashing let gets a different name.
    names.insert(name);
    // The old name is passed by reference from n itself, so the reads must be renamed before n is
    // replaced.
    rename_reads(n.arg(1), n.name(), name);
    const std::uint32_t line = n.line();
    n = Expr::let(name, std::move(n.arg(0)), std::move(n.arg(1)));
    n.set_line(line);
    return true;
  });
}

}  // namespace qv
