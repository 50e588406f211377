#include "lang/parser.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/arithmetic.h"

namespace qv {
namespace {

using T = TokenKind;
using K = ExprKind;

struct BinaryOperator {
  TokenKind token;
  ExprKind expr;
};

// The two-operand precedence levels, lowest first (see parser.h).
const std::vector<std::vector<BinaryOperator>> kBinaryLevels = {
    {{T::Or, K::Or}},
    {{T::And, K::And}},
    {{T::Eq, K::Eq}, {T::Neq, K::Neq}, {T::Lt, K::Lt}, {T::Lte, K::Lte}, {T::Gte, K::Gte}, {T::Gt, K::Gt},
     {T::Xor, K::Xor}},
    {{T::BitwiseOr, K::BitOr}},
    {{T::BitwiseXor, K::BitXor}},
    {{T::BitwiseAnd, K::BitAnd}},
    {{T::ShiftLeft, K::Shl}, {T::ShiftRight, K::Shr}},
    {{T::Plus, K::Add},
     {T::PlusSat, K::AddSat},
     {T::PlusWrap, K::AddWrap},
     {T::Minus, K::Sub},
     {T::MinusSat, K::SubSat},
     {T::MinusWrap, K::SubWrap}},
    {{T::Mul, K::Mul}, {T::MulQ31, K::MulQ31}, {T::Div, K::Div}, {T::DivQ31, K::DivQ31}, {T::Percent, K::Mod}},
};

struct BuiltIn {
  std::string_view name;
  ExprKind kind;
  std::size_t arity;
};

constexpr BuiltIn kBuiltIns[] = {
    {"sin", K::Sin, 1},     {"cos", K::Cos, 1},      {"sqrt", K::Sqrt, 1},    {"abs", K::Abs, 1},
    {"floor", K::Floor, 1}, {"float", K::ToFloat, 1}, {"to_float", K::ToFloat, 1}, {"q31", K::ToQ31, 1},
    {"to_q31", K::ToQ31, 1}, {"pow", K::Pow, 2},     {"min", K::Min, 2},      {"max", K::Max, 2},
    {"clamp", K::Clamp, 3},
};

// Slot prefixes in the order they are tried.
struct SlotPrefix {
  std::string_view prefix;
  ExprKind kind;
};
constexpr SlotPrefix kSlotPrefixes[] = {
    {"qs_s", K::StateQ31Sat}, {"qs_w", K::StateQ31Wrap}, {"qs", K::StateQ31Sat},  {"q", K::LocalQ31Memory},
    {"s", K::StateFloat},     {"x", K::FloatMemory},     {"l", K::LogicMemory}, {"n", K::LocalIntegerMemory},
};

// A number as Rust's unsigned parse reads it: an optional +, then ASCII digits.
std::optional<std::size_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// "N" (N ≥ 1) → N − 1.
std::optional<std::size_t> number_from_one(std::string_view text) {
  const auto n = parse_count(text);
  if (!n || *n == 0) return std::nullopt;
  return *n - 1;
}

Failure nested_too_deeply() {
  return fail("Expression nested too deeply (more than " + std::to_string(kMaxNestingDepth) + " levels)");
}

std::size_t class_of(SignalType t) {
  switch (t) {
    case SignalType::Integer: return 0;
    case SignalType::Logic: return 2;
    case SignalType::Q31: return 3;
    default: return 1;  // Float and Any
  }
}

}  // namespace

// ---- Name forms ------------------------------------------------------------------

std::optional<std::size_t> parse_slot_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  if (rest.empty()) return 0;
  if (rest.starts_with('[') && rest.ends_with(']') && rest.size() >= 2) return parse_count(rest.substr(1, rest.size() - 2));
  return number_from_one(rest);
}

std::optional<std::size_t> resolve_input_name(std::string_view name, const std::vector<std::string>& input_names) {
  if (auto it = std::find(input_names.begin(), input_names.end(), name); it != input_names.end())
    return static_cast<std::size_t>(it - input_names.begin());
  if (name == "in") return 0;
  if (name.starts_with("in")) return number_from_one(name.substr(2));
  return std::nullopt;
}

std::optional<std::size_t> resolve_output_name(std::string_view name, const std::vector<std::string>& output_names) {
  if (auto it = std::find(output_names.begin(), output_names.end(), name); it != output_names.end())
    return static_cast<std::size_t>(it - output_names.begin());
  if (name == "y") return 0;
  if (name.starts_with('y'))
    if (auto n = number_from_one(name.substr(1))) return n;
  if (name == "out" || name == "Out") return 0;
  return std::nullopt;
}

Expr output_slot(std::size_t position, const std::vector<SignalType>& output_types) {
  if (position >= output_types.size()) return Expr::slot(K::LocalWorkFloat, position);
  const std::size_t cls = class_of(output_types[position]);
  const auto rank = static_cast<std::size_t>(
      std::count_if(output_types.begin(), output_types.begin() + static_cast<std::ptrdiff_t>(position),
                    [cls](SignalType t) { return class_of(t) == cls; }));
  constexpr std::array<ExprKind, 4> kLocalKinds = {K::LocalWorkInteger, K::LocalWorkFloat, K::LocalWorkLogic,
                                              K::LocalWorkQ31};
  return Expr::slot(kLocalKinds[cls], rank);
}

std::optional<std::pair<std::string_view, std::string_view>> split_braced_block(std::string_view text) {
  if (!text.starts_with('{')) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      return std::pair{text.substr(1, i - 1), text.substr(i + 1)};
    }
  }
  return std::nullopt;
}

// ---- Parser ----------------------------------------------------------------------

namespace {

// Counts one level of recursion for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool exceeded() const { return depth_ > kMaxNestingDepth; }

 private:
  std::size_t& depth_;
};

const Token& eof_token() {
  static const Token eof = Token::simple(TokenKind::Eof);
  return eof;
}

}  // namespace

Parser::Parser(std::vector<Token> tokens, const ScriptContext& context, std::uint32_t first_line)
    : tokens_(std::move(tokens)), context_(&context), first_line_(first_line) {}

Expr Parser::at_line(Expr e, std::uint32_t line) const {
  if (first_line_ != 0) e.set_line(first_line_ + line);
  return e;
}

const Token& Parser::peek() const { return position_ < tokens_.size() ? tokens_[position_] : eof_token(); }

Token Parser::next() {
  Token t = peek();
  if (position_ < tokens_.size()) ++position_;
  return t;
}

Failure Parser::fail_at(const Token& t, std::string message) {
  failure_line_ = t.kind == TokenKind::Eof && !tokens_.empty() ? tokens_.back().line : t.line;
  return fail(std::move(message));
}

Status Parser::expect(const Token& expected) {
  const Token got = next();
  if (got == expected) return ok_status();
  return fail_at(got, "Expected " + expected.written() + ", got " + got.written());
}

Result<Expr> Parser::parse_expr() {
  auto p = expression();
  if (!p) return Failure{p.error()};
  return std::move(p->expr);
}

Result<Parser::Parsed> Parser::node(Expr e, std::size_t child_height) {
  if (child_height + 1 > kMaxNestingDepth) return fail_at(peek(), nested_too_deeply().message);
  return Parsed{std::move(e), child_height + 1};
}

// expression := binary(level 1)
Result<Parser::Parsed> Parser::expression() {
  DepthGuard guard(depth_);
  if (guard.exceeded()) return fail_at(peek(), nested_too_deeply().message);
  return binary(0);
}

// binary(level) := binary(level + 1) { operator-of-level binary(level + 1) }
// Each level of brackets or `if` nesting holds one frame of this per level: it keeps
// only `left`, the rest of an operation is in `add_operand`.
Result<Parser::Parsed> Parser::binary(std::size_t level) {
  if (level == kBinaryLevels.size()) return unary();
  auto left = binary(level + 1);
  while (left) {
    const auto& ops = kBinaryLevels[level];
    const auto op = std::find_if(ops.begin(), ops.end(), [&](const BinaryOperator& o) { return o.token == peek().kind; });
    if (op == ops.end()) break;
    add_operand(left, op->expr, level);
  }
  return left;
}

void Parser::add_operand(Result<Parsed>& left, ExprKind kind, std::size_t level) {
  const std::uint32_t line = next().line;
  auto right = binary(level + 1);
  if (!right) {
    left = std::move(right);
    return;
  }
  const std::size_t h = std::max(left->height, right->height);
  left = node(at_line(Expr::binary(kind, std::move(left->expr), std::move(right->expr)), line), h);
}

// unary := ('-' | '!' | '~') unary | primary
Result<Parser::Parsed> Parser::unary() {
  const TokenKind k = peek().kind;
  if (k != T::Minus && k != T::Not && k != T::BitwiseNot) return primary();
  DepthGuard guard(depth_);
  if (guard.exceeded()) return fail_at(peek(), nested_too_deeply().message);
  const std::uint32_t line = next().line;
  auto operand = unary();
  if (!operand) return operand;
  if (k == T::Minus && operand->expr.kind() == K::Const) {
    const Value v = operand->expr.value();
    if (v.is_float())
      return Parsed{at_line(Expr::constant(Value::float_value(arith::float_neg(v.as_float()))), line), 1};
    if (v.is_integer())
      return Parsed{at_line(Expr::constant(Value::integer_value(arith::integer_neg(v.as_integer()))), line), 1};
  }
  const ExprKind kind = k == T::Minus ? K::Neg : k == T::Not ? K::Not : K::BitNot;
  return node(at_line(Expr::unary(kind, std::move(operand->expr)), line), operand->height);
}

// primary := IntNumber | Number | '(' expression ')' | 'in' | name
Result<Parser::Parsed> Parser::primary() {
  Token t = next();
  switch (t.kind) {
    case T::IntNumber:  // the low 32 bits: 0xFFFFFFFF and 4294967295 are -1, 0x80000000 is -2147483648
      return Parsed{at_line(Expr::constant(Value::integer_value(static_cast<std::int32_t>(t.integer))), t.line), 1};
    case T::Number: return Parsed{at_line(Expr::constant(Value::float_value(static_cast<float>(t.number))), t.line), 1};
    case T::LParen: {
      auto inner = expression();
      if (!inner) return inner;
      if (auto st = expect(Token::simple(T::RParen)); !st) return Failure{st.error()};
      return inner;
    }
    case T::In: {
      const auto& inputs = context_->input_names;
      const auto it = std::find(inputs.begin(), inputs.end(), "in");
      const std::size_t index = it != inputs.end() ? static_cast<std::size_t>(it - inputs.begin()) : 0;
      return Parsed{at_line(Expr::slot(K::BlockInput, index), t.line), 1};
    }
    case T::Ident: return named(std::move(t.ident), t.line);
    case T::Eof: return fail_at(t, "Unexpected end of the expression");
    default: return fail_at(t, "Unexpected token: " + t.written());
  }
}

// name := Ident [ '[' expression ']' ]
//       | builtin '(' expression { ',' expression } ')'
//       | 'let' Ident '=' expression 'in' expression
//       | 'if' expression '{' expression '}' 'else' ( '{' expression '}' | if-expression )
Result<Parser::Parsed> Parser::named(std::string name, std::uint32_t line) {
  if (peek().kind == T::LBracket) {
    next();
    auto index = expression();
    if (!index) return index;
    if (auto st = expect(Token::simple(T::RBracket)); !st) return Failure{st.error()};
    const Token name_token = Token{T::Ident, 0, 0, name, line};
    if (index->expr.kind() != K::Const) return fail_at(name_token, "Expected constant index");
    const Value v = index->expr.value();
    if (v.is_float()) return fail_at(name_token, "Expected integer index, got " + v.text());
    name += "[" + std::to_string(v.is_bool() ? 0 : v.as_integer()) + "]";
    auto e = resolve(name);
    if (!e) return fail_at(name_token, e.error());
    return Parsed{at_line(std::move(*e), line), 1};
  }
  const BuiltIn* builtin = nullptr;
  if (peek().kind == T::LParen)
    for (const BuiltIn& b : kBuiltIns)
      if (b.name == name) {
        builtin = &b;
        break;
      }
  Result<Parsed> made = [&]() -> Result<Parsed> {
    if (builtin) return call(builtin->kind, builtin->arity);
    if (name == "let") return let_binding();
    if (name == "if") return if_expression();
    auto e = resolve(name);
    if (!e) return fail_at(Token{T::Ident, 0, 0, name, line}, e.error());
    return Parsed{std::move(*e), 1};
  }();
  if (made) made->expr = at_line(std::move(made->expr), line);
  return made;
}

// call := '(' expression { ',' expression } ')'   (exactly `arity` arguments)
Result<Parser::Parsed> Parser::call(ExprKind kind, std::size_t arity) {
  next();  // '('
  std::vector<Expr> args;
  std::size_t h = 0;
  for (std::size_t i = 0; i < arity; ++i) {
    if (i > 0)
      if (auto st = expect(Token::simple(T::Comma)); !st) return Failure{st.error()};
    auto a = expression();
    if (!a) return a;
    h = std::max(h, a->height);
    args.push_back(std::move(a->expr));
  }
  if (auto st = expect(Token::simple(T::RParen)); !st) return Failure{st.error()};
  switch (arity) {
    case 1: return node(Expr::unary(kind, std::move(args[0])), h);
    case 2: return node(Expr::binary(kind, std::move(args[0]), std::move(args[1])), h);
    default: return node(Expr::ternary(kind, std::move(args[0]), std::move(args[1]), std::move(args[2])), h);
  }
}

// let := 'let' Ident '=' expression 'in' expression   (the name is visible in the body only)
Result<Parser::Parsed> Parser::let_binding() {
  Token bound = next();
  if (bound.kind != T::Ident) return fail_at(bound, "Expected identifier after `let`, found " + bound.written());
  if (auto st = expect(Token::simple(T::Assign)); !st) return Failure{st.error()};
  auto value = expression();
  if (!value) return value;
  if (auto st = expect(Token::simple(T::In)); !st) return Failure{st.error()};
  let_names_.push_back(bound.ident);
  auto body = expression();
  let_names_.pop_back();
  if (!body) return body;
  return node(Expr::let(std::move(bound.ident), std::move(value->expr), std::move(body->expr)),
              std::max(value->height, body->height));
}

// if := 'if' expression '{' expression '}' 'else' ( '{' expression '}' | 'if' … )
Result<Parser::Parsed> Parser::if_expression() {
  auto condition = expression();
  if (!condition) return condition;
  if (auto st = expect(Token::simple(T::LBrace)); !st) return Failure{st.error()};
  auto then_value = expression();
  if (!then_value) return then_value;
  if (auto st = expect(Token::simple(T::RBrace)); !st) return Failure{st.error()};
  if (auto st = expect(Token::identifier("else")); !st) return Failure{st.error()};
  Result<Parsed> else_value = fail("");
  if (peek().kind == T::LBrace) {
    next();
    else_value = expression();
    if (!else_value) return else_value;
    if (auto st = expect(Token::simple(T::RBrace)); !st) return Failure{st.error()};
  } else if (peek() == Token::identifier("if")) {
    else_value = expression();
    if (!else_value) return else_value;
  } else {
    return fail_at(peek(), "Expected '{' or 'if' after else");
  }
  const std::size_t h = std::max({condition->height, then_value->height, else_value->height});
  return node(Expr::ternary(K::If, std::move(condition->expr), std::move(then_value->expr),
                            std::move(else_value->expr)),
              h);
}

// The names that are not syntax: see the order in parser.h.
Result<Expr> Parser::resolve(const std::string& name) const {
  if (std::find(let_names_.begin(), let_names_.end(), name) != let_names_.end()) return Expr::var(name);
  if (auto i = resolve_input_name(name, context_->input_names)) return Expr::slot(K::BlockInput, *i);
  if (context_->parameter_names.contains(name)) return Expr::parameter(name);
  for (const SlotPrefix& p : kSlotPrefixes)
    if (auto i = parse_slot_name(name, p.prefix)) return Expr::slot(p.kind, *i);
  if (auto i = resolve_output_name(name, context_->output_names)) return output_slot(*i, context_->output_types);
  if (name == "t" || name == "dt") return Expr::var(name);
  if (name == "true" || name == "false") return Expr::constant(Value::bool_value(name == "true"));
  return fail("Unknown identifier `" + name +
              "` — not an input, output, state, memory slot, parameter, let-binding, or t/dt");
}

Result<Parser> tokenize(std::string_view text, const ScriptContext& context) {
  auto tokens = lex(text);
  if (!tokens) return Failure{tokens.error()};
  return Parser(std::move(*tokens), context);
}

Result<Expr, ParseFailure> parse_expression(std::string_view text, const ScriptContext& context,
                                            std::uint32_t first_line) {
  const auto at = [first_line](std::uint32_t line) { return first_line == 0 ? 0 : first_line + line; };
  auto tokens = lex(text);
  if (!tokens) return ParseFailure{tokens.error(), at(tokens.failure().line)};
  Parser parser(std::move(*tokens), context, first_line);
  auto e = parser.parse_expr();
  if (!e) return ParseFailure{e.error(), at(parser.failure_line())};
  if (!parser.at_end()) {
    const Token& rest = parser.peek();
    return ParseFailure{"Unexpected token after expression: " + rest.written(), at(rest.line)};
  }
  return std::move(*e);
}

}  // namespace qv
