/*
 * Splits block code into tokens and gives tokens their names, display texts and equality. lex()
 * makes a Lexer for one pass: run() looks at the character at pos_ and hands over to the literal,
 * identifier or operator routine, which moves pos_ on and appends to tokens_. run() then stamps
 * the new token with its line and source spelling. The first failure ends the pass and is returned
 * with the current line instead of the tokens. No Eof token is appended. The operator table is
 * read both ways, from text to kind and from kind back to text.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "lang/token.h"
#include "lang/value.h"

namespace qv {
namespace {

// Indexed by the numeric value of TokenKind, so an entry must be added, moved or removed together
// with its enumerator.
constexpr std::array<std::string_view, 40> kTokenNames = {
    "IntNumber", "Number",   "Ident",     "Plus",       "PlusSat",    "PlusWrap",   "Minus",     "MinusSat",
    "MinusWrap", "Mul",      "MulQ31",    "Div",        "DivQ31",     "Percent",    "LParen",    "RParen",
    "LBracket",  "RBracket", "LBrace",    "RBrace",     "Eq",         "Assign",     "Neq",       "Lt",
    "Lte",       "Gte",      "Gt",        "And",        "Or",         "Not",        "Xor",       "BitwiseAnd",
    "BitwiseOr", "BitwiseXor", "BitwiseNot", "ShiftLeft", "ShiftRight", "Comma",    "In",        "Eof",
};


// Decimal float grammar: (D+ | D+ '.' D* | D* '.' D+) ([eE] [+-]? D+)?
bool is_float_literal(std::string_view s) {
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++frac_digits;
  }
  // A lone `.` is refused here, while `1.` and `.5` each bring one digit and pass.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters make the literal invalid: in `1.2.3` the scan stops at the second point,
  // with i = 3 of 5.
  return i == s.size();
}

// A valid float literal beyond the double range: +inf when it is huge, 0 when tiny.
double out_of_range_value(std::string_view s) {
  // Relies on is_float_literal having accepted s: an exponent letter is then followed by a digit,
  // or by a sign and a digit, so s[i] below stays inside the text.
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    // The cap keeps a very long exponent from overflowing the long long; a value this large
    // decides the sign of the final sum either way.
    for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // Decimal order of the first significant digit relative to the point.
  const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
  long long order = 0;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    // `12.5` has its point at 2 and its first significant digit at 0, giving order 2; `0.001` has
    // them at 1 and 4, giving -2.
    order = i < dot ? static_cast<long long>(dot - i) : -static_cast<long long>(i - dot) + 1;
    break;
  }
  // Only the sign matters, because values within the double range do not come here: `1e400` gives
  // 1 + 400 and becomes infinity, `1e-400` gives 1 - 400 and becomes 0.
  return order + exponent > 0 ? HUGE_VAL : 0.0;
}

// Printable ASCII is quoted as it stands; a control character or anything beyond ASCII is shown by
// code point with at least four hex digits, so é reads U+00E9.
std::string describe_character(char32_t c) {
  if (c >= 0x21 && c < 0x7F) return "`" + std::string(1, static_cast<char>(c)) + "`";
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

struct Spelling {
  std::string_view text;
  TokenKind kind;
};

// Operators, longest spellings first so that a prefix never wins.
constexpr Spelling kOperators[] = {
    {"!=", TokenKind::Neq},        {"&&", TokenKind::And},       {"||", TokenKind::Or},
    {"^^", TokenKind::Xor},        {"==", TokenKind::Eq},        {"<<", TokenKind::ShiftLeft},
    {"<=", TokenKind::Lte},        {">>", TokenKind::ShiftRight}, {">=", TokenKind::Gte},
    {"+^", TokenKind::PlusSat},    {"+%", TokenKind::PlusWrap},  {"-^", TokenKind::MinusSat},
    {"-%", TokenKind::MinusWrap},  {"+", TokenKind::Plus},       {"-", TokenKind::Minus},
    {"*", TokenKind::Mul},         {"/", TokenKind::Div},        {"%", TokenKind::Percent},
    {"(", TokenKind::LParen},      {")", TokenKind::RParen},     {"[", TokenKind::LBracket},
    {"]", TokenKind::RBracket},    {"{", TokenKind::LBrace},     {"}", TokenKind::RBrace},
    {"=", TokenKind::Assign},      {"<", TokenKind::Lt},         {">", TokenKind::Gt},
    {"!", TokenKind::Not},         {"&", TokenKind::BitwiseAnd}, {"|", TokenKind::BitwiseOr},
    {"^", TokenKind::BitwiseXor},  {"~", TokenKind::BitwiseNot}, {",", TokenKind::Comma},
};

class Lexer {
 public:
  // Keeps a view, not a copy: the text must outlive the pass.
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>, ParseFailure> run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const std::size_t before = tokens_.size(), start = pos_;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (c == '\n') ++line_;
        ++pos_;
      } else if (c == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] | 0x20) == 'x') {
        // Has to be tried before decimals, or `0x10` would split into the number 0 and the
        // identifier x10. Setting bit 0x20 in the test above lets `0X` through as well.
        if (auto st = hex_literal(); !st) return ParseFailure{st.error(), line_};
      } else if (is_ascii_digit(c) || c == '.') {
        if (auto st = decimal_literal(); !st) return ParseFailure{st.error(), line_};
      } else if (is_ascii_letter(c) || c == '_') {
        identifier();
      } else if (!operator_token()) {
        // Decoding moves the position it is given, so it works on a copy. A valid non-ASCII letter
        // also ends up here, since an identifier can only start with an ASCII letter or an
        // underscore.
        std::size_t at = pos_;
        const auto ch = decode_utf8(text_, at);
        if (!ch) {
          char buf[48];
          // Without the cast a byte above 0x7F could be sign-extended and print as FFFFFFC3
          // instead of C3.
          std::snprintf(buf, sizeof buf, "Invalid UTF-8 byte 0x%02X in block code", static_cast<unsigned char>(c));
          return ParseFailure{buf, line_};
        }
        return ParseFailure{"Unexpected character " + describe_character(*ch), line_};
      }
      // Each turn adds at most one token, and blanks add none; the comparison keeps a blank from
      // restamping the token before it.
      if (tokens_.size() > before) {  // no token spans a line feed
        tokens_.back().line = line_;
        tokens_.back().spelling = text_.substr(start, pos_ - start);
      }
    }
    return std::move(tokens_);
  }

 private:
  // The only error funnel of lexing: malformed literals.
  Status literal_error(std::string_view literal, bool out_of_range) {
    return fail(out_of_range ? "Number literal `" + std::string(literal) + "` is out of range"
                             : "Invalid number literal `" + std::string(literal) + "`");
  }

  // Whether the character at `at` can continue an identifier.
  bool continues_identifier(std::size_t at) const {
    if (at >= text_.size()) return false;
    const char c = text_[at];
    if (static_cast<unsigned char>(c) < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
    // `at` is this function's own copy, so looking ahead leaves pos_ where it was. Malformed UTF-8
    // ends the identifier, and run() reports the byte on its next turn.
    const auto ch = decode_utf8(text_, at);
    return ch && is_alphanumeric(*ch);
  }

  Status hex_literal() {
    const std::size_t start = pos_;
    pos_ += 2;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && is_ascii_hex_digit(text_[pos_])) ++pos_;
    const std::string_view literal = text_.substr(start, pos_ - start);
    // `0x` without a digit after it is malformed, not the number 0.
    if (pos_ == digits) return literal_error(literal, false);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text_.data() + digits, text_.data() + pos_, value, 16);
    // The digits were checked above, so the only failure left is overflow: 0x7FFFFFFFFFFFFFFF is
    // the largest literal accepted.
    if (ec != std::errc()) return literal_error(literal, true);
    tokens_.push_back(Token::int_number(value));
    return ok_status();
  }

  // Takes digits and points greedily and judges the shape afterwards, so `1.2.3` is reported as
  // one bad literal instead of being split in two. A point or an exponent makes a float, so `1e3`
  // is a Number and `1000` an IntNumber.
  Status decimal_literal() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (is_ascii_digit(text_[pos_]) || text_[pos_] == '.')) ++pos_;
    bool has_exponent = false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      has_exponent = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      while (pos_ < text_.size() && is_ascii_digit(text_[pos_])) ++pos_;
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    if (has_exponent || literal.find('.') != std::string_view::npos) {
      if (!is_float_literal(literal)) return literal_error(literal, false);
      double value = 0;
      const auto [end, ec] = std::from_chars(first, last, value);
      // from_chars leaves value untouched when the result is out of range, so infinity or 0 is
      // worked out from the text.
      if (ec == std::errc::result_out_of_range) value = out_of_range_value(literal);
      else if (ec != std::errc() || end != last) return literal_error(literal, false);
      tokens_.push_back(Token::float_number(value));
    } else {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(first, last, value);
      // Only digits reach this branch, so a failure means that the number does not fit 64 signed
      // bits.
      if (ec != std::errc()) return literal_error(literal, true);
      tokens_.push_back(Token::int_number(value));
    }
    return ok_status();
  }

  void identifier() {
    // run() has already checked the first character, so it is skipped untested.
    const std::size_t start = pos_++;
    while (continues_identifier(pos_)) {
      // A character beyond ASCII takes several bytes; decode_utf8 moves pos_ past all of them.
      if (static_cast<unsigned char>(text_[pos_]) < 0x80) ++pos_;
      else decode_utf8(text_, pos_);
    }
    std::string name(text_.substr(start, pos_ - start));
    tokens_.push_back(name == "in" ? Token::simple(TokenKind::In) : Token::identifier(std::move(name)));
  }

  // Returns false with pos_ unmoved when no spelling matches, which run() turns into an error.
  bool operator_token() {
    const std::string_view rest = text_.substr(pos_);
    for (const Spelling& op : kOperators) {
      if (!rest.starts_with(op.text)) continue;
      pos_ += op.text.size();
      TokenKind kind = op.kind;
      // `*q` and `/q`: only when the q does not begin an identifier such as q1.
      if ((kind == TokenKind::Mul || kind == TokenKind::Div) && pos_ < text_.size() && text_[pos_] == 'q' &&
          !continues_identifier(pos_ + 1)) {
        // `a *q b` yields MulQ31, while `a *q1` yields Mul followed by the identifier q1.
        ++pos_;
        kind = kind == TokenKind::Mul ? TokenKind::MulQ31 : TokenKind::DivQ31;
      }
      tokens_.push_back(Token::simple(kind));
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Line feeds passed so far.
  std::uint32_t line_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

std::string_view token_kind_name(TokenKind k) { return kTokenNames[static_cast<std::size_t>(k)]; }

std::string Token::text() const {
  const std::string name(token_kind_name(kind));
  switch (kind) {
    case TokenKind::IntNumber: return name + "(" + std::to_string(integer) + ")";
    case TokenKind::Number: return name + "(" + float_text(number) + ")";
    case TokenKind::Ident: return name + "(\"" + ident + "\")";
    default: return name;
  }
}

// Quotes a token for messages as it was typed, so `0x10` stays `0x10`. A token without a spelling,
// such as one not made by the lexer, gets its text rebuilt from its kind and payload.
std::string Token::written() const {
  if (kind == TokenKind::Eof) return "the end of the expression";
  std::string text = spelling;
  if (text.empty()) switch (kind) {
      case TokenKind::IntNumber: text = std::to_string(integer); break;
      case TokenKind::Number: text = float_text(number); break;
      case TokenKind::Ident: text = ident; break;
      case TokenKind::In: text = "in"; break;
      default:
        for (const Spelling& op : kOperators)
          if (op.kind == kind) text = op.text;
        // These two kinds are missing from the table because operator_token derives them from `*`
        // and `/`.
        if (kind == TokenKind::MulQ31) text = "*q";
        if (kind == TokenKind::DivQ31) text = "/q";
    }
  return "`" + text + "`";
}

// Line and spelling are ignored: `0x10` equals `16`, but `1` and `1.0` differ in kind.
bool operator==(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::IntNumber: return a.integer == b.integer;
    case TokenKind::Number: return a.number == b.number;
    case TokenKind::Ident: return a.ident == b.ident;
    default: return true;
  }
}

Result<std::vector<Token>, ParseFailure> lex(std::string_view text) { return Lexer(text).run(); }

}  // namespace qv
