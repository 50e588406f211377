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
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lang/operators.h"
#include "lang/rust_literal.h"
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

// Float minimum and maximum as the evaluator computes them (IEEE minNum/maxNum with
// −0 ordered below +0), each operand evaluated once.
constexpr std::string_view kFloatMin =
    "{ let (_a, _b) = ({}, {}); if _a.is_nan() { _b } else if _b.is_nan() || _a < _b || (_a == _b && "
    "_a.is_sign_negative()) { _a } else { _b } }";
constexpr std::string_view kFloatMax =
    "{ let (_a, _b) = ({}, {}); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b || (_a == _b && "
    "!_a.is_sign_negative()) { _a } else { _b } }";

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
        micromath_(micromath) {}

  std::string render(const Expr& root) {
    types_.emplace(root, [this](const std::string& name) { return bound_type(name); });
    return bare(text(root));
  }
  std::string render_as(const Expr& root, RustType target) {
    types_.emplace(root, [this](const std::string& name) { return bound_type(name); });
    return bare(as_type(root, target));
  }

 private:
  RustType type(const Expr& e) const { return types_->of(e); }

  std::optional<RustType> bound_type(const std::string& name) const {
    if (!bindings_.contains(name)) return std::nullopt;
    const auto kind = kinds_.find(name);
    return kind != kinds_.end() ? type_of_kind(kind->second) : RustType::Unknown;
  }

  bool let_bound(const std::string& name) const {
    return std::find(scope_.rbegin(), scope_.rend(), name) != scope_.rend();
  }

  // ---- Conversions ----

  // The text of `e` converted to `target` as the evaluator converts values; an `if`
  // whose branches differ in type is converted branch by branch.
  std::string as_type(const Expr& e, RustType target) {
    const RustType from = type(e);
    if (from == target || from == RustType::Unknown || !is_known(target)) return text(e);
    if (from == RustType::Mixed) {
      if (e.kind() == K::If)
        return "if " + bare(as_type(e.arg(0), RustType::Bool)) + " { " + bare(as_type(e.arg(1), target)) +
               " } else { " + bare(as_type(e.arg(2), target)) + " }";
      if (e.kind() == K::Let) return let_text(e, target);
      return text(e);
    }
    return convert(text(e), from, target);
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

  // ---- Text ----

  std::string text(const Expr& e) {
    switch (expr_shape(e.kind())) {
      case ExprShape::Constant: return constant_text(e.value());
      case ExprShape::Slot: return slot_text(e);
      case ExprShape::Name: return name_text(e);
      case ExprShape::Let: return let_text(e, std::nullopt);
      default: break;
    }
    const auto arg = [&](std::size_t i) { return text(e.arg(i)); };
    const auto as = [&](std::size_t i, RustType t) { return as_type(e.arg(i), t); };
    // An argument of a call, which needs no parentheses of its own.
    const auto argument = [&](std::size_t i, RustType t) { return bare(as_type(e.arg(i), t)); };
    if (e.kind() == K::Pow) return pow_text(e);
    if (const MathFunction* f = find_math_function(e.kind())) {
      std::string out = micromath_ ? std::string(f->micromath) : "libm::" + std::string(f->libm);
      out += '(';
      for (std::size_t i = 0; i < e.args().size(); ++i) out += (i ? ", " : "") + argument(i, RustType::Float);
      return out + ")";
    }
    switch (e.kind()) {
      case K::Add:
      case K::Sub: {
        const bool add = e.kind() == K::Add;
        if (type(e) == RustType::Integer)
          return fill(add ? "({}).wrapping_add({})" : "({}).wrapping_sub({})",
                      {as(0, RustType::Integer), argument(1, RustType::Integer)});
        return fill(add ? "({}) + ({})" : "({}) - ({})", {arg(0), arg(1)});
      }
      case K::Mul: return fill("({}) * ({})", {arg(0), arg(1)});
      case K::Div: return fill("({}) / ({})", {arg(0), arg(1)});
      case K::Mod: return fill("({}) % ({})", {arg(0), arg(1)});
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
      case K::IntToFloat: {
        const RustType from = type(e.arg(0));
        if (from == RustType::Unknown)
          return fill(e.kind() == K::ToFloat ? "(({}) as f32 / 2147483648.0)" : "(({}) as f32)", {arg(0)});
        return as(0, RustType::Float);
      }
      case K::ToQ31: {
        if (e.arg(0).kind() == K::Var && e.arg(0).name() == "dt" && !let_bound("dt"))
          if (auto it = bindings_.find("DT_Q31"); it != bindings_.end()) return it->second;
        if (type(e.arg(0)) == RustType::Unknown) return fill("((({}) * 2147483648.0) as i32)", {arg(0)});
        return as(0, RustType::Q31);
      }
      case K::Min:
      case K::Max: {
        const bool min = e.kind() == K::Min;
        if (type(e) == RustType::Float && type(e.arg(0)) == RustType::Float && type(e.arg(1)) == RustType::Float)
          return fill(min ? kFloatMin : kFloatMax, {arg(0), arg(1)});
        if (type(e) == RustType::Integer)
          return fill(min ? "({}).min({})" : "({}).max({})", {as(0, RustType::Integer), argument(1, RustType::Integer)});
        return fill(min ? "({}).min({})" : "({}).max({})", {arg(0), bare(arg(1))});
      }
      case K::Clamp: {
        if (type(e) == RustType::Float && type(e.arg(0)) == RustType::Float &&
            type(e.arg(1)) == RustType::Float && type(e.arg(2)) == RustType::Float)
          return fill(kFloatMin, {fill(kFloatMax, {arg(0), arg(1)}), arg(2)});
        if (type(e) == RustType::Integer)
          return fill("({}).max({}).min({})",
                      {as(0, RustType::Integer), argument(1, RustType::Integer), argument(2, RustType::Integer)});
        return fill("({}).max({}).min({})", {arg(0), bare(arg(1)), bare(arg(2))});
      }
      case K::Neg:
        if (type(e) == RustType::Integer) return fill("({}).wrapping_neg()", {arg(0)});
        return fill("-({})", {arg(0)});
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
      case K::Neq: return equality_text(e);
      case K::Lt:
      case K::Lte:
      case K::Gte:
      case K::Gt: return order_text(e);
      case K::If:
        return fill("if {} { {} } else { {} }", {argument(0, RustType::Bool), bare(arg(1)), bare(arg(2))});
      default: return "";
    }
  }

  std::string math_function(ExprKind kind) const {
    const MathFunction* f = find_math_function(kind);
    return micromath_ ? std::string(f->micromath) : "libm::" + std::string(f->libm);
  }

  // Pow as arith::float_pow computes it: the exponents an optimiser would rewrite are
  // written in the rewritten form, so the result never depends on the optimiser; for a
  // constant exponent the form alone, otherwise chosen at run time. The base and the
  // exponent are each evaluated once.
  std::string pow_text(const Expr& e) {
    const std::string base = bare(as_type(e.arg(0), RustType::Float));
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
      return pow + "(" + base + ", " + bare(as_type(e.arg(1), RustType::Float)) + ")";
    }
    return "{ let (_p, _e): (f32, f32) = (" + base + ", " + bare(as_type(e.arg(1), RustType::Float)) +
           "); if _e == 2.0f32 { _p * _p } else if _e == -1.0f32 { 1.0f32 / _p } else if _e == 0.5f32 { " + root +
           " } else if _e == 0.0f32 { 1.0f32 } else if _e == 1.0f32 { _p } else { " + pow + "(_p, _e) } }";
  }

  // Same types compare by value; with an integer on one side both compare as
  // integers; any other mixed pair is unequal.
  std::string equality_text(const Expr& e) {
    const bool eq = e.kind() == K::Eq;
    const std::string_view pattern = eq ? "({}) == ({})" : "({}) != ({})";
    const RustType a = type(e.arg(0)), b = type(e.arg(1));
    if (!is_known(a) || !is_known(b) || a == b) return fill(pattern, {text(e.arg(0)), text(e.arg(1))});
    if (a == RustType::Integer || b == RustType::Integer)
      return fill(pattern, {as_type(e.arg(0), RustType::Integer), as_type(e.arg(1), RustType::Integer)});
    return eq ? "false" : "true";
  }

  // Integer pairs and Q31 pairs compare raw; every other pair as floats.
  std::string order_text(const Expr& e) {
    std::string_view pattern;
    switch (e.kind()) {
      case K::Lt: pattern = "({}) < ({})"; break;
      case K::Lte: pattern = "({}) <= ({})"; break;
      case K::Gte: pattern = "({}) >= ({})"; break;
      default: pattern = "({}) > ({})";
    }
    const RustType a = type(e.arg(0)), b = type(e.arg(1));
    if (!is_known(a) || !is_known(b) || (a == b && (a == RustType::Integer || a == RustType::Q31)))
      return fill(pattern, {text(e.arg(0)), text(e.arg(1))});
    return fill(pattern, {as_type(e.arg(0), RustType::Float), as_type(e.arg(1), RustType::Float)});
  }

  std::string let_text(const Expr& e, std::optional<RustType> body_target) {
    const std::string value = bare(text(e.arg(0)));
    scope_.push_back(e.name());
    const std::string body = bare(body_target ? as_type(e.arg(1), *body_target) : text(e.arg(1)));
    scope_.pop_back();
    return "{ let " + e.name() + " = " + value + "; " + body + " }";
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
    if (let_bound(e.name())) return e.name();
    const auto it = bindings_.find(e.name());
    return it != bindings_.end() ? it->second : "0.0f32";
  }

  std::span<const std::string> states_, float_memory_, logic_memory_, integer_memory_;
  const CodegenBindings& bindings_;
  const BoundKinds& kinds_;
  bool micromath_;
  std::optional<RustTypes> types_;
  std::vector<std::string> scope_;  // names bound by the enclosing lets
};

}  // namespace

namespace {
constexpr MathFunction k_math_table[] = {
    {ExprKind::Sin, "micromath::F32Ext::sin", "sinf", "sin", 1},
    {ExprKind::Cos, "micromath::F32Ext::cos", "cosf", "cos", 1},
    {ExprKind::Pow, "micromath::F32Ext::powf", "powf", "powf", 2},
    {ExprKind::Sqrt, "micromath::F32Ext::sqrt", "sqrtf", "sqrt", 1},
    {ExprKind::Abs, "micromath::F32Ext::abs", "fabsf", "abs", 1},
    {ExprKind::Floor, "micromath::F32Ext::floor", "floorf", "floor", 1},
};
}  // namespace

const std::span<const MathFunction> k_math_functions = k_math_table;

const MathFunction* find_math_function(ExprKind kind) {
  for (const MathFunction& f : k_math_table)
    if (f.kind == kind) return &f;
  return nullptr;
}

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

}  // namespace qv
