/*
 * Draws the icon set from embedded SVG texts packed into one texture per pixel height.
 * icon_texture rounds the wanted size to pixels, lays the atlas out, asks the texture cache for it
 * with draw_atlas as the maker, and returns the icon's part as texture coordinates. draw_icon and
 * paint_icon put that part on screen, as an ImGui item or into a given draw list. The SVG texts
 * and aspect ratios are read on first use and kept in function statics, so later layouts are plain
 * arithmetic.
 */
#include "view/icons.h"

#include <algorithm>
#include <array>

#include "assets.h"
#include "base/text.h"

namespace qv {
namespace {

// Indexed by the value of Icon, so the order must follow the enumerators. A missing entry at the
// end would still compile and leave an empty stem.
constexpr std::array<std::string_view, k_icon_count> k_stems{
    "selector", "pan", "connection", "new", "open", "save", "save_as", "cut", "copy", "paste", "delete",
    "undo", "redo", "library", "data_label", "add_block", "show_order", "terminal", "program_stm32",
    "program_stm32_running", "dropdown", "simulate", "view", "export_stm32", "export_desktop", "export_pdf",
    "signal_monitor", "restart", "stop", "snapshot", "clear_snapshot", "rotate_cw", "rotate_ccw", "flip_h",
    "flip_v", "extract_to_subsystem", "help", "settings", "nav_home", "nav_up", "sheet_main", "sheet_subsystem",
    "sheet_state"};

// Icons side by side in one texture, this many transparent texels apart so that
// filtering never reaches a neighbour.
constexpr int k_atlas_gap = 2;

// Width over height of each icon's drawing; 0 for one that cannot be read.
const std::array<double, k_icon_count>& icon_aspects() {
  static const std::array<double, k_icon_count> aspects = [] {
    std::array<double, k_icon_count> a{};
    for (std::size_t i = 0; i < k_icon_count; ++i)
      if (auto size = svg_size(image_source(static_cast<Icon>(i)).bytes); size && size->height > 0)
        a[i] = size->width / size->height;
    return a;
  }();
  return aspects;
}

struct AtlasLayout {
  int height = 0;
  int total_width = 0;
  std::array<int, k_icon_count> x{}, width{};
};

// Places the icons left to right in enum order. At height 16 an aspect of 1 gives width 16, so the
// next icon starts at 16 + 2 = 18; an aspect of 0.25 gives 4.
AtlasLayout atlas_layout(int height) {
  AtlasLayout layout;
  layout.height = height;
  for (std::size_t i = 0; i < k_icon_count; ++i) {
    const double aspect = icon_aspects()[i];
    layout.x[i] = layout.total_width;
    // Width 0 marks an unreadable icon, so a very narrow drawing is held at 1 pixel to stay
    // distinct from it.
    layout.width[i] = aspect > 0 ? std::max(1, static_cast<int>(height * aspect + 0.5)) : 0;
    layout.total_width += layout.width[i] + k_atlas_gap;
  }
  return layout;
}

Result<IconImage> draw_atlas(const AtlasLayout& layout) {
  IconImage atlas;
  atlas.width = layout.total_width;
  atlas.height = layout.height;
  // The zero fill makes the gaps, and icons that fail to rasterise, transparent.
  atlas.rgba.assign(static_cast<std::size_t>(atlas.width) * atlas.height * 4, 0);
  for (std::size_t i = 0; i < k_icon_count; ++i) {
    if (layout.width[i] <= 0) continue;
    auto image = rasterize_svg(image_source(static_cast<Icon>(i)).bytes, layout.width[i], layout.height);
    if (!image) continue;  // that icon stays blank
    // Bytes in one pixel row of the icon; the copy relies on the image having exactly the size
    // asked for.
    const std::size_t row = static_cast<std::size_t>(layout.width[i]) * 4;
    // In an atlas 100 wide, row 2 of an icon at x = 18 starts at byte (2 * 100 + 18) * 4 = 872.
    for (int y = 0; y < layout.height; ++y)
      std::copy_n(image->rgba.data() + y * row, row,
                  atlas.rgba.data() + (static_cast<std::size_t>(y) * atlas.width + layout.x[i]) * 4);
  }
  return atlas;
}

}  // namespace

std::string_view icon_stem(Icon icon) { return k_stems[static_cast<std::size_t>(icon)]; }

const ImageSource& image_source(Icon icon) {
  static const std::array<ImageSource, k_icon_count> sources = [] {
    std::array<ImageSource, k_icon_count> made;
    for (std::size_t i = 0; i < k_icon_count; ++i) {
      const std::string file = "icon_" + std::string(k_stems[i]) + ".svg";
      // An asset that is not found becomes an empty text instead of an error.
      const Bytes bytes = get_embedded_asset(file).value_or(Bytes{});
      const std::string_view text = trim(as_text(bytes));
      made[i] = {"bytes://" + file, Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size())};
    }
    return made;
  }();
  return sources[static_cast<std::size_t>(icon)];
}

std::optional<SizedIcon> icon_texture(TextureCache& textures, Icon icon, float size) {
  const float px = ImGui::GetIO().DisplayFramebufferScale.y;
  // Points become whole pixels, rounded to nearest: size 15 at scale 1.5 is 22.5 and gives 23.
  const AtlasLayout layout = atlas_layout(static_cast<int>(size * px + 0.5f));
  const std::size_t i = static_cast<std::size_t>(icon);
  if (layout.height <= 0 || layout.width[i] <= 0) return std::nullopt;
  // The key is the same for every icon, which is what makes them share a texture. The maker
  // captures the local layout by reference, so it must not be called after this function returns.
  auto tex = textures.texture("atlas://icons", layout.total_width, layout.height, [&] { return draw_atlas(layout); });
  if (!tex) return std::nullopt;
  const float total = static_cast<float>(layout.total_width);
  // The width goes back from whole pixels to points. With x = 18, width 16 and a total of 100, u
  // runs from 0.18 to 0.34.
  return SizedIcon{*tex, ImVec2(static_cast<float>(layout.width[i]) / px, size),
                   ImVec2(static_cast<float>(layout.x[i]) / total, 0),
                   ImVec2(static_cast<float>(layout.x[i] + layout.width[i]) / total, 1)};
}

bool draw_icon(TextureCache& textures, Icon icon, float size, ImVec4 tint) {
  const auto sized = icon_texture(textures, icon, size);
  if (!sized) return false;
  ImGui::Image(sized->texture.imgui_id(), sized->size, sized->uv0, sized->uv1, tint);
  return true;
}

bool paint_icon(TextureCache& textures, Icon icon, ImDrawList& draw_list, ImVec2 min, ImVec2 size, ImU32 tint) {
  // The height alone picks the atlas; a width that differs from the icon's own stretches the
  // image.
  const auto sized = icon_texture(textures, icon, size.y);
  if (!sized) return false;
  draw_list.AddImage(sized->texture.imgui_id(), min, ImVec2(min.x + size.x, min.y + size.y), sized->uv0, sized->uv1,
                     tint);
  return true;
}

}  // namespace qv
