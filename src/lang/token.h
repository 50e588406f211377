// Token and the lexer of block code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

// The tokens in the language's tag order. Their names are also their text form in
// messages.
enum class TokenKind : std::uint8_t {
  IntNumber,   // 0: integer literal, 64-bit payload
  Number,      // float literal, 64-bit float payload
  Ident,       // identifier, text payload
  Plus,        // +
  PlusSat,     // +^
  PlusWrap,    // +%   5
  Minus,       // -
  MinusSat,    // -^
  MinusWrap,   // -%
  Mul,         // *
  MulQ31,      // *q   10
  Div,         // /
  DivQ31,      // /q
  Percent,     // %
  LParen,      // (
  RParen,      // )    15
  LBracket,    // [
  RBracket,    // ]
  LBrace,      // {
  RBrace,      // }
  Eq,          // ==   20
  Assign,      // =
  Neq,         // !=
  Lt,          // <
  Lte,         // <=
  Gte,         // >=   25
  Gt,          // >
  And,         // &&
  Or,          // ||
  Not,         // !
  Xor,         // ^^   30
  BitwiseAnd,  // &
  BitwiseOr,   // |
  BitwiseXor,  // ^
  BitwiseNot,  // ~
  ShiftLeft,   // <<   35
  ShiftRight,  // >>
  Comma,       // ,
  In,          // the word `in`
  Eof,         // end of input: never stored, returned when reading past the end
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::int64_t integer = 0;  // IntNumber
  double number = 0;         // Number
  std::string ident;         // Ident
  std::uint32_t line = 0;    // line feeds before it in the lexed text
  std::string spelling{};    // as the lexed text writes it ("0x10", "*q"); empty for a token made otherwise

  static Token simple(TokenKind k) { return Token{k, 0, 0, {}, 0}; }
  static Token int_number(std::int64_t n) { return Token{TokenKind::IntNumber, n, 0, {}, 0}; }
  static Token float_number(double x) { return Token{TokenKind::Number, 0, x, {}, 0}; }
  static Token identifier(std::string name) { return Token{TokenKind::Ident, 0, 0, std::move(name), 0}; }

  // The text form: Plus, IntNumber(5), Number(2.5), Ident("a"), Eof.
  std::string text() const;
  // The token as a message names it to the user who wrote it: its spelling in backticks
  // (`x2`, `0x10`, `)`), or the usual spelling of one the parser asks for; Eof is "the
  // end of the expression".
  std::string written() const;

  // Same kind, and for literals and identifiers the same payload (lines not compared).
  friend bool operator==(const Token& a, const Token& b);
};

std::string_view token_kind_name(TokenKind k);

// Lexes block code. Space, tab, carriage return and line feed separate tokens.
// Operators take their longest spelling; `*q` and `/q` are the Q31 operators only
// when no identifier character follows the q. Literals: 0x… hexadecimal integers,
// decimal integers, floats with a dot or an exponent (5., .5, 1e-3); identifiers
// start with an ASCII letter or `_` and continue over letters and digits (Unicode
// ones included); `in` is a keyword.
//
// Why block code does not lex or parse: the message, and the line the fault stands on
// (as the caller counts lines; 0 when it counts none).
struct ParseFailure {
  std::string message;
  std::uint32_t line = 0;
};

// Fails, naming the culprit and the line feeds before it, on a character that starts
// no token, on malformed UTF-8, and on a number literal that is malformed (1.2.3, 2e, a
// lone dot, 0x with no digit) or beyond the 64-bit range.
Result<std::vector<Token>, ParseFailure> lex(std::string_view text);

}  // namespace qv
