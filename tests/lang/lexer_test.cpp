/*
 * Lexes short pieces of block code and compares the result, flattened to one line of text, with
 * the line expected. A failure travels through the same string behind the prefix "error: ", so one
 * comparison covers both outcomes. The first table pins which spellings are accepted and where one
 * token ends and the next begins; the second pins the message given for malformed text.
 */
#include <gtest/gtest.h>

#include "lang/token.h"

namespace qv {
namespace {

// Joins the printed tokens with single spaces. An end marker would show up here, so the empty
// expectation for empty text also establishes that lex adds none.
std::string lexed(std::string_view text) {
  auto tokens = lex(text);
  if (!tokens) return "error: " + tokens.error();
  std::string out;
  for (const Token& t : *tokens) out += (out.empty() ? "" : " ") + t.text();
  return out;
}

TEST(Lexer, Tokens) {
  // The letter q joins a preceding * or / only when no digit or letter follows it: a*q ends in
  // MulQ31, while a*q1 is Mul and then the name q1. Numbers print by value, so 007 shows as 7.
  const struct {
    const char* label;
    const char* text;
    const char* tokens;
  } cases[] = {
      {"a trailing *q is the Q31 product", "a*q", "Ident(\"a\") MulQ31"},
      {"*q followed by a digit is a product with q1", "a*q1", "Ident(\"a\") Mul Ident(\"q1\")"},
      {"/q before a space", "a /q b", "Ident(\"a\") DivQ31 Ident(\"b\")"},
      {"*q before a Unicode letter", "a*qé", "Ident(\"a\") Mul Ident(\"qé\")"},
      {"longest operator spellings",
       "!= ! && & || | ^^ ^ == = << <= < >> >= > +^ +% + -^ -% - * / %",
       "Neq Not And BitwiseAnd Or BitwiseOr Xor BitwiseXor Eq Assign ShiftLeft Lte Lt ShiftRight Gte Gt PlusSat "
       "PlusWrap Plus MinusSat MinusWrap Minus Mul Div Percent"},
      {"brackets and comma", "( ) [ ] { } , ~", "LParen RParen LBracket RBracket LBrace RBrace Comma BitwiseNot"},
      {"in is a keyword, in1 a name", "in in1 inx", "In Ident(\"in1\") Ident(\"inx\")"},
      {"identifiers continue over digits, _ and Unicode letters", "_x9 qs_w2 x1é", "Ident(\"_x9\") Ident(\"qs_w2\") Ident(\"x1é\")"},
      {"float forms", "5. .5 1e3 1E-3 2.5e+2", "Number(5.0) Number(0.5) Number(1000.0) Number(0.001) Number(250.0)"},
      {"integers", "0 007 9223372036854775807", "IntNumber(0) IntNumber(7) IntNumber(9223372036854775807)"},
      {"hexadecimal", "0x10 0XfF 0xFFFFFFFF", "IntNumber(16) IntNumber(255) IntNumber(4294967295)"},
      {"a huge float is infinite, a tiny one zero", "1e400 1e-400", "Number(inf) Number(0.0)"},
      {"white space separates", " a\t\r\n+\nb ", "Ident(\"a\") Plus Ident(\"b\")"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.text), c.tokens) << c.label;
}

TEST(Lexer, MalformedInputIsNamed) {
  // A message quotes a printable ASCII character as it stands, gives other characters by code
  // point, and gives a byte that is not valid UTF-8 in hexadecimal. Form feed therefore reads
  // U+000C.
  const struct {
    const char* label;
    const char* text;
    const char* error;
  } cases[] = {
      {"semicolon", "x1 ; y", "error: Unexpected character `;`"},
      {"at sign", "a @ b", "error: Unexpected character `@`"},
      {"quote", "\"a\"", "error: Unexpected character `\"`"},
      {"a Unicode letter cannot start a token", "é", "error: Unexpected character U+00E9"},
      {"no-break space is not a separator", "a\u00a0b", "error: Unexpected character U+00A0"},
      {"form feed", "a\fb", "error: Unexpected character U+000C"},
      {"malformed UTF-8", "a\xC3", "error: Invalid UTF-8 byte 0xC3 in block code"},
      {"two dots", "1.2.3 + 1", "error: Invalid number literal `1.2.3`"},
      {"lone dot", "a . b", "error: Invalid number literal `.`"},
      {"exponent without digits", "2e", "error: Invalid number literal `2e`"},
      {"exponent sign without digits", "2e+", "error: Invalid number literal `2e+`"},
      {"0x without digits", "0xg", "error: Invalid number literal `0x`"},
      {"integer beyond 64 bits", "9223372036854775808", "error: Number literal `9223372036854775808` is out of range"},
      {"hexadecimal beyond 64 bits", "0x8000000000000000", "error: Number literal `0x8000000000000000` is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexed(c.text), c.error) << c.label;
}

}  // namespace
}  // namespace qv
