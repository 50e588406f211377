// The parser of block code: one expression into an Expr, with every name resolved
// against the names that the block declares (its ScriptContext).
//
// Precedence, lowest first; two-operand levels are left-associative:
//    1  ||                         Or
//    2  &&                         And
//    3  == != < <= >= > ^^         Eq Neq Lt Lte Gte Gt Xor (comparisons chain)
//    4  |                          BitOr
//    5  ^                          BitXor
//    6  &                          BitAnd
//    7  << >>                      Shl Shr
//    8  + +^ +% - -^ -%            Add AddSat AddWrap Sub SubSat SubWrap
//    9  * *q / /q %                Mul MulQ31 Div DivQ31 Mod
//   10  prefix - ! ~               Neg Not BitNot (a minus folds into a Float or
//                                  Integer constant)
//   11  literals, ( … ), in, names, calls, let … in …, if … { } else { }
//
// A name resolves, in this order, to: a built-in call (sin cos sqrt abs floor
// float/to_float q31/to_q31 pow min max clamp, when followed by `(`); `let`; `if`;
// a let-bound name; an input (exact name, or in1, in2 …); a parameter of the block;
// a slot of the block (qs_s, qs_w, qs, q, s, x, l, n, each alone, with a number from
// 1 or with an index [K] from 0); an output (exact name, y, y1 …, out, Out); t or
// dt; true or false. Parameters come before slots, so a parameter called `n` is the
// parameter, not integer memory 0. Numbers from 1 never take 0 (x0, in0, y0 are
// unknown names).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/token.h"
#include "model/primitives/primitive.h"

namespace qv {

// What the parser knows of the block whose code it reads.
struct ScriptContext {
  std::vector<std::string> input_names;   // port order
  std::vector<std::string> output_names;  // port order
  std::vector<SignalType> output_types;   // parallel to output_names (may be shorter)
  std::set<std::string, std::less<>> parameter_names;
};

class Parser {
 public:
  // `first_line`: see parse_expression.
  Parser(std::vector<Token> tokens, const ScriptContext& context, std::uint32_t first_line = 0);

  // Parses one expression from the current position and leaves the position after
  // it; what follows is left unread.
  Result<Expr> parse_expr();

  const Token& peek() const;  // the token at the position, Eof past the end
  Token next();               // peek and advance
  // Takes the next token (always advancing); fails with "Expected {}, got {}" (each
  // token as Token::written names it) unless it equals `expected` (payloads included).
  Status expect(const Token& expected);
  bool at_end() const { return position_ >= tokens_.size(); }
  // After a failure: the line feeds before the token at fault (for the end of the
  // text, its last token's).
  std::uint32_t failure_line() const { return failure_line_; }

 private:
  struct Parsed {
    Expr expr;
    std::size_t height;  // of the tree, checked against kMaxNestingDepth
  };
  Result<Parsed> expression();
  Result<Parsed> binary(std::size_t level);
  // `left`, the operator just peeked (`kind`) and the operand after it, as one node.
  [[gnu::noinline]] void add_operand(Result<Parsed>& left, ExprKind kind, std::size_t level);
  Result<Parsed> unary();
  Result<Parsed> primary();
  Result<Parsed> named(std::string name, std::uint32_t line);
  Result<Parsed> call(ExprKind kind, std::size_t arity);
  Result<Parsed> let_binding();
  Result<Parsed> if_expression();
  Result<Expr> resolve(const std::string& name) const;
  Result<Parsed> node(Expr e, std::size_t child_height);
  // `e` read from a token on line `line` of the lexed text.
  Expr at_line(Expr e, std::uint32_t line) const;
  // A failure at token `t`, whose line failure_line gives.
  Failure fail_at(const Token& t, std::string message);

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  std::vector<std::string> let_names_;  // innermost last
  const ScriptContext* context_;
  std::size_t depth_ = 0;  // recursion of nested expressions
  std::uint32_t first_line_ = 0;
  std::uint32_t failure_line_ = 0;
};

// Lexes the text into a parser positioned at its first token.
Result<Parser> tokenize(std::string_view text, const ScriptContext& context);

// The whole text as one expression; input left after it is an error
// ("Unexpected token after expression: {}"). With a `first_line` (the line of its
// code section the text begins on), every node gets the line of the token that makes
// it: an operator's, a call's name, a literal's, and a failure the line of the token at
// fault (or of the character that starts none); without one, neither gets a line.
// Tokens are named as the text writes them (Token::written).
Result<Expr, ParseFailure> parse_expression(std::string_view text, const ScriptContext& context,
                                            std::uint32_t first_line = 0);

// For a text that begins with `{`: the text up to the matching `}` (nested braces
// counted, nothing else special) and the text after it; nothing when the text does
// not begin with `{` or the brace is never closed.
std::optional<std::pair<std::string_view, std::string_view>> split_braced_block(std::string_view text);

// ---- Name forms shared with the compilation of block code --------------------------

// A slot name: the prefix alone (0), followed by a number N ≥ 1 with an optional
// leading + (N − 1), or followed by [K] with an optional + (K).
std::optional<std::size_t> parse_slot_name(std::string_view name, std::string_view prefix);
inline std::optional<std::size_t> parse_float_memory_name(std::string_view name) { return parse_slot_name(name, "x"); }
inline std::optional<std::size_t> parse_integer_memory_name(std::string_view name) { return parse_slot_name(name, "n"); }
inline std::optional<std::size_t> parse_q31_memory_name(std::string_view name) { return parse_slot_name(name, "q"); }
// An input: exact name, else `in` (0), else `in` + number N ≥ 1 (N − 1).
std::optional<std::size_t> resolve_input_name(std::string_view name, const std::vector<std::string>& input_names);
// An output: exact name, else `y` (0), `y` + number N ≥ 1 (N − 1, whether or not
// such an output exists), else `out` or `Out` (0).
std::optional<std::size_t> resolve_output_name(std::string_view name, const std::vector<std::string>& output_names);
// The expression that reads output `position` of the block: LocalWork… of the
// output's class (Integer; Float and Any; Logic; Q31) at its rank in that class;
// LocalWorkFloat(position) when the output has no type.
Expr output_slot(std::size_t position, const std::vector<SignalType>& output_types);

}  // namespace qv
