// The one writer of f32 values into generated Rust source. A finite value takes the
// caller's form; a non-finite one, which project files can hold ("inf", "NaN"), is
// written as the constant Rust has for it in every form, since `inf` or `NaN` would
// not compile: f32::NAN, f32::INFINITY, f32::NEG_INFINITY.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Decimals that ask for the shortest text that reads back as the same f32 (format_debug:
// 1.5, 100.0, 1e-5, 2.5e16).
inline constexpr int k_shortest_decimals = -1;

// `value` with `decimals` digits after the point as Rust's {:.N} writes it (3.3 with 6 →
// "3.300000"), or in the shortest form, followed by `suffix`: float_literal(1e-5f) →
// "1e-5f32", float_literal(0.5f, 6, "_f32") → "0.500000_f32", float_literal(1.0f, -1, "")
// → "1.0". Non-finite values give their constant without the suffix.
std::string float_literal(float value, int decimals = k_shortest_decimals, std::string_view suffix = "f32");

}  // namespace qv
