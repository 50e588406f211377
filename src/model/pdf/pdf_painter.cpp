/*
 * Turns drawing calls into PDF operations appended to one shared list, flipping y as coordinates
 * are written. A shape call first sets the colour and width it needs, then appends a path and the
 * operation that paints it, as PDF allows no state change between those two. `state_` mirrors what
 * the list has set, so that the set functions can leave out repeats; begin_clip and end_clip save
 * and restore it together with the page's own graphics state and belong in pairs. rect_filled
 * notes its path in `last_fill_`, which a rect_stroke straight after it can merge with.
 */
#include "model/pdf/pdf_painter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/text.h"

namespace qv {
namespace {

constexpr float k_pi = std::numbers::pi_v<float>;

// Maps a byte to the 0 to 1 range of PDF colour components: 255 gives 1, 51 gives 0.2.
float channel(std::uint8_t c) { return static_cast<float>(c) / 255.0f; }

}  // namespace

PdfPainter::PdfPainter(std::vector<PdfOp>& ops, const SheetFonts& fonts, float page_height_mm, Rgba line_color,
                       Rgba selected_color)
    : ops_(ops),
      fonts_(fonts),
      page_height_(page_height_mm * k_points_per_mm),
      line_color_(line_color),
      selected_color_(selected_color) {}

Rect PdfPainter::clip_rect() const {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {{-inf, -inf}, {inf, inf}};
}

// Alpha is left out of the comparison, so colours that differ in it alone need no new operation.
// `state_.fill` starts empty, which makes the first call append whatever the colour.
void PdfPainter::set_fill_color(Rgba c) {
  const Rgb rgb{c.r, c.g, c.b};
  if (state_.fill == rgb) return;
  state_.fill = rgb;
  ops_.push_back(pdf_op::SetFillColor{channel(c.r), channel(c.g), channel(c.b)});
}

// Colour and width are compared separately: a second line of the same colour but another width
// appends only SetLineWidth.
void PdfPainter::set_stroke(float width, Rgba c) {
  const Rgb rgb{c.r, c.g, c.b};
  if (state_.stroke != rgb) ops_.push_back(pdf_op::SetStrokeColor{channel(c.r), channel(c.g), channel(c.b)});
  if (state_.line_width != width) ops_.push_back(pdf_op::SetLineWidth{width});
  state_.stroke = rgb;
  state_.line_width = width;
}

// A font stays in force past the end of its text object, so it can be tracked like a colour.
void PdfPainter::set_font(std::size_t font, float size) {
  if (state_.font == font && state_.font_size == size) return;
  state_.font = font;
  state_.font_size = size;
  ops_.push_back(pdf_op::SetFont{fonts_.font(font).resource, size});
}

// Needs at least one point. ClosePath draws the last edge, so the first point is not repeated at
// the end.
void PdfPainter::push_polygon_path(std::span<const Vec2> points) {
  move_to(points[0]);
  for (Vec2 p : points.subspan(1)) line_to(p);
  ops_.push_back(pdf_op::ClosePath{});
}

void PdfPainter::push_rect_path(const Rect& rect, float radius) {
  const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
  // A 20 × 6 rectangle with radius 5 gets r = 3, which turns its short sides into half circles.
  const float r = std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2});
  // Written as a negation so that a NaN takes the square-cornered path too, like zero and negative
  // values.
  if (!(r > 0)) {
    const Vec2 corners[4] = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    push_polygon_path(corners);
    return;
  }
  // Each corner turns a quarter circle about its centre, from the unit direction `from`
  // to `to` (y downwards): the top-left corner first, then clockwise on the page.
  struct Corner {
    Vec2 centre, from, to;
  };
  const Corner corners[4] = {{{x0 + r, y0 + r}, {-1, 0}, {0, -1}},
                             {{x1 - r, y0 + r}, {0, -1}, {1, 0}},
                             {{x1 - r, y1 - r}, {1, 0}, {0, 1}},
                             {{x0 + r, y1 - r}, {0, 1}, {-1, 0}}};
  // The control points lie on the end tangents, kappa · r from the ends: the curve
  // stays within 0.03 % of r of the circle.
  constexpr float k_kappa = 0.5522847f;  // 4/3 (√2 − 1)
  const float k = k_kappa * r;
  for (const Corner& c : corners) {
    // With the top-left centre at (10, 10) and r = 10, start is (0, 10) and end (10, 0); k is
    // 5.52, so the control points are (0, 4.48) and (4.48, 0) before the flip. They are flipped
    // here because CurveTo is appended directly, whereas move_to and line_to flip what they are
    // given.
    const Vec2 start = c.centre + r * c.from, end = c.centre + r * c.to;
    // The direction of travel: the radius direction turned a quarter, (x, y) → (−y, x).
    const Vec2 c1 = flip(start + k * Vec2{-c.from.y, c.from.x}), c2 = flip(end - k * Vec2{-c.to.y, c.to.x});
    const Vec2 e = flip(end);
    if (&c == corners)
      move_to(start);
    else
      line_to(start);
    ops_.push_back(pdf_op::CurveTo{c1.x, c1.y, c2.x, c2.y, e.x, e.y});
  }
  // Draws the left edge, from the end of the bottom-left corner back to the first start.
  ops_.push_back(pdf_op::ClosePath{});
}

void PdfPainter::fill_page(const Rect&, float) {}

void PdfPainter::rect_filled(const Rect& r, float corner_radius, Rgba color) {
  if (color.a == 0) return;
  set_fill_color(color);
  // Taken after the colour is set, so that it is the index of the path's MoveTo.
  const std::size_t path_start = ops_.size();
  push_rect_path(r, corner_radius);
  ops_.push_back(pdf_op::Fill{false});
  last_fill_ = FilledRect{r, corner_radius, path_start, ops_.size()};
}

void PdfPainter::rect_stroke(const Rect& outlined, float corner_radius, float width, Rgba color,
                             StrokePlacement placement) {
  if (color.a == 0 || !(width > 0)) return;
  const Rect r = stroke_path_rect(outlined, width, placement);
  // Merging needs both an unchanged list since the Fill and a stroke along the very same
  // rectangle; where the placement moves the path off the filled edge, the outline gets a path of
  // its own.
  if (last_fill_ && last_fill_->end == ops_.size() && last_fill_->rect == r && last_fill_->radius == corner_radius) {
    // The outline of the rectangle just filled: one fill-and-stroke of its path, the
    // stroke state set before the path.
    ops_.pop_back();
    const std::size_t state_start = ops_.size();
    set_stroke(width, color);
    // Moves the stroke state in front of the path. With a square path at 10 to 14 and its Fill at
    // 15 removed, colour and width land at 15 and 16; the rotation puts them at 10 and 11 and the
    // path at 12 to 16.
    std::rotate(ops_.begin() + static_cast<std::ptrdiff_t>(last_fill_->path_start),
                ops_.begin() + static_cast<std::ptrdiff_t>(state_start), ops_.end());
    ops_.push_back(pdf_op::FillStroke{false});
    last_fill_.reset();
    return;
  }
  set_stroke(width, color);
  push_rect_path(r, corner_radius);
  ops_.push_back(pdf_op::Stroke{});
}

void PdfPainter::line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  move_to(a);
  line_to(b);
  ops_.push_back(pdf_op::Stroke{});
}

void PdfPainter::polyline(std::span<const Vec2> points, float width, Rgba color) {
  if (points.size() < 2 || color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  move_to(points[0]);
  for (Vec2 p : points.subspan(1)) line_to(p);
  ops_.push_back(pdf_op::Stroke{});  // the page's line join is the default mitre
}

void PdfPainter::dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || !(width > 0)) return;
  set_stroke(width, color);
  ops_.push_back(pdf_op::SetDash{{k_points_per_mm, k_points_per_mm}, 0});
  move_to(a);
  line_to(b);
  ops_.push_back(pdf_op::Stroke{});
  // `state_` does not track the dash, so it goes back to solid here; otherwise later strokes would
  // come out dashed.
  ops_.push_back(pdf_op::SetDash{{}, 0});
}

void PdfPainter::circle_filled(Vec2 center, float radius, Rgba color) {
  if (color.a == 0) return;
  Vec2 points[16];
  for (int i = 0; i < 16; ++i) {
    // Steps of 22.5° with the corners on the circle, so the middle of each edge lies at 0.981 of
    // the radius.
    const float theta = 2 * k_pi * static_cast<float>(i) / 16;
    points[i] = {center.x + radius * std::cos(theta), center.y + radius * std::sin(theta)};
  }
  set_fill_color(color);
  push_polygon_path(points);
  ops_.push_back(pdf_op::Fill{false});
}

void PdfPainter::convex_polygon(std::span<const Vec2> points, Rgba color) {
  if (points.empty() || color.a == 0) return;
  set_fill_color(color);
  push_polygon_path(points);
  ops_.push_back(pdf_op::Fill{false});
}

Vec2 PdfPainter::text_size(std::string_view text, FontKind font) { return fonts_.text_size(text, font); }

// Lays out each line from its font runs, placing every run by its own text matrix. Characters
// without a font are collected in `missing_` here, not in text_size, so merely measuring a text
// reports nothing. The returned rectangle is that of the unrotated text.
Rect PdfPainter::text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) {
  const float ascent = fonts_.ascent(font);
  const float line_height = font.size;
  const Vec2 size = text_size(text, font);
  // The lines move as one group vertically: the first baseline lies `ascent` below the
  // top of the group.
  float group_offset = 0;
  if (anchor.v == VAlign::Center) group_offset = size.y / 2;
  if (anchor.v == VAlign::Bottom) group_offset = size.y;
  const float c = std::cos(angle), n = std::sin(angle);

  // A text right after another continues its text object.
  if (!ops_.empty() && tag_of(ops_.back()) == PdfOpTag::EndText)
    ops_.pop_back();
  else
    ops_.push_back(pdf_op::BeginText{});
  set_fill_color(color);
  int k = 0;
  for_each_text_line(text, [&](std::string_view line) {
    const std::vector<TextRun> runs = fonts_.runs(line, font, &missing_);
    float width = 0;
    for (const TextRun& run : runs) width += run.advance;
    float x = 0;  // along the baseline, from the anchor
    if (anchor.h == HAlign::Center) x = -width / 2;
    if (anchor.h == HAlign::Right) x = -width;
    // The baseline's distance below the anchor before rotation. Two centred lines of size 10 with
    // ascent 8 have a group_offset of 10, so their baselines lie at −2 and 8.
    const float j = line_height * static_cast<float>(k++) + ascent - group_offset;
    for (const TextRun& run : runs) {
      set_font(run.font, run.em);
      // Turns (x, j) by `angle`, clockwise on the page when positive, adds `pos` and flips y. Tm
      // replaces the matrix in force instead of adding to it, so each run carries its full
      // position.
      ops_.push_back(pdf_op::SetTextMatrix{c, -n, n, c, pos.x + c * x - n * j, page_height_ - pos.y - (n * x + c * j)});
      ops_.push_back(pdf_op::ShowText{run.text});
      x += run.advance;
    }
  });
  ops_.push_back(pdf_op::EndText{});
  return anchored_text_rect(pos, anchor, size);
}

void PdfPainter::begin_clip(const Rect& r) {
  // The save comes before the path because PDF does not allow it between a path and the operators
  // that end it.
  ops_.push_back(pdf_op::SaveState{});
  push_rect_path(r, 0);
  ops_.push_back(pdf_op::ClipPath{});
  saved_states_.push_back(state_);
  last_fill_.reset();
}

void PdfPainter::end_clip() {
  // An end without a begin appends nothing, since a restore needs a matching save.
  if (saved_states_.empty()) return;
  ops_.push_back(pdf_op::RestoreState{});
  // The restore brings back the colours, width and font of begin_clip, so the mirror must follow.
  // After red outside and blue inside, red needs no operation here but blue does.
  state_ = saved_states_.back();
  saved_states_.pop_back();
  last_fill_.reset();
}

void PdfPainter::issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) {
  draw_issue_callout(*this, message, color, target, scale);
}

}  // namespace qv
