// The frame half of the search window, the "Find All Usages" window and the "Open
// Subsystem" sheet chooser: where they stand, how they are framed and closed, and
// what a chosen hit or sheet name does. The two windows' contents are their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "model/search_results.h"

namespace qv {

struct App;

// Where a floating search area at most `cap` points wide stands on `screen`: its top
// edge (the height follows the contents).
Rect search_area_rect(const Rect& screen, float cap);

// The outcome of a window's contents: the search window forgets its query, rows and
// highlight; the usages window its rows and highlight, keeping the expiry.
void close_search_window(App& app);
void close_usages_window(App& app);

// The chooser's contents: the heading "Open Subsystem", a separator and a row per
// name; a click on a row fills `chosen` and closes the popup.
void show_open_subsystem_popup(const std::vector<std::string>& names, std::optional<std::string>& chosen);

}  // namespace qv
