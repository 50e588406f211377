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

}  // namespace qv
