// SheetPainter: the painting interface that the sheet renderer and the symbol
// renderer are written against once, for the screen, for PDF pages and for tests.
// Every position, width, radius and font size is in painter units (screen points
// or PDF points); y grows downwards.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/geometry.h"
#include "model/primitives/primitive.h"

namespace qv {

enum class HAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class VAlign : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

// Which point of a text's box lies on the given position.
struct TextAnchor {
  HAlign h = HAlign::Left;
  VAlign v = VAlign::Top;
  friend bool operator==(const TextAnchor&, const TextAnchor&) = default;
};

enum class FontFamily : std::uint8_t { Proportional, Monospace };

struct FontKind {
  FontFamily family = FontFamily::Monospace;
  float size = 12;  // height of one line of text in painter units (see em_for_text_size)
};

// The text-size rule of every painter: a text of size s is s high per line, from the
// font's ascender down to its descender (as the screen toolkit sizes its fonts), so the
// font's em is s / (ascender − descender), both given in em.
inline float em_for_text_size(float size, float ascender, float descender) { return size / (ascender - descender); }

enum class GridStyle : std::uint8_t { Dots, Lines, None };

// Where an outline lies relative to the rectangle's edge.
enum class StrokePlacement : std::uint8_t { Centred, Inside, Outside };

class SheetPainter {
 public:
  virtual ~SheetPainter() = default;

  // Queries; constant during one drawing.
  virtual Rect clip_rect() const = 0;
  virtual GridStyle grid_style() const = 0;
  virtual Rgba line_color() const = 0;
  virtual Rgba selected_color() const = 0;
  virtual Rgba background_color() const = 0;
  virtual Rgba grid_color() const = 0;
  virtual Rgba error_color() const = 0;
  virtual Rgba annotation_color() const = 0;

  // Drawing. A colour with alpha 0 draws nothing.
  virtual void fill_page(const Rect& page, float corner_radius) = 0;
  virtual void rect_filled(const Rect& r, float corner_radius, Rgba color) = 0;
  virtual void rect_stroke(const Rect& r, float corner_radius, float width, Rgba color,
                           StrokePlacement placement = StrokePlacement::Centred) = 0;
  virtual void line_segment(Vec2 a, Vec2 b, float width, Rgba color) = 0;
  // An open polyline stroked as one path: mitred corners, butt ends. Fewer than
  // two points draw nothing.
  virtual void polyline(std::span<const Vec2> points, float width, Rgba color) = 0;
  // Dashes and gaps of 1 mm each, starting with a dash at `a`.
  virtual void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) = 0;
  virtual void circle_filled(Vec2 center, float radius, Rgba color) = 0;
  virtual void convex_polygon(std::span<const Vec2> points, Rgba color) = 0;
  // Draws `text` (lines split at '\n') with its box's anchor point on `pos`, turned by
  // `angle` radians about `pos`; returns the unturned box.
  virtual Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color,
                    float angle = 0) = 0;
  virtual Vec2 text_size(std::string_view text, FontKind font) = 0;
  // A validation message drawn next to a block: `target` is the top centre of the block.
  virtual void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) = 0;

  // Cuts what is drawn until the matching end_clip to `r` (within any cut in force):
  // the renderer cuts a sheet at its page edge, alike on the screen and on paper.
  virtual void begin_clip(const Rect& r) = 0;
  virtual void end_clip() = 0;
};

// A painter that passes every call on to `inner`: painters that watch or filter a
// drawing override only the calls they change.
class ForwardingPainter : public SheetPainter {
 public:
  explicit ForwardingPainter(SheetPainter& inner) : inner_(inner) {}

  Rect clip_rect() const override { return inner_.clip_rect(); }
  GridStyle grid_style() const override { return inner_.grid_style(); }
  Rgba line_color() const override { return inner_.line_color(); }
  Rgba selected_color() const override { return inner_.selected_color(); }
  Rgba background_color() const override { return inner_.background_color(); }
  Rgba grid_color() const override { return inner_.grid_color(); }
  Rgba error_color() const override { return inner_.error_color(); }
  Rgba annotation_color() const override { return inner_.annotation_color(); }

  void fill_page(const Rect& page, float radius) override { inner_.fill_page(page, radius); }
  void rect_filled(const Rect& r, float radius, Rgba color) override { inner_.rect_filled(r, radius, color); }
  void rect_stroke(const Rect& r, float radius, float width, Rgba color, StrokePlacement placement) override {
    inner_.rect_stroke(r, radius, width, color, placement);
  }
  void line_segment(Vec2 a, Vec2 b, float width, Rgba color) override { inner_.line_segment(a, b, width, color); }
  void polyline(std::span<const Vec2> points, float width, Rgba color) override {
    inner_.polyline(points, width, color);
  }
  void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) override {
    inner_.dashed_line_segment(a, b, width, color);
  }
  void circle_filled(Vec2 center, float radius, Rgba color) override { inner_.circle_filled(center, radius, color); }
  void convex_polygon(std::span<const Vec2> points, Rgba color) override { inner_.convex_polygon(points, color); }
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override {
    return inner_.text(pos, anchor, text, font, color, angle);
  }
  Vec2 text_size(std::string_view text, FontKind font) override { return inner_.text_size(text, font); }
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override {
    inner_.issue_callout(message, color, target, scale);
  }
  void begin_clip(const Rect& r) override { inner_.begin_clip(r); }
  void end_clip() override { inner_.end_clip(); }

 protected:
  SheetPainter& inner_;
};

// The rectangle whose edges an outline of `width` strokes centred to lie as `placement`
// asks relative to `r`: `r` itself, or `r` shrunk or grown by half the width.
inline Rect stroke_path_rect(const Rect& r, float width, StrokePlacement placement) {
  if (placement == StrokePlacement::Inside) return r.expanded(-width / 2);
  if (placement == StrokePlacement::Outside) return r.expanded(width / 2);
  return r;
}

// The box of a text of `size` placed at `pos` by `anchor`.
Rect anchored_text_rect(Vec2 pos, TextAnchor anchor, Vec2 size);

// The box of a validation callout of `message` at `target` (its pointer reaches down
// from the box to `target`), as draw_issue_callout lays it out.
Rect issue_callout_box(SheetPainter& painter, std::string_view message, Vec2 target, float scale);

// The one drawing of a validation callout, which both painters' issue_callout make:
// the message in white Monospace 3 mm on a box of `color` with 2 mm padding and 2 mm
// rounded corners, horizontally centred on `target`, its bottom 2 mm above it, and a
// pointer from the box down to `target`. Millimetres are times `scale`.
void draw_issue_callout(SheetPainter& painter, std::string_view message, Rgba color, Vec2 target, float scale);

}  // namespace qv
