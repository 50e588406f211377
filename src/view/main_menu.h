// The menu bar at the top of the window, in place of the desktop's own menu bar: menus of
// items made once, each item with an id of its own, drawn every frame with ImGui. Items
// do not act by themselves: a chosen item, or a press of the shortcut it shows, becomes
// its id in the event queue, which the application takes from, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/key_input.h"
#include "view/icons.h"
#include "view/texture_cache.h"

namespace qv {

// A shortcut shown beside an item and acting for it: Ctrl, Shift when set, and a letter.
struct MenuShortcut {
  char letter = 'A';  // 'A' … 'Z'
  bool shift = false;
  std::string label() const { return fixed_shortcut_label(shift, letter); }
  // The press has this letter's key with Ctrl, Shift exactly as set, and neither Alt nor Super.
  bool matches(const KeyEvent& press) const;
};

enum class MenuItemKind : std::uint8_t { Plain, Check, Submenu, Separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Plain;
  std::string id;  // unique; empty for a separator
  std::string text;
  std::optional<MenuShortcut> shortcut;
  std::optional<Icon> image;  // drawn at the text's size in the text's colour
  bool enabled = true;
  bool checked = false;         // the mark of a check item
  std::vector<MenuItem> items;  // the items of a submenu
};

class MainMenu {
 public:
  // ---- Building ----
  // A new item (or submenu) with the next id ("1", "2", …), not yet in a menu.
  MenuItem make_item(MenuItemKind kind, std::string text, std::optional<MenuShortcut> shortcut = {},
                     std::optional<Icon> image = {});
  static MenuItem separator();
  // Appends a submenu to the bar, right of the menus already there.
  void append(MenuItem menu) { menus_.push_back(std::move(menu)); }
  const std::vector<MenuItem>& menus() const { return menus_; }

  // ---- Item state ----
  // The item with `id` anywhere in the bar; none for an unknown id.
  const MenuItem* find(std::string_view id) const;
  void set_checked(std::string_view id, bool checked);
  void set_enabled(std::string_view id, bool enabled);

  // ---- Events ----
  void push_event(std::string id) { events_.push_back(std::move(id)); }
  // The oldest waiting id, taken out; none when the queue is empty.
  std::optional<std::string> take_event();
  // The enabled item whose shortcut `press` is; none when no item has it.
  const MenuItem* item_for_key(const KeyEvent& press) const;

 private:
  MenuItem* find_mutable(std::string_view id);
  std::vector<MenuItem> menus_;
  std::deque<std::string> events_;
  std::uint64_t next_id_ = 1;
};

// Draws the bar along the top of the window, and the menu the user opened; the id of an
// item chosen this frame joins the events. Returns whether one was chosen. A bar without
// menus draws nothing.
bool show_main_menu(MainMenu& menu, TextureCache& textures);

}  // namespace qv
