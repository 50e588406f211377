/*
 * Turns the theme setting into a reference to one of the two colour sets inside the caller's
 * settings, which must outlive its use.
 */
#include "control/canvas_theme.h"

namespace qv {

bool canvas_theme_is_dark(const AppSettings& settings, bool gui_dark) {
  switch (settings.canvas_theme) {
    case CanvasTheme::Dark: return true;
    case CanvasTheme::Light: return false;
    case CanvasTheme::System: break;
  }
  return gui_dark;
}

const CanvasColorSettings& active_canvas_colors(const AppSettings& settings, bool gui_dark) {
  return canvas_theme_is_dark(settings, gui_dark) ? settings.dark_theme : settings.light_theme;
}

}  // namespace qv
