/*
 * Parses the "hi:lo" text by splitting at the first colon and reading each side with bit_number,
 * so a second colon falls into the low part and is refused there as a non-digit.
 */
#include "model/bit_range.h"

namespace qv {

namespace {

// A decimal number with an optional leading "+", below 32; leading zeros allowed.
std::optional<std::uint32_t> bit_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 31 or less, so the next step reaches at most 319
    // and long input cannot overflow.
    if (value >= 32) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<BitRange> bit_range_from_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> hi = bit_number(text.substr(0, colon));
  const std::optional<std::uint32_t> lo = bit_number(text.substr(colon + 1));
  if (!hi || !lo || *hi < *lo) return std::nullopt;
  return BitRange{*hi, *lo};
}

}  // namespace qv
