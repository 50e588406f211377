// The names generated Rust cannot give a value of its own: the words Rust keeps, and
// the identifiers the generated program uses itself.
#pragma once

#include <string_view>

namespace qv {

// Whether `word` is one of the 51 words a generated name must not equal (exact case):
// Rust's keywords and the words it reserves.
bool is_reserved_word(std::string_view word);

// Whether the generated program names something `name` itself: the system state and
// its arrays, the phase functions and their parameters (t, dt, state, …), the helpers
// they call and the crates they use (libm, micromath, core, std).
bool is_program_identifier(std::string_view name);

}  // namespace qv
