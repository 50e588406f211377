// Recursive-descent JSON parser producing the nlohmann value tree.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace qv::json {
namespace {

// Thrown from whatever depth the parser has reached and caught in parse. It carries a raw offset,
// so line and column are worked out only when parsing fails.
struct SyntaxError {
  std::string message;
  std::size_t offset;  // byte the error is reported at
  bool at_end;         // report the position after the last byte read
};

// pos_ is the next unread byte. A parse method starts with pos_ on the first byte of its construct
// (parse_string just after the quote) and leaves it just past the last one. pos_ is not rewound,
// so one instance parses one text.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : s_(text), opt_(options) {}

  Value parse_document() {
    skip_ws();
    Value v = parse_value(0);
    skip_ws();
    if (pos_ < s_.size()) error_at("trailing characters", pos_);
    return v;
  }

  std::string describe(const SyntaxError& e) const {
    // Line and column as 1-based line and the count of bytes from the start of that
    // line up to and including the reported byte.
    std::size_t upto = e.at_end ? e.offset : e.offset + 1;
    if (upto > s_.size()) upto = s_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < upto; ++i)
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return std::string(e.message) + " at line " + std::to_string(line) + " column " +
           std::to_string(upto - line_start);
  }

 private:
  [[noreturn]] void error_at(std::string message, std::size_t offset) {
    throw SyntaxError{std::move(message), offset, false};
  }
  [[noreturn]] void error_eof(const char* message) { throw SyntaxError{message, s_.size(), true}; }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++pos_;
      else
        break;
    }
  }

  // depth counts the containers around this value, 0 at the root. An outermost array is therefore
  // checked with depth 1, and with max_depth 128 the 129th nested level fails.
  Value parse_value(int depth) {
    if (pos_ >= s_.size()) error_eof("EOF while parsing a value");
    switch (s_[pos_]) {
      case '{': return parse_object(depth + 1);
      case '[': return parse_array(depth + 1);
      case '"': {
        ++pos_;
        return Value(parse_string());
      }
      case 't': parse_ident("true"); return Value(true);
      case 'f': parse_ident("false"); return Value(false);
      case 'n': parse_ident("null"); return Value(nullptr);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return parse_number();
        error_at("expected value", pos_);
    }
  }

  // Compares only the letters of the word. In truex the x is left unread, and the caller rejects
  // it as a trailing character or a missing separator.
  void parse_ident(const char* word) {
    std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ + i >= s_.size()) error_eof("EOF while parsing a value");
      if (s_[pos_ + i] != word[i]) error_at("expected ident", pos_ + i);
    }
    pos_ += n;
  }

  // Each nested container adds calls to the stack, so this bound turns extreme nesting into an
  // ordinary syntax error.
  void check_depth(int depth) {
    if (depth > opt_.max_depth) error_at("recursion limit exceeded", pos_);
  }

  Value parse_array(int depth) {
    check_depth(depth);
    ++pos_;  // '['
    Value v = Value::array();
    Array& arr = v.get_ref<Array&>();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) error_eof("EOF while parsing a list");
      // The empty array has already returned, so a closing bracket here can only follow a comma.
      if (s_[pos_] == ']') error_at("trailing comma", pos_);
      arr.push_back(parse_value(depth));
      skip_ws();
      if (pos_ >= s_.size()) error_eof("EOF while parsing a list");
      char c = s_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ']') {
        ++pos_;
        return v;
      }
      error_at("expected `,` or `]`", pos_);
    }
  }

  Value parse_object(int depth) {
    check_depth(depth);
    ++pos_;  // '{'
    Value v = Value::object();
    Object& obj = v.get_ref<Object&>();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) error_eof("EOF while parsing an object");
      if (s_[pos_] == '}') error_at("trailing comma", pos_);
      if (s_[pos_] != '"') error_at("key must be a string", pos_);
      // A duplicate is noticed only after its value has been parsed, when pos_ has moved on; the
      // saved offset lets the error point at the key's opening quote.
      const std::size_t key_pos = pos_;
      ++pos_;
      std::string key = parse_string();
      skip_ws();
      if (pos_ >= s_.size()) error_eof("EOF while parsing an object");
      if (s_[pos_] != ':') error_at("expected `:`", pos_);
      ++pos_;
      skip_ws();
      const bool tracks_path = opt_.duplicate_key_allowed != nullptr;
      // Pushed before the value is parsed, so nested objects see this name, and popped before the
      // duplicate check, so path_ then names the object holding the key. For a repeated b inside
      // member a, the predicate receives just a.
      if (tracks_path) path_.push_back(key);
      Value member = parse_value(depth);
      if (tracks_path) path_.pop_back();
      // Files written by the program list keys in ascending order: the end is then the
      // right place, found without a search.
      const std::size_t count = obj.size();
      // The hinted try_emplace returns only an iterator, so an unchanged size is what reveals a
      // repeated key. The existing entry stays untouched until the assignment below replaces its
      // value.
      auto it = obj.try_emplace(obj.end(), std::move(key));
      if (obj.size() == count) {
        // This option takes precedence over the predicate. With neither set, a repeated key passes
        // and its last value wins.
        if (opt_.reject_duplicate_keys) error_at("duplicate key", key_pos);
        if (tracks_path && !opt_.duplicate_key_allowed(path_)) error_at("duplicate field `" + it->first + "`", key_pos);
      }
      it->second = std::move(member);
      skip_ws();
      if (pos_ >= s_.size()) error_eof("EOF while parsing an object");
      char c = s_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == '}') {
        ++pos_;
        return v;
      }
      error_at("expected `,` or `}`", pos_);
    }
  }

  // Most significant digit first, in either letter case: 00e9 gives 233.
  std::uint32_t parse_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) error_eof("EOF while parsing a string");
      char c = s_[pos_];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        error_at("invalid escape", pos_);
      v = v * 16 + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  // After the opening quote; leaves pos_ after the closing quote. Outside a string
  // only ASCII is valid JSON, so checking the text of strings keeps invalid UTF-8 out
  // of the whole document.
  std::string parse_string() {
    std::string out;
    for (;;) {
      // Plain bytes are gathered as one run and appended together. The scan relies on decode_utf8
      // moving pos_ past a valid sequence; otherwise it would not end.
      std::size_t start = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
        } else if (!decode_utf8(s_, pos_)) {
          error_at("invalid UTF-8", pos_);
        }
      }
      out.append(s_.data() + start, pos_ - start);
      if (pos_ >= s_.size()) error_eof("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // The scan stops only at a quote, a backslash or a byte below 0x20, so what is neither of
      // the first two is a raw control character.
      if (c != '\\') error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      ++pos_;
      if (pos_ >= s_.size()) error_eof("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = parse_hex4();
          // A code point above FFFF is written as two escapes, high half first. A low half on its
          // own, or a high half without a low one after it, is refused, since neither is a
          // character.
          if (cp >= 0xDC00 && cp <= 0xDFFF) error_at("lone leading surrogate in hex escape", pos_ - 1);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
              error_at("unexpected end of hex escape", pos_ < s_.size() ? pos_ : s_.size() - 1);
            pos_ += 2;
            std::uint32_t lo = parse_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) error_at("lone leading surrogate in hex escape", pos_ - 1);
            // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600, all in
            // hexadecimal.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: error_at("invalid escape", pos_ - 1);
      }
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars alone would also take
  // forms that JSON forbids, such as 01 or a point without digits after it.
  Value parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size()) error_eof("EOF while parsing a value");
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') error_at("invalid number", pos_);
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      error_at("invalid number", pos_);
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size()) error_eof("EOF while parsing a value");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) error_at("invalid number", pos_);
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) error_eof("EOF while parsing a value");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) error_at("invalid number", pos_);
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    // Integers keep their exact value: negative ones as signed 64-bit, the rest as unsigned
    // 64-bit, up to 18446744073709551615. Those that do not fit fall through and become the
    // nearest double.
    if (!is_float) {
      if (negative) {
        std::int64_t iv;
        auto r = std::from_chars(b, e, iv);
        // "-0" has no integer form of its own: it is the float -0.0.
        if (r.ec == std::errc() && r.ptr == e && iv != 0) return Value(iv);
      } else {
        std::uint64_t uv;
        auto r = std::from_chars(b, e, uv);
        if (r.ec == std::errc() && r.ptr == e) return Value(uv);
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is an error.
      bool underflow = false;
      // The grammar check guarantees a byte after the exponent letter, so p[1] stays inside the
      // number. 1e-400 counts as underflow, 1e400 does not.
      for (const char* p = b; p < e; ++p)
        if (*p == 'e' || *p == 'E') underflow = p[1] == '-';
      if (!underflow) error_at("number out of range", start);
      // from_chars leaves d unset when the result is out of range, so the zero is stored here,
      // with the sign of the text.
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      error_at("number out of range", start);
    }
    return Value(d);
  }

  std::string_view s_;
  // Held by reference: the options must outlive the parser, as they do within one call of parse.
  const ParseOptions& opt_;
  std::vector<std::string> path_;  // member names from the root to the current object
  std::size_t pos_ = 0;
};

}  // namespace

// Only SyntaxError becomes a failed Result; other exceptions, such as one for exhausted memory,
// pass through to the caller.
Result<Value> parse(std::string_view text, const ParseOptions& options) {
  Parser p(text, options);
  try {
    return p.parse_document();
  } catch (const SyntaxError& e) {
    return fail(p.describe(e));
  }
}

}  // namespace qv::json
