// The GUI fonts, from the font files compiled into the program. DejaVu Sans is the
// default font of the windows and widgets, followed by Noto Sans Symbols 2 and, as the
// last fallback, Noto Sans Math ("noto_sans_math"). The sheet drawing (CanvasFonts)
// uses the font chains that PDF pages use (SheetFonts): Open Sans Light for the
// proportional family and Hack for the monospace family, each followed by the fonts
// that hold the signs they lack, every character loaded from the file that PDF pages
// draw it from. ImGui keeps 16-bit characters, so nothing beyond U+FFFF can be drawn.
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
