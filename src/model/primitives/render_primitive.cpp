/*
 * Turns one primitive record into painter calls and works out its box. render_primitive gathers
 * the block's state and the painter's colours into a Context, and std::visit picks the `draw`
 * overload for the record's type. The overloads place their offsets through Context::place, choose
 * colours with selection ahead of error, and paint fills before the outlines and text that lie on
 * them. Sizes in the records are multiplied by the scale on the way to the painter. Nothing is
 * kept from one call to the next.
 */
#include "model/primitives/render_primitive.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/text.h"
#include "model/primitives/text_template.h"

namespace qv {
namespace {

// Everything a primitive's drawing needs besides the record itself.
struct Context {
  // References and views to the caller's objects: a Context must not outlive the render_primitive
  // call that builds it.
  SheetPainter& painter;
  bool selected;
  bool error;
  // Read only by the drawing of an InputPrimitive.
  std::optional<std::string_view> error_text;
  const ParameterMap& parameters;
  // Already in painter units, so `place` does not scale it.
  Vec2 position;
  float scale;
  const BlockTransform& transform;
  // Changes only the default colour of a TextPrimitive.
  bool annotation;
  Rgba line, select, background, annotation_color;

  // The offset is flipped and turned first, then scaled, then moved. Without a transform, offset
  // (3, 4) at scale 2 and position (100, 50) lands on (106, 58).
  Vec2 place(Vec2 offset) const { return position + scale * apply_transform(transform, offset); }
  // Selected wins over error, error over the primitive's own colour.
  Rgba ink(std::optional<Rgba> own) const {
    if (selected) return select;
    if (error) return k_error_red;
    return own.value_or(line);
  }
};

// The fraction is cut off, not rounded: 178.5 becomes 178. Values must not be negative; the colour
// mixes here add only non-negative terms.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::min(255.0f, v)); }

Rect box_of(std::span<const Vec2> points) {
  // Starting from the empty rectangle keeps the origin out of the box.
  Rect r = Rect::empty();
  for (Vec2 p : points) r.include(p);
  return r;
}

Rect draw(const RectPrimitive& p, Context& c) {
  // The parameter replaces the stored height only if it yields a number.
  float height = p.height;
  if (p.height_parameter)
    if (auto h = parameter_number(c.parameters, *p.height_parameter)) height = *h;
  // The painter knows only upright rectangles, so a quarter turn is drawn by exchanging the sides:
  // 10 × 6 becomes 6 × 10. Flips do not change the extent.
  Vec2 extent{p.width, height};
  if (c.transform.rotation == Rotation::Ninety || c.transform.rotation == Rotation::TwoSeventy)
    std::swap(extent.x, extent.y);
  const Rect r = Rect::from_center_size(c.place(p.center_offset), c.scale * extent);
  Rgba fill, outline;
  float width;
  // Selection and error replace the record's colours and stroke width together.
  if (c.selected) {
    fill = selection_fill(c.background, c.select), outline = c.select, width = 0.75f;
  } else if (c.error) {
    fill = k_error_fill, outline = k_error_red, width = 1.0f;
  } else {
    // A rectangle without a fill gets the default white, which adapt_fill then turns into the
    // background colour.
    fill = adapt_fill(p.fill_color.value_or(k_default_rect_fill), c.background);
    outline = p.stroke_color.value_or(c.line);
    width = p.stroke_width.value_or(0.5f);
  }
  const float radius = c.scale * p.corner_radius.value_or(2.0f);
  // The fill goes first, or it would hide the inner half of the centred outline.
  c.painter.rect_filled(r, radius, fill);
  c.painter.rect_stroke(r, radius, c.scale * width, outline, StrokePlacement::Centred);
  return r;
}

Rect draw(const TextPrimitive& p, Context& c) {
  // The parameter replaces the y offset and is not added to it, unlike in a polygon. This happens
  // before `place`, so the new value is flipped and turned too.
  Vec2 offset = p.center_offset;
  if (p.y_offset_parameter)
    if (auto y = parameter_number(c.parameters, *p.y_offset_parameter)) offset.y = *y;
  const Vec2 anchor = c.place(offset);
  const std::string text = expand_text_template(p.content, c.parameters);
  // A parameter that is not found keeps the record's alignment, but one that is found and not
  // understood gives Center.
  TextAlign align = p.align;
  if (p.align_parameter)
    if (auto it = c.parameters.find(*p.align_parameter); it != c.parameters.end())
      align = text_align_from_parameter(it->second.fmt()).value_or(TextAlign::Center);
  // The base size is 4 mm: size 1.5 at scale 2 gives 12 painter units.
  const FontKind font{FontFamily::Monospace, c.scale * 4.0f * p.size.value_or(1.0f)};
  Rgba color = c.selected ? c.select : c.error ? k_error_red : p.color.value_or(c.annotation ? c.annotation_color : c.line);
  // A vertical flip turns text by half a turn instead of mirroring it, and a horizontal flip
  // leaves the angle alone. The sum can pass a full turn, hence the % 4 below: 3 + 2 = 5 quarters
  // is drawn as 1.
  const int quarter = quarter_turns(c.transform.rotation) + (c.transform.flip_vertically ? 2 : 0);
  const float angle = static_cast<float>(quarter % 4) * std::numbers::pi_v<float> / 2;
  const HAlign h = align == TextAlign::Left ? HAlign::Left : align == TextAlign::Right ? HAlign::Right : HAlign::Center;
  // The painter returns the box before turning, so the turned one has to be worked out below.
  const Rect unturned = c.painter.text(anchor, {h, VAlign::Center}, text, font, color, angle);
  const float w = unturned.width(), hgt = unturned.height();
  // Left edge relative to the anchor: for a width of 12 it is 0, -6 or -12.
  const float x0 = h == HAlign::Left ? 0 : h == HAlign::Center ? -w / 2 : -w;
  // Corners of the box relative to the anchor, turned by whole quarter turns.
  const Vec2 corners[4] = {{x0, -hgt / 2}, {x0 + w, -hgt / 2}, {x0 + w, hgt / 2}, {x0, hgt / 2}};
  Rect r = Rect::empty();
  for (Vec2 k : corners) {
    Vec2 t = k;
    // Each pass is one exact quarter turn without sine or cosine. A left-aligned 12 × 4 box spans
    // x 0 to 12 and y -2 to 2; after one turn it spans x -2 to 2 and y 0 to 12.
    for (int i = 0; i < quarter % 4; ++i) t = {-t.y, t.x};
    r.include(anchor + t);
  }
  return r;
}

Rect draw(const LinePrimitive& p, Context& c) {
  const Vec2 a = c.place(p.start_offset), b = c.place(p.end_offset);
  // Selection adds 0.25 to a given width, so differing widths stay apart: 1.0 becomes 1.25. The
  // default goes from 0.5 to 0.75.
  const float width = c.selected ? (p.stroke_width ? *p.stroke_width + 0.25f : 0.75f) : p.stroke_width.value_or(0.5f);
  const Rgba color = c.ink(p.stroke_color);
  if (p.dashed.value_or(false))
    c.painter.dashed_line_segment(a, b, c.scale * width, color);
  else
    c.painter.line_segment(a, b, c.scale * width, color);
  const Vec2 ends[2] = {a, b};
  // Half the stroke on each side gives even a level line a box with some height.
  return box_of(ends).expanded(c.scale * width / 2);
}

// Unit vector across a direction (a quarter turn of it).
Vec2 across(Vec2 d) { return {-d.y, d.x}; }

TextAnchor port_label_anchor(Direction d, bool input) {
  // Inputs write the name beyond the arrow tip, outputs before the stub end.
  switch (d) {
    // Port names are drawn unturned, so the anchor alone makes them run away from the mark. An
    // input pointing right has its name's left edge at the position, an output its right edge.
    case Direction::Right: return input ? TextAnchor{HAlign::Left, VAlign::Center} : TextAnchor{HAlign::Right, VAlign::Center};
    case Direction::Left: return input ? TextAnchor{HAlign::Right, VAlign::Center} : TextAnchor{HAlign::Left, VAlign::Center};
    case Direction::Down: return input ? TextAnchor{HAlign::Center, VAlign::Top} : TextAnchor{HAlign::Center, VAlign::Bottom};
    case Direction::Up: return input ? TextAnchor{HAlign::Center, VAlign::Bottom} : TextAnchor{HAlign::Center, VAlign::Top};
  }
  // Reached only by a value outside the enum.
  return {};
}

// Like Context::ink, but grey when neither selected nor faulty.
Rgba port_label_color(const Context& c) { return c.selected ? c.select : c.error ? k_error_red : k_port_label_grey; }

Rect draw(const InputPrimitive& p, Context& c) {
  const Vec2 at = c.place(p.center_offset);
  // The turned direction, not the stored one, lays out the whole mark. Pointing right from (0, 0)
  // at scale 1, the tip is (4.75, 0) and the base corners are (2.75, 1.5) and (2.75, -1.5).
  const Vec2 d = direction_vector(transform_direction(c.transform, p.direction));
  const Vec2 n = across(d);
  const float s = c.scale;
  const Vec2 tip = at + (k_input_arrow_tip_mm * s) * d;
  const Vec2 base = at + (k_input_arrow_base_mm * s) * d;
  const Vec2 triangle[3] = {tip, base + (k_input_arrow_half_width_mm * s) * n, base - (k_input_arrow_half_width_mm * s) * n};
  const Rgba color = c.ink(std::nullopt);
  if (p.show_arrow) {
    c.painter.convex_polygon(triangle, color);
    c.painter.line_segment(at, base, s * (c.selected ? 0.75f : 0.5f), color);
  }
  // The name starts 1 mm beyond the arrow tip at 4.75 mm.
  if (p.name_visible)
    c.painter.text(at + (5.75f * s) * d, port_label_anchor(transform_direction(c.transform, p.direction), true), p.name,
                   {FontFamily::Monospace, 2.5f * s}, port_label_color(c), 0);
  // The callout takes the painter's own error colour, not the fixed red of the mark.
  if (c.error && c.error_text) c.painter.issue_callout(*c.error_text, c.painter.error_color(), at, s);
  // The box is that of the arrowhead, even when it is not shown; the stem and the name do not
  // count.
  return box_of(triangle);
}

Rect draw(const OutputPrimitive& p, Context& c) {
  const Vec2 at = c.place(p.center_offset);
  const Direction dir = transform_direction(c.transform, p.direction);
  const Vec2 d = direction_vector(dir);
  const float s = c.scale;
  // The stub runs against the direction. Pointing right from (10, 0) at scale 2 it ends at (5, 0),
  // and the name's right edge lies at x = 3.
  const Vec2 end = at - (k_output_stub_mm * s) * d;
  c.painter.line_segment(at, end, s * (c.selected ? 0.75f : 0.5f), c.ink(std::nullopt));
  if (p.name_visible)
    c.painter.text(end - (1.0f * s) * d, port_label_anchor(dir, false), p.name, {FontFamily::Monospace, 2.5f * s},
                   port_label_color(c), 0);
  const Vec2 ends[2] = {at, end};
  return box_of(ends);
}

Rect draw(const ArcPrimitive& p, Context& c) {
  const Vec2 center = c.place(p.center_offset);
  const float radius = c.scale * p.radius;
  // Flips act on the angle before the rotation is added. One flip reverses the sweep: 0 to 90
  // flipped horizontally runs from 180 to 90, a sweep of -90.
  auto turn = [&](float a) {
    if (c.transform.flip_horizontally) a = 180.0f - a;
    if (c.transform.flip_vertically) a = -a;
    return a + 90.0f * static_cast<float>(quarter_turns(c.transform.rotation));
  };
  const float start = turn(p.start_angle);
  const float sweep = turn(p.end_angle) - start;
  // Steps are at most 15 degrees: a sweep of 100 gives 7 segments. The minimum of 1 keeps a zero
  // sweep from dividing by zero.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 15.0f)));
  std::vector<Vec2> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float a = (start + sweep * static_cast<float>(i) / static_cast<float>(n)) * std::numbers::pi_v<float> / 180.0f;
    points.push_back(center + radius * Vec2{std::cos(a), std::sin(a)});
  }
  // Fully zero stands for no fill, here and in the polygon.
  Rgba fill = p.fill_color ? adapt_fill(*p.fill_color, c.background) : Rgba{0, 0, 0, 0};
  const bool has_fill = !(fill == Rgba{0, 0, 0, 0});
  Rgba outline;
  float width;
  if (c.selected) {
    outline = c.select, width = 0.75f;
    if (has_fill) fill = selection_fill(c.background, c.select);
  } else {
    outline = c.error ? k_error_red : p.stroke_color.value_or(c.line);
    width = p.stroke_width.value_or(0.5f);
  }
  // A sector of more than half a turn is not convex, so it is painted as triangles from the
  // centre, each of which is.
  if (has_fill)
    for (int i = 0; i < n; ++i) {
      const Vec2 fan[3] = {center, points[static_cast<std::size_t>(i)], points[static_cast<std::size_t>(i) + 1]};
      c.painter.convex_polygon(fan, fill);
    }
  // Only the curve is stroked, not the two radii.
  for (int i = 0; i < n; ++i)
    c.painter.line_segment(points[static_cast<std::size_t>(i)], points[static_cast<std::size_t>(i) + 1], c.scale * width, outline);
  Rect r = box_of(points).expanded(c.scale * width / 2);
  // The fill reaches the centre, which the curve's own box may leave out.
  if (has_fill) r.include(center);
  return r;
}

Rect draw(const PolygonPrimitive& p, Context& c) {
  // The parameter shifts all points by the same amount, and counts as 0 when it yields no number.
  float dy = 0;
  if (p.y_offset_parameter) dy = parameter_number(c.parameters, *p.y_offset_parameter).value_or(0.0f);
  std::vector<Vec2> points;
  points.reserve(p.points.size());
  for (Vec2 q : p.points) points.push_back(c.place({q.x, q.y + dy}));
  const float width = c.selected ? 0.75f : p.stroke_width.value_or(0.5f);
  Rgba outline, fill;
  // Fill and outline share one colour in each state. It skips adapt_fill, so the shape is not
  // fitted to the background.
  if (p.fill_from_stroke) {
    outline = c.ink(p.stroke_color);
    fill = outline;
  } else {
    fill = p.fill_color ? adapt_fill(*p.fill_color, c.background) : Rgba{0, 0, 0, 0};
    if (c.selected) {
      outline = c.select;
      if (!(fill == Rgba{0, 0, 0, 0})) fill = selection_fill(c.background, c.select);
    } else {
      outline = c.error ? k_error_red : p.stroke_color.value_or(c.line);
    }
  }
  // A fill needs at least three points, while two are enough for an outline.
  if (!(fill == Rgba{0, 0, 0, 0}) && points.size() > 2) c.painter.convex_polygon(points, fill);
  // The modulo closes the shape: four points give the edges 0-1, 1-2, 2-3 and 3-0.
  if (points.size() > 1)
    for (std::size_t i = 0; i < points.size(); ++i)
      c.painter.line_segment(points[i], points[(i + 1) % points.size()], c.scale * width, outline);
  return box_of(points).expanded(c.scale * width / 2);
}

// Rows of a table: one per line that is not blank, cells split at '|' and trimmed.
std::vector<std::vector<std::string_view>> table_rows(std::string_view text) {
  // The cells are views into `text` and must not outlive it.
  std::vector<std::vector<std::string_view>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moved on before the blank-line test, or `continue` would read the same line forever.
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim(line).empty()) continue;
    std::vector<std::string_view> cells;
    std::size_t cell_start = 0;
    for (;;) {
      const std::size_t bar = line.find('|', cell_start);
      // The last cell is added before the loop ends, so "a | b|" gives "a", "b" and an empty cell.
      cells.push_back(trim(line.substr(cell_start, bar == std::string_view::npos ? std::string_view::npos : bar - cell_start)));
      if (bar == std::string_view::npos) break;
      cell_start = bar + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

Rect draw(const TablePrimitive& p, Context& c) {
  Vec2 offset = p.center_offset;
  if (p.y_offset_parameter)
    if (auto y = parameter_number(c.parameters, *p.y_offset_parameter)) offset.y = *y;
  // Only the corner is transformed: the table itself stays upright and is neither turned nor
  // mirrored.
  const Vec2 top_left = c.place(offset);
  // A data source that is missing or not a string leaves no rows, and the header is still drawn.
  std::vector<std::vector<std::string_view>> rows;
  if (auto it = c.parameters.find(p.data_source); it != c.parameters.end() && it->second.is_string())
    rows = table_rows(it->second.as_string());
  const float s = c.scale;
  const float w = s * p.width;
  // The header takes 6 mm and each row 5 mm, so three rows make 21 mm times the scale.
  const Rect r = Rect::from_min_size(top_left, {w, s * (6.0f + 5.0f * static_cast<float>(rows.size()))});
  std::vector<float> starts;
  float acc = 0;
  for (float ratio : p.column_ratios) {
    starts.push_back(acc);
    acc += w * ratio;
  }
  // With width 100 and ratios 0.25 and 0.75 the columns start at 0 and 25, and their middles are
  // 12.5 and 62.5. The last column runs to the right edge whatever the ratios add up to.
  auto column_mid = [&](std::size_t i) {
    const float from = i < starts.size() ? starts[i] : 0;
    const float to = i + 1 < starts.size() ? starts[i + 1] : w;
    return top_left.x + (from + to) / 2;
  };
  if (p.fill_color) {
    const Rgba f = *p.fill_color;
    const bool near_white = f.a != 0 && f.r > 244 && f.g > 244 && f.b > 244;
    c.painter.rect_filled(r, 0, near_white ? c.background : f);
  }
  const Rgba ink = c.ink(std::nullopt);
  // An inside stroke keeps the outline within the returned box.
  c.painter.rect_stroke(r, 0, s * 0.5f, ink, StrokePlacement::Inside);
  const TextAnchor centred{HAlign::Center, VAlign::Center};
  for (std::size_t i = 0; i < p.headers.size(); ++i)
    c.painter.text({column_mid(i), top_left.y + s * 3.0f}, centred, p.headers[i], {FontFamily::Monospace, s * 3.5f}, ink, 0);
  c.painter.line_segment({r.min.x, top_left.y + s * 6.0f}, {r.max.x, top_left.y + s * 6.0f}, s * 0.5f, ink);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Middle of the row: 8.5 mm below the top for the first, 13.5 mm for the second.
    const float y = top_left.y + s * (6.0f + 5.0f * static_cast<float>(row) + 2.5f);
    // Cells beyond the number of ratios are dropped, and a short row leaves its last columns
    // blank.
    const std::size_t k = std::min(rows[row].size(), p.column_ratios.size());
    for (std::size_t i = 0; i < k; ++i)
      c.painter.text({column_mid(i), y}, centred, rows[row][i], {FontFamily::Monospace, s * 3.0f}, ink, 0);
  }
  return r;
}

}  // namespace

Rgba adapt_fill(Rgba f, Rgba b) {
  // Tested before the brightness of the background, so a near-white fill takes the background
  // colour on light and dark sheets alike.
  if (f.a != 0 && f.r > 244 && f.g > 244 && f.b > 244) return b;
  // One bright channel is enough to count as light, so pure blue does.
  const bool light_background = b.r >= 128 || b.g >= 128 || b.b >= 128;
  if (light_background || f.a == 0) return f;
  // A channel of 200 over a background of 30 gives 40 + 24 = 64. Alpha is not mixed.
  auto mix = [](std::uint8_t fc, std::uint8_t bc) { return channel(0.2f * fc + 0.8f * bc); };
  return {mix(f.r, b.r), mix(f.g, b.g), mix(f.b, b.b), f.a};
}

Rgba selection_fill(Rgba b, Rgba s) {
  auto mix = [](std::uint8_t bc, std::uint8_t sc) { return channel(0.7f * bc + 0.3f * sc); };
  // The result is opaque whatever the inputs' alpha. White with selection colour (0, 119, 204)
  // gives (178, 214, 239).
  return {mix(b.r, s.r), mix(b.g, s.g), mix(b.b, s.b), 255};
}

Direction transform_direction(const BlockTransform& t, Direction d) {
  const Vec2 v = apply_transform(t, direction_vector(d));
  // Turned unit vectors lie along an axis, so half a unit tells the axes apart despite rounding.
  // With y growing downwards, positive y is Down.
  if (v.x > 0.5f) return Direction::Right;
  if (v.x < -0.5f) return Direction::Left;
  return v.y > 0 ? Direction::Down : Direction::Up;
}

Rect render_primitive(const PrimitiveKind& primitive, SheetPainter& painter, bool selected, bool error,
                      std::optional<std::string_view> error_text, const ParameterMap& parameters, Vec2 position,
                      float scale, const BlockTransform& transform, bool annotation) {
  // The values follow the order of Context's fields, so a field added there needs its value at the
  // same place here.
  Context c{painter,   selected,  error,
            error_text, parameters, position,
            scale,     transform, annotation,
            painter.line_color(), painter.selected_color(), painter.background_color(), painter.annotation_color()};
  // A kind added to PrimitiveKind without a matching `draw` overload fails to compile here.
  return std::visit([&](const auto& p) { return draw(p, c); }, primitive);
}

}  // namespace qv
