// The canvas colour set that the settings choose: Light, Dark, or System, which
// follows the GUI's visuals.
#pragma once

#include "service/app_settings.h"

namespace qv {

// Whether the canvas theme in force is the dark one: Dark, or System while the GUI is dark.
bool canvas_theme_is_dark(const AppSettings& settings, bool gui_dark);
// The colour set of that theme: the dark set or the light set.
const CanvasColorSettings& active_canvas_colors(const AppSettings& settings, bool gui_dark);

}  // namespace qv
