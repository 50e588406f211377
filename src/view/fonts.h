// The GUI fonts, from the font files compiled into the program: DejaVu Sans for the
// proportional family and DejaVu Sans Mono for the monospace family, each followed by
// Noto Sans Symbols 2 and, as the last fallback, Noto Sans Math ("noto_sans_math").
// A character is drawn from the first font of its family that has it. ImGui keeps
// 16-bit characters, so nothing beyond U+FFFF can be drawn.
#pragma once

#include <imgui.h>

#include "view/canvas_painter.h"  // CanvasFonts

namespace qv {

inline constexpr float k_gui_font_size = 15.0f;  // pixels

// Replaces the fonts of `atlas` with the two families; the first is the default font.
// The atlas is built, and the font texture made, by the first frame.
CanvasFonts install_fonts(ImFontAtlas& atlas);

}  // namespace qv
