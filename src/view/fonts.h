// The GUI fonts, from the font files compiled into the program. DejaVu Sans is the
// default font of the windows and widgets. The sheet drawing (CanvasFonts) uses the two
// files that PDF pages embed, so that a sheet measures and breaks its texts alike on the
// screen and on paper: Open Sans Light for the proportional family and Hack for the
// monospace family, each followed by DejaVu Sans or DejaVu Sans Mono for the signs they
// lack. Each of the three families ends with Noto Sans Symbols 2 and, as the last
// fallback, Noto Sans Math ("noto_sans_math"); a character is drawn from the first font
// of its family that has it. ImGui keeps 16-bit characters, so nothing beyond
// U+FFFF can be drawn.
//
// Beside them, DejaVu Sans is preloaded in every size of k_font_sizes in three styles
// (regular, strong = Sans Bold, italic = Sans Oblique), for headings, signs and
// emphasis. ImGui cannot add a font once the atlas is built: a window that needs
// another size adds it to k_font_sizes.
#pragma once

#include <imgui.h>

#include "view/canvas_painter.h"  // CanvasFonts

namespace qv {

inline constexpr float k_gui_font_size = 15.0f;  // pixels

// Every size that gui_font offers, in pixels.
inline constexpr float k_font_sizes[] = {9, 10, 11, 12, 14, k_gui_font_size, 16, 28, 32};

enum class FontStyle { Regular, Strong, Italic };

// Replaces the fonts of `atlas` with the default font and the two sheet families, then
// adds the preloaded sizes. The atlas is built, and the font texture made, by the first
// frame.
CanvasFonts install_fonts(ImFontAtlas& atlas);

// The preloaded DejaVu Sans of `size` (one of k_font_sizes) in `style`, from the
// current context's atlas; the default font when that size was not preloaded.
ImFont* gui_font(float size, FontStyle style = FontStyle::Regular);

// Draws with gui_font(size, style) while it lives.
class ScopedFont {
 public:
  ScopedFont(float size, FontStyle style = FontStyle::Regular) { ImGui::PushFont(gui_font(size, style)); }
  ~ScopedFont() { ImGui::PopFont(); }
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
};

}  // namespace qv
