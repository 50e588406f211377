// The list texts of mode selectors and state machines: integer lists ("mode_indices",
// "_state_ids") and name lists ("subsystem_sheets", "state_names"). Both are split at
// every ",", each piece trimmed of white space. Port synchronisation, flattening, the
// sheet actions and the mode-selector editor read them only through these functions,
// so that the n-th index always pairs with the same sheet everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An integer piece is an optional "+" or "-" followed by at least one decimal digit and
// nothing else, within the 32-bit signed range; other pieces (empty, a lone sign,
// letters, out of range) are skipped.
// The next readable value of the list, advancing `rest` past it; none when the list is
// exhausted.
std::optional<std::int32_t> next_mode_index(std::string_view& rest);
// Every readable value of the list, in text order, duplicates kept.
std::vector<std::int32_t> read_mode_indices(std::string_view text);
// Decimal numbers joined with ", " ("0, -1, 2").
std::string join_mode_indices(std::span<const std::int32_t> indices);
// The smallest integer from 0 up that `indices` does not hold: the state id of a new mode sheet.
std::int32_t smallest_free_mode_index(const std::vector<std::int32_t>& indices);

// The non-empty trimmed pieces of a name list, in text order, repeats kept.
std::vector<std::string> read_name_list(std::string_view text);
// Names joined with ", ".
std::string join_name_list(std::span<const std::string> names);

}  // namespace qv
