// The contents of the search window (Ctrl+F) and of the "Find All Usages" window:
// the query field, the rows grouped by sheet, the count, and the keys that move the
// highlighted row and choose it. The windows around them are view/search_windows.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/block_registry.h"
#include "model/project.h"
#include "model/search_results.h"

namespace qv {

// The search window's contents, `width` wide. A change of `query` searches every sheet
// again, highlights every row and moves the highlighted row to the first. `close` is
// set when the user closes the window, `hit` filled when a row is chosen.
void show_search_dialog(float width, const BlockRegistry& registry, std::string& query,
                        std::vector<SearchResult>& results, std::uint64_t& selected, std::set<ObjectId>& highlights,
                        std::optional<std::chrono::steady_clock::time_point>& highlight_expiry,
                        const Project& project, SheetId active_sheet, bool& close, std::optional<SearchResult>& hit);

// The "Find All Usages" window's contents, `width` wide, listing `results`.
void show_find_usages_dialog(float width, bool& close, const std::vector<SearchResult>& results,
                             std::uint64_t& selected, std::optional<SearchResult>& hit);

// The rows of `results`, each sheet's under its name, row `selected` highlighted and
// kept in view. A click on a row fills `hit` and sets `close`.
void show_search_result_rows(const std::vector<SearchResult>& results, std::uint64_t selected, bool& close,
                             std::optional<SearchResult>& hit);

}  // namespace qv
