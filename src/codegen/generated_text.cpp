/*
 * Rewrites project text one character at a time so that it cannot end the comment or string
 * literal it is placed in, and appends indented lines to generated source.
 */
#include "codegen/generated_text.h"

namespace qv {

namespace {

bool is_comment_mark(char c) { return c == '/' || c == '*'; }

}  // namespace

std::string comment_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  // A mark at either end could pair with the template's text around it.
  if (!text.empty() && is_comment_mark(text.front())) out.push_back(' ');
  for (char c : text) {
    if (c == '\r' || c == '\n') c = ' ';
    if (!out.empty() && is_comment_mark(out.back()) && is_comment_mark(c) && out.back() != c) out.push_back(' ');
    out.push_back(c);
  }
  if (!text.empty() && is_comment_mark(text.back())) out.push_back(' ');
  return out;
}

std::string rust_string_text(std::string_view text, bool format_string) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where char
    // is signed.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (format_string && (ch == '{' || ch == '}')) {
      out += ch;
      out += ch;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      if (byte >= 0x10) out += k_hex[byte >> 4];
      out += k_hex[byte & 0xf];
      out += '}';
    } else {
      out += ch;
    }
  }
  return out;
}

void append_line(std::string& out, std::string_view indent, std::string_view text) {
  out += indent;
  out += text;
  out += '\n';
}

}  // namespace qv
