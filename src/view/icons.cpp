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

ImageSource image_source(Icon icon) {
  const std::string file = "icon_" + std::string(icon_stem(icon)) + ".svg";
  const Bytes bytes = get_embedded_asset(file).value_or(Bytes{});
  const std::string_view text = trim(as_text(bytes));
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  return {"bytes://" + file, Bytes(begin, text.size())};
}

bool draw_icon(TextureCache& textures, Icon icon, float size, ImVec4 tint) {
  const ImageSource src = image_source(icon);
  auto intrinsic = textures.size(src.uri, src.bytes);
  if (!intrinsic || intrinsic->height <= 0) return false;
  const float width = size * static_cast<float>(intrinsic->width / intrinsic->height);
  // Rasterise at the pixel size shown, so icons stay crisp at every scale.
  const float px = ImGui::GetIO().DisplayFramebufferScale.y;
  auto tex = textures.texture(src.uri, src.bytes, static_cast<int>(width * px + 0.5f), static_cast<int>(size * px + 0.5f));
  if (!tex) return false;
  ImGui::Image(tex->imgui_id(), ImVec2(width, size), ImVec2(0, 0), ImVec2(1, 1), tint);
  return true;
}

}  // namespace qv
