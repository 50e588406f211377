// The screen SheetPainter: draws through an ImGui draw list. Callouts go to an overlay
// channel that is merged last, so later blocks and wires never cover them.
#pragma once

#include <imgui.h>

#include <algorithm>

#include "model/primitives/recording_painter.h"  // PainterColors
#include "model/primitives/sheet_painter.h"
#include "view/sheet_glyphs.h"

namespace qv {

// The two families of the sheet drawing. ImGui takes a font size as the height from
// the font's ascender to its descender, which is the text-size rule of every painter
// (em_for_text_size): a text takes the same millimetres here and on paper.
struct CanvasFonts {
  ImFont* proportional = nullptr;  // null: the default font
  ImFont* monospace = nullptr;
};

class CanvasPainter : public SheetPainter {
 public:
  // `scale` is the zoom in points per millimetre (for the 1 mm dashes).
  CanvasPainter(ImDrawList* list, const PainterColors& colors, GridStyle grid, float scale, CanvasFonts fonts = {});
  ~CanvasPainter() override;
  // Texts in the fonts given, not set as PDF pages set sheet texts (view/sheet_glyphs.h):
  // for texts that are not a sheet's, such as a plot's.
  void use_given_fonts() { sheet_texts_ = false; }
  CanvasPainter(const CanvasPainter&) = delete;
  CanvasPainter& operator=(const CanvasPainter&) = delete;

  Rect clip_rect() const override;
  GridStyle grid_style() const override { return grid_; }
  Rgba line_color() const override { return colors_.line; }
  Rgba selected_color() const override { return colors_.selected; }
  Rgba background_color() const override { return colors_.background; }
  Rgba grid_color() const override { return colors_.grid; }
  Rgba error_color() const override { return colors_.error; }
  Rgba annotation_color() const override { return colors_.annotation; }

  void fill_page(const Rect& page, float corner_radius) override;
  void rect_filled(const Rect& r, float corner_radius, Rgba color) override;
  void rect_stroke(const Rect& r, float corner_radius, float width, Rgba color, StrokePlacement placement) override;
  void line_segment(Vec2 a, Vec2 b, float width, Rgba color) override;
  void polyline(std::span<const Vec2> points, float width, Rgba color) override;
  void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) override;
  void circle_filled(Vec2 center, float radius, Rgba color) override;
  void convex_polygon(std::span<const Vec2> points, Rgba color) override;
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override;
  Vec2 text_size(std::string_view text, FontKind font) override;
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override;
  void begin_clip(const Rect& r) override;
  void end_clip() override;

 private:
  ImFont* font_of(const FontKind& font) const;
  // Whether a stroke of `width` around `box` lies wholly outside the clip rectangle.
  bool outside_clip(const Rect& box, float width) const;
  // The glyphs that sheet texts are set with, when the window has them.
  SheetGlyphs* glyphs() const { return sheet_texts_ ? SheetGlyphs::current() : nullptr; }
  ImDrawList* list_;
  ImDrawListSplitter splitter_;
  bool sheet_texts_ = true;
  PainterColors colors_;
  GridStyle grid_;
  float scale_;
  CanvasFonts fonts_;
};

// The straight-alpha form of a premultiplied colour (channels above the alpha saturate).
inline Rgba straight_alpha(Rgba premultiplied) {
  const int a = premultiplied.a;
  if (a == 0 || a == 255) return premultiplied;
  auto channel = [a](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a)); };
  return {channel(premultiplied.r), channel(premultiplied.g), channel(premultiplied.b), premultiplied.a};
}

inline ImU32 to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec2 to_imgui(Vec2 v) { return {v.x, v.y}; }

}  // namespace qv
