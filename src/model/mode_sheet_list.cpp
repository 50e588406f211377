/*
 * Edits the names and state ids of mode sheets as two parallel vectors, where the same position in
 * both makes one row. read_mode_sheets fills them from the texts, and the other functions change
 * or compare rows in memory without writing back to the block.
 */
#include "model/mode_sheet_list.h"

#include <algorithm>

#include "model/mode_indices.h"

namespace qv {

ModeSheetList read_mode_sheets(std::string_view sheets_text, const Block& block) {
  ModeSheetList list;
  list.names = read_name_list(sheets_text);
  if (const std::optional<std::string> indices = block.parameter_text("mode_indices"))
    list.ids = read_mode_indices(*indices);
  // Only missing ids are filled in: three names with "5" give {5, 1, 2}.
  for (std::size_t i = list.ids.size(); i < list.names.size(); ++i) list.ids.push_back(static_cast<std::int32_t>(i));
  return list;
}

bool set_mode_id(ModeSheetList& list, std::size_t row, std::int32_t id) {
  // at() throws on a row outside the ids, before anything has changed.
  const std::int32_t old = list.ids.at(row);
  if (old == id) return false;
  // Swapping keeps distinct ids distinct: in {0, 1, 2}, giving row 0 the id 2 yields {2, 1, 0}.
  for (std::size_t other = 0; other < list.ids.size(); ++other)
    if (other != row && list.ids[other] == id) {
      list.ids[other] = old;
      break;
    }
  list.ids[row] = id;
  return true;
}

// The row must exist in both vectors, as erase checks nothing.
void remove_mode_sheet(ModeSheetList& list, std::size_t row) {
  list.names.erase(list.names.begin() + static_cast<std::ptrdiff_t>(row));
  list.ids.erase(list.ids.begin() + static_cast<std::ptrdiff_t>(row));
}

void append_mode_sheet(ModeSheetList& list, std::string name) {
  list.names.push_back(std::move(name));
  list.ids.push_back(smallest_free_mode_index(list.ids));
}

std::vector<std::string> addable_mode_sheets(std::span<const std::string> subsystem_sheet_names,
                                             const ModeSheetList& list) {
  std::vector<std::string> out;
  for (const std::string& name : subsystem_sheet_names)
    if (std::find(list.names.begin(), list.names.end(), name) == list.names.end()) out.push_back(name);
  return out;
}

}  // namespace qv
