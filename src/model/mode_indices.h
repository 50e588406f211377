// The select values of a mode selector's "mode_indices" list: signed 32-bit decimal
// integers separated by ",". Pieces are trimmed; empty pieces and pieces that are not
// such an integer (an optional leading "+" or "-", then digits) are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

// The next readable value of the list, advancing `rest` past it; none when the list is
// exhausted.
std::optional<std::int32_t> next_mode_index(std::string_view& rest);
// Every readable value of the list, in order.
std::vector<std::int32_t> read_mode_indices(std::string_view text);

}  // namespace qv
