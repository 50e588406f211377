/*
 * Turns an f32 into Rust source text, settling NaN and the infinities first so that only finite
 * values reach the number formatters.
 */
#include "lang/rust_literal.h"

#include <cmath>

#include "base/number_format.h"

namespace qv {

std::string float_literal(float value, int decimals, std::string_view suffix) {
  if (std::isnan(value)) return "f32::NAN";
  if (std::isinf(value)) return value > 0 ? "f32::INFINITY" : "f32::NEG_INFINITY";
  std::string text = decimals == k_shortest_decimals ? format_debug(value) : format_fixed(value, decimals);
  text += suffix;
  return text;
}

}  // namespace qv
