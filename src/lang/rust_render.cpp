// Rendering of expressions as Rust source text.
//
// Templates, {} replaced from left to right by the rendered children:
//   Add  ({}) + ({})   integers: ({}).wrapping_add({})      Sub likewise
//   Mul  ({}) * ({})   Div ({}) / ({})   Mod ({}) % ({})
//   AddSat ({}).saturating_add({})   AddWrap ({}).wrapping_add({})   SubSat, SubWrap likewise
//   MulQ31 ((({}) as i64 * ({}) as i64) >> 31) as i32
//   DivQ31 { let (_l, _r) = (({}) as i64, ({}) as i64); if _r == 0 { i32::MAX } else {
//            (((_l << 31) / _r).clamp(i32::MIN as i64, i32::MAX as i64)) as i32 } }
//   ToFloat/IntToFloat by the operand: Q31 (({}) as f32 / 2147483648.0), Integer (({}) as f32)
//   ToQ31 ((({}) * 2147483648.0) as i32); of Var(dt) the text bound to DT_Q31 when bound
//   Min, Max: integers ({}).min({}); floats a block that orders −0 below +0 and ignores NaN
//   Clamp: integers ({}).max({}).min({}); floats max, then min, as above
//   Neg -({})   integers ({}).wrapping_neg()
//   And ({}) && ({})   Or ({}) || ({})   Not !({})   Xor ({}) ^ ({})
//   BitAnd (({}) & ({}))   BitOr (({}) | ({}))   BitXor (({}) ^ ({}))   BitNot (!({}))
//   Shl (({}) << ({}).clamp(0, 31))   Shr (({}) >> ({}).clamp(0, 31))
//   Eq ({}) == ({})  Neq !=  Lt <  Lte <=  Gte >=  Gt >
//   If if {} { {} } else { {} }     Let { let {} = {}; {} }
//   Sin, Cos, Pow, Sqrt, Abs, Floor: libm::sinf({}) or micromath::F32Ext::sin({}), by k_math_functions
//   Pow with exponent 2, −1, 0.5, ±0 or 1: the rewritten form (see pow_text)
// A text that stands where rustc takes a whole expression (the rendered result, a call
// argument, a condition, a branch, a let's value and body) drops the parentheses that
// enclose all of it.
#include "lang/rust_render.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "base/text.h"
#include "lang/expr_walk.h"
#include "lang/operators.h"
#include "lang/rust_literal.h"
#include "lang/rust_names.h"
#include "lang/rust_types.h"

namespace qv {
namespace {

using K = ExprKind;

[[noreturn]] void render_fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

std::string constant_text(Value v) {
  switch (v.kind()) {
    case Value::Kind::Float: return float_literal(v.as_float());
    case Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case Value::Kind::Q31:
    case Value::Kind::Integer: return std::to_string(v.as_integer()) + "i32";
  }
  return "";
}

struct ArrayPlaceholder {
  std::string_view key;
  std::string_view fallback;
};

std::optional<ArrayPlaceholder> placeholder_of(K kind) {
  switch (kind) {
    case K::WorkFloat: return ArrayPlaceholder{"SYS_WORK_FLOAT", "work"};
    case K::WorkLogic: return ArrayPlaceholder{"SYS_WORK_LOGIC", "logic_work"};
    case K::WorkQ31: return ArrayPlaceholder{"SYS_WORK_Q31", "work_q31"};
    case K::WorkInteger: return ArrayPlaceholder{"SYS_WORK_INTEGER", "work_integer"};
    case K::CommitFloat: return ArrayPlaceholder{"SYS_COMMIT_FLOAT", "commit"};
    case K::CommitLogic: return ArrayPlaceholder{"SYS_COMMIT_LOGIC", "logic_commit"};
    case K::CommitQ31: return ArrayPlaceholder{"SYS_COMMIT_Q31", "commit_q31"};
    case K::CommitInteger: return ArrayPlaceholder{"SYS_COMMIT_INTEGER", "commit_integer"};
    case K::StateQ31Sat: return ArrayPlaceholder{"SYS_STATE_Q31_SAT", "state_q31_sat"};
    case K::StateQ31Wrap: return ArrayPlaceholder{"SYS_STATE_Q31_WRAP", "state_q31_wrap"};
    case K::Q31Memory: return ArrayPlaceholder{"SYS_Q31_MEMORY", "q31_memory"};
    default: return std::nullopt;
  }
}

std::string fill(std::string_view pattern, std::initializer_list<std::string> parts) {
  std::string out;
  auto part = parts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The position of the bracket that closes the one at `open`, counting `open_char`s.
std::size_t closing(std::string_view text, std::size_t open, char open_char, char close_char) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == open_char) ++depth;
    if (text[i] == close_char && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Whether `text` begins with a block, an `unsafe` block or an `if` that does not make
// up all of it, as in "unsafe { … } as i32": at the start of a statement Rust would end
// the expression after the block, so such a text keeps its parentheses (and rustc asks
// for none to go).
bool block_begins_a_longer_text(std::string_view text) {
  if (text.starts_with("if ")) return !text.ends_with('}');
  if (!text.starts_with('{') && !text.starts_with("unsafe {")) return false;
  return closing(text, text.find('{'), '{', '}') != text.size() - 1;
}

// `text` without the parentheses that enclose all of it. rustc warns of them where a
// whole expression stands (an assigned value, an argument, a condition, the value of
// a block), so those places take the bare text; operands keep theirs.
std::string bare(std::string text) {
  while (text.size() >= 2 && text.front() == '(' && closing(text, 0, '(', ')') == text.size() - 1) {
    const std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
    if (block_begins_a_longer_text(inner)) break;
    text = std::string(inner);
  }
  return text;
}

// Adds the identifiers of `text` to `names` (words that begin with a digit, literals
// such as 0i32, are none).
void add_identifiers(std::string_view text, std::set<std::string, std::less<>>& names) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_ascii_identifier_byte(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_ascii_identifier_byte(text[i])) ++i;
    if (!std::isdigit(static_cast<unsigned char>(text[start]))) names.emplace(text.substr(start, i - start));
  }
}

// Whether rustc takes `name` as the name of a local value, without a warning: ASCII
// lower-case letters, digits and `_` (rustc's snake case: no `__` but at the ends, some
// letter or digit), and not a word Rust keeps.
bool is_plain_local_name(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), allowed)) return false;
  const std::size_t first = name.find_first_not_of('_');
  if (first == std::string_view::npos) return false;
  const std::string_view inner = name.substr(first, name.find_last_not_of('_') + 1 - first);
  return inner.find("__") == std::string_view::npos && !is_reserved_word(name);
}

// The letters and digits of `name` in lower case, each run of other characters one
// `_`: "Kp" → "kp", "x__y" → "x_y", "uª" → "u"; "v" when none is left.
std::string letters_of(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "v" : out;
}

// Float minimum and maximum as the evaluator computes them (IEEE minNum/maxNum with
// −0 ordered below +0), each operand evaluated once.
constexpr std::string_view kFloatMin =
    "{ let (_a, _b) = ({}, {}); if _a.is_nan() { _b } else if _b.is_nan() || _a < _b || (_a == _b && "
    "_a.is_sign_negative()) { _a } else { _b } }";
constexpr std::string_view kFloatMax =
    "{ let (_a, _b) = ({}, {}); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b || (_a == _b && "
    "!_a.is_sign_negative()) { _a } else { _b } }";

// A rendered text with the type of the value it computes.
struct Typed {
  std::string text;
  RustType type;
};

// What is written where a value of one type is at hand.
using Continuation = std::function<std::string(const Typed&)>;

class Renderer {
 public:
  Renderer(std::span<const std::string> states, std::span<const std::string> float_memory,
           std::span<const std::string> logic_memory, std::span<const std::string> integer_memory,
           const CodegenBindings& bindings, bool micromath, const BoundKinds& kinds)
      : states_(states),
        float_memory_(float_memory),
        logic_memory_(logic_memory),
        integer_memory_(integer_memory),
        bindings_(bindings),
        kinds_(kinds),
        micromath_(micromath) {
    context_.typing = Typing::Rust;
    context_.bound = [this](const std::string& name) { return bound_types(name); };
  }

  std::string render(const Expr& root) {
    root_ = &root;
    return bare(value(root, std::nullopt));
  }
  std::string render_as(const Expr& root, RustType target) {
    root_ = &root;
    return bare(value(root, target));
  }

  // The first operator written in a form rustc rejects: an operator whose operands'
  // types the evaluator's rule refuses and whose plain template rustc cannot type.
  const std::optional<RustRefusal>& refusal() const { return refusal_; }

 private:
  struct Bound {
    std::string name;
    std::string text;  // what the name renders as: itself, or the fresh name it was given
  };

  std::optional<TypeSet> bound_types(const std::string& name) const {
    if (!bindings_.contains(name)) return std::nullopt;  // renders 0.0f32
    if (const auto kind = kinds_.find(name); kind != kinds_.end()) return TypeSet(type_of_kind(kind->second));
    if (name == "t" || name == "dt") return std::nullopt;
    return TypeSet(RustType::Unknown);
  }

  TypeSet types(const Expr& e) { return types_of(e, scope_types_, context_); }

  // A value whose known types are several is written branch by branch; a value of a
  // caller's name, whose type is not known, goes with the known one, as the caller's
  // text stands where it is written.
  static bool splits(TypeSet ts) { return ts.known().several(); }
  static RustType one_of(TypeSet ts) { return ts.known().single().value_or(RustType::Unknown); }

  const Bound* let_bound(const std::string& name) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }

  // Renders `body()` with `name` bound to `text`, of the types `types`.
  template <class Body>
  std::string in_scope(const std::string& name, std::string text, TypeSet types, Body&& body) {
    scope_.push_back({name, std::move(text)});
    scope_types_.push_back({name, types});
    std::string out = body();
    scope_types_.pop_back();
    scope_.pop_back();
    return out;
  }

  // Every name the root reads or binds.
  const std::set<std::string, std::less<>>& tree_names() {
    if (!tree_names_) {
      tree_names_.emplace();
      if (root_)
        visit_nodes(*root_, [&](const Expr& node) {
          if (node.kind() == K::Var || node.kind() == K::Let) tree_names_->insert(node.name());
        });
    }
    return *tree_names_;
  }

  // A name of the renderer's own, which no name of the block code can hide.
  std::string fresh_name() {
    std::string name;
    do name = "_k" + std::to_string(next_fresh_++);
    while (tree_names().contains(name));
    return name;
  }

  // A caller's text written inside a `let`, whose identifiers the `let`'s name must not
  // hide.
  std::string caller_text(std::string text) {
    if (!scope_.empty()) add_identifiers(text, caller_names_);
    return text;
  }

  // The name the `let` of `name` takes in Rust, once its body has been written: its own
  // when rustc takes it as a local's and it hides nothing the body reads or the
  // generated function's signature names (the program's own identifiers, the caller's
  // names); else "_{letters}_{n}", which no name of the block code and no caller's
  // text holds.
  std::string let_name(const std::string& name) {
    if (is_plain_local_name(name) && !is_program_identifier(name) && !bindings_.contains(name) &&
        !caller_names_.contains(name))
      return name;
    const std::string letters = letters_of(name);
    for (std::size_t n = 1;; ++n) {
      std::string candidate = "_" + letters + "_" + std::to_string(n);
      if (tree_names().contains(candidate) || caller_names_.contains(candidate) || bindings_.contains(candidate))
        continue;
      if (renamed_.insert(candidate).second) return candidate;
    }
  }

  // ---- Values of several types ----

  // The text of `e` converted to `target` (as it stands without one).
  std::string value(const Expr& e, std::optional<RustType> target) {
    return split(e, [target](const Typed& t) { return target ? convert(t, *target) : t.text; });
  }

  // `e` written so that `k` receives a value of one type: where `e` may take several
  // types, the `if` or `let` that makes them is written around `k`'s text, once per
  // branch, so each branch computes with the type its value has.
  std::string split(const Expr& e, const Continuation& k) {
    const TypeSet ts = types(e);
    if (!splits(ts)) return k(Typed{one_type(e), one_of(ts)});
    if (e.kind() == K::If) return if_text(e, k);
    if (e.kind() == K::Let) return let_text(e, k);
    return operands(e, k);
  }

  // The text of `e`, whose types are at most one.
  std::string one_type(const Expr& e) {
    switch (expr_shape(e.kind())) {
      case ExprShape::Constant: return constant_text(e.value());
      case ExprShape::Slot: return caller_text(slot_text(e));
      case ExprShape::Name: return name_text(e);
      case ExprShape::Let: return let_text(e, [](const Typed& t) { return t.text; });
      default: break;
    }
    if (e.kind() == K::If) return if_text(e, [](const Typed& t) { return t.text; });
    return operands(e, [](const Typed& t) { return t.text; });
  }

  // The parts in the order they are written, so that refusals and fresh names follow
  // the text.
  std::string if_text(const Expr& e, const Continuation& k) {
    std::string out = "if " + condition(e.arg(0));
    out += " { " + bare(split(e.arg(1), k));
    out += " } else { " + bare(split(e.arg(2), k));
    return out + " }";
  }

  std::string condition(const Expr& e) { return bare(value(e, RustType::Bool)); }

  // A `let` whose value has one type binds the name itself; one whose value may take
  // several binds a fresh name in each branch, so that nothing `k` writes inside can
  // be taken for the user's name.
  std::string let_text(const Expr& e, const Continuation& k) {
    const TypeSet value_types = types(e.arg(0));
    if (!splits(value_types)) {
      const std::string v = bare(value(e.arg(0), std::nullopt));
      // The body is written with the name's reads marked, then the name chosen.
      const std::string marker = "\x01" + std::to_string(next_marker_++) + "\x01";
      std::string body = in_scope(e.name(), marker, value_types, [&] { return bare(split(e.arg(1), k)); });
      // A name the body's text never reads (a body that does not read it, or reads it
      // only where the text is decided by types alone, as a Float compared with a Bool,
      // or a `let` of the same name inside hides it) would be an unused variable, which
      // rustc warns of.
      if (body.find(marker) == std::string::npos) return "{ let _ = " + v + "; " + body + " }";
      const std::string name = let_name(e.name());
      return "{ let " + name + " = " + v + "; " + replace_all(body, marker, name) + " }";
    }
    return split(e.arg(0), [&](const Typed& v) {
      const std::string name = fresh_name();
      const std::string body = in_scope(e.name(), name, TypeSet(v.type), [&] { return bare(split(e.arg(1), k)); });
      return "{ let " + name + " = " + bare(v.text) + "; " + body + " }";
    });
  }

  // An operator: its operands rendered left to right, each of one type by the time the
  // operator is written. The operands already written are bound to fresh names before
  // one that may take several types is split, so that they are written once.
  std::string operands(const Expr& e, const Continuation& k) {
    std::vector<Typed> done;
    return operands_from(e, 0, done, k);
  }

  std::string operands_from(const Expr& e, std::size_t i, std::vector<Typed>& done, const Continuation& k) {
    if (i == e.args().size()) return k(apply(e, done));
    const Expr& a = e.arg(i);
    const TypeSet ts = types(a);
    if (!splits(ts)) {
      done.push_back(Typed{one_type(a), one_of(ts)});
      std::string out = operands_from(e, i + 1, done, k);
      done.pop_back();
      return out;
    }
    std::string lets;
    std::vector<Typed> named = done;
    for (Typed& t : named) {
      const std::string name = fresh_name();
      lets += "let " + name + " = " + bare(t.text) + "; ";
      t.text = name;
    }
    const std::string rest = split(a, [&](const Typed& t) {
      std::vector<Typed> with = named;
      with.push_back(t);
      return operands_from(e, i + 1, with, k);
    });
    return lets.empty() ? rest : "{ " + lets + bare(rest) + " }";
  }

  // ---- Conversions ----

  static std::string convert(const Typed& x, RustType to) {
    if (x.type == to || !is_known(x.type) || !is_known(to)) return x.text;
    return convert(x.text, x.type, to);
  }

  static std::string convert(const std::string& x, RustType from, RustType to) {
    switch (to) {
      case RustType::Float:
        if (from == RustType::Q31) return "((" + x + ") as f32 / 2147483648.0)";
        if (from == RustType::Integer) return "((" + x + ") as f32)";
        return "(if " + x + " { 1.0f32 } else { 0.0f32 })";
      case RustType::Q31:
        if (from == RustType::Integer) return x;
        if (from == RustType::Float) return "(((" + x + ") * 2147483648.0) as i32)";
        return "(if " + x + " { i32::MAX } else { 0i32 })";
      case RustType::Integer:
        if (from == RustType::Q31) return x;
        return "((" + x + ") as i32)";
      case RustType::Bool:
        if (from == RustType::Float) return "((" + x + ") != 0.0f32)";
        return "((" + x + ") != 0i32)";
      default: return x;
    }
  }

  // ---- Operators over operands of one type each ----

  // The operator's text and type; an operator whose operands the evaluator refuses is
  // written as its plain template, which rustc takes only where the types agree.
  Typed apply(const Expr& e, const std::vector<Typed>& ops) {
    std::vector<RustType> types;
    for (const Typed& t : ops) types.push_back(t.type);
    const std::optional<RustType> rule = rule_type(e.kind(), types);
    const std::optional<RustType> type = rule ? rule : template_type(e.kind(), types);
    if (!type && !refusal_) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < ops.size(); ++i)
        names.push_back(e.arg(i).kind() == K::Const ? e.arg(i).value().text() : std::string(type_name(ops[i].type)));
      refusal_ = RustRefusal{type_error_message(e.kind(), names), e.line()};
    }
    const RustType result = type.value_or(RustType::Unknown);
    return Typed{operator_text(e, ops, result), result};
  }

  std::string operator_text(const Expr& e, const std::vector<Typed>& ops, RustType result) {
    const auto text = [&](std::size_t i) { return ops[i].text; };
    const auto as = [&](std::size_t i, RustType t) { return convert(ops[i], t); };
    // An argument of a call, which needs no parentheses of its own.
    const auto argument = [&](std::size_t i, RustType t) { return bare(convert(ops[i], t)); };
    const auto type = [&](std::size_t i) { return ops[i].type; };
    if (e.kind() == K::Pow) return pow_text(e, argument(0, RustType::Float), argument(1, RustType::Float));
    if (const MathFunction* f = find_math_function(e.kind())) {
      std::string out = micromath_ ? std::string(f->micromath) : "libm::" + std::string(f->libm);
      out += '(';
      for (std::size_t i = 0; i < ops.size(); ++i) out += (i ? ", " : "") + argument(i, RustType::Float);
      return out + ")";
    }
    switch (e.kind()) {
      case K::Add:
      case K::Sub: {
        const bool add = e.kind() == K::Add;
        if (result == RustType::Integer && !template_only(e, ops))
          return fill(add ? "({}).wrapping_add({})" : "({}).wrapping_sub({})",
                      {as(0, RustType::Integer), argument(1, RustType::Integer)});
        return fill(add ? "({}) + ({})" : "({}) - ({})", {text(0), text(1)});
      }
      case K::Mul: return fill("({}) * ({})", {text(0), text(1)});
      case K::Div: return fill("({}) / ({})", {text(0), text(1)});
      case K::Mod: return fill("({}) % ({})", {text(0), text(1)});
      case K::AddSat: return fill("({}).saturating_add({})", {as(0, RustType::Q31), argument(1, RustType::Q31)});
      case K::AddWrap: return fill("({}).wrapping_add({})", {as(0, RustType::Q31), argument(1, RustType::Q31)});
      case K::SubSat: return fill("({}).saturating_sub({})", {as(0, RustType::Q31), argument(1, RustType::Q31)});
      case K::SubWrap: return fill("({}).wrapping_sub({})", {as(0, RustType::Q31), argument(1, RustType::Q31)});
      case K::MulQ31:
        return fill("((({}) as i64 * ({}) as i64) >> 31) as i32", {as(0, RustType::Q31), as(1, RustType::Q31)});
      case K::DivQ31:
        return fill(
            "{ let (_l, _r) = (({}) as i64, ({}) as i64); if _r == 0 { i32::MAX } else { (((_l << 31) / "
            "_r).clamp(i32::MIN as i64, i32::MAX as i64)) as i32 } }",
            {as(0, RustType::Q31), as(1, RustType::Q31)});
      case K::ToFloat:
      case K::IntToFloat:
        if (type(0) == RustType::Unknown)
          return fill(e.kind() == K::ToFloat ? "(({}) as f32 / 2147483648.0)" : "(({}) as f32)", {text(0)});
        return as(0, RustType::Float);
      case K::ToQ31: {
        if (e.arg(0).kind() == K::Var && e.arg(0).name() == "dt" && !let_bound("dt"))
          if (auto it = bindings_.find("DT_Q31"); it != bindings_.end()) return caller_text(it->second);
        if (type(0) == RustType::Unknown) return fill("((({}) * 2147483648.0) as i32)", {text(0)});
        return as(0, RustType::Q31);
      }
      case K::Min:
      case K::Max: {
        const bool min = e.kind() == K::Min;
        if (result == RustType::Float && type(0) == RustType::Float && type(1) == RustType::Float)
          return fill(min ? kFloatMin : kFloatMax, {text(0), text(1)});
        if (result == RustType::Integer && !template_only(e, ops))
          return fill(min ? "({}).min({})" : "({}).max({})", {as(0, RustType::Integer), argument(1, RustType::Integer)});
        return fill(min ? "({}).min({})" : "({}).max({})", {text(0), bare(text(1))});
      }
      case K::Clamp: {
        if (result == RustType::Float && type(0) == RustType::Float && type(1) == RustType::Float &&
            type(2) == RustType::Float)
          return fill(kFloatMin, {fill(kFloatMax, {text(0), text(1)}), text(2)});
        if (result == RustType::Integer && !template_only(e, ops))
          return fill("({}).max({}).min({})",
                      {as(0, RustType::Integer), argument(1, RustType::Integer), argument(2, RustType::Integer)});
        return fill("({}).max({}).min({})", {text(0), bare(text(1)), bare(text(2))});
      }
      case K::Neg:
        if (result == RustType::Integer && !template_only(e, ops)) return fill("({}).wrapping_neg()", {text(0)});
        return fill("-({})", {text(0)});
      case K::And: return fill("({}) && ({})", {as(0, RustType::Bool), as(1, RustType::Bool)});
      case K::Or: return fill("({}) || ({})", {as(0, RustType::Bool), as(1, RustType::Bool)});
      case K::Xor: return fill("({}) ^ ({})", {as(0, RustType::Bool), as(1, RustType::Bool)});
      case K::Not: return fill("!({})", {as(0, RustType::Bool)});
      case K::BitAnd: return fill("(({}) & ({}))", {as(0, RustType::Integer), as(1, RustType::Integer)});
      case K::BitOr: return fill("(({}) | ({}))", {as(0, RustType::Integer), as(1, RustType::Integer)});
      case K::BitXor: return fill("(({}) ^ ({}))", {as(0, RustType::Integer), as(1, RustType::Integer)});
      case K::BitNot: return fill("(!({}))", {as(0, RustType::Integer)});
      case K::Shl: return fill("(({}) << ({}).clamp(0, 31))", {as(0, RustType::Integer), as(1, RustType::Integer)});
      case K::Shr: return fill("(({}) >> ({}).clamp(0, 31))", {as(0, RustType::Integer), as(1, RustType::Integer)});
      case K::Eq:
      case K::Neq: return equality_text(e, ops);
      case K::Lt:
      case K::Lte:
      case K::Gte:
      case K::Gt: return order_text(e, ops);
      default: return "";
    }
  }

  // An operator the evaluator refuses, of known operand types: written as its plain
  // template, as the rule gives it no conversions to write.
  static bool template_only(const Expr& e, const std::vector<Typed>& ops) {
    std::vector<RustType> types;
    for (const Typed& t : ops) {
      if (!is_known(t.type)) return false;
      types.push_back(t.type);
    }
    return !rule_type(e.kind(), types);
  }

  std::string math_function(ExprKind kind) const {
    const MathFunction* f = find_math_function(kind);
    return micromath_ ? std::string(f->micromath) : "libm::" + std::string(f->libm);
  }

  // Pow as arith::float_pow computes it: the exponents an optimiser would rewrite are
  // written in the rewritten form, so the result never depends on the optimiser; for a
  // constant exponent the form alone, otherwise chosen at run time. The base and the
  // exponent are each evaluated once.
  std::string pow_text(const Expr& e, const std::string& base, const std::string& exponent) {
    const std::string root =
        "if _p == f32::NEG_INFINITY { f32::INFINITY } else { " + math_function(K::Abs) + "(" + math_function(K::Sqrt) +
        "(_p)) }";
    const std::string pow = math_function(K::Pow);
    if (e.arg(1).kind() == K::Const) {
      const float y = e.arg(1).value().to_float();
      if (y == 2.0f) return "{ let _p: f32 = " + base + "; _p * _p }";
      if (y == -1.0f) return "(1.0f32 / (" + base + "))";
      if (y == 0.5f) return "{ let _p: f32 = " + base + "; " + root + " }";
      if (y == 0.0f) return "{ let _ = " + base + "; 1.0f32 }";
      if (y == 1.0f) return "(" + base + ")";
      return pow + "(" + base + ", " + exponent + ")";
    }
    return "{ let (_p, _e): (f32, f32) = (" + base + ", " + exponent +
           "); if _e == 2.0f32 { _p * _p } else if _e == -1.0f32 { 1.0f32 / _p } else if _e == 0.5f32 { " + root +
           " } else if _e == 0.0f32 { 1.0f32 } else if _e == 1.0f32 { _p } else { " + pow + "(_p, _e) } }";
  }

  // Same types compare by value; with an integer on one side both compare as
  // integers; any other mixed pair is unequal.
  std::string equality_text(const Expr& e, const std::vector<Typed>& ops) {
    const bool eq = e.kind() == K::Eq;
    const std::string_view pattern = eq ? "({}) == ({})" : "({}) != ({})";
    const RustType a = ops[0].type, b = ops[1].type;
    if (!is_known(a) || !is_known(b) || a == b) {
      if (compares_with_nan(ops[0].text, ops[1].text)) return eq ? "false" : "true";
      return fill(pattern, {ops[0].text, ops[1].text});
    }
    if (a == RustType::Integer || b == RustType::Integer)
      return fill(pattern, {convert(ops[0], RustType::Integer), convert(ops[1], RustType::Integer)});
    return eq ? "false" : "true";
  }

  // Integer pairs and Q31 pairs compare raw; every other pair as floats.
  std::string order_text(const Expr& e, const std::vector<Typed>& ops) {
    std::string_view pattern;
    switch (e.kind()) {
      case K::Lt: pattern = "({}) < ({})"; break;
      case K::Lte: pattern = "({}) <= ({})"; break;
      case K::Gte: pattern = "({}) >= ({})"; break;
      default: pattern = "({}) > ({})";
    }
    const RustType a = ops[0].type, b = ops[1].type;
    const bool raw = !is_known(a) || !is_known(b) || (a == b && (a == RustType::Integer || a == RustType::Q31));
    const std::string left = raw ? named_i32_bound(ops[0].text) : convert(ops[0], RustType::Float);
    const std::string right = raw ? named_i32_bound(ops[1].text) : convert(ops[1], RustType::Float);
    if (compares_with_nan(left, right)) return "false";
    return fill(pattern, {left, right});
  }

  // rustc lints two comparisons whose result a constant operand decides, and -D warnings
  // fails the build on them: an i32 ordering against the literal 2147483647 ("comparison
  // is useless due to type limits": `n > 2147483647i32` never holds) and any comparison
  // with f32::NAN ("incorrect NaN comparison"). The language writes both (`n >
  // 0x7FFFFFFF`, a parameter that is NaN), and the run computes them. The bound is
  // spelled i32::MAX, the same value, which the lint does not read (nor -2147483648i32,
  // a negated literal); a comparison with NaN is written as its result, false (true for
  // !=), whatever the other operand, as rust_constant_refusal knows it. Beside an
  // operator rustc rejects the text stays as it is.
  static std::string named_i32_bound(const std::string& text) {
    return text == "2147483647i32" ? "i32::MAX" : text;
  }
  bool compares_with_nan(const std::string& left, const std::string& right) const {
    return !refusal_ && (left == "f32::NAN" || right == "f32::NAN");
  }

  std::string slot_text(const Expr& e) {
    const std::size_t i = e.index();
    auto entry = [i](std::span<const std::string> names, const char* beyond) {
      return i < names.size() ? names[i] : std::string(beyond);
    };
    switch (e.kind()) {
      case K::BlockInput: return "0.0f32";
      case K::StateFloat: return entry(states_, "0.0f32");
      case K::FloatMemory: return entry(float_memory_, "0.0f32");
      case K::LogicMemory: return entry(logic_memory_, "false");
      case K::IntegerMemory: return entry(integer_memory_, "0i32");
      case K::LocalWorkFloat:
      case K::LocalWorkLogic:
      case K::LocalWorkQ31:
      case K::LocalWorkInteger:
        render_fault("Local Work variants must be turned into global variants by offset_state before codegen");
      case K::LocalStateQ31Sat:
      case K::LocalStateQ31Wrap:
        render_fault(
            "LocalStateQ31 variants must be turned into StateQ31Sat/Wrap by offset_state before codegen");
      case K::LocalQ31Memory:
      case K::LocalIntegerMemory:
        render_fault("Local Memory variants must be turned into global variants by offset_state before codegen");
      default: break;
    }
    const ArrayPlaceholder p = *placeholder_of(e.kind());
    const auto it = bindings_.find(p.key);
    return (it != bindings_.end() ? it->second : std::string(p.fallback)) + "[" + std::to_string(i) + "]";
  }

  std::string name_text(const Expr& e) {
    if (e.kind() == K::Parameter)
      render_fault("Expr::Parameter(" + debug_quoted(e.name()) +
                        ") reached codegen(); compiler must fold parameters to Const before Compact codegen "
                        "(sub-plan 25/05b)");
    if (const Bound* b = let_bound(e.name())) return b->text;
    const auto it = bindings_.find(e.name());
    return it != bindings_.end() ? caller_text(it->second) : "0.0f32";
  }

  std::span<const std::string> states_, float_memory_, logic_memory_, integer_memory_;
  const CodegenBindings& bindings_;
  const BoundKinds& kinds_;
  bool micromath_;
  TypeContext context_;
  std::vector<Bound> scope_;              // names bound by the enclosing lets
  std::vector<ScopedName> scope_types_;   // the same with the types of their values
  std::size_t next_fresh_ = 0;
  std::size_t next_marker_ = 0;
  const Expr* root_ = nullptr;
  std::optional<std::set<std::string, std::less<>>> tree_names_;
  std::set<std::string, std::less<>> caller_names_;  // identifiers of the caller's texts inside a `let`
  std::set<std::string, std::less<>> renamed_;       // names given to `let`s in place of their own
  std::optional<RustRefusal> refusal_;
};

}  // namespace

std::string codegen(const Expr& e, std::span<const std::string> state_slot_names,
                    std::span<const std::string> float_memory_slot_names,
                    std::span<const std::string> logic_memory_slot_names,
                    std::span<const std::string> integer_memory_slot_names, const CodegenBindings& bindings,
                    bool micromath, const BoundKinds& kinds) {
  return Renderer(state_slot_names, float_memory_slot_names, logic_memory_slot_names, integer_memory_slot_names,
                  bindings, micromath, kinds)
      .render(e);
}

namespace {

RustType stored_type(StatementKind kind) {
  using SK = StatementKind;
  switch (kind) {
    case SK::AssignWorkFloat:
    case SK::AssignStateFloat:
    case SK::AssignFloatMemory:
    case SK::AssignDerivative:
    case SK::AssignCommitFloat: return RustType::Float;
    case SK::AssignWorkLogic:
    case SK::AssignLogicMemory:
    case SK::AssignCommitLogic: return RustType::Bool;
    case SK::AssignQ31Memory:
    case SK::AssignWorkQ31:
    case SK::AssignStateQ31Sat:
    case SK::AssignStateQ31Wrap:
    case SK::AssignDerivativeQ31Sat:
    case SK::AssignDerivativeQ31Wrap:
    case SK::AssignCommitQ31: return RustType::Q31;
    case SK::AssignWorkInteger:
    case SK::AssignIntegerMemory:
    case SK::AssignCommitInteger: return RustType::Integer;
    case SK::Comment:
    case SK::If:
    case SK::Decide: break;
  }
  return RustType::Unknown;
}

}  // namespace

std::string codegen_store(const Expr& e, StatementKind kind, std::span<const std::string> state_slot_names,
                          std::span<const std::string> float_memory_slot_names,
                          std::span<const std::string> logic_memory_slot_names,
                          std::span<const std::string> integer_memory_slot_names, const CodegenBindings& bindings,
                          bool micromath, const BoundKinds& kinds) {
  return Renderer(state_slot_names, float_memory_slot_names, logic_memory_slot_names, integer_memory_slot_names,
                  bindings, micromath, kinds)
      .render_as(e, stored_type(kind));
}

std::string codegen_decision(const std::string& name, const Expr& condition,
                             std::span<const std::string> state_slot_names,
                             std::span<const std::string> float_memory_slot_names,
                             std::span<const std::string> logic_memory_slot_names,
                             std::span<const std::string> integer_memory_slot_names,
                             const CodegenBindings& bindings, bool micromath, const BoundKinds& kinds) {
  Renderer r(state_slot_names, float_memory_slot_names, logic_memory_slot_names, integer_memory_slot_names, bindings,
             micromath, kinds);
  return "let " + name + " = " + r.render_as(condition, RustType::Bool) + ";";
}

std::string codegen_condition(const Expr& condition, std::span<const std::string> state_slot_names,
                              std::span<const std::string> float_memory_slot_names,
                              std::span<const std::string> logic_memory_slot_names,
                              std::span<const std::string> integer_memory_slot_names,
                              const CodegenBindings& bindings, bool micromath, const BoundKinds& kinds) {
  return Renderer(state_slot_names, float_memory_slot_names, logic_memory_slot_names, integer_memory_slot_names,
                  bindings, micromath, kinds)
      .render_as(condition, RustType::Bool);
}

namespace {

// Renders every statement as the emitters do, stopping at the first refusal. The
// names the decisions bind are bools in the generated code.
class RefusalSearch {
 public:
  std::optional<RustRefusal> statements(std::span<const Statement> list) {
    for (const Statement& s : list) {
      if (s.kind() == StatementKind::Comment) continue;
      const RustType target = s.kind() == StatementKind::Decide || s.kind() == StatementKind::If
                                  ? RustType::Bool
                                  : stored_type(s.kind());
      Renderer r({}, {}, {}, {}, bindings_, false, kinds_);
      r.render_as(s.expr(), target);
      if (r.refusal()) return r.refusal();
      if (s.kind() == StatementKind::Decide) {
        bindings_.insert_or_assign(s.text(), s.text());
        kinds_.insert_or_assign(s.text(), Value::Kind::Bool);
      }
      if (s.kind() != StatementKind::If) continue;
      if (std::optional<RustRefusal> refused = statements(s.then_list())) return refused;
      if (std::optional<RustRefusal> refused = statements(s.else_list())) return refused;
    }
    return std::nullopt;
  }

 private:
  CodegenBindings bindings_ = sys_bindings();
  BoundKinds kinds_;
};

}  // namespace

std::optional<RustRefusal> rust_refusal(std::span<const Statement> statements) {
  return RefusalSearch().statements(statements);
}

}  // namespace qv
