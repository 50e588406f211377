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
// Appends `indent`, `text` and a line feed to `out`.
void append_line(std::string& out, std::string_view indent, std::string_view text);

// `text` as it stands between the double quotes of a Rust string literal: `\` and `"`
// escaped, control characters as \u{…}. Inside a format string (println!, rprintln!)
// `format_string` doubles the braces as well. Every project text that reaches a
// string literal (scope labels, column names) goes through it; ordinary texts are
// unchanged.
std::string rust_string_text(std::string_view text, bool format_string);

}  // namespace qv
