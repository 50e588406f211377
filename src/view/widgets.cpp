/*
 * Supplies hand-drawn ImGui widgets, text fields that edit a std::string in place, and helpers
 * that place and order windows. The fields lend ImGui the string's own buffer: edit_callback grows
 * it, and the length is cut back after the field is drawn. A menu command travels to the field
 * through the one shared slot g_field_command, so it must be sent before that field is drawn in
 * the same frame. The flat buttons lay down an invisible ImGui button first, then paint over its
 * rectangle.
 */
#include "view/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include <imgui_internal.h>

#include "view/theme.h"

namespace qv {
namespace {

// Rounds to the nearest 1/32: 10.02 becomes 321 / 32 = 10.03125. Such values are exact in a float
// at ordinary screen sizes, so a position plus a difference of two of them lands exactly on the
// far edge.
float to_32nd(float v) { return std::round(v * 32.0f) / 32.0f; }

constexpr const char* k_menu_icon_room = "\u2003 ";  // the icon column of a menu: an em and a gap

// The command a menu sent to the editing text field, for the frame it was sent in.
struct PendingFieldCommand {
  TextFieldCommand command;
  // Read for Paste alone; Cut and Copy work on the field's own text.
  std::string paste_text;
  int frame;
};
// A single slot: a second command sent before a field has taken the first replaces it.
std::optional<PendingFieldCommand> g_field_command;

// A paste brings only what the keyboard could type into the field: no control
// characters, except line breaks in a multi-line field.
std::string pastable(std::string_view text, bool multiline) {
  std::string out;
  // The cast keeps the bytes of UTF-8 sequences, 0x80 and above, which a signed char would show as
  // negative. Carriage returns and tabs go: "a\r\nb" becomes "a\nb" in a multi-line field and "ab"
  // in a single-line one.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || (multiline && c == '\n')) out += c;
  return out;
}

void perform_field_command(ImGuiInputTextCallbackData* data, const PendingFieldCommand& pending) {
  // A selection made backwards has its start after its end, so the two are put in order first.
  int from = std::min(data->SelectionStart, data->SelectionEnd);
  int to = std::max(data->SelectionStart, data->SelectionEnd);
  // Without a selection Cut and Copy widen to the whole text, while Paste keeps the empty range
  // and so replaces nothing.
  if (pending.command != TextFieldCommand::Paste && from == to) from = 0, to = data->BufTextLen;
  const bool read_only = (data->Flags & ImGuiInputTextFlags_ReadOnly) != 0;
  if (pending.command != TextFieldCommand::Paste) {
    // The clipboard is filled before DeleteChars takes the text out of the buffer. In a read-only
    // field Cut ends after this step, as Copy does.
    ImGui::SetClipboardText(std::string(data->Buf + from, data->Buf + to).c_str());
    if (pending.command == TextFieldCommand::Copy || read_only) return;
    data->DeleteChars(from, to - from);
    return;
  }
  if (read_only) return;
  const std::string text = pastable(pending.paste_text, (data->Flags & ImGuiInputTextFlags_Multiline) != 0);
  // Deleting starts at `from`, so that offset is still valid for the insertion.
  if (from != to) data->DeleteChars(from, to - from);
  data->InsertChars(from, text.c_str(), text.c_str() + text.size());
}

// Grows the string to the buffer size ImGui asks for (the terminator in its own last
// byte; the text's length is taken back after the field), and performs a menu's
// command while editing.
int edit_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto& text = *static_cast<std::string*>(data->UserData);
    // BufSize counts the terminator: a request for 8 bytes gives a string of length 7, whose
    // data() spans 8 bytes with its own null.
    text.resize(static_cast<std::size_t>(data->BufSize - 1));
    // The resize may have moved the storage, so ImGui must be given the new address before it
    // writes on.
    data->Buf = text.data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && g_field_command) {
    // The command leaves the slot before it is judged, so it runs at most once. One sent while no
    // field was editing waits here until some field becomes active, and the frame test then
    // discards it.
    const PendingFieldCommand pending = *std::exchange(g_field_command, std::nullopt);
    if (pending.frame == ImGui::GetFrameCount()) perform_field_command(data, pending);
  }
  return 0;
}

}  // namespace

TabLook tab_look(bool current, bool hovered) {
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  // Tested before `hovered`, so the pointer does not change the look of the current tab.
  if (current) return {dark ? IM_COL32(45, 45, 45, 255) : IM_COL32(255, 255, 255, 255), text};
  if (hovered) return {dark ? IM_COL32(35, 35, 35, 255) : IM_COL32(225, 225, 225, 255), text};
  return {0, dark ? IM_COL32(140, 140, 140, 255) : IM_COL32(100, 100, 100, 255)};
}

bool tab_button(std::string_view label, bool selected, float font_size) {
  ImFont* font = ImGui::GetFont();
  // Measured at `font_size`, not at ImGui's current size. A label 60 wide gives an 84 × 30 button
  // with 12 points free on each side.
  const ImVec2 text = font->CalcTextSizeA(font_size, FLT_MAX, 0, label.data(), label.data() + label.size());
  const ImVec2 size(text.x + 24, 30);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The label is the identity, so two tabs with the same label in one ID scope would collide. Both
  // ends are passed because a string_view need not be null-terminated.
  ImGui::PushID(label.data(), label.data() + label.size());
  const bool clicked = ImGui::InvisibleButton("##tab", size);
  ImGui::PopID();
  if (ImGui::IsItemVisible()) {
    const TabLook look = tab_look(selected, ImGui::IsItemHovered());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    if (look.fill) dl->AddRectFilled(pos, max, look.fill, 6.0f, ImDrawFlags_RoundCornersTop);
    dl->AddText(font, font_size, ImVec2(pos.x + (size.x - text.x) / 2, pos.y + (size.y - text.y) / 2), look.ink,
                label.data(), label.data() + label.size());
  }
  return clicked;
}

bool icon_button(TextureCache& textures, Icon icon, bool selected, float width, float height) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(width + 2 * padding.x, height + 2 * padding.y);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(static_cast<int>(icon));
  const bool clicked = ImGui::InvisibleButton("##icon_button", size);
  ImGui::PopID();
  // Scrolled out of view there is nothing to paint, but the click result is still returned.
  if (!ImGui::IsItemVisible()) return clicked;
  ImU32 fill = 0;
  if (selected) {
    fill = ImGui::GetColorU32(ImGuiCol_Header);
  } else if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    // `c` is a copy, so fading it leaves the style's colour as it was.
    ImVec4 c = ImGui::GetStyleColorVec4(ImGui::IsItemActive() ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered);
    c.w *= 0.8f;
    fill = ImGui::GetColorU32(c);
  }
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  if (fill) dl.AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), fill, 8.0f);
  paint_icon(textures, icon, dl, ImVec2(pos.x + padding.x, pos.y + padding.y), ImVec2(width, height),
             ImGui::GetColorU32(ImGuiCol_Text));
  return clicked;
}

bool menu_item_with_icon(TextureCache& textures, Icon icon, const char* label, bool enabled) {
  // Taken before the item is submitted, since that moves the cursor on to the next entry.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The blank string goes in as the entry's icon text: ImGui reserves the icon column for it, and
  // the picture is painted there afterwards at OffsetIcon.
  const bool clicked = ImGui::MenuItemEx(label, k_menu_icon_room, nullptr, false, enabled);
  const float side = ImGui::GetFontSize();
  const float x = pos.x + ImGui::GetCurrentWindow()->DC.MenuColumns.OffsetIcon;
  const ImVec4 tint = ImGui::GetStyleColorVec4(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  paint_icon(textures, icon, *ImGui::GetWindowDrawList(), ImVec2(x, pos.y), ImVec2(side, side),
             ImGui::GetColorU32(tint));
  return clicked;
}

// ImGui 1.86 tests keys by the backend's own index, which GetKeyIndex looks up.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

void drop_keyboard_input() {
  ImGuiIO& io = ImGui::GetIO();
  // Typed characters are queued apart from the key states; clearing only the keys would still let
  // the letters reach an active field.
  io.ClearInputCharacters();
  io.ClearInputKeys();
}

bool text_field_has_keyboard() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // InputTextState keeps the ID of the last field edited, so it counts only while that ID is also
  // the active one. Without the test for 0, a context in which nothing was ever edited would
  // match, both being 0.
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

ImGuiWindowFlags opens_without_keys_flags() {
  return text_field_has_keyboard() ? ImGuiWindowFlags_NoFocusOnAppearing : ImGuiWindowFlags_None;
}

bool input_text(const char* label, std::string& text, ImGuiInputTextFlags flags) {
  return input_text_with_hint(label, nullptr, text, flags);
}

bool input_text_with_hint(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
  // The buffer offered is just the text and its terminator, so growth goes through edit_callback.
  // CallbackAlways is what lets a waiting menu command run in the active field.
  const bool changed = ImGui::InputTextWithHint(
      label, hint, text.data(), text.size() + 1,
      flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, edit_callback, &text);
  // The string can be longer than the text in it: after "hello" is shortened to "he" its size is
  // still 5, and the first null gives the true length of 2.
  text.resize(std::strlen(text.c_str()));
  return changed;
}

bool text_field(const char* id, std::string& text, float width, float font_size) {
  // The current font drawn at `font_size` for this widget only.
  ImFont* font = ImGui::GetFont();
  const float scale = font->Scale;
  // PushFont works out the size from Scale at the moment of the call, so Scale is set first. At
  // scale 1 and a current size of 16, asking for 20 gives 1.25.
  font->Scale = scale * font_size / ImGui::GetFontSize();
  ImGui::PushFont(font);
  ImGui::SetNextItemWidth(width);
  const bool changed = input_text(id, text);
  // Restored before PopFont, which computes the size again from the font it returns to, usually
  // this same one.
  font->Scale = scale;
  ImGui::PopFont();
  return changed;
}

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

void spinner() {
  const float r = ImGui::GetTextLineHeight() / 2 - 1;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + r + 1, p.y + r + 1);
  // Six radians a second is nearly one turn. The arc covers 4.5 of the 6.28 radians of a circle,
  // and the gap left open makes the turning visible.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, start, start + 4.5f, 16);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
  ImGui::Dummy(ImVec2(2 * r + 2, 2 * r + 2));
}

void unformatted_text(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void hover_text(const char* text) {
  // Passed through "%s" so that a percent sign in the text is not taken for a format.
  if (ImGui::IsItemHovered() && text) ImGui::SetTooltip("%s", text);
}

bool input_text_multiline(const char* label, std::string& text, ImVec2 size, ImGuiInputTextFlags flags) {
  const bool changed = ImGui::InputTextMultiline(
      label, text.data(), text.size() + 1, size,
      flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, edit_callback, &text);
  // The length is taken back as in input_text_with_hint.
  text.resize(std::strlen(text.c_str()));
  return changed;
}

void send_to_text_field(TextFieldCommand command, std::string paste_text) {
  g_field_command = PendingFieldCommand{command, std::move(paste_text), ImGui::GetFrameCount()};
}

void editor_message(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, k_editor_message_red);
  ImGui::PushTextWrapPos(0);
  unformatted_text(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void undo_in_text_field(bool redo) {
  // The editing keys of the text fields' own undo, as ImGui 1.86 hands them to its text editor.
  static_assert(IMGUI_VERSION_NUM == 18600, "check the text editor's undo and redo keys");
  constexpr int k_undo_key = 0x20000A, k_redo_key = 0x20000B;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiInputTextState& field = g.InputTextState;
  // The state outlives the editing of its field, so without the match with ActiveId the undo would
  // go to a field no longer in use.
  if (g.ActiveId == 0 || field.ID != g.ActiveId || (field.Flags & ImGuiInputTextFlags_ReadOnly) != 0) return;
  // This changes ImGui's working copy of the text; the caller's string follows when the active
  // field is drawn.
  field.OnKeyPressed(redo ? k_redo_key : k_undo_key);
  field.ClearSelection();
}

void experimental_badge() {
  const ImVec4 amber(196 / 255.0f, 120 / 255.0f, 0, 1);
  const char* text = "Experimental";
  const ImVec2 ts = ImGui::CalcTextSize(text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Room for 5 points left and right and 1 above and below: a text of 80 × 14 gives a badge of 90
  // × 16.
  const ImVec2 size(ts.x + 10, ts.y + 2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  dl->AddRectFilled(pos, max, IM_COL32(196, 120, 0, 41), 4.0f);
  dl->AddRect(pos, max, IM_COL32(196, 120, 0, 128), 4.0f, 0, 1.0f);
  dl->AddText(ImVec2(pos.x + 5, pos.y + 1), ImGui::GetColorU32(amber), text);
  ImGui::Dummy(size);
}

void show_modal_backdrop(bool paint) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 min(to_32nd(vp->Pos.x), to_32nd(vp->Pos.y));
  const ImVec2 max(to_32nd(vp->Pos.x + vp->Size.x), to_32nd(vp->Pos.y + vp->Size.y));
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(ImVec2(max.x - min.x, max.y - min.y));
  // Without padding the invisible button starts at the window's very corner and covers all of it,
  // leaving no strip at the edges.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // The flags keep the backdrop from taking the focus as it appears and from rising when clicked;
  // its place in the order comes from the explicit call below.
  ImGui::Begin("##modal_backdrop", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Above everything drawn before it (the canvas, the strips, hidden windows); the
  // windows of the modal layer bring themselves in front of it.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (paint) ImGui::GetWindowDrawList()->AddRectFilled(min, max, IM_COL32(0, 0, 0, 160));
  ImGui::InvisibleButton("##backdrop", ImVec2(max.x - min.x, max.y - min.y));
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void keep_in_front_with_popups() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // The display order is one of root windows, so a call from inside a child window must raise its
  // root.
  ImGuiWindow* window = ImGui::GetCurrentWindow()->RootWindow;
  ImGui::BringWindowToDisplayFront(window);
  // A pop-up is its own root: it belongs to the window whose contents opened it, or to
  // a pop-up of that window.
  ImVector<ImGuiWindow*> owners;
  owners.push_back(window);
  // The stack runs in opening order, so an owner is listed before the pop-ups it opened. A list
  // opened by the window is accepted and added to `owners`, a menu opened from that list is then
  // accepted through it, and the last one raised ends up in front. Another window's pop-ups stay
  // where they are.
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    ImGuiWindow* shown = popup.Window;
    // `Window` is null for a pop-up that was asked to open but has not been begun yet.
    if (!shown || !shown->ParentWindow || !owners.contains(shown->ParentWindow->RootWindow)) continue;
    ImGui::BringWindowToDisplayFront(shown);
    owners.push_back(shown);
  }
}

bool current_window_is_moving() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Roots are compared, so a drag that began in a child window counts as well.
  return g.MovingWindow != nullptr && g.MovingWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow;
}

bool begin_grid(const char* id, int columns, ImVec2 spacing, bool striped) {
  // Padding applies on both sides of a cell, so each takes half: a spacing of 12 puts 6 + 6
  // between neighbouring columns.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2, spacing.y / 2));
  const bool open =
      ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit | (striped ? ImGuiTableFlags_RowBg : 0));
  // A grid that did not open gets no end_grid, so the style variable is popped here. Call end_grid
  // only after begin_grid returned true.
  if (!open) ImGui::PopStyleVar();
  return open;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void grid_row(const char* label, bool beside_field) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  if (beside_field) ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
}

float content_top() {
  // The work area ImGui publishes lags a frame behind the bars drawn; the one being
  // built is exact from the first frame on.
  return static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->GetBuildWorkRect().Min.y;
}

Rect window_area() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // In a main window shorter than its bars the top stops at the bottom edge, which gives an area
  // of height 0 rather than a negative one.
  const float top = std::min(content_top(), vp->Pos.y + vp->Size.y);
  return {{vp->Pos.x, top}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}};
}

std::optional<ImVec2> keep_next_window_inside(const char* name, const Rect& area, ImVec2 min_size,
                                              std::optional<WindowPlace> place) {
  const ImVec2 room(std::max(area.width(), 0.0f), std::max(area.height(), 0.0f));
  // A minimum of 400 in a room of 300 becomes 300. This also keeps `least` from exceeding `room`,
  // which std::clamp requires below.
  const ImVec2 least(std::min(min_size.x, room.x), std::min(min_size.y, room.y));
  ImGui::SetNextWindowSizeConstraints(least, room);
  // The size it will have: the one asked for this frame, else the last frame's.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  std::optional<ImVec2> size;
  if (window) size = window->SizeFull;
  // An unconditional size (Always or 0) holds for this frame. One with another condition is
  // counted only while the window does not exist yet; for a known window its last full size
  // stands.
  if (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize &&
      (!window || g.NextWindowData.SizeCond == ImGuiCond_Always || g.NextWindowData.SizeCond == 0))
    size = g.NextWindowData.SizeVal;
  // Clamped as the constraints above will clamp it, so the position is tested against the size
  // really shown. With no size known it is 0, and only the corner itself is tested.
  const ImVec2 fitted = size ? ImVec2(std::clamp(size->x, least.x, room.x), std::clamp(size->y, least.y, room.y))
                             : ImVec2(0, 0);
  if (!place && !window) return std::nullopt;  // ImGui's first place for it is tested from the next frame on
  // A pivot of 0.5, 0.5 at 400, 300 with a size of 200 × 100 puts the top-left corner at 300, 250.
  const ImVec2 pos = place ? ImVec2(place->at.x - place->pivot.x * fitted.x, place->at.y - place->pivot.y * fitted.y)
                           : window->Pos;
  // In an area from 0 to 800, a window 300 wide at 600 moves to 500. The inner max keeps the upper
  // bound from falling below the lower one.
  const ImVec2 moved(std::clamp(pos.x, area.min.x, std::max(area.max.x - fitted.x, area.min.x)),
                     std::clamp(pos.y, area.min.y, std::max(area.max.y - fitted.y, area.min.y)));
  const bool inside = moved.x == pos.x && moved.y == pos.y;
  // Nothing was asked and nothing sticks out, so no position is set and the user's own dragging
  // goes on undisturbed.
  if (!place && inside) return std::nullopt;
  // Inside, the pivot stays ImGui's, applied to this frame's size (a window sized by its
  // content may change it).
  if (inside)
    ImGui::SetNextWindowPos(place->at, ImGuiCond_Always, place->pivot);
  else
    ImGui::SetNextWindowPos(moved, ImGuiCond_Always);
  return moved;
}

ImVec2 property_dock_position(float width, float tabs_bottom) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // In a main window 1000 wide at x 0, a width of 300 gives 660, so the right edge lies at 960.
  // Where the window is too narrow for that, the left edge wins.
  return ImVec2(std::max(vp->Pos.x + vp->Size.x - 40 - width, vp->Pos.x), tabs_bottom + 20);
}

void update_dock_flag(bool dragging, bool released, ImVec2 window_pos, ImVec2 dock, bool& docked) {
  // Cleared before the test below, so a release reported in the same frame as the drag can still
  // dock the window.
  if (dragging) docked = false;
  const float dx = window_pos.x - dock.x, dy = window_pos.y - dock.y;
  // The limit itself is outside: offsets of 30 and 40 make exactly 50 and leave it undocked, while
  // 29 and 40 make about 49.4 and dock it.
  if (released && !docked && std::sqrt(dx * dx + dy * dy) < 50.0f) docked = true;
}

void snap_to_dock(bool window_dragged, ImVec2 window_pos, bool& docked, ImVec2 dock) {
  update_dock_flag(window_dragged, ImGui::IsMouseReleased(ImGuiMouseButton_Left), window_pos, dock, docked);
}

}  // namespace qv
