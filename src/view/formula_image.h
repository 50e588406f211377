// Formula images of the block documentation: each formula text shown as its image
// from the formula store, tinted in the theme's text colour, or as plain text when
// the manifest does not know it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "view/texture_cache.h"

namespace qv {

// Largest height of a formula image, in user-interface units.
inline constexpr float k_formula_max_height = 40.0f;

// Shows one formula at the cursor of the current ImGui window: its image at most
// 40 units high and no wider than the space left, aspect ratio kept; else the text.
void formula_image(TextureCache& textures, std::string_view formula);
// Shows each formula of the list in order.
void show_formula_list(TextureCache& textures, std::span<const std::string> formulas);

}  // namespace qv
