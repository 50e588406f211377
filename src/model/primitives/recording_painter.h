// A SheetPainter that records every operation, for tests and benchmarks. Text is
// measured with fixed monospace metrics: 0.6 × size per character, size per line.
#pragma once

#include <string>
#include <vector>

#include "model/primitives/sheet_painter.h"

namespace qv {

struct PaintOp {
  enum class Kind : std::uint8_t {
    FillPage, RectFilled, RectStroke, Line, DashedLine, Circle, Polygon, Text, Callout, Polyline
  };
  Kind kind;
  std::vector<Vec2> points;  // rectangle corners, segment ends, polygon or polyline corners, text position
  float radius = 0;          // corner or circle radius
  float width = 0;           // stroke width
  Rgba color;
  StrokePlacement placement = StrokePlacement::Centred;
  std::string text;
  TextAnchor anchor;
  FontKind font;
  float angle = 0;
};

struct PainterColors {
  Rgba line{0, 0, 0, 255};
  Rgba selected{0, 119, 204, 255};
  Rgba background{255, 255, 255, 255};
  Rgba grid{220, 220, 220, 255};
  Rgba error{200, 0, 0, 255};
  Rgba annotation{128, 128, 128, 255};
};

class RecordingPainter : public SheetPainter {
 public:
  explicit RecordingPainter(float scale = 1, PainterColors colors = {}, Rect clip = Rect::from_points({-1e9f, -1e9f}, {1e9f, 1e9f}))
      : scale_(scale), colors_(colors), clip_(clip) {}

  std::vector<PaintOp> ops;
  GridStyle grid = GridStyle::Dots;

  Rect clip_rect() const override { return clip_; }
  GridStyle grid_style() const override { return grid; }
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
  // Cuts are not recorded: the operations keep their full geometry.
  void begin_clip(const Rect&) override {}
  void end_clip() override {}
  void convex_polygon(std::span<const Vec2> points, Rgba color) override;
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override;
  Vec2 text_size(std::string_view text, FontKind font) override;
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override;

  // One line per operation, numbers rounded to 3 decimals: a stable text for golden tests.
  std::string dump() const;

 private:
  float scale_;
  PainterColors colors_;
  Rect clip_;
};

}  // namespace qv
