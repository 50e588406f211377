// The bits a DigitalScope shows, as its "bit_range" parameter names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

struct BitRange {
  std::uint32_t hi = 7, lo = 0;
  friend bool operator==(const BitRange&, const BitRange&) = default;
};

// "hi:lo": two decimal numbers, each with an optional leading "+", with hi below 32 and
// not below lo ("7:0", "3:3"); none for any other text.
std::optional<BitRange> bit_range_from_text(std::string_view text);

}  // namespace qv
