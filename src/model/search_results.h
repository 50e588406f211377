// Rows of the search and "Find All Usages" windows: found blocks and data labels with
// the sheet that holds them, the order both windows list them in, and the usages of
// the selected block or data label across all sheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/ids.h"
#include "model/project.h"
#include "model/selection.h"

namespace qv {

enum class SearchResultKind : std::uint8_t { Block = 0, Label = 1 };

// One found item.
struct SearchResult {
  std::string name;        // the text shown for the item
  std::string sheet_name;  // of the sheet that holds it
  ObjectId id;             // the block or data label
  SheetId sheet;
  SearchResultKind kind = SearchResultKind::Block;
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// The name a block's type is listed under: the catalogue entry's display name, else
// its name; the block's `block_type_id` when its index is beyond the catalogue.
std::string block_type_label(const BlockRegistry& registry, const Block& block);

// Stable sort: results on `active_sheet` first, then by sheet name, then by name
// (both byte-wise ascending).
void sort_search_results(std::vector<SearchResult>& results, SheetId active_sheet);

// The blocks and data labels of every sheet that `query` finds, in result order; none
// for an empty query. Texts compare in lower case, by containment. A block is found
// by its type label, else by the name or value text of a String, Int or Float
// parameter (name order); a label by its name.
std::vector<SearchResult> search_project(const Project& project, const BlockRegistry& registry,
                                         std::string_view query, SheetId active_sheet);

// The arrow and Enter keys of one frame on a list of `count` rows: Up and Down move
// `selected` within the list; Enter chooses the row at `selected`, returned. Without
// rows nothing happens.
struct ResultKeys {
  bool up = false, down = false, enter = false;
};
std::optional<std::size_t> apply_result_keys(ResultKeys keys, std::size_t count, std::uint64_t& selected);

// "1 result", "2 results"; "1 usage", "0 usages".
std::string result_count_text(std::size_t count);
std::string usage_count_text(std::size_t count);

// The usages of the selection over all sheets, first result per id, sorted. With one
// block selected: the blocks with an input it drives ("{type} (consumer)") and the
// labels it drives ("{name} (label)"). Otherwise, with one data label selected: the
// other labels of its name and the blocks reading a wire that carries the signal of
// such a label on the same sheet. Anything else has no usages.
std::vector<SearchResult> find_all_usages(const Project& project, const BlockRegistry& registry,
                                          const Selection& selection, SheetId active_sheet);

}  // namespace qv
