// PdfPainter: the SheetPainter of PDF pages. Every painting call appends a short run of
// PdfOps to the page's list. Input is in points from the top-left corner of the page
// with y downwards; the painter flips y (y → H − y, H the page height in points).
// Alpha never reaches the PDF: it only decides whether a fill or stroke is painted.
//
// The list stays short without changing what is drawn: a colour, line width or font
// is set only when it differs from the one in force; the outline of a rectangle
// stroked right after it was filled turns the fill into one fill-and-stroke; texts
// that follow each other share one text object; rounded corners are Bézier curves.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/pdf/pdf_font.h"
#include "model/pdf/sheet_fonts.h"
#include "model/pdf/pdf_op.h"
#include "model/primitives/sheet_painter.h"

namespace qv {

inline constexpr float k_points_per_mm = 2.83465f;

class PdfPainter : public SheetPainter {
 public:
  // Appends to `ops`, which must outlive the painter; nothing else may change the list
  // while the painter is in use, as it tracks the state the list has set. Texts are set
  // in `fonts` (which must outlive the painter), each character from the font the
  // canvas draws it from.
  PdfPainter(std::vector<PdfOp>& ops, const SheetFonts& fonts, float page_height_mm = 297.0f,
             Rgba line_color = {0, 0, 0, 255}, Rgba selected_color = {0, 119, 204, 255});

  // The characters drawn so far that no font of their family holds (drawn as U+FFFD).
  const std::set<char32_t>& missing_characters() const { return missing_; }

  Rect clip_rect() const override;  // unbounded
  GridStyle grid_style() const override { return GridStyle::None; }
  Rgba line_color() const override { return line_color_; }
  Rgba selected_color() const override { return selected_color_; }
  Rgba background_color() const override { return {255, 255, 255, 255}; }
  Rgba grid_color() const override { return {220, 220, 220, 255}; }
  Rgba error_color() const override { return {200, 0, 0, 255}; }
  Rgba annotation_color() const override { return {128, 128, 128, 255}; }

  void fill_page(const Rect& page, float corner_radius) override;  // nothing: the page build paints it
  void rect_filled(const Rect& r, float corner_radius, Rgba color) override;
  // Centred on the edge, or just inside or outside it, as on the canvas.
  void rect_stroke(const Rect& r, float corner_radius, float width, Rgba color, StrokePlacement placement) override;
  void line_segment(Vec2 a, Vec2 b, float width, Rgba color) override;
  void polyline(std::span<const Vec2> points, float width, Rgba color) override;
  // 1 mm dashes and gaps, then solid lines again.
  void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) override;
  // A 16-sided polygon.
  void circle_filled(Vec2 center, float radius, Rgba color) override;
  void convex_polygon(std::span<const Vec2> points, Rgba color) override;
  // Each line aligned by itself horizontally, the lines together vertically, on the
  // baseline of the family's first font. Each run of characters from one font is set at
  // the em that the text-size rule gives for that font (em_for_text_size), as the
  // canvas scales each font of a family: a line is as high and as wide as on the screen.
  // A tab advances as four spaces; a carriage return takes no room.
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override;
  Vec2 text_size(std::string_view text, FontKind font) override;
  // The callout drawing that the canvas makes too (draw_issue_callout).
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override;
  // A saved graphics state whose clipping path is `r`, restored by end_clip.
  void begin_clip(const Rect& r) override;
  void end_clip() override;

 private:
  // The outline of a rectangle with corners rounded by `radius` (clamped to half its
  // width and height), flipped: 4 points without rounding, else 4 quarter circles, each
  // one cubic Bézier, joined by the straight edges.
  void push_rect_path(const Rect& r, float radius);
  // The closed path through `points`, flipped.
  void push_polygon_path(std::span<const Vec2> points);
  Vec2 flip(Vec2 p) const { return {p.x, page_height_ - p.y}; }
  void move_to(Vec2 p) { ops_.push_back(pdf_op::MoveTo{p.x, page_height_ - p.y}); }
  void line_to(Vec2 p) { ops_.push_back(pdf_op::LineTo{p.x, page_height_ - p.y}); }
  // These set what differs from the state in force.
  void set_fill_color(Rgba c);
  void set_stroke(float width, Rgba c);
  void set_font(std::size_t font, float size);

  // The state in force on the page, as far as this painter set it.
  struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
  };
  struct GraphicsState {
    std::optional<Rgb> fill, stroke;
    std::optional<float> line_width;
    std::optional<std::size_t> font;
    float font_size = 0;
  };
  // The last rectangle filled and where its path starts; `end` is the list's size just
  // after its Fill.
  struct FilledRect {
    Rect rect;
    float radius = 0;
    std::size_t path_start = 0, end = 0;
  };

  std::vector<PdfOp>& ops_;
  const SheetFonts& fonts_;
  std::set<char32_t> missing_;
  float page_height_;  // points
  Rgba line_color_;
  Rgba selected_color_;
  GraphicsState state_;
  std::vector<GraphicsState> saved_states_;  // at each begin_clip
  std::optional<FilledRect> last_fill_;
};

}  // namespace qv
