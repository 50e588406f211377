/*
 * Maps time to screen positions along a bar, turns pointer gestures into changes of the time
 * window, and paints the bar with a reduced picture of the traces. Each frame first takes input,
 * which edits the UiState, and then draws from that same state; both derive a BarGeometry from it
 * rather than storing one. The gesture functions work on plain values without ImGui. Trace strokes
 * are kept per ImGui context and rebuilt only when something they depend on changes.
 */
#include "view/time_range_bar.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <imgui.h>
#include <imgui_internal.h>

#include "view/layer_textures.h"
#include "view/plot.h"
#include "view/plot_ticks.h"
#include "view/signal_series.h"
#include "view/theme.h"
#include "view/trace_decimation.h"

namespace qv {

// ---- Geometry -------------------------------------------------------------------------------

float BarGeometry::x_of(double t) const {
  // With the bar's left edge at 100, a width of 212 and a span of 10 s from 0, time 5 lands at 100
  // + 6 + 200 × 5 / 10 = 206. time_at uses the same floor of 1 on the content width, so the two
  // stay inverse on a very narrow bar.
  return bar.min.x + 6 + static_cast<float>(std::max(content_width(), 1.0f) * (t - s0) / d);
}

double BarGeometry::time_at(float x) const { return s0 + d * (x - (bar.min.x + 6)) / std::max(content_width(), 1.0f); }

Rect BarGeometry::follow_button() const {
  const float right = bar.max.x - 16, cy = (bar.min.y + bar.max.y) / 2;
  return {{right - 16, cy - 8}, {right, cy + 8}};
}

BarGeometry bar_geometry(const Rect& bar, const UiState& view) {
  // The span includes the window as well as the data, so the window lies inside [s0, s1]. The drag
  // and zoom code counts on that.
  BarGeometry g{bar, std::min(view.data_start, view.window_start), std::max(view.data_end, view.window_end)};
  // Keeps d above zero for the divisions in x_of and scroll_bar's callers: when the span is a
  // single moment, d is 0.1 while s1 stays equal to s0.
  g.d = std::max(g.s1 - g.s0, 0.1);
  return g;
}

namespace {

void keep_selected_time_in_window(UiState& view) {
  // std::clamp needs its bounds in order, so callers must leave window_start no later than
  // window_end.
  if (view.selected_time) view.selected_time = std::clamp(*view.selected_time, view.window_start, view.window_end);
}

// The narrowest window a handle drag leaves.
double minimum_width(const BarGeometry& g) { return std::min(0.1, g.s1 - g.s0); }

}  // namespace

BarDrag bar_drag_mode(const BarGeometry& g, const UiState& view, Vec2 press) {
  const float start = std::abs(press.x - g.x_of(view.window_start));
  const float end = std::abs(press.x - g.x_of(view.window_end));
  // When both handles are in reach the nearer one wins, and a tie goes to the start: distances 8
  // and 3 pick the end, 5 and 5 the start. Handles are tested before the follow button and the pan
  // area, so they stay reachable where they overlap those.
  if (start < k_handle_reach && !(end < k_handle_reach && end < start)) return BarDrag::StartHandle;
  if (end < k_handle_reach) return BarDrag::EndHandle;
  if (g.follow_button().contains(press)) return BarDrag::Follow;
  if (press.x >= g.x_of(view.window_start) && press.x <= g.x_of(view.window_end) && g.bar.contains(press))
    return BarDrag::Pan;
  return BarDrag::None;
}

bool near_bar_handle(const BarGeometry& g, const UiState& view, Vec2 pointer) {
  return g.bar.contains(pointer) && (std::abs(pointer.x - g.x_of(view.window_start)) < k_handle_reach ||
                                     std::abs(pointer.x - g.x_of(view.window_end)) < k_handle_reach);
}

void drag_bar(UiState& view, const BarGeometry& g, BarDrag mode, float dx) {
  const double shift = g.d * dx / g.bar.width();
  double& start = view.window_start;
  double& end = view.window_end;
  switch (mode) {
    case BarDrag::None:
    case BarDrag::Follow: return;
    case BarDrag::StartHandle: {
      // A window already narrower than the minimum may only widen.
      const double latest = std::max(end - minimum_width(g), std::min(start, end));
      // With the end at 10 and the start at 9.95, `latest` is 9.95 rather than 9.9, so the handle
      // can only move left. The inner max keeps the upper bound from falling below s0, which
      // std::clamp requires.
      start = std::clamp(start + shift, g.s0, std::max(latest, g.s0));
      break;
    }
    case BarDrag::EndHandle: {
      // The mirror of the start handle: a window already too narrow keeps its present end as the
      // lower limit, and the min below keeps the bounds in order.
      const double earliest = std::min(start + minimum_width(g), std::max(end, start));
      end = std::clamp(end + shift, std::min(earliest, g.s1), g.s1);
      break;
    }
    case BarDrag::Pan: {
      const double width = end - start;
      // The window stops at an edge of the span with its width unchanged. In a span of 0 to 10, a
      // window from 7 to 9 shifted by 3 would reach 12 and is set to 8 to 10.
      if (start + shift < g.s0) {
        start = g.s0;
        end = g.s0 + width;
      } else {
        start += shift;
        end += shift;
      }
      if (end > g.s1) {
        start = g.s1 - width;
        end = g.s1;
      }
      break;
    }
  }
  // Only the modes that move the window get here; None and Follow have returned, so such a drag
  // leaves following as it was.
  view.follow_live = false;
  keep_selected_time_in_window(view);
}

void click_bar(UiState& view, const BarGeometry& g, Vec2 at) {
  if (g.follow_button().contains(at)) {
    const bool was_following = view.follow_live;
    view.follow_live = !was_following;
    // Switching on brings the window to the end at once with its width kept: in a span of 0 to 60,
    // a window from 10 to 30 becomes 40 to 60. Switching off leaves the window where it is.
    if (!was_following) {
      const double width = view.window_end - view.window_start;
      view.window_end = g.s1;
      view.window_start = std::max(g.s1 - width, g.s0);
    }
    return;
  }
  // A click in the dimmed part selects the nearest end of the window, because the time is clamped
  // next.
  view.selected_time = g.time_at(at.x);
  keep_selected_time_in_window(view);
}

void double_click_bar(UiState& view, const BarGeometry& g) {
  view.window_start = g.s0;
  view.window_end = g.s1;
  view.follow_live = false;
}

void scroll_bar(UiState& view, const BarGeometry& g, float pointer_x, float scroll_y) {
  // Written as a negated comparison so that NaN is ignored along with small scroll amounts.
  if (!(std::abs(scroll_y) > 0.5f)) return;
  const double pointer_time = g.time_at(pointer_x);
  const double width = view.window_end - view.window_start;
  // The bounds are in order because bar_geometry never makes d less than 0.1.
  const double zoomed = std::clamp((scroll_y > 0 ? 0.9 : 1.1) * width, 0.1, g.d);
  // The share of the window left of the pointer is kept, so the time under it stays put. Zooming
  // in at 25 on a window from 20 to 40 has share 0.25 and new width 18, giving 20.5 to 38.5. A
  // window without width has no share, so the middle is taken.
  const double share = width > 0 ? (pointer_time - view.window_start) / width : 0.5;
  view.window_start = std::max(pointer_time - share * zoomed, g.s0);
  view.window_end = std::min(view.window_start + zoomed, g.s1);
  view.follow_live = false;
}

// ---- Overview traces ----------------------------------------------------------------------------

namespace {

// |v| as an unsigned 32-bit integer, truncated and saturated.
std::uint32_t magnitude_u32(double v) {
  const double m = std::abs(v);
  if (!(m >= 1)) return 0;  // NaN too
  // The range is tested before the cast, since converting a double that does not fit the integer
  // type is undefined.
  if (m >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(m);
}

// v as an unsigned 32-bit integer, truncated and saturated (negative values give 0).
std::uint32_t value_u32(double v) {
  // The negated test also sends NaN to 0, as well as negative values and fractions below 1.
  if (!(v >= 1)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Every step-th sample from the first, and the last one; a non-finite value ends a run.
void analog_overview(TraceSpan samples, const BarGeometry& g, float bottom, float height,
                     ValueRange r, std::size_t colour, std::vector<BarStroke>& out) {
  // Aims at one sample per two points of width: 1000 samples over 200 points give a target of 100
  // and a step of 10. Peaks between the taken samples are not drawn.
  const std::size_t target = std::max<std::size_t>(static_cast<std::size_t>(std::floor(g.content_width() / 2)), 1);
  const std::size_t step = std::max<std::size_t>(samples.size() / target, 1);
  BarStroke run{{}, colour, 1, false};
  const auto flush = [&] {
    // A single point makes no line, so a run of one is dropped.
    if (run.points.size() >= 2) out.push_back(run);
    run.points.clear();
  };
  const auto add = [&](const TraceSample& s) {
    // The smallest value lies on `bottom` and the largest at `height` above it. The caller must
    // pass a range with max above min, or this divides by zero.
    const auto y = static_cast<float>(bottom - height * (s.value - r.min) / (r.max - r.min));
    run.points.push_back({g.x_of(s.time), y});
  };
  std::size_t last_taken = 0;
  for (std::size_t i = 0; i < samples.size(); i += step) {
    last_taken = i;
    if (!std::isfinite(samples[i].value)) flush();
    else add(samples[i]);
  }
  // Needs at least one sample, or the subtraction wraps round; bar_overview passes two or more.
  const std::size_t last = samples.size() - 1;
  if (last != last_taken && std::isfinite(samples[last].value)) add(samples[last]);
  flush();
}

}  // namespace

std::uint32_t digital_lane_count(TraceSpan samples) {
  std::uint32_t largest = 0;
  for (const TraceSample& s : samples) largest = std::max(largest, magnitude_u32(s.value));
  // A largest magnitude of 5 needs 3 bits and so 3 lanes. A signal that stays below 1 still gets
  // one lane, which keeps its place in the strip.
  return largest == 0 ? 1 : static_cast<std::uint32_t>(std::bit_width(largest));
}

std::vector<BarStroke> bar_overview(const ScopeTraces& traces, const std::set<std::uint64_t>& digital_scopes,
                                    const BarGeometry& g, const Rect& drawing, const ValueRangeOf& value_range,
                                    double data_end) {
  std::vector<BarStroke> out;
  // The lanes are counted before anything is drawn, because the strip they need decides how much
  // height the analog traces get.
  std::uint32_t lanes = 0;
  for (const auto& [id, signals] : traces) {
    if (!digital_scopes.contains(id)) continue;
    for (const auto& [name, samples] : signals)
      if (samples.size() >= 2) lanes += digital_lane_count(samples);
  }
  // Two points per lane, but at most 40 % of the height: in an area 22 points high, 3 lanes take 6
  // points, while 8 lanes are squeezed into 8.8.
  const float strip = lanes == 0 ? 0 : std::min(2.0f * static_cast<float>(lanes), 0.4f * drawing.height());
  const float bottom = drawing.max.y - strip, height = bottom - drawing.min.y;

  std::size_t colour = 0;
  for (const auto& [id, signals] : traces) {
    if (digital_scopes.contains(id)) continue;
    for (const auto& [name, samples] : signals) {
      // The index is taken before the length test, so an analog signal that is still too short
      // holds its colour and the ones after it do not change theirs later.
      const std::size_t k = colour++;
      if (samples.size() < 2) continue;
      ValueRange r;
      if (value_range) {
        r = value_range(samples);
      } else {
        for (const TraceSample& s : samples)
          if (std::isfinite(s.value)) r.include(s.value);
      }
      // Without a real range there is nothing to scale by, so the signal becomes a level line
      // through the middle from its first to its last sample.
      if (height < 2 || !(r.max > r.min)) {
        const float mid = bottom - height / 2;
        out.push_back({{{g.x_of(samples.front().time), mid}, {g.x_of(samples.back().time), mid}}, k, 1, false});
        continue;
      }
      analog_overview(samples, g, bottom, height, r, k, out);
    }
  }

  if (lanes == 0 || strip < 2) return out;
  const float lane = strip / static_cast<float>(lanes);
  const float width = std::min(lane, 2.0f);
  // Runs on through all digital signals, stacking their lanes downwards from the foot of the
  // analog area.
  float top = bottom;
  for (const auto& [id, signals] : traces) {
    if (!digital_scopes.contains(id)) continue;
    for (const auto& [name, samples] : signals) {
      if (samples.size() < 2) continue;
      const std::size_t k = colour++;
      const std::uint32_t bits = digital_lane_count(samples);
      const auto add_run = [&](float from, float to, float y) {
        if (to > from) out.push_back({{{from, y}, {to, y}}, k, width, true});
      };
      // The highest bit comes first and so lies on top. Testing before the decrement lets the
      // unsigned counter end at 0 instead of wrapping.
      for (std::uint32_t b = bits; b-- > 0; top += lane) {
        const float y = top + lane / 2;
        bool in_run = false;
        float run_start = 0, run_end = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // Negative values show no set bits here, although their magnitude counted towards the
          // number of lanes.
          const bool set = (value_u32(samples[i].value) >> b) & 1u;
          // A sample's value holds until the next sample. Values 1, 1, 0 at times 1, 2, 3 make one
          // run from 1 to 3: the second sample extends it and the third closes it.
          const double until = i + 1 < samples.size() ? samples[i + 1].time : std::min(g.s0 + g.d, data_end);
          if (set) {
            if (!in_run) run_start = g.x_of(samples[i].time);
            in_run = true;
            run_end = g.x_of(until);
          } else if (in_run) {
            add_run(run_start, run_end, y);
            in_run = false;
          }
        }
        // A bit still set at the last sample has no clearing sample to close its run, so it is
        // closed here.
        if (in_run) add_run(run_start, run_end, y);
      }
    }
  }
  return out;
}

// ---- Drawing ------------------------------------------------------------------------------------

namespace {

ImVec2 im(Vec2 v) { return {v.x, v.y}; }

// The overview strokes as last built: kept while the traces, the digital scopes, the
// bar's span and place and the theme stay the same, and drawn through the bar's layer.
struct Overview {
  std::uint64_t revision = 0;
  std::vector<TraceSpan> traces;  // the stores built from, in map order
  std::set<std::uint64_t> digital;
  Rect bar;
  double s0 = 0, d = 0;
  double data_end = 0;
  bool dark = false;
  std::vector<BarStroke> strokes;
};

Overview& overview_of_context() {
  // std::map keeps references to its elements valid when others are added, so the returned one
  // survives a new context's entry.
  static std::map<ImGuiContext*, Overview> overviews;
  return overviews[ImGui::GetCurrentContext()];
}

// Compares addresses and lengths only, never the values; samples changed in place are noticed
// through traces_revision. The final count check catches traces that were removed from the end.
bool same_traces(const Overview& o, const ScopeTraces& traces) {
  std::size_t i = 0;
  for (const auto& [id, signals] : traces)
    for (const auto& [name, samples] : signals) {
      if (i == o.traces.size() || o.traces[i].data() != samples.data() || o.traces[i].size() != samples.size())
        return false;
      ++i;
    }
  return i == o.traces.size();
}

// Brings the overview to this frame's traces and bar; true when it changed.
bool update_overview(Overview& o, const UiState& view, const std::set<std::uint64_t>& digital, const BarGeometry& g,
                     const Rect& drawing, bool dark) {
  // `drawing` is not compared because draw_bar derives it from the bar with fixed margins. The
  // theme does not alter the strokes, but it alters their opacity, so a change of theme must also
  // report true.
  if (o.revision == view.traces_revision && same_traces(o, view.scope_traces) && o.digital == digital &&
      o.bar == g.bar && o.s0 == g.s0 && o.d == g.d && o.data_end == view.data_end && o.dark == dark)
    return false;
  o.revision = view.traces_revision;
  o.traces.clear();
  for (const auto& [id, signals] : view.scope_traces)
    for (const auto& [name, samples] : signals) o.traces.emplace_back(samples);
  o.digital = digital;
  o.bar = g.bar;
  o.s0 = g.s0;
  o.d = g.d;
  o.data_end = view.data_end;
  o.dark = dark;
  // Supplies each analog signal's range from the pyramid, so that bar_overview need not scan the
  // samples for it.
  const auto value_range = [&](TraceSpan samples) {
    const PointView points(samples);
    return cached_pyramid(points, view.traces_revision).range(points, 0, points.size());
  };
  o.strokes = bar_overview(view.scope_traces, digital, g, drawing, value_range, view.data_end);
  return true;
}

void draw_strokes(ImDrawList& dl, std::span<const BarStroke> strokes, bool dark) {
  for (const BarStroke& s : strokes) {
    const TraceRgb c = trace_palette(s.colour_index);
    const int alpha = s.digital ? (dark ? 100 : 120) : (dark ? 80 : 100);
    // The cast relies on Vec2 having the layout of ImVec2: two floats, x then y.
    dl.AddPolyline(reinterpret_cast<const ImVec2*>(s.points.data()), static_cast<int>(s.points.size()),
                   IM_COL32(c.r, c.g, c.b, alpha), 0, s.width);
  }
}

// The order of painting matters: the dimming goes over the traces and ticks, and the handles,
// selected time and follow button go over the dimming so that they keep their full colour.
void draw_bar(ImDrawList& dl, const UiState& view, const BarGeometry& g, const std::set<std::uint64_t>& digital,
              bool dark, ImGuiID overview_layer) {
  const Rect& bar = g.bar;
  const float x0 = bar.min.x, x1 = bar.max.x, y0 = bar.min.y, y1 = bar.max.y;
  dl.AddRectFilled(im(bar.min), im(bar.max), dark ? IM_COL32(20, 20, 20, 255) : IM_COL32(230, 230, 230, 255), 4);

  const Rect drawing{{x0 + 6, y0 + 6}, {x1 - 6, y1 - 4}};
  if (!view.scope_traces.empty() && drawing.height() >= 4) {
    dl.PushClipRect(im(bar.min), im(bar.max), true);
    Overview& overview = overview_of_context();
    // Must come before the drawing call, whose callback reads the strokes this refreshes.
    const bool changed = update_overview(overview, view, digital, g, drawing, dark);
    draw_through_layer(dl, overview_layer, changed,
                       [&](ImDrawList& target) { draw_strokes(target, overview.strokes, dark); });
    dl.PopClipRect();
  }

  // Ticks.
  const double step = nice_step(g.d, std::max(std::floor((x1 - x0) / 40), 2.0f));
  const TickSpan major = tick_span(g.s0, g.s0 + g.d, step);
  for (std::int64_t k = major.first; k <= major.last; ++k) {
    // Each position is computed from its whole-number index, so rounding errors do not add up
    // along the bar.
    const float x = g.x_of(static_cast<double>(k) * step);
    if (x >= x0 && x <= x1)
      dl.AddLine({x, y0}, {x, y0 + 5}, dark ? IM_COL32(60, 60, 60, 255) : IM_COL32(180, 180, 180, 255), 1);
  }
  const TickSpan minor = tick_span(g.s0, g.s0 + g.d, step / 5);
  for (std::int64_t k = minor.first; k <= minor.last; ++k) {
    // Every fifth minor tick coincides with a major one, which is already drawn longer.
    if (k % 5 == 0) continue;
    const float x = g.x_of(static_cast<double>(k) * (step / 5));
    if (x >= x0 && x <= x1)
      dl.AddLine({x, y0}, {x, y0 + 3}, dark ? IM_COL32(80, 80, 80, 255) : IM_COL32(160, 160, 160, 255), 0.5f);
  }

  // Dimming, edges and handles.
  const float start = g.x_of(view.window_start), end = g.x_of(view.window_end);
  const ImU32 dim = IM_COL32(0, 0, 0, dark ? 120 : 40);
  if (start > x0) dl.AddRectFilled({x0, y0}, {std::min(start, x1), y1}, dim);
  if (end < x1) dl.AddRectFilled({std::max(end, x0), y0}, {x1, y1}, dim);
  const ImU32 edge = dark ? IM_COL32(80, 80, 80, 255) : IM_COL32(180, 180, 180, 255);
  for (const float x : {start, end})
    if (x >= x0 && x <= x1) dl.AddLine({x, y0}, {x, y1}, edge, 1);
  const ImU32 handle = dark ? IM_COL32(180, 180, 180, 255) : IM_COL32(60, 60, 60, 255);
  const ImU32 grip = dark ? IM_COL32(220, 220, 220, 255) : IM_COL32(40, 40, 40, 255);
  const float cy = (y0 + y1) / 2;
  for (const float x : {start, end}) {
    dl.AddRectFilled({x - 4, y0}, {x + 4, y1}, handle, 3);
    for (const float dy : {-3.0f, 0.0f, 3.0f}) dl.AddLine({x - 2, cy + dy}, {x + 2, cy + dy}, grip, 1);
  }

  // Selected time.
  if (view.selected_time) {
    const float x = g.x_of(*view.selected_time);
    if (x >= x0 && x <= x1) {
      const ImU32 c = dark ? IM_COL32(255, 180, 50, 255) : IM_COL32(200, 120, 0, 255);
      dl.AddLine({x, y0}, {x, y1}, c, 1.5f);
      dl.AddTriangleFilled({x, y0 + 6}, {x - 5, y0 + 1}, {x + 5, y0 + 1}, c);
    }
  }

  // Follow button.
  const Rect button = g.follow_button();
  const ImU32 fill = view.follow_live ? IM_COL32(80, 200, 80, 255)
                     : dark           ? IM_COL32(100, 100, 100, 255)
                                      : IM_COL32(140, 140, 140, 255);
  dl.AddRectFilled(im(button.min), im(button.max), fill, 3);
  const Vec2 c = button.center();
  dl.AddTriangleFilled({c.x - 2, c.y - 4}, {c.x + 4, c.y}, {c.x - 2, c.y + 4},
                       dark ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255));

  // Drawn last, so the border covers the ends of the handles and the dimming.
  dl.AddRect(im(bar.min), im(bar.max), ImGui::GetColorU32(ImGuiCol_Border), 4, 0, 2);
}

}  // namespace

Rect take_time_range_bar_input(UiState& view) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The item queries below refer to the last submitted item, so no other item may be added between
  // this and them.
  ImGui::InvisibleButton("##time_range_bar", ImVec2(width, k_time_bar_height));
  const Rect bar{{origin.x, origin.y}, {origin.x + width, origin.y + k_time_bar_height}};
  const ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  const bool hovered = ImGui::IsItemHovered();
  // The drag mode has to outlive the frame, so it is kept in the window's storage under the
  // button's ID.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID mode_key = ImGui::GetItemID();

  BarGeometry g = bar_geometry(bar, view);
  if (ImGui::IsItemActivated()) {
    // The mode is chosen once, from where the button went down, so a drag keeps its handle even if
    // the pointer later strays over something else.
    const Vec2 press{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    storage.SetInt(mode_key, static_cast<int>(bar_drag_mode(g, view, press)));
  }
  // Applies this frame's movement only, so the travel before ImGui's drag threshold was passed is
  // not made up.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && io.MouseDelta.x != 0) {
    drag_bar(view, g, static_cast<BarDrag>(storage.GetInt(mode_key)), io.MouseDelta.x);
    // Moving the window can change the displayed span where it reaches beyond the data, so the
    // geometry is recomputed after each change, before the next gesture uses it.
    g = bar_geometry(bar, view);
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    double_click_bar(view, g);
    g = bar_geometry(bar, view);
  }
  // A click is a release without a drag.
  if (ImGui::IsItemDeactivated() && hovered && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
    click_bar(view, g, mouse);
    g = bar_geometry(bar, view);
  }
  // ImGui reports an unavailable mouse at -FLT_MAX, which must not be turned into a time.
  if (hovered && io.MouseWheel != 0 && mouse.x > -FLT_MAX / 2) {
    scroll_bar(view, g, mouse.x, io.MouseWheel);
    g = bar_geometry(bar, view);
  }
  if ((hovered || ImGui::IsItemActive()) && near_bar_handle(g, view, mouse))
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  return bar;
}

void draw_time_range_bar(const UiState& view, const Rect& bar, const std::set<std::uint64_t>& digital_scopes) {
  // The geometry is derived afresh from the state, so the bar shows the window as the input step
  // left it.
  draw_bar(*ImGui::GetWindowDrawList(), view, bar_geometry(bar, view), digital_scopes,
           visuals_are_dark(ImGui::GetStyle()), ImGui::GetID("##time_range_bar_overview"));
}

}  // namespace qv
