/*
 * Finds out whether the desktop and the current ImGui style are dark, and makes a colour set
 * opaque for the painters. The desktop lookup stops at the first source with an answer: the
 * GTK_THEME variable, then settings.ini under gtk-4.0, then under gtk-3.0.
 */
#include "view/theme.h"

#include <imgui.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "base/text.h"

namespace qv {

namespace {

bool says_dark(std::string_view value) { return to_lower_ascii(value).find("dark") != std::string::npos; }

// gtk-application-prefer-dark-theme, else a theme name with "dark" in it.
std::optional<bool> dark_from_gtk_settings(const platform::fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  std::optional<bool> theme_name;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // An explicit preference ends the search, even when it says no; a theme name is only kept,
    // since this key may still follow it.
    if (key == "gtk-application-prefer-dark-theme") return value == "1" || to_lower_ascii(value) == "true";
    if (key == "gtk-theme-name") theme_name = says_dark(value);
  }
  return theme_name;
}

}  // namespace

bool desktop_prefers_dark() {
  // An empty variable counts as unset. Any other value decides alone, so "Adwaita" gives false
  // without reading the files.
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) return says_dark(theme);
  const auto config = platform::config_home();
  for (const char* folder : {"gtk-4.0", "gtk-3.0"})
    if (auto dark = dark_from_gtk_settings(config / folder / "settings.ini")) return *dark;
  return false;
}

bool visuals_are_dark(const ImGuiStyle& style) {
  const ImVec4& bg = style.Colors[ImGuiCol_WindowBg];
  // The weights add up to 1, so a grey of 0.4 yields 0.4 and counts as dark. Alpha plays no part.
  return 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z < 0.5f;
}

PainterColors painter_colors(const CanvasColorSettings& c) {
  return {c.line_color.opaque(), c.selected_color.opaque(), c.background_color.opaque(),
          c.grid_color.opaque(), c.error_color.opaque(),    c.annotation_color.opaque()};
}

}  // namespace qv
