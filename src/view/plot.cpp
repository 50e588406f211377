#include "view/plot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <span>

#include <imgui_internal.h>

#include "view/canvas_painter.h"
#include "view/fonts.h"
#include "view/layer_textures.h"
#include "view/plot_ticks.h"

namespace qv {

namespace {

constexpr float k_left_margin = 50;    // y tick labels, when shown
constexpr float k_bottom_margin = 18;  // x tick labels, when shown
constexpr float k_title_room = 14;     // an axis title beyond the tick labels
constexpr float k_plot_title_size = 9;
constexpr float k_tick_font_size = 9;
constexpr float k_hover_reach = 20;  // points from the pointer to the nearest item
constexpr float k_dash = 6, k_dash_gap = 4;

using Range = std::pair<double, double>;

// Ranges of a plot kept between frames, in data units.
struct PlotMemory {
  Range x{0, 1}, y{0, 1};
  bool x_user = false, y_user = false;  // panned or zoomed since the last fit
};

std::map<std::pair<ImGuiContext*, ImGuiID>, PlotMemory>& memories() {
  static std::map<std::pair<ImGuiContext*, ImGuiID>, PlotMemory> m;
  return m;
}

// The pyramid of an ascending series, valid while its store holds the same points
// (more may have been appended).
struct CachedPyramid {
  std::uint64_t revision = 0;
  double first_x = 0, first_y = 0;
  int last_frame = 0;
  MinMaxPyramid pyramid;
};

std::map<std::pair<ImGuiContext*, const void*>, CachedPyramid>& pyramids() {
  static std::map<std::pair<ImGuiContext*, const void*>, CachedPyramid> m;
  return m;
}

// What a line's screen polylines and their drawing follow from.
struct LineKey {
  PointView points;
  LineLayout layout;
  ImU32 color = 0;
  float width = 0;
  bool dashed = false;
  friend bool operator==(const LineKey&, const LineKey&) = default;
};

// A plot's lines as last drawn: kept while the lines, their stores and the plot's
// ranges stay the same, so that an unchanged plot neither decimates its series again
// nor, through its layer, rasterises them again.
struct DrawnLines {
  std::uint64_t revision = 0;
  std::vector<LineKey> keys;
  std::vector<Polylines> lines;
  int last_frame = 0;
};

std::map<std::pair<ImGuiContext*, ImGuiID>, DrawnLines>& drawn_lines() {
  static std::map<std::pair<ImGuiContext*, ImGuiID>, DrawnLines> m;
  return m;
}

}  // namespace

const MinMaxPyramid& cached_pyramid(const PointView& points, std::uint64_t revision) {
  static const MinMaxPyramid none;
  if (points.empty()) return none;
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  auto& cache = pyramids();
  std::erase_if(cache, [&](const auto& entry) { return entry.first.first == context && entry.second.last_frame < frame - 1; });
  CachedPyramid& c = cache[{context, points.data()}];
  const bool same_start = c.pyramid.size() > 0 && c.first_x == points.x(0) && c.first_y == points.y(0) &&
                          !std::isnan(points.x(0)) && !std::isnan(points.y(0));
  if (c.revision == revision && same_start && c.pyramid.size() <= points.size()) {
    if (c.pyramid.size() < points.size()) c.pyramid.extend(points);
  } else {
    c.pyramid.build(points);
  }
  c.revision = revision;
  c.first_x = points.x(0);
  c.first_y = points.y(0);
  c.last_frame = frame;
  return c.pyramid;
}

namespace {

const MinMaxPyramid* pyramid_for(const PointView& points, std::uint64_t revision) {
  return &cached_pyramid(points, revision);
}

bool is_log(const PlotAxis& axis) { return axis.scale == AxisScale::Log10; }

// Values to the axis's own units (exponents on a log axis) and back.
double to_axis(const PlotAxis& axis, double v) { return is_log(axis) ? std::log10(v) : v; }
double from_axis(const PlotAxis& axis, double a) { return is_log(axis) ? std::pow(10.0, a) : a; }

void include_value(const PlotAxis& axis, ValueRange& r, double v) {
  const double a = to_axis(axis, v);
  if (std::isfinite(a)) r.include(a);
}

// The extent of the data on both axes, in axis units.
std::pair<ValueRange, ValueRange> data_extent(const PlotSpec& spec) {
  ValueRange x, y;
  const auto include_all = [&](const PointView& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      include_value(spec.x, x, p.x(i));
      include_value(spec.y, y, p.y(i));
    }
  };
  for (const PlotLine& line : spec.lines) {
    if (line.points.empty()) continue;
    if (line.x_sorted && !is_log(spec.x) && !is_log(spec.y)) {
      // An ascending series spans its first to last finite x; its y comes from the pyramid.
      for (std::size_t i = 0; i < line.points.size(); ++i)
        if (std::isfinite(line.points.x(i))) {
          x.include(line.points.x(i));
          break;
        }
      for (std::size_t i = line.points.size(); i-- > 0;)
        if (std::isfinite(line.points.x(i))) {
          x.include(line.points.x(i));
          break;
        }
      y.include(pyramid_for(line.points, spec.data_revision)->range(line.points, 0, line.points.size()));
    } else {
      include_all(line.points);
    }
  }
  for (const PlotPoints& p : spec.points) include_all(p.points);
  for (double v : spec.x.include) include_value(spec.x, x, v);
  for (double v : spec.y.include) include_value(spec.y, y, v);
  return {x, y};
}

Range fit(const PlotAxis& axis, ValueRange extent) {
  const auto [lo, hi] = fitted_range(extent);
  return {from_axis(axis, lo), from_axis(axis, hi)};
}

// Moves a range by `shift` axis units and scales it by `factor` about `centre`, in axis units.
Range transformed(const PlotAxis& axis, Range r, double shift, double factor, double centre) {
  double a0 = to_axis(axis, r.first) + shift, a1 = to_axis(axis, r.second) + shift;
  a0 = centre + (a0 - centre) * factor;
  a1 = centre + (a1 - centre) * factor;
  return {from_axis(axis, a0), from_axis(axis, a1)};
}

bool usable(const PlotAxis& axis, Range r) {
  const double a0 = to_axis(axis, r.first), a1 = to_axis(axis, r.second);
  return std::isfinite(a0) && std::isfinite(a1) && a1 - a0 > 1e-300;
}

AxisMap axis_map(const PlotAxis& axis, Range r, float screen_min, float screen_max) {
  return {r.first, r.second, screen_min, screen_max, is_log(axis)};
}

ImU32 with_alpha(ImU32 colour, float alpha) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= alpha;
  return ImGui::ColorConvertFloat4ToU32(c);
}

void dashed_polyline(ImDrawList& dl, const Vec2* points, std::size_t count, ImU32 colour, float width) {
  float phase = 0;  // length into the current dash and gap period
  for (std::size_t i = 1; i < count; ++i) {
    const Vec2 a = points[i - 1], b = points[i];
    const float length = distance(a, b);
    float at = 0;
    while (at < length) {
      const bool in_dash = phase < k_dash;
      const float step = std::min(length - at, in_dash ? k_dash - phase : k_dash + k_dash_gap - phase);
      if (in_dash) {
        const Vec2 p = a + (b - a) * (at / length), q = a + (b - a) * ((at + step) / length);
        dl.AddLine(ImVec2(p.x, p.y), ImVec2(q.x, q.y), colour, width);
      }
      at += step;
      phase = std::fmod(phase + step, k_dash + k_dash_gap);
    }
  }
}

// Dense columns as bands through their spans, each column a pixel wide, lengthened and
// softened at the top and bottom as an anti-aliased line of `width` is: four vertices per
// column, shared by the quads on either side, and a half pixel more at each end of a band.
void draw_columns(ImDrawList& dl, std::span<const ColumnSpan> columns, ImU32 colour, float width) {
  const float fringe = (dl.Flags & ImDrawListFlags_AntiAliasedLines) ? dl._FringeScale : 0;
  const float reach = std::max(width - fringe, 0.0f) / 2;  // fully covered beyond the span's ends
  const ImU32 colours[4] = {colour & ~IM_COL32_A_MASK, colour, colour, colour & ~IM_COL32_A_MASK};
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const auto stop = [&](float x, const ColumnSpan& c) {
    const float ys[4] = {c.top - reach - fringe, c.top - reach, c.bottom + reach, c.bottom + reach + fringe};
    for (int k = 0; k < 4; ++k) dl.PrimWriteVtx(ImVec2(x, ys[k]), uv, colours[k]);
  };
  const auto quads = [&] {  // between the last two stops written
    const auto right = static_cast<ImDrawIdx>(dl._VtxCurrentIdx - 4), left = static_cast<ImDrawIdx>(right - 4);
    for (int k = 0; k < 3; ++k) {
      const auto l = static_cast<ImDrawIdx>(left + k), r = static_cast<ImDrawIdx>(right + k);
      for (const ImDrawIdx i : {l, r, static_cast<ImDrawIdx>(r + 1), l, static_cast<ImDrawIdx>(r + 1),
                                static_cast<ImDrawIdx>(l + 1)})
        dl.PrimWriteIdx(i);
    }
  };
  // Bands in pieces of at most k_piece columns, a piece going on from the last column
  // of the one before, so that the vertices of one reservation fit 16-bit indices.
  constexpr std::size_t k_piece = 4096;
  for (std::size_t begin = 0; begin < columns.size();) {
    std::size_t end = begin + 1;
    while (end < columns.size() && end - begin < k_piece && columns[end].joined) ++end;
    const bool first = !columns[begin].joined, last = end == columns.size() || !columns[end].joined;
    const std::size_t stops = end - begin + 1 + (last ? 1 : 0);
    dl.PrimReserve(static_cast<int>(18 * (stops - 1)), static_cast<int>(4 * stops));
    if (first) stop(columns[begin].x - 0.5f, columns[begin]);
    else stop(columns[begin - 1].x, columns[begin - 1]);
    for (std::size_t i = begin; i < end; ++i) {
      stop(columns[i].x, columns[i]);
      quads();
    }
    if (last) {
      stop(columns[end - 1].x + 0.5f, columns[end - 1]);
      quads();
    }
    begin = end;
  }
}

// A solid polyline, broken at every turn sharper than 120°: the toolkit joins segments
// by a miter whose length it caps, and the stroke of a join that nearly reverses (a
// one-sample dip) narrows to nothing before its tip. Broken there, each side ends square
// on the point.
void solid_polyline(ImDrawList& dl, const Vec2* points, std::size_t count, ImU32 colour, float width) {
  std::size_t start = 0;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const Vec2 in = points[i] - points[i - 1], out = points[i + 1] - points[i];
    if (dot(in, out) < -0.5f * length(in) * length(out)) {
      dl.AddPolyline(reinterpret_cast<const ImVec2*>(points + start), static_cast<int>(i + 1 - start), colour, 0,
                     width);
      start = i;
    }
  }
  dl.AddPolyline(reinterpret_cast<const ImVec2*>(points + start), static_cast<int>(count - start), colour, 0, width);
}

void draw_polylines(ImDrawList& dl, const Polylines& lines, ImU32 colour, float width, bool dashed) {
  draw_columns(dl, lines.columns, colour, width);
  std::size_t start = 0;
  for (std::size_t end : lines.run_ends) {
    const Vec2* p = lines.points.data() + start;
    if (dashed) dashed_polyline(dl, p, end - start, colour, width);
    else solid_polyline(dl, p, end - start, colour, width);
    start = end;
  }
}

// Brings `drawn` to this frame's lines; true when they changed.
bool update_lines(DrawnLines& drawn, const PlotSpec& spec, const AxisMap& x, const AxisMap& y) {
  const auto key_of = [&](const PlotLine& line) {
    return LineKey{line.points, {x, y, line.gap, line.x_sorted}, line.color, line.width, line.dashed};
  };
  bool same = drawn.revision == spec.data_revision && drawn.keys.size() == spec.lines.size();
  for (std::size_t i = 0; same && i < spec.lines.size(); ++i) same = drawn.keys[i] == key_of(spec.lines[i]);
  if (same) return false;
  drawn.revision = spec.data_revision;
  drawn.keys.clear();
  drawn.lines.resize(spec.lines.size());
  for (std::size_t i = 0; i < spec.lines.size(); ++i) {
    const PlotLine& line = spec.lines[i];
    drawn.keys.push_back(key_of(line));
    drawn.lines[i].clear();
    if (line.points.empty()) continue;
    const MinMaxPyramid* pyramid = line.x_sorted ? pyramid_for(line.points, spec.data_revision) : nullptr;
    append_polylines(line.points, pyramid, drawn.keys[i].layout, drawn.lines[i]);
  }
  return true;
}

void draw_each_line(ImDrawList& dl, const DrawnLines& drawn) {
  for (std::size_t i = 0; i < drawn.lines.size(); ++i) {
    const LineKey& key = drawn.keys[i];
    draw_polylines(dl, drawn.lines[i], key.color, key.width, key.dashed);
  }
}

// Draws the plot's lines within the clip rectangle of `dl`, through the plot's layer.
const DrawnLines& draw_lines(ImDrawList& dl, ImGuiID id, const PlotSpec& spec, const AxisMap& x, const AxisMap& y) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  auto& all = drawn_lines();
  std::erase_if(all, [&](const auto& entry) {
    const bool stale = entry.first.first == context && entry.second.last_frame < frame - 1;
    if (stale) release_layer(entry.first.second);
    return stale;
  });
  DrawnLines& drawn = all[{context, id}];
  drawn.last_frame = frame;
  const bool changed = update_lines(drawn, spec, x, y);
  draw_through_layer(dl, id, changed, [&](ImDrawList& target) { draw_each_line(target, drawn); });
  return drawn;
}

std::string default_tick_label(const PlotAxis& axis, double value, double step) {
  if (axis.tick_format) return axis.tick_format(value, step);
  return is_log(axis) ? "1e" + tick_label(value, step) : tick_label(value, step);
}

// The room left of the plot area for the y tick labels of range `y` over `extent`
// points: the widest label and its gap, at least k_left_margin, so that large values
// are not cut at the widget's edge.
float y_label_room(const PlotAxis& axis, Range y, float extent) {
  const AxisMap map = axis_map(axis, y, extent, 0);
  const double a0 = map.to_axis(map.data_min), a1 = map.to_axis(map.data_max);
  const double step = nice_step(a1 - a0, std::max(std::floor(extent / 30.0f), 2.0f));
  const TickSpan ticks = tick_span(a0, a1, step);
  ImFont* font = gui_font(k_tick_font_size);
  float widest = 0;
  for (std::int64_t k = ticks.first; k <= ticks.last; ++k) {
    const std::string label = default_tick_label(axis, static_cast<double>(k) * step, step);
    widest = std::max(widest, font->CalcTextSizeA(k_tick_font_size, FLT_MAX, 0, label.c_str()).x);
  }
  return std::max(k_left_margin, widest + 8);
}

// Grid lines and tick labels of one axis. A label is kept whole inside the widget's
// `frame`: one at an end of the axis moves inwards rather than being cut.
void draw_ticks(ImDrawList& dl, const PlotAxis& axis, const AxisMap& map, const Rect& area, const Rect& frame,
                bool vertical_axis, ImU32 grid, ImU32 ink) {
  const double a0 = map.to_axis(map.data_min), a1 = map.to_axis(map.data_max);
  const float extent = vertical_axis ? area.height() : area.width();
  const double step = nice_step(a1 - a0, std::max(std::floor(extent / (vertical_axis ? 30.0f : 80.0f)), 2.0f));
  const TickSpan ticks = tick_span(a0, a1, step);
  ImFont* font = gui_font(k_tick_font_size);
  for (std::int64_t k = ticks.first; k <= ticks.last; ++k) {
    const double a = static_cast<double>(k) * step;
    const float s = map.to_screen(from_axis(axis, a));
    const std::string label = default_tick_label(axis, a, step);
    const ImVec2 size = font->CalcTextSizeA(k_tick_font_size, FLT_MAX, 0, label.c_str());
    if (vertical_axis) {
      if (s < area.min.y - 0.5f || s > area.max.y + 0.5f) continue;
      dl.AddLine(ImVec2(area.min.x, s), ImVec2(area.max.x, s), grid);
      const float top = std::clamp(s - size.y / 2, frame.min.y, std::max(frame.min.y, frame.max.y - size.y));
      dl.AddText(font, k_tick_font_size, ImVec2(area.min.x - 4 - size.x, top), ink, label.c_str());
    } else {
      if (s < area.min.x - 0.5f || s > area.max.x + 0.5f) continue;
      dl.AddLine(ImVec2(s, area.min.y), ImVec2(s, area.max.y), grid);
      const float left = std::clamp(s - size.x / 2, frame.min.x, std::max(frame.min.x, frame.max.x - size.x));
      dl.AddText(font, k_tick_font_size, ImVec2(left, area.max.y + 3), ink, label.c_str());
    }
  }
}

void draw_marker(ImDrawList& dl, Vec2 p, Marker marker, float radius, ImU32 colour) {
  if (marker == Marker::Circle) {
    dl.AddCircleFilled(ImVec2(p.x, p.y), radius, colour, 12);
    return;
  }
  dl.AddLine(ImVec2(p.x - radius, p.y - radius), ImVec2(p.x + radius, p.y + radius), colour, 1.5f);
  dl.AddLine(ImVec2(p.x - radius, p.y + radius), ImVec2(p.x + radius, p.y - radius), colour, 1.5f);
}

void draw_legend(ImDrawList& dl, const PlotSpec& spec, const Rect& area) {
  struct Entry {
    std::string_view name;
    ImU32 colour;
  };
  std::vector<Entry> entries;
  for (const PlotLine& l : spec.lines)
    if (!l.name.empty()) entries.push_back({l.name, l.color});
  for (const PlotPoints& p : spec.points)
    if (!p.name.empty()) entries.push_back({p.name, p.color});
  if (entries.empty()) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = ImGui::GetTextLineHeight();
  float width = 0;
  for (const Entry& e : entries)
    width = std::max(width, ImGui::CalcTextSize(e.name.data(), e.name.data() + e.name.size()).x);
  const ImVec2 min(area.min.x + 6, area.min.y + 6);
  const ImVec2 max(min.x + 8 + 18 + 6 + width + 8, min.y + 4 + row * static_cast<float>(entries.size()) + 4);
  dl.AddRectFilled(min, max, with_alpha(ImGui::GetColorU32(ImGuiCol_WindowBg), 0.85f), 3);
  dl.AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 3);
  float y = min.y + 4;
  for (const Entry& e : entries) {
    dl.AddLine(ImVec2(min.x + 8, y + row / 2), ImVec2(min.x + 26, y + row / 2), e.colour, 2);
    dl.AddText(ImVec2(min.x + 32, y), ImGui::GetColorU32(ImGuiCol_Text), e.name.data(), e.name.data() + e.name.size());
    y += row;
  }
  (void)style;
}

}  // namespace

void draw_axis_title(ImDrawList& dl, Vec2 centre, std::string_view title, ImU32 ink, bool vertical) {
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(ink);
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255)); };
  ImFont* font = gui_font(k_plot_title_size);
  CanvasPainter painter(&dl, {}, GridStyle::None, 1, {font, font});
  painter.use_given_fonts();
  const FontKind kind{FontFamily::Proportional, k_plot_title_size};
  // ImGui clips glyphs before the painter turns them: a turned title is clipped after the turn only.
  if (vertical) dl.PushClipRectFullScreen();
  painter.text(centre, {HAlign::Center, VAlign::Center}, title, kind, {byte(c.x), byte(c.y), byte(c.z), byte(c.w)},
               vertical ? -std::numbers::pi_v<float> / 2 : 0);
  if (vertical) dl.PopClipRect();
}

std::pair<double, double> fitted_range(ValueRange values) {
  if (values.empty()) return {0, 1};
  if (values.max == values.min) return {values.min - 0.5, values.max + 0.5};
  const double pad = (values.max - values.min) * 0.05;
  return {values.min - pad, values.max + pad};
}

PlotResult show_plot(std::string_view id_text, const PlotSpec& spec) {
  PlotResult result;
  const ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
  PlotMemory& memory = memories()[{ImGui::GetCurrentContext(), id}];
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(spec.size.x, 1.0f), std::max(spec.size.y, 1.0f));
  const Rect frame{{origin.x, origin.y}, {origin.x + size.x, origin.y + size.y}};
  Rect area = frame;
  const float bottom = (spec.x.ticks ? k_bottom_margin : 0) + (spec.x.label.empty() ? 0 : k_title_room);
  area.max.y = std::max(area.min.y + 1, area.max.y - bottom);

  // This frame's ranges before the user's input.
  const auto [x_extent, y_extent] = data_extent(spec);
  Range x = spec.x.lock ? *spec.x.lock : memory.x_user ? memory.x : fit(spec.x, x_extent);
  Range y = spec.y.lock ? *spec.y.lock : memory.y_user ? memory.y : fit(spec.y, y_extent);
  if (!usable(spec.x, x)) x = fit(spec.x, {});
  if (!usable(spec.y, y)) y = fit(spec.y, {});
  // The y labels of these ranges decide the room at the left.
  const float left =
      (spec.y.ticks ? y_label_room(spec.y, y, area.height()) : 0) + (spec.y.label.empty() ? 0 : k_title_room);
  area.min.x = std::min(area.max.x - 1, area.min.x + left);
  result.area = area;

  ImDrawList& dl = *ImGui::GetWindowDrawList();
  dl.ChannelsSplit(2);
  if (spec.overlay) {
    dl.ChannelsSetCurrent(1);
    spec.overlay(area);
    dl.ChannelsSetCurrent(0);
    ImGui::SetCursorScreenPos(origin);
  }
  ImGui::InvisibleButton(std::string(id_text).c_str(), size);
  const ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  result.hovered = ImGui::IsItemHovered() && area.contains(mouse);
  result.dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);

  // Pan, zoom and fit by the user.
  const auto x_axis_units = [&](Range r) { return to_axis(spec.x, r.second) - to_axis(spec.x, r.first); };
  const auto y_axis_units = [&](Range r) { return to_axis(spec.y, r.second) - to_axis(spec.y, r.first); };
  bool x_moved = false, y_moved = false;
  if (result.dragged && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    if (spec.x.user_pan_zoom && io.MouseDelta.x != 0) {
      x = transformed(spec.x, x, -io.MouseDelta.x * x_axis_units(x) / area.width(), 1, 0);
      x_moved = true;
    }
    if (spec.y.user_pan_zoom && io.MouseDelta.y != 0) {
      y = transformed(spec.y, y, io.MouseDelta.y * y_axis_units(y) / area.height(), 1, 0);
      y_moved = true;
    }
  }
  if (result.hovered && io.MouseWheel != 0) {
    const double factor = std::pow(0.9, static_cast<double>(io.MouseWheel));
    const AxisMap xm = axis_map(spec.x, x, area.min.x, area.max.x), ym = axis_map(spec.y, y, area.max.y, area.min.y);
    if (spec.x.user_pan_zoom) {
      x = transformed(spec.x, x, 0, factor, xm.to_axis(xm.to_data(mouse.x)));
      x_moved = true;
    }
    if (spec.y.user_pan_zoom) {
      y = transformed(spec.y, y, 0, factor, ym.to_axis(ym.to_data(mouse.y)));
      y_moved = true;
    }
  }
  if (result.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    if (!spec.x.lock && memory.x_user) {
      x = fit(spec.x, x_extent);
      memory.x_user = false;
      result.user_changed = true;
    }
    if (!spec.y.lock && memory.y_user) {
      y = fit(spec.y, y_extent);
      memory.y_user = false;
      result.user_changed = true;
    }
  }
  if (x_moved && !usable(spec.x, x)) x = spec.x.lock ? *spec.x.lock : memory.x;
  if (y_moved && !usable(spec.y, y)) y = spec.y.lock ? *spec.y.lock : memory.y;
  if (x_moved || y_moved) result.user_changed = true;
  memory.x_user = memory.x_user || (x_moved && !spec.x.lock);
  memory.y_user = memory.y_user || (y_moved && !spec.y.lock);
  memory.x = x;
  memory.y = y;
  result.x = axis_map(spec.x, x, area.min.x, area.max.x);
  result.y = axis_map(spec.y, y, area.max.y, area.min.y);

  // Frame, grid and ticks.
  const bool dark = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f;
  dl.AddRectFilled(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y),
                   dark ? IM_COL32(10, 10, 10, 255) : IM_COL32(248, 248, 248, 255));
  const ImU32 grid = dark ? IM_COL32(255, 255, 255, 18) : IM_COL32(0, 0, 0, 22);
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  if (spec.x.ticks) draw_ticks(dl, spec.x, result.x, area, frame, false, grid, ink);
  if (spec.y.ticks) draw_ticks(dl, spec.y, result.y, area, frame, true, grid, ink);
  const ImU32 title_ink = ImGui::GetColorU32(ImGuiCol_Text);
  if (!spec.y.label.empty())
    draw_axis_title(dl, {frame.min.x + k_title_room / 2, (area.min.y + area.max.y) / 2}, spec.y.label, title_ink, true);
  if (!spec.x.label.empty())
    draw_axis_title(dl, {(area.min.x + area.max.x) / 2, frame.max.y - k_title_room / 2}, spec.x.label, title_ink,
                    false);

  // Contents, clipped to the data area.
  dl.PushClipRect(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y), true);
  for (const PlotReferenceLine& r : spec.reference_lines) {
    Vec2 ends[2];
    if (r.vertical) {
      const float s = result.x.to_screen(r.value);
      ends[0] = {s, area.min.y};
      ends[1] = {s, area.max.y};
    } else {
      const float s = result.y.to_screen(r.value);
      ends[0] = {area.min.x, s};
      ends[1] = {area.max.x, s};
    }
    if (!std::isfinite(ends[0].x) || !std::isfinite(ends[0].y)) continue;
    if (r.dashed) dashed_polyline(dl, ends, 2, r.color, r.width);
    else dl.AddLine(ImVec2(ends[0].x, ends[0].y), ImVec2(ends[1].x, ends[1].y), r.color, r.width);
  }
  struct Nearest {
    float distance = k_hover_reach;
    std::string_view name;
    std::optional<Vec2> screen;
  } nearest;
  const auto consider = [&](std::string_view name, Vec2 p) {
    if (name.empty() || !result.hovered) return;
    const float d = distance(p, mouse);
    if (d < nearest.distance) nearest = {d, name, p};
  };
  const DrawnLines& drawn = draw_lines(dl, id, spec, result.x, result.y);
  for (std::size_t i = 0; i < drawn.lines.size(); ++i) {
    const std::string_view name = spec.lines[i].name;
    for (const Vec2& p : drawn.lines[i].points) consider(name, p);
    for (const ColumnSpan& c : drawn.lines[i].columns) consider(name, {c.x, std::clamp(mouse.y, c.top, c.bottom)});
  }
  for (const PlotPoints& set : spec.points) {
    for (std::size_t i = 0; i < set.points.size(); ++i) {
      const double px = set.points.x(i), py = set.points.y(i);
      if (!std::isfinite(to_axis(spec.x, px)) || !std::isfinite(to_axis(spec.y, py))) continue;
      const Vec2 p{result.x.to_screen(px), result.y.to_screen(py)};
      draw_marker(dl, p, set.marker, set.radius, set.color);
      consider(set.name, p);
    }
  }
  dl.PopClipRect();
  if (spec.legend) draw_legend(dl, spec, area);
  dl.ChannelsMerge();

  if (result.hovered) {
    PlotHover hover{result.x.to_data(mouse.x), result.y.to_data(mouse.y), nearest.name, std::nullopt};
    if (nearest.screen) hover.nearest = {{result.x.to_data(nearest.screen->x), result.y.to_data(nearest.screen->y)}};
    result.hover = hover;
  }
  return result;
}

}  // namespace qv
