// Small widgets shared by several windows: flat tabs, icon buttons, a text field, the
// "Experimental" badge, the backdrop behind modal windows, and the docking rule of the
// side windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "base/geometry.h"

#include "view/icons.h"

namespace qv {

// A flat tab: (text width + 24) × 30 points, top corners rounded by 6. Returns whether
// it was clicked.
bool tab_button(std::string_view label, bool selected, float font_size);

// The colours of a flat tab: the fill (0: none) and the ink of its text and icon. The
// current tab stands out in the fill of the strip below it; a hovered one is shaded.
struct TabLook {
  ImU32 fill = 0;
  ImU32 ink = 0;
};
TabLook tab_look(bool current, bool hovered);

// A button showing `icon` width × height points, framed by the style's frame padding,
// corners rounded by 8 and no outline: filled with the selection colour while selected,
// else with the hovered (or pressed) button fill at 80 % opacity, else not at all.
// Identified by its icon within the current ID scope. Returns whether it was clicked;
// the caller may attach a hover text to the last item.
bool icon_button(TextureCache& textures, Icon icon, bool selected, float width, float height);

// A menu entry with `icon` in the menu's icon column, tinted with the text colour (the
// disabled text colour when not `enabled`). Returns whether it was clicked.
bool menu_item_with_icon(TextureCache& textures, Icon icon, const char* label, bool enabled = true);

// A fresh press of `key` this frame (repeats not counted).
bool key_pressed(ImGuiKey key);
// This frame's typed characters and keys reach no widget; keys held are let go, as
// when the window loses the keyboard to another.
void drop_keyboard_input();

// Whether a text field holds the keyboard now.
bool text_field_has_keyboard();
// The flags of a window that the application may open by itself (a run ends, a line
// is logged, a question comes): while a text field holds the keyboard it opens behind
// the keys, which stay the field's; otherwise it takes the focus as it opens.
ImGuiWindowFlags opens_without_keys_flags();

// A single-line text field editing `text` in place; returns whether it changed.
bool input_text(const char* label, std::string& text, ImGuiInputTextFlags flags = 0);
// The same showing `hint` (when not null) while the text is empty.
bool input_text_with_hint(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// The same, `width` points wide, with its text `font_size` points high.
bool text_field(const char* id, std::string& text, float width, float font_size);
// The same with several lines, `size` points large.
bool input_text_multiline(const char* label, std::string& text, ImVec2 size, ImGuiInputTextFlags flags = 0);

void experimental_badge();

// A message under an editor (a refused value, a validation finding): red, wrapped at
// the edge of the cell or window.
inline const ImVec4 k_editor_message_red(1, 0, 0, 1);
void editor_message(std::string_view text);

// An empty vertical gap of `height` points (plus the item spacing).
void space(float height);
// A small arc in the text colour, turning with the time: work is going on.
void spinner();
// `text` as it is, no formatting.
void unformatted_text(std::string_view text);
// `text` as a tooltip while the last item is hovered; nothing for null.
void hover_text(const char* text);

// Cut, Copy or Paste for the text field that holds the keyboard, as a menu sends them:
// that field (input_text or input_text_multiline) performs it when it is drawn later in
// this frame, as it would the keys; without a field editing this frame it is dropped.
// Cut and Copy take the selection, or the whole text when nothing is selected; Paste
// replaces the selection.
enum class TextFieldCommand : std::uint8_t { Cut, Copy, Paste };
void send_to_text_field(TextFieldCommand command, std::string paste_text = {});
// Undo (or redo) of the typing in the text field that holds the keyboard, as its own
// Ctrl+Z (Ctrl+Y) does; the field shows the result when it is drawn later in this frame.
// Nothing happens without such a field, or when the field is read-only.
void undo_in_text_field(bool redo);

// Blocks clicks to everything below the windows drawn after it; dims the screen when
// `paint` is set.
void show_modal_backdrop(bool paint);

// Two- or more-column grids of labelled rows, as the settings tabs lay them out:
// `spacing` is the room between columns and between rows.
bool begin_grid(const char* id, int columns, ImVec2 spacing, bool striped = false);
void end_grid();
// Starts a row with `label` in the first column; the caller fills the second. With
// `beside_field` the label sits level with the text of a framed field.
void grid_row(const char* label, bool beside_field = false);

// The top of the window's content area: below the menu bar, once that is drawn this frame.
float content_top();

// The main window below the menu bar: where every floating window lies.
Rect window_area();

// Where a floating window is to go this frame: its point `at`, the point of the window
// at `pivot` (0, 0 its top-left corner, 1, 1 its bottom-right) put there.
struct WindowPlace {
  ImVec2 at;
  ImVec2 pivot{0, 0};
};

// Call before the Begin of the floating window `name` (after a size asked for it): the
// window stays whole inside `area`, its title bar and close button with it. It is made
// no larger than the area and, where the area allows, no smaller than `min_size`; it
// goes to `place` when given, and is moved back inside where it would lie partly
// outside (a smaller main window, a drag past the edge). Returns the top-left corner
// set for this frame; none when ImGui's own stands.
std::optional<ImVec2> keep_next_window_inside(const char* name, const Rect& area, ImVec2 min_size = {0, 0},
                             std::optional<WindowPlace> place = std::nullopt);

// The position forced on a docked property window, for a window `width` wide: its
// top-right corner 40 points from the right edge and 20 below the sheet-tab strip
// (`tabs_bottom`), which leaves the strip whole: 60 below the content area's top where
// no update strip comes before the tabs.
ImVec2 property_dock_position(float width, float tabs_bottom);

// Brings the current window in front of every other, and its open pop-ups (lists,
// colour pickers, context menus, and theirs) in front of it, in the order they opened:
// for windows that keep themselves in front every frame (call between Begin and End).
void keep_in_front_with_popups();

// Whether the user is dragging the current window (call between Begin and End).
bool current_window_is_moving();

// Call right after ImGui::End() of a dockable window, with the window's position:
// dragging it undocks it; releasing it within 50 points of `dock` docks it again.
void snap_to_dock(bool window_dragged, ImVec2 window_pos, bool& docked, ImVec2 dock);

// The docking decision itself, free of ImGui state.
void update_dock_flag(bool dragging, bool released, ImVec2 window_pos, ImVec2 dock, bool& docked);

}  // namespace qv
