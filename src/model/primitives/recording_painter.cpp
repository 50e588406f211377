/*
 * Turns paint calls into a list of plain records and measures text by arithmetic, so a drawing's
 * outcome depends on no font or screen. The drawing methods build a PaintOp through `op`, set the
 * fields their kind uses and append it to `ops`, whose order is therefore the order of the calls.
 * A text is measured by text_size and boxed by anchored_text_rect before it is recorded. Nothing
 * here clears `ops`, so a painter used for a second drawing adds to the first, and `dump` writes
 * them all.
 */
#include "model/primitives/recording_painter.h"

#include <cstdio>

namespace qv {

// Left and Top leave `pos` as the minimum corner, and the other anchors move it back by half or
// all of the size. A 12 × 4 text centred both ways on (10, 10) covers (4, 8) to (16, 12).
Rect anchored_text_rect(Vec2 pos, TextAnchor anchor, Vec2 size) {
  Vec2 min = pos;
  if (anchor.h == HAlign::Center) min.x -= size.x / 2;
  if (anchor.h == HAlign::Right) min.x -= size.x;
  if (anchor.v == VAlign::Center) min.y -= size.y / 2;
  if (anchor.v == VAlign::Bottom) min.y -= size.y;
  return Rect::from_min_size(min, size);
}

namespace {
PaintOp op(PaintOp::Kind kind, std::vector<Vec2> points, Rgba color) {
  // The empty braces matter: `kind` has no default of its own, and fields that a caller leaves
  // alone must have fixed values, because `dump` prints radius and width for all kinds.
  PaintOp o{};
  o.kind = kind;
  o.points = std::move(points);
  o.color = color;
  return o;
}
}  // namespace

void RecordingPainter::fill_page(const Rect& page, float corner_radius) {
  // A rectangle is stored as two points, its minimum and maximum corners. The colour comes from
  // the painter's palette, not from the caller.
  PaintOp o = op(PaintOp::Kind::FillPage, {page.min, page.max}, colors_.background);
  o.radius = corner_radius;
  ops.push_back(std::move(o));
}

void RecordingPainter::rect_filled(const Rect& r, float corner_radius, Rgba color) {
  // An invisible shape leaves no record, so the list holds what would be seen.
  if (color.a == 0) return;
  PaintOp o = op(PaintOp::Kind::RectFilled, {r.min, r.max}, color);
  o.radius = corner_radius;
  ops.push_back(std::move(o));
}

void RecordingPainter::rect_stroke(const Rect& r, float corner_radius, float width, Rgba color,
                                   StrokePlacement placement) {
  if (color.a == 0) return;
  PaintOp o = op(PaintOp::Kind::RectStroke, {r.min, r.max}, color);
  o.radius = corner_radius;
  o.width = width;
  // Kept as asked and not applied: the stored corners stay those of `r`.
  o.placement = placement;
  ops.push_back(std::move(o));
}

void RecordingPainter::line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0) return;
  PaintOp o = op(PaintOp::Kind::Line, {a, b}, color);
  o.width = width;
  ops.push_back(std::move(o));
}

void RecordingPainter::polyline(std::span<const Vec2> points, float width, Rgba color) {
  if (color.a == 0 || points.size() < 2) return;
  // The span does not own its points, so they are copied into the record.
  PaintOp o = op(PaintOp::Kind::Polyline, {points.begin(), points.end()}, color);
  o.width = width;
  ops.push_back(std::move(o));
}

void RecordingPainter::dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0) return;
  PaintOp o = op(PaintOp::Kind::DashedLine, {a, b}, color);
  o.width = width;
  // PaintOp has no field for dashes, so `radius` carries the length: at scale 2 the dump shows
  // r=2.000.
  o.radius = scale_;  // dash length
  ops.push_back(std::move(o));
}

void RecordingPainter::circle_filled(Vec2 center, float radius, Rgba color) {
  if (color.a == 0) return;
  PaintOp o = op(PaintOp::Kind::Circle, {center}, color);
  o.radius = radius;
  ops.push_back(std::move(o));
}

void RecordingPainter::convex_polygon(std::span<const Vec2> points, Rgba color) {
  if (color.a == 0 || points.empty()) return;
  ops.push_back(op(PaintOp::Kind::Polygon, {points.begin(), points.end()}, color));
}

// Lines are counted from 1, so empty text is 0 wide and one line high. "ab\ncdé" at size 10 has a
// widest line of 3 characters and 2 lines, which gives 18 × 20.
Vec2 RecordingPainter::text_size(std::string_view text, FontKind font) {
  std::size_t lines = 1, widest = 0, current = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
      current = 0;
      continue;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts "é" once and
    // not twice.
    if ((c & 0xC0) != 0x80) widest = std::max(widest, ++current);
  }
  return {0.6f * font.size * static_cast<float>(widest), font.size * static_cast<float>(lines)};
}

Rect RecordingPainter::text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color,
                            float angle) {
  // The box is computed without `angle`, which is only recorded: the caller gets the unturned box.
  const Rect r = anchored_text_rect(pos, anchor, text_size(text, font));
  PaintOp o = op(PaintOp::Kind::Text, {pos}, color);
  o.text = std::string(text);
  o.anchor = anchor;
  o.font = font;
  o.angle = angle;
  ops.push_back(std::move(o));
  return r;
}

void RecordingPainter::issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) {
  PaintOp o = op(PaintOp::Kind::Callout, {target}, color);
  o.text = std::string(message);
  // `width` carries the callout's scale, as no stroke is involved.
  o.width = scale;
  ops.push_back(std::move(o));
}

std::string RecordingPainter::dump() const {
  // Indexed by the numeric value of Kind, so the order must follow the enum exactly: polyline is
  // last in both.
  static const char* names[] = {"fill_page", "rect_filled", "rect_stroke", "line", "dashed_line",
                                "circle", "polygon", "text", "callout", "polyline"};
  std::string out;
  // Points are formatted one at a time, so a long polygon does not need a larger buffer.
  char buf[128];
  for (const PaintOp& o : ops) {
    out += names[static_cast<int>(o.kind)];
    for (Vec2 p : o.points) {
      std::snprintf(buf, sizeof buf, " (%.3f,%.3f)", static_cast<double>(p.x), static_cast<double>(p.y));
      out += buf;
    }
    std::snprintf(buf, sizeof buf, " r=%.3f w=%.3f rgba=%d,%d,%d,%d", static_cast<double>(o.radius),
                  static_cast<double>(o.width), o.color.r, o.color.g, o.color.b, o.color.a);
    out += buf;
    if (o.kind == PaintOp::Kind::Text) {
      std::snprintf(buf, sizeof buf, " anchor=%d/%d size=%.3f angle=%.3f", static_cast<int>(o.anchor.h),
                    static_cast<int>(o.anchor.v), static_cast<double>(o.font.size), static_cast<double>(o.angle));
      out += buf;
    }
    // Appended directly to `out`, because `buf` could hold only 127 characters of it.
    if (!o.text.empty()) out += " \"" + o.text + "\"";
    out += "\n";
  }
  return out;
}

}  // namespace qv
