// The menu bar at the top of the main window (the native menu bar's stand-in).
#pragma once

#include <string>
#include <unordered_map>

#include "control/action.h"

namespace qv {

// The menu bar's item table: item id → the action the item queues. The menus and
// their items arrive with the per-frame update; until then the table is empty.
struct NativeMenu {
  std::unordered_map<std::string, Action> item_actions;
};

NativeMenu build_native_menu();

}  // namespace qv
