/*
 * Holds the menu tree, draws it as the main menu bar and reports which item was chosen. Items get
 * generated ids, by which they are looked up, checked and enabled; show_main_menu passes the id of
 * a clicked item to the menu, and take_event hands ids out one at a time. Shortcuts are resolved
 * separately: item_for_key returns the matching item and leaves acting on it to the caller.
 */
#include "view/main_menu.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Searches depth first, each item before its children. Separators are skipped because they have no
// id.
const MenuItem* find_item(const std::vector<MenuItem>& items, std::string_view id) {
  for (const MenuItem& item : items) {
    if (item.kind != MenuItemKind::Separator && item.id == id) return &item;
    if (const MenuItem* found = find_item(item.items, id)) return found;
  }
  return nullptr;
}

// Items of disabled submenus do not take their shortcuts either.
const MenuItem* item_with_shortcut(const std::vector<MenuItem>& items, const KeyEvent& press) {
  for (const MenuItem& item : items) {
    // Skips the children along with the item. Among enabled items with the same shortcut, the
    // first in menu order wins.
    if (!item.enabled) continue;
    if (item.shortcut && item.shortcut->matches(press)) return &item;
    if (const MenuItem* found = item_with_shortcut(item.items, press)) return found;
  }
  return nullptr;
}

// Draws the items of one open menu.
class MenuPainter {
 public:
  MenuPainter(MainMenu& menu, TextureCache& textures) : menu_(menu), textures_(textures) {
    // MenuItemEx keeps a column for an icon as wide as the icon's text: blanks as wide
    // as the image, which is drawn over them.
    image_size_ = ImGui::GetFontSize();
    // The lower bound keeps the division below sound for a font whose blank has no width. With an
    // image 13 wide and blanks of 7, ceil(13 / 7) gives 2 blanks.
    const float blank = std::max(ImGui::CalcTextSize(" ").x, 1.0f);
    image_room_.assign(static_cast<std::size_t>(std::ceil(image_size_ / blank)), ' ');
  }

  // The images go to a channel of their own, so that the menu's text and its images
  // each stay one run for the renderer.
  void items(const std::vector<MenuItem>& list) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->ChannelsSplit(2);
    for (const MenuItem& item : list) {
      if (item.kind == MenuItemKind::Separator) {
        ImGui::Separator();
        continue;
      }
      // Ids keep items with equal texts apart in ImGui.
      ImGui::PushID(item.id.c_str());
      // Read before the item is submitted, which moves the cursor on.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const char* room = item.image ? image_room_.c_str() : nullptr;
      if (item.kind == MenuItemKind::Submenu) {
        const bool open = ImGui::BeginMenuEx(item.text.c_str(), room, item.enabled);
        // An open submenu has made its own window current by now, so the image goes to the
        // parent's list, fetched before the loop. The recursive call then splits the submenu's own
        // list.
        draw_image(item, draw_list, at);
        if (open) {
          items(item.items);
          ImGui::EndMenu();
        }
      } else {
        const std::string shortcut = item.shortcut ? item.shortcut->label() : std::string();
        if (ImGui::MenuItemEx(item.text.c_str(), room, shortcut.c_str(), item.checked, item.enabled)) {
          menu_.push_event(item.id);
          chosen_ = true;
        }
        draw_image(item, draw_list, at);
      }
      ImGui::PopID();
    }
    draw_list->ChannelsMerge();
  }

  bool chosen() const { return chosen_; }

 private:
  // The white drawing tinted with the colour of the item's text.
  void draw_image(const MenuItem& item, ImDrawList* draw_list, ImVec2 at) {
    if (!item.image) return;
    const auto icon = icon_texture(textures_, *item.image, image_size_);
    if (!icon) return;
    const ImU32 tint = ImGui::GetColorU32(item.enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    draw_list->ChannelsSetCurrent(1);
    draw_list->AddImage(icon->texture.imgui_id(), at, ImVec2(at.x + icon->size.x, at.y + icon->size.y), icon->uv0,
                        icon->uv1, tint);
    // Back to the text's channel, where the next item must be drawn.
    draw_list->ChannelsSetCurrent(0);
  }

  MainMenu& menu_;
  TextureCache& textures_;
  float image_size_ = 0;
  std::string image_room_;
  bool chosen_ = false;
};

}  // namespace

// Counts on GLFW's letter keys being consecutive: 'S' - 'A' is 18, and GLFW_KEY_A + 18 is
// GLFW_KEY_S. `letter` must therefore be upper case. Ctrl is required, and Shift must agree
// exactly, so Ctrl+S and Ctrl+Shift+S stay distinct.
bool MenuShortcut::matches(const KeyEvent& press) const {
  return press.glfw_key == GLFW_KEY_A + (letter - 'A') && press.ctrl && press.shift == shift && !press.alt &&
         !press.super;
}

MenuItem MainMenu::make_item(MenuItemKind kind, std::string text, std::optional<MenuShortcut> shortcut,
                             std::optional<Icon> image) {
  MenuItem item;
  item.kind = kind;
  // The counter moves on with each item, so ids do not depend on the text and equal texts are
  // allowed.
  item.id = std::to_string(next_id_++);
  item.text = std::move(text);
  item.shortcut = shortcut;
  item.image = image;
  return item;
}

// Takes no id from the counter; its id stays empty, and find refuses empty ids.
MenuItem MainMenu::separator() {
  MenuItem item;
  item.kind = MenuItemKind::Separator;
  return item;
}

const MenuItem* MainMenu::find(std::string_view id) const { return id.empty() ? nullptr : find_item(menus_, id); }

// Casting const away is sound because this is a non-const member and the tree it searches belongs
// to the menu.
MenuItem* MainMenu::find_mutable(std::string_view id) { return const_cast<MenuItem*>(find(id)); }

// An unknown id changes nothing, and the same holds for set_enabled.
void MainMenu::set_checked(std::string_view id, bool checked) {
  if (MenuItem* item = find_mutable(id)) item->checked = checked;
}

void MainMenu::set_enabled(std::string_view id, bool enabled) {
  if (MenuItem* item = find_mutable(id)) item->enabled = enabled;
}

// Oldest first; the text is moved out before its slot is removed.
std::optional<std::string> MainMenu::take_event() {
  if (events_.empty()) return std::nullopt;
  std::string id = std::move(events_.front());
  events_.pop_front();
  return id;
}

const MenuItem* MainMenu::item_for_key(const KeyEvent& press) const { return item_with_shortcut(menus_, press); }

bool show_main_menu(MainMenu& menu, TextureCache& textures) {
  // EndMainMenuBar may be called only after BeginMainMenuBar returned true, so this return skips
  // it.
  if (menu.menus().empty() || !ImGui::BeginMainMenuBar()) return false;
  // One painter serves all the menus, so chosen() covers a click in any of them this frame.
  MenuPainter painter(menu, textures);
  for (const MenuItem& submenu : menu.menus()) {
    ImGui::PushID(submenu.id.c_str());
    if (ImGui::BeginMenu(submenu.text.c_str(), submenu.enabled)) {
      painter.items(submenu.items);
      ImGui::EndMenu();
    }
    ImGui::PopID();
  }
  ImGui::EndMainMenuBar();
  return painter.chosen();
}

}  // namespace qv
