/*
 * Looks a name up in one of two fixed tables by linear search over whole, case-sensitive strings.
 * The tables share no entry, so a caller choosing a local's name has to ask both.
 */
#include "lang/rust_names.h"

#include <algorithm>
#include <array>

namespace qv {
namespace {

// The count must grow with the list: one too small does not compile, one too large leaves empty
// entries that would match an empty name.
constexpr std::array<std::string_view, 51> k_reserved_words = {
    "as",    "break", "const",  "continue", "crate",    "else",   "enum",   "extern",   "false",  "fn",
    "for",   "if",    "impl",   "in",       "let",      "loop",   "match",  "mod",      "move",   "mut",
    "pub",   "ref",   "return", "self",     "Self",     "static", "struct", "super",    "trait",  "true",
    "type",  "unsafe", "use",   "where",    "while",    "async",  "await",  "dyn",      "abstract", "become",
    "box",   "do",    "final",  "macro",    "override", "priv",   "typeof", "unsized",  "virtual", "yield",
    "try"};

// The renderer renames a let found here, as state to _state_1 when that is free, since it would
// hide the program's own name.
constexpr std::array<std::string_view, 45> k_program_identifiers = {
    "sys", "t", "dt", "state", "float_memory", "logic_memory", "q31_memory", "integer_memory", "d_state",
    "state_float", "d_state_float", "prev_d_state_float", "state_q31_sat", "d_state_q31_sat", "state_q31_wrap",
    "d_state_q31_wrap", "memory_float", "memory_logic", "memory_q31", "memory_integer", "work_float", "work_logic",
    "work_q31", "work_integer", "commit_float", "commit_logic", "commit_q31", "commit_integer", "initialization",
    "pre_step", "evaluate_derivatives", "update_output", "post_step", "begin_step", "end_step", "step", "tick",
    "main", "register_read", "register_write", "init_register_file", "libm", "micromath", "core", "std"};

}  // namespace

bool is_reserved_word(std::string_view word) {
  return std::ranges::find(k_reserved_words, word) != k_reserved_words.end();
}

// Only the whole name counts: work_float is found, work_float_2 is not.
bool is_program_identifier(std::string_view name) {
  return std::ranges::find(k_program_identifiers, name) != k_program_identifiers.end();
}

}  // namespace qv
