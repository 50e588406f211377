// Light and dark: the desktop's preference and the GUI's current visuals; the canvas
// colour set that the settings choose from them is control/canvas_theme.h.
#pragma once

#include "control/canvas_theme.h"  // the colour set in force
#include "model/primitives/recording_painter.h"  // PainterColors
#include "service/app_settings.h"

struct ImGuiStyle;

namespace qv {

// The desktop's colour-scheme preference as far as it can be read without asking
// another process (GTK_THEME, the GTK settings files); false when nothing says dark.
bool desktop_prefers_dark();

// True when the style's window background is dark.
bool visuals_are_dark(const ImGuiStyle& style);

// A colour set as the painters take it, every colour opaque.
PainterColors painter_colors(const CanvasColorSettings& colors);

}  // namespace qv
