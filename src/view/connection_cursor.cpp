/*
 * Draws a pen in place of the system pointer. The colours for the theme are put into an SVG
 * template, which is rasterised at the display's density and kept in app.textures under a name per
 * theme. Later frames find the texture by that name and only place it, so that the drawn tip falls
 * on the pointer.
 */
#include "view/connection_cursor.h"

#include <imgui.h>

#include <cmath>

#include "base/text.h"
#include "view/app.h"

namespace qv {

namespace {

constexpr float k_view_box = 40;     // view-box units across the drawing
constexpr float k_size_points = 22;  // points across the pen on screen
// Must match the point 4,36 where the nib's path starts and the dot is centred, or wires would
// appear to start beside the tip.
constexpr Vec2 k_tip{4, 36};         // the pen's tip in the view box: the hot spot

// Nib, body and cap share the outline; the dot marks the tip.
constexpr std::string_view k_pen_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">)"
    R"(<g stroke="__OUTLINE__" stroke-width="2.5" stroke-linejoin="round" stroke-linecap="round" fill="__FILL__">)"
    R"(<path d="M4 36 L12 24 L16 28 Z"/>)"
    R"(<path d="M12 24 L30 6 L34 10 L16 28 Z"/>)"
    R"(<path d="M30 6 L33 3 A3 3 0 0 1 37 7 L34 10 Z"/>)"
    R"(</g>)"
    R"(<circle cx="4" cy="36" r="1.4" fill="__FILL__"/>)"
    R"(</svg>)";

struct PenColours {
  std::string_view fill;
  std::string_view outline;
  const char* texture_name;
};
constexpr PenColours k_dark_pen{"#1E1E1E", "#FFFFFF", "connection_cursor_dark"};
constexpr PenColours k_light_pen{"#FFFFFF", "#1E1E1E", "connection_cursor_light"};

const PenColours& pen_colours(bool dark_theme) { return dark_theme ? k_dark_pen : k_light_pen; }

}  // namespace

std::string connection_cursor_svg(bool dark_theme) {
  const PenColours& colours = pen_colours(dark_theme);
  // The fill placeholder occurs twice, in the group and in the dot, so both take the same colour.
  return replace_all(replace_all(k_pen_svg, "__FILL__", colours.fill), "__OUTLINE__", colours.outline);
}

int connection_cursor_pixels(float pixels_per_point) {
  // A density of 1.25 gives 27.5, which rounds to 28 pixels.
  return static_cast<int>(std::round(pixels_per_point * k_size_points));
}

Result<IconImage> connection_cursor_image(bool dark_theme, float pixels_per_point) {
  const std::string svg = connection_cursor_svg(dark_theme);
  const int pixels = connection_cursor_pixels(pixels_per_point);
  return rasterize_svg(as_bytes(svg), pixels, pixels);
}

Rect connection_cursor_rect(Vec2 pointer) {
  // Scales the tip from view-box units to points: 4 and 36 become 2.2 and 19.8, so a pointer at
  // (100, 100) puts the corner at (97.8, 80.2).
  const Vec2 min = pointer - k_tip * k_size_points / k_view_box;
  return Rect::from_min_size(min, {k_size_points, k_size_points});
}

void show_connection_cursor(App& app, bool dark_theme) {
  if (!ImGui::IsMousePosValid()) return;
  // ImGui resets the cursor shape each frame, so this has to be repeated for as long as the pen is
  // shown.
  ImGui::SetMouseCursor(ImGuiMouseCursor_None);

  const char* name = pen_colours(dark_theme).texture_name;
  std::optional<Texture> texture = app.textures.named(name);
  if (!texture) {
    // The framebuffer scale is the number of pixels per point, which keeps the pen sharp on dense
    // displays.
    auto image = connection_cursor_image(dark_theme, ImGui::GetIO().DisplayFramebufferScale.x);
    if (!image) return;
    auto made = app.textures.add_named(name, *image);
    if (!made) return;
    texture = *made;
  }
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const Rect at = connection_cursor_rect({pointer.x, pointer.y});
  ImGui::GetForegroundDrawList()->AddImage(texture->imgui_id(), ImVec2(at.min.x, at.min.y),
                                           ImVec2(at.max.x, at.max.y));
}

}  // namespace qv
