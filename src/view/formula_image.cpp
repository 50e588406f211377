#include "view/formula_image.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "assets.h"

namespace qv {

void formula_image(TextureCache& textures, std::string_view formula) {
  auto text_label = [&] { ImGui::TextUnformatted(formula.data(), formula.data() + formula.size()); };
  auto found = find_formula_svg(formula);
  if (!found) return text_label();
  auto size = textures.size(found->uri, found->svg);
  if (!size) return text_label();

  // Full size: the image's own height, at most the limit; then narrowed to the space
  // left in the row.
  const float aspect = static_cast<float>(size->width / size->height);
  const float full_h = std::min(k_formula_max_height, static_cast<float>(size->height));
  const float full_w = full_h * aspect;
  float w = full_w, h = full_h;
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > 1.0f && w > room) {
    w = room;
    h = room / aspect;
  }

  // Rasterised once at full size for the framebuffer's pixel density; narrower
  // layouts scale that texture down rather than making a texture per width.
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const int px_w = std::max(1, static_cast<int>(std::lround(full_w * std::max(scale.x, 1.0f))));
  const int px_h = std::max(1, static_cast<int>(std::lround(full_h * std::max(scale.y, 1.0f))));
  auto texture = textures.texture(found->uri, found->svg, px_w, px_h);
  if (!texture) return text_label();
  ImGui::Image(texture->imgui_id(), ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1), ImGui::GetStyleColorVec4(ImGuiCol_Text));
}

void show_formula_list(TextureCache& textures, std::span<const std::string> formulas) {
  for (const std::string& f : formulas) formula_image(textures, f);
}

}  // namespace qv
