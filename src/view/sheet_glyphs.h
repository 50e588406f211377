// Sheet texts on the canvas, set as PDF pages set them: the layout of SheetFonts (each
// character from its font of the family's chain, at that font's em, on the baseline of
// the family's first font) with every glyph rasterised by FreeType at the size it is
// drawn at, unhinted, as a PDF viewer rasterises the page. A font atlas holds its
// glyphs at one size and scales the bitmap, which blurs small signs away when zoomed in.
// The bitmaps live in textures of the window's GL context, one byte a pixel, rasterised
// on first use and kept while there is room.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/geometry.h"
#include "model/pdf/sheet_fonts.h"
#include "model/pdf/truetype_face.h"

namespace qv {

class SheetGlyphs {
 public:
  // The glyphs of the window that `context` draws into; the GL context must be current.
  SheetGlyphs(ImGuiContext* context, const SheetFonts& fonts);
  ~SheetGlyphs();
  SheetGlyphs(const SheetGlyphs&) = delete;
  SheetGlyphs& operator=(const SheetGlyphs&) = delete;

  // The glyphs of the current ImGui context's window, or nullptr (a bare context, or
  // fonts that could not be read).
  static SheetGlyphs* current();

  const SheetFonts& fonts() const { return fonts_; }

  // Draws `text` in `color` into `list`, its lines within `box` (the box that
  // anchored_text_rect gives for the text's size), each aligned by `align`. With `cull`
  // the glyphs wholly outside the list's clip rectangle are left out.
  void draw(ImDrawList& list, const Rect& box, HAlign align, std::string_view text, FontKind font, ImU32 color,
            bool cull);

  // What a glyph quad drawn by `draw` shows, found by its texture and the texture
  // coordinates of its top-left corner (for tests that read the screen): the character,
  // the text's size, where the pen stood on the baseline relative to the quad's top-left
  // corner, and the advance, in points.
  struct Shown {
    char32_t character = 0;
    float size = 0;
    Vec2 pen;
    float advance = 0;
  };
  std::optional<Shown> shown(ImTextureID texture, ImVec2 uv_min) const;

  // Number of glyph bitmaps held and of texture pages holding them.
  std::size_t glyph_count() const { return glyphs_.size(); }
  std::size_t page_count() const { return pages_.size(); }

 private:
  struct Glyph {
    int page = -1;  // none: nothing to draw (a space)
    int x = 0, y = 0, width = 0, height = 0;  // in the page, pixels
    int left = 0, top = 0;                    // from the pen on the baseline, pixels
    float scale = 1;                          // quad pixels per bitmap pixel
  };
  struct Page {
    unsigned texture = 0;
    int shelf_y = 0, shelf_height = 0, shelf_x = 0;  // the open shelf
    int used_frame = -1;
  };
  struct Key {
    std::size_t font;
    unsigned glyph;
    std::uint32_t em_steps;  // pixels per em in sixteenths
    int shift;               // quarter pixels right of the pixel corner
  };

  const Glyph& glyph(const Key& key, char32_t character);
  // A place for a bitmap of `width` × `height` pixels; false when no page has room.
  bool place(int width, int height, int& page, int& x, int& y);
  void clear_page(int page);
  void upload(const Page& page, int x, int y, int width, int height, const std::uint8_t* pixels);

  ImGuiContext* context_;
  const SheetFonts& fonts_;
  std::vector<std::optional<TrueTypeFace>> faces_;  // by font of the set
  std::vector<std::unordered_map<char32_t, unsigned>> glyph_ids_;  // by font of the set
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
  // Where each held bitmap lies (page, x, y) → its key and character, for `shown`.
  struct Placed {
    Key key;
    char32_t character;
  };
  std::unordered_map<std::uint64_t, Placed> placed_;
  std::vector<Page> pages_;
};

}  // namespace qv
