#include "view/icons.h"

#include <array>

#include "assets.h"
#include "base/text.h"

namespace qv {
namespace {

constexpr std::array<std::string_view, k_icon_count> k_stems{
    "selector", "pan", "connection", "new", "open", "save", "save_as", "cut", "copy", "paste", "delete",
    "undo", "redo", "library", "data_label", "add_block", "show_order", "terminal", "program_stm32",
    "program_stm32_running", "dropdown", "simulate", "view", "export_stm32", "export_desktop", "export_pdf",
    "signal_monitor", "restart", "stop", "snapshot", "clear_snapshot", "rotate_cw", "rotate_ccw", "flip_h",
    "flip_v", "extract_to_subsystem", "help", "settings", "nav_home", "nav_up", "sheet_main", "sheet_subsystem",
    "sheet_state"};

}  // namespace

std::string_view icon_stem(Icon icon) { return k_stems[static_cast<std::size_t>(icon)]; }

const ImageSource& image_source(Icon icon) {
  static const std::array<ImageSource, k_icon_count> sources = [] {
    std::array<ImageSource, k_icon_count> made;
    for (std::size_t i = 0; i < k_icon_count; ++i) {
      const std::string file = "icon_" + std::string(k_stems[i]) + ".svg";
      const Bytes bytes = get_embedded_asset(file).value_or(Bytes{});
      const std::string_view text = trim(as_text(bytes));
      made[i] = {"bytes://" + file, Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size())};
    }
    return made;
  }();
  return sources[static_cast<std::size_t>(icon)];
}

std::optional<SizedIcon> icon_texture(TextureCache& textures, Icon icon, float size) {
  const ImageSource& src = image_source(icon);
  auto intrinsic = textures.size(src.uri, src.bytes);
  if (!intrinsic || intrinsic->height <= 0) return std::nullopt;
  const float width = size * static_cast<float>(intrinsic->width / intrinsic->height);
  // Rasterise at the pixel size shown, so icons stay crisp at every scale.
  const float px = ImGui::GetIO().DisplayFramebufferScale.y;
  auto tex = textures.texture(src.uri, src.bytes, static_cast<int>(width * px + 0.5f), static_cast<int>(size * px + 0.5f));
  if (!tex) return std::nullopt;
  return SizedIcon{*tex, ImVec2(width, size)};
}

bool draw_icon(TextureCache& textures, Icon icon, float size, ImVec4 tint) {
  const auto sized = icon_texture(textures, icon, size);
  if (!sized) return false;
  ImGui::Image(sized->texture.imgui_id(), sized->size, ImVec2(0, 0), ImVec2(1, 1), tint);
  return true;
}

bool paint_icon(TextureCache& textures, Icon icon, ImDrawList& draw_list, ImVec2 min, ImVec2 size, ImU32 tint) {
  const ImageSource& src = image_source(icon);
  const ImVec2 px = ImGui::GetIO().DisplayFramebufferScale;
  auto tex = textures.texture(src.uri, src.bytes, static_cast<int>(size.x * px.x + 0.5f),
                              static_cast<int>(size.y * px.y + 0.5f));
  if (!tex) return false;
  draw_list.AddImage(tex->imgui_id(), min, ImVec2(min.x + size.x, min.y + size.y), ImVec2(0, 0), ImVec2(1, 1), tint);
  return true;
}

}  // namespace qv
