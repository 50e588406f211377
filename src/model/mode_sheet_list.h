// The mode sheets of a ModeSelector block as its editor lists them: the names of
// "subsystem_sheets" paired with the state ids of "mode_indices".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"

namespace qv {

struct ModeSheetList {
  std::vector<std::string> names;
  std::vector<std::int32_t> ids;  // at least one per name; extra ids are kept
  friend bool operator==(const ModeSheetList&, const ModeSheetList&) = default;
};

// The names of `sheets_text` with the block's "mode_indices"; a name without an id
// takes its position (0-based).
ModeSheetList read_mode_sheets(std::string_view sheets_text, const Block& block);

// Row `row` takes `id`; the first other row holding `id` takes the row's old one.
// False, changing nothing, when the row already holds it.
bool set_mode_id(ModeSheetList& list, std::size_t row, std::int32_t id);
// Removes row `row`'s name and id.
void remove_mode_sheet(ModeSheetList& list, std::size_t row);
// Appends `name` with the smallest id from 0 up that no row holds.
void append_mode_sheet(ModeSheetList& list, std::string name);
// The subsystem sheets, in project order, that the list does not name yet.
std::vector<std::string> addable_mode_sheets(std::span<const std::string> subsystem_sheet_names,
                                             const ModeSheetList& list);

}  // namespace qv
