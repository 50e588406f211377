// Small text helpers: UTF-8 decoding, validation and encoding, Unicode white space
// (the White_Space property), trimming, splitting and replacing, path components,
// and a transparent hash for text-keyed maps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes the character at `pos` and advances `pos` past it; nothing (and `pos`
// unchanged) for a malformed, overlong or surrogate sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);
// As decode_utf8, but an invalid byte decodes as U+FFFD and is stepped over.
char32_t next_code_point(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);
// `bytes` with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The length of `bytes` without a character cut off at its end: the 1 to 3 bytes that
// begin a character and could still be completed are left out; otherwise the whole size.
std::size_t complete_utf8_length(std::string_view bytes);
// Alphabetic or numeric (general category N).
bool is_alphanumeric(char32_t c);
bool is_unicode_whitespace(char32_t c);
// The plain ASCII cases, for scanners that look at bytes: "_", digits and letters; the
// whitespace `trim` takes off that is ASCII (tab to carriage return, space).
inline bool is_ascii_identifier_byte(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_whitespace(char c) { return (c >= '\t' && c <= '\r') || c == ' '; }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// An ASCII letter or "_", then ASCII letters, digits or "_"; the empty text is none.
bool is_plain_identifier(std::string_view text);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::vector<std::string_view> split_whitespace(std::string_view s);
// The pieces of `s` between the `separator`s, each trimmed, empty pieces dropped.
std::vector<std::string_view> split_trimmed(std::string_view s, char separator);
// The pieces of `s` between the `separator`s as they are; none for the empty text and
// no empty piece after a final separator ("a\n\nb\n" by "\n": "a", "", "b").
std::vector<std::string_view> split_on(std::string_view s, std::string_view separator);

std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

// A name of more than 12 characters (code points) as its first 5, "..", and its last
// 5 ("motor_current_speed" → "motor..speed"); shorter names unchanged.
std::string abbreviate_name(std::string_view name);

// The text in double quotes with \" \\ \n \r \t \0 escaped and other control
// characters as \u{hex}: how messages quote a text.
std::string debug_quoted(std::string_view text);
// Each character mapped to its upper-case form (the single-character mappings of
// Unicode; a to z become A to Z); invalid bytes are kept as they are.
std::string to_upper(std::string_view s);
// The same with the lower-case forms (A to Z become a to z): how text searches compare.
std::string to_lower(std::string_view s);
// The text on one line, as a one-line message or cell shows it: each run of white space
// that holds a line break (CR or LF) becomes one space, or nothing at the start or the
// end ("Heat\r\n  exchanger\n" → "Heat exchanger"); other white space stays.
std::string one_line(std::string_view text);
// Replaces every occurrence of `from` (non-empty), left to right, without rescanning inserted text.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// The first occurrence of `pattern` in `text` at or after `from` (npos when none; an
// empty pattern is found at `from`). Unlike std::string_view::find it does not stop at
// every copy of the pattern's first character, which matters for generated code, where
// patterns that start with a blank meet a blank every few bytes.
std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t from = 0);

// ---- Paths as text ('/'-separated) ----

// The last component, empty and "." components skipped: none for the root, "." or "..".
std::optional<std::string_view> path_file_name(std::string_view path);
// The file name without its last extension: "a.tar.gz" gives "a.tar", ".hidden" stays.
std::optional<std::string_view> path_file_stem(std::string_view path);
// The part after the last '.' of a file name, when that '.' is not its first character.
std::optional<std::string_view> file_name_extension(std::string_view name);

// Hash of texts for maps keyed by std::string that are searched with a string_view
// (with std::equal_to<>), so a lookup allocates nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace qv
