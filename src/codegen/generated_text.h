// Helpers for the text of generated source.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `text` made safe to stand inside a line or block comment: CR and LF become blanks,
// a blank parts every "/" and "*" that meet, and one stands outside a "/" or "*" at
// either end, so that no "*/" closes the comment and no "/*" opens a nested one
// ("a */ b" → "a * / b"). Ordinary texts are unchanged.
// Every project text that reaches a comment (type names, unrecognised bus names, the
// instance as written) goes through it.
std::string comment_text(std::string_view text);

}  // namespace qv
