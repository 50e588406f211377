// Light and dark: the desktop's preference, the GUI's current visuals, and the canvas
// colour set that the settings choose from them.
#pragma once

#include "model/primitives/recording_painter.h"  // PainterColors
#include "service/app_settings.h"

struct ImGuiStyle;

namespace qv {

// The desktop's colour-scheme preference as far as it can be read without asking
// another process (GTK_THEME, the GTK settings files); false when nothing says dark.
bool desktop_prefers_dark();

// True when the style's window background is dark.
bool visuals_are_dark(const ImGuiStyle& style);

// Whether the canvas theme in force is the dark one: Dark, or System while the GUI is dark.
bool canvas_theme_is_dark(const AppSettings& settings, bool gui_dark);
// The colour set of that theme: the dark set or the light set.
const CanvasColorSettings& active_canvas_colors(const AppSettings& settings, bool gui_dark);
// A colour set as the painters take it, every colour opaque.
PainterColors painter_colors(const CanvasColorSettings& colors);

}  // namespace qv
