// The icon set of toolbars, menus, palettes and sheet tabs: white SVG drawings on a
// 40 × 40 view box (dropdown: 10 × 40), embedded as "icon_<stem>.svg".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "base/embedded_store.h"
#include "view/texture_cache.h"

namespace qv {

enum class Icon : std::uint8_t {
  Selector, Pan, Connection, New, Open, Save, SaveAs, Cut, Copy, Paste, Delete, Undo, Redo, Library, DataLabel,
  AddBlock, ShowOrder, Terminal, ProgramStm32, ProgramStm32Running, Dropdown, Simulate, View, ExportStm32,
  ExportDesktop, ExportPdf, SignalMonitor, Restart, Stop, Snapshot, ClearSnapshot, RotateCw, RotateCcw, FlipH,
  FlipV, ExtractToSubsystem, Help, Settings, NavHome, NavUp, SheetMain, SheetSubsystem, SheetState,
};
inline constexpr std::size_t k_icon_count = 43;

// The file stem of an icon ("save_as" for SaveAs).
std::string_view icon_stem(Icon icon);

// What the image widgets need: the cache key "bytes://icon_<stem>.svg" and the SVG
// text with white space removed at both ends. Made once per icon.
struct ImageSource {
  std::string uri;
  Bytes bytes;
};
const ImageSource& image_source(Icon icon);

// Where to find the icon for drawing it `size` points high at the display's pixel
// density, and the size in points it takes (width by its aspect ratio); none when it
// cannot be made. Every icon drawn at one size lies in one texture, so that a run of
// them costs the renderer one draw command.
struct SizedIcon {
  Texture texture;
  ImVec2 size;
  ImVec2 uv0, uv1;  // the icon's part of the texture
};
std::optional<SizedIcon> icon_texture(TextureCache& textures, Icon icon, float size);

// Draws the icon `size` points high (width by its aspect ratio), tinted; returns false
// when the image could not be made (nothing is drawn then).
bool draw_icon(TextureCache& textures, Icon icon, float size, ImVec4 tint = ImVec4(1, 1, 1, 1));

// Paints the icon into the rectangle `min` + `size` of `draw_list` (stretched to it),
// tinted; false when the image could not be made.
bool paint_icon(TextureCache& textures, Icon icon, ImDrawList& draw_list, ImVec2 min, ImVec2 size, ImU32 tint);

}  // namespace qv
