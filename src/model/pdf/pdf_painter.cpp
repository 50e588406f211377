#include "model/pdf/pdf_painter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/text.h"

namespace qv {
namespace {

constexpr float k_pi = std::numbers::pi_v<float>;

// Calls visit(line) for each line of `text`; a trailing line feed gives a last, empty line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

float channel(std::uint8_t c) { return static_cast<float>(c) / 255.0f; }

}  // namespace

PdfPainter::PdfPainter(std::vector<PdfOp>& ops, PdfPainterFont proportional_font, PdfPainterFont monospace_font,
                       float page_height_mm, Rgba line_color, Rgba selected_color)
    : ops_(ops),
      proportional_font_(std::move(proportional_font)),
      monospace_font_(std::move(monospace_font)),
      page_height_(page_height_mm * k_points_per_mm),
      line_color_(line_color),
      selected_color_(selected_color) {}

Rect PdfPainter::clip_rect() const {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {{-inf, -inf}, {inf, inf}};
}

const PdfPainterFont& PdfPainter::font_of(FontKind font) const {
  return font.family == FontFamily::Monospace ? monospace_font_ : proportional_font_;
}

void PdfPainter::set_fill_color(Rgba c) { ops_.push_back(pdf_op::SetFillColor{channel(c.r), channel(c.g), channel(c.b)}); }

void PdfPainter::set_stroke(float width, Rgba c) {
  ops_.push_back(pdf_op::SetStrokeColor{channel(c.r), channel(c.g), channel(c.b)});
  ops_.push_back(pdf_op::SetLineWidth{width});
}

void PdfPainter::push_path(std::span<const Vec2> points) {
  if (points.empty()) return;
  ops_.push_back(pdf_op::MoveTo{points[0].x, points[0].y});
  for (Vec2 p : points.subspan(1)) ops_.push_back(pdf_op::LineTo{p.x, p.y});
  ops_.push_back(pdf_op::ClosePath{});
}

void PdfPainter::stroke_segment(Vec2 a, Vec2 b) {
  const Vec2 from = flip(a), to = flip(b);
  ops_.push_back(pdf_op::MoveTo{from.x, from.y});
  ops_.push_back(pdf_op::LineTo{to.x, to.y});
  ops_.push_back(pdf_op::Stroke{});
}

std::vector<Vec2> PdfPainter::rounded_rect_points(const Rect& rect, float radius) const {
  const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
  const float r = std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2});
  if (!(r > 0)) return {flip({x0, y1}), flip({x1, y1}), flip({x1, y0}), flip({x0, y0})};
  struct Arc {
    Vec2 centre;
    float start;
  };
  const Arc arcs[4] = {{{x0 + r, y0 + r}, k_pi},
                       {{x1 - r, y0 + r}, 1.5f * k_pi},
                       {{x1 - r, y1 - r}, 0},
                       {{x0 + r, y1 - r}, 0.5f * k_pi}};
  std::vector<Vec2> points;
  points.reserve(4 * 33);
  for (const Arc& arc : arcs)
    for (int k = 0; k <= 32; ++k) {
      const float theta = arc.start + static_cast<float>(k) * (k_pi / 64);
      points.push_back(flip({arc.centre.x + r * std::cos(theta), arc.centre.y + r * std::sin(theta)}));
    }
  return points;
}

void PdfPainter::fill_page(const Rect&, float) {}

void PdfPainter::rect_filled(const Rect& r, float corner_radius, Rgba color) {
  if (color.a == 0) return;
  set_fill_color(color);
  push_path(rounded_rect_points(r, corner_radius));
  ops_.push_back(pdf_op::Fill{false});
}

void PdfPainter::rect_stroke(const Rect& r, float corner_radius, float width, Rgba color, StrokePlacement) {
  if (color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  push_path(rounded_rect_points(r, corner_radius));
  ops_.push_back(pdf_op::Stroke{});
}

void PdfPainter::line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  stroke_segment(a, b);
}

void PdfPainter::dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  ops_.push_back(pdf_op::SetDash{{k_points_per_mm, k_points_per_mm}, 0});
  stroke_segment(a, b);
  ops_.push_back(pdf_op::SetDash{{}, 0});
}

void PdfPainter::circle_filled(Vec2 center, float radius, Rgba color) {
  if (color.a == 0) return;
  Vec2 points[16];
  for (int i = 0; i < 16; ++i) {
    const float theta = 2 * k_pi * static_cast<float>(i) / 16;
    points[i] = flip({center.x + radius * std::cos(theta), center.y + radius * std::sin(theta)});
  }
  set_fill_color(color);
  push_path(points);
  ops_.push_back(pdf_op::Fill{false});
}

void PdfPainter::convex_polygon(std::span<const Vec2> points, Rgba color) {
  if (points.empty() || color.a == 0) return;
  std::vector<Vec2> flipped;
  flipped.reserve(points.size());
  for (Vec2 p : points) flipped.push_back(flip(p));
  set_fill_color(color);
  push_path(flipped);
  ops_.push_back(pdf_op::Fill{false});
}

float PdfPainter::line_advance(std::string_view line, FontKind font) const {
  const PdfFont& metrics = *font_of(font).metrics;
  float width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto it = metrics.advances.find(next_code_point(line, i));
    width += (it == metrics.advances.end() ? 0.5f : it->second) * font.size;
  }
  return width;
}

Vec2 PdfPainter::text_size(std::string_view text, FontKind font) {
  const PdfFont& metrics = *font_of(font).metrics;
  float width = 0;
  int lines = 0;
  for_each_line(text, [&](std::string_view line) {
    width = std::max(width, line_advance(line, font));
    ++lines;
  });
  return {width, font.size * (metrics.ascender - metrics.descender) * static_cast<float>(lines)};
}

Rect PdfPainter::text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) {
  const PdfPainterFont& selected = font_of(font);
  const float s = font.size;
  const float ascent = s * selected.metrics->ascender;
  const float line_height = s * (selected.metrics->ascender - selected.metrics->descender);
  const Vec2 size = text_size(text, font);
  // The lines move as one group vertically: the first baseline lies `ascent` below the
  // top of the group.
  float group_offset = 0;
  if (anchor.v == VAlign::Center) group_offset = size.y / 2;
  if (anchor.v == VAlign::Bottom) group_offset = size.y;
  const float c = std::cos(angle), n = std::sin(angle);

  ops_.push_back(pdf_op::BeginText{});
  set_fill_color(color);
  ops_.push_back(pdf_op::SetFont{selected.name, s});
  int k = 0;
  for_each_line(text, [&](std::string_view line) {
    float hx = 0;
    if (anchor.h == HAlign::Center) hx = -line_advance(line, font) / 2;
    if (anchor.h == HAlign::Right) hx = -line_advance(line, font);
    const float j = line_height * static_cast<float>(k++) + ascent - group_offset;
    ops_.push_back(pdf_op::SetTextMatrix{c, -n, n, c, pos.x + c * hx - n * j, page_height_ - pos.y - (n * hx + c * j)});
    ops_.push_back(pdf_op::ShowText{std::string(line)});
  });
  ops_.push_back(pdf_op::EndText{});
  return anchored_text_rect(pos, anchor, size);
}

void PdfPainter::issue_callout(std::string_view message, Rgba, Vec2 target, float) {
  const FontKind font{FontFamily::Monospace, 8};
  const Vec2 size = text_size(message, font);
  const Rect box{{target.x - (size.x + 2) / 2, target.y - size.y - 3}, {target.x + (size.x + 2) / 2, target.y - 1}};
  rect_filled(box, 0.5f, {200, 0, 0, 255});
  text(box.center(), {HAlign::Center, VAlign::Center}, message, font, {255, 255, 255, 255}, 0);
}

}  // namespace qv
