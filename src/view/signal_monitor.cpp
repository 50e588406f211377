/*
 * Draws the signal monitor: an optional timing section, the plot of the selected group and the row
 * of controls. Each frame show_signal_monitor builds the series from the app's traces, settles
 * which group is shown and hands it to plot_signal_traces, which puts the analog plot on top and
 * the digital lanes below it on the same time axis. Hovering and panning write the selected time
 * and the window back to the shared app state, from which the next frame draws. Taking or dropping
 * a snapshot raises traces_revision, which goes to the plot as the revision of its data.
 */
#include "view/signal_monitor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/number_format.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/plot.h"
#include "view/plot_ticks.h"
#include "view/theme.h"
#include "view/timing_table.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_axis_margin = 40;  // y labels left of the plots
constexpr float k_label_font_size = 9;
constexpr float k_snapshot_button = 24;

ImU32 colour_of(TraceRgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
// A colour given premultiplied, as ImGui takes it.
ImU32 premultiplied(int grey_r, int g, int b, int alpha) {
  // Divides the alpha out again, rounded and capped at 255, because IM_COL32 colours are not
  // premultiplied. With alpha 200, a 60 becomes (60 * 255 + 100) / 200 = 77 and a 200 becomes 255.
  // Alpha must not be 0.
  const auto un = [&](int v) { return std::min(255, (v * 255 + alpha / 2) / alpha); };
  return IM_COL32(un(grey_r), un(g), un(b), alpha);
}

PointView samples_view(TraceSpan samples) {
  return PointView(samples);
}

// The samples of a digital series with a time, in time order (the store's own when it is so).
TraceSpan ordered_samples(TraceSpan samples, std::vector<TraceSample>& copy) {
  const auto by_time = [](const TraceSample& a, const TraceSample& b) { return a.time < b.time; };
  // NaN compares false with everything, which would break the order that is_sorted and the sort
  // rely on, so such samples are ruled out first.
  const bool clean = std::none_of(samples.begin(), samples.end(), [](const TraceSample& s) { return std::isnan(s.time); });
  if (clean && std::is_sorted(samples.begin(), samples.end(), by_time)) return samples;
  copy.clear();
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(copy),
               [](const TraceSample& s) { return !std::isnan(s.time); });
  // Stable, so samples with equal times keep the order in which they were stored.
  std::stable_sort(copy.begin(), copy.end(), by_time);
  // The result then points into `copy`, which the caller must keep alive and unchanged as long as
  // it uses the span.
  return copy;
}

ImVec2 text_size(float size, const std::string& text) {
  return gui_font(size)->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
}

void axis_text(ImDrawList& dl, ImVec2 at, ImU32 colour, const std::string& text) {
  dl.AddText(gui_font(k_label_font_size), k_label_font_size, at, colour, text.c_str());
}

// Ticks, labels and title of the time axis along `axis_y`.
void draw_time_axis(ImDrawList& dl, const AxisMap& x, float axis_y, ImU32 ink) {
  draw_bottom_ticks(dl, x, axis_y, ink);
  const std::string title = "Time (s)";
  axis_text(dl, {(x.screen_min + x.screen_max) / 2 - text_size(k_label_font_size, title).x / 2, axis_y + 18}, ink,
            title);
}

// The clamp keeps a pointer beyond the plot's edge from choosing a time outside the window. It
// needs window_start to be no greater than window_end.
void select_time_at(UiState& app, const AxisMap& x, float pointer_x) {
  app.selected_time = std::clamp(x.to_data(pointer_x), app.window_start, app.window_end);
}

// The camera of the snapshot button: a body with a lens and a viewfinder bump.
void draw_camera(ImDrawList& dl, Vec2 c, ImU32 ink) {
  dl.AddRectFilled({c.x - 7, c.y - 4}, {c.x + 7, c.y + 5}, ink, 2);
  dl.AddRectFilled({c.x - 3, c.y - 6}, {c.x + 2, c.y - 3}, ink, 1);
  dl.AddCircleFilled({c.x, c.y + 0.5f}, 3, IM_COL32(40, 40, 40, 255), 12);
  dl.AddCircle({c.x, c.y + 0.5f}, 3, ink, 12, 1);
}

// Sits 6 inside the lower right corner of the plot: an area ending at (500, 300) puts the button's
// top left at (470, 270). It shows a cross while a snapshot is held and a camera otherwise.
void snapshot_button(UiState& app, const Rect& area, const std::set<std::uint64_t>& digital_ids) {
  const ImVec2 min(area.max.x - 6 - k_snapshot_button, area.max.y - 6 - k_snapshot_button);
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton("##snapshot", ImVec2(k_snapshot_button, k_snapshot_button));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + k_snapshot_button, min.y + k_snapshot_button);
  const Vec2 c{min.x + k_snapshot_button / 2, min.y + k_snapshot_button / 2};
  if (app.snapshot_traces) {
    dl.AddRectFilled(min, max, hovered ? premultiplied(200, 60, 60, 200) : premultiplied(180, 50, 50, 180), 4);
    dl.AddLine({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, IM_COL32_WHITE, 2);
    dl.AddLine({c.x - 5, c.y + 5}, {c.x + 5, c.y - 5}, IM_COL32_WHITE, 2);
  } else {
    dl.AddRectFilled(min, max, hovered ? premultiplied(80, 80, 80, 200) : premultiplied(60, 60, 60, 160), 4);
    draw_camera(dl, c, IM_COL32(230, 230, 230, 255));
  }
  // Toggled after painting, so the other symbol appears from the next frame on.
  if (clicked) toggle_snapshot(app, digital_ids);
}

// One digital series: header, lanes and runs, `lanes_height` high under the cursor.
void digital_area(UiState& app, const DigitalSeries& s, const AxisMap& x, float lanes_height, bool dark,
                  double end, double gap) {
  // Must live to the end of the function, as `samples` may point into it.
  std::vector<TraceSample> sorted_copy;
  const TraceSpan samples = ordered_samples(s.samples, sorted_copy);
  const ImU32 colour = colour_of(s.colour);
  ImGui::SetCursorScreenPos({x.screen_min - k_axis_margin, ImGui::GetCursorScreenPos().y});
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "■ %s", s.name.c_str());
  // Uses the time selected before this area handles the pointer, so a hover over the lanes shows
  // in this header one frame later. Without a value the header is the name alone.
  if (const std::optional<std::int32_t> v = current_digital_value(samples, app.selected_time)) {
    ImGui::SameLine();
    // The cast shows a negative value by its 32 bit pattern: -1 has all bits set in hex, with -1
    // in the brackets.
    ImGui::Text("= %s (%d)", format_hex(static_cast<std::uint32_t>(*v), 8).c_str(), *v);
  }
  const ImVec2 top(x.screen_min, ImGui::GetCursorScreenPos().y);
  const float height = std::max(lanes_height, 1.0f);
  ImGui::SetCursorScreenPos(top);
  ImGui::InvisibleButton(("##lanes_" + s.name).c_str(), ImVec2(std::max(x.screen_max - x.screen_min, 1.0f), height));
  // The selected time is shared, so pointing at a lane moves the reference line of the analog plot
  // too.
  if (ImGui::IsItemHovered()) select_time_at(app, x, ImGui::GetIO().MousePos.x);

  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const ImVec2 bottom_right(x.screen_max, top.y + height);
  dl.AddRectFilled(top, bottom_right, dark ? IM_COL32(30, 30, 30, 255) : IM_COL32(240, 240, 240, 255), 2);
  const std::uint32_t bits = s.bits();
  const float lane = height / static_cast<float>(bits);
  const ImU32 label_ink = dark ? IM_COL32(140, 140, 140, 255) : IM_COL32(100, 100, 100, 255);
  const ImU32 separator = dark ? IM_COL32(50, 50, 50, 255) : IM_COL32(210, 210, 210, 255);
  const std::vector<DigitalInterval> intervals = digital_intervals(samples, gap, end, x.data_min);
  dl.PushClipRect(top, bottom_right, true);
  for (std::uint32_t i = 0; i < bits; ++i) {
    // The highest bit is on top: with bit_hi 7 and four bits, the lanes are 7, 6, 5 and 4.
    const std::uint32_t bit = s.bit_hi - i;
    const float y0 = top.y + lane * static_cast<float>(i), mid = y0 + lane / 2;
    if (i > 0) dl.AddLine({top.x, y0}, {bottom_right.x, y0}, separator, 0.5f);
    // The thin line spans the whole lane; stretches where the bit is set are drawn over it, three
    // times as thick.
    dl.AddLine({top.x, mid}, {bottom_right.x, mid}, colour, 1);
    // Joins neighbouring intervals in which the bit is set, so a change in other bits does not
    // split the line. With value 3 from 0 to 1 and value 1 from 1 to 2, bit 0 gives one line from
    // 0 to 2 and bit 1 one from 0 to 1. The times are compared exactly, so a gap between intervals
    // starts a new line.
    std::optional<std::pair<double, double>> run;
    const auto flush = [&] {
      if (run) dl.AddLine({x.to_screen(run->first), mid}, {x.to_screen(run->second), mid}, colour, 3);
      run.reset();
    };
    for (const DigitalInterval& iv : intervals) {
      // Shifting a 32 bit value by 32 or more is undefined, so lanes beyond bit 31 count as not
      // set.
      const bool set = bit < 32 && ((static_cast<std::uint32_t>(iv.value) >> bit) & 1u);
      if (!set) {
        flush();
      } else if (run && run->second == iv.start) {
        run->second = iv.end;
      } else {
        flush();
        run = {iv.start, iv.end};
      }
    }
    // Draws the run still open after the last interval.
    flush();
  }
  // The bit labels lie in the margin left of the lanes, where the clip rectangle would cut them
  // off.
  dl.PopClipRect();
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::string label = "b" + std::to_string(s.bit_hi - i);
    const ImVec2 size = text_size(k_label_font_size, label);
    axis_text(dl, {x.screen_min - k_axis_margin / 2 - size.x / 2, top.y + lane * (static_cast<float>(i) + 0.5f) - size.y / 2},
              label_ink, label);
  }
}

}  // namespace

// Gives the digital part the height it needs, but at most 40% of the total, and the factor to
// shrink its contents by. Series of 8 and 4 bits need 96 + 20 + 18 and 48 + 20 + 30, together 232.
// At height 1000 they get 232 at scale 1; at height 400 they get 160 at scale 0.69. No series
// gives height 0 and scale 1, without a division by zero.
DigitalLayout digital_layout(std::span<const DigitalSeries> series, float height) {
  float need = 0;
  for (std::size_t i = 0; i < series.size(); ++i)
    need += static_cast<float>(series[i].bits()) * 12 + 20 + (i + 1 == series.size() ? 30 : 18);
  const float d = std::min(need, 0.4f * height);
  return {d, need > d ? d / need : 1};
}

void toggle_snapshot(UiState& app, const std::set<std::uint64_t>& digital_ids) {
  if (app.snapshot_traces) {
    app.snapshot_traces.reset();
    ++app.traces_revision;
    return;
  }
  // A live stream's whole history, or a simulated run's traces.
  const ScopeTraces& traces = app.run_traces ? *app.run_traces : app.scope_traces;
  ScopeTraces copy;
  // Digital signals are left out, so a snapshot holds the other traces only.
  for (const auto& [id, signals] : traces)
    if (!digital_ids.contains(id)) copy.emplace(id, signals);
  // With nothing to keep, no snapshot is set and the revision stays, so the button remains a
  // camera.
  if (copy.empty()) return;
  app.snapshot_traces = std::move(copy);
  ++app.traces_revision;
}

void plot_signal_traces(App& app, const SignalSeries& series, std::uint64_t group, bool dark,
                        const std::set<std::uint64_t>& digital_ids, float height, double newest_time, double gap) {
  // Give the references below something lasting to refer to when the group has no series of one
  // kind.
  static const std::vector<AnalogSeries> no_analog;
  static const std::vector<DigitalSeries> no_digital;
  const auto a = series.analog.find(group);
  const auto d = series.digital.find(group);
  const std::vector<AnalogSeries>& analog = a == series.analog.end() ? no_analog : a->second;
  const std::vector<DigitalSeries>& digital = d == series.digital.end() ? no_digital : d->second;
  const DigitalLayout layout = digital_layout(digital, height);
  const ImU32 ink = dark ? IM_COL32(120, 120, 120, 255) : IM_COL32(80, 80, 80, 255);
  ImDrawList& dl = *ImGui::GetWindowDrawList();

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - k_axis_margin, 20.0f);
  // The window on the plots' horizontal extent, for digital areas without an analog plot.
  AxisMap x{app.window_start, app.window_end, origin.x + k_axis_margin, origin.x + k_axis_margin + width, false};
  // Follows the lower edge of what was drawn last, so the time axis ends up under the lowest area.
  float axis_y = origin.y;

  if (!analog.empty()) {
    // Room for the time axis under the plot when no digital area takes it.
    const float axis_room = digital.empty() ? 30 : 0;
    PlotSpec spec;
    // With height 400 and digital areas of 160, the plot gets 240. It never falls below 50, even
    // if the sum then exceeds `height`.
    spec.size = ImVec2(width, std::max(height - layout.height - axis_room, 50.0f));
    // The shared window sets the range on every frame; a pan or zoom by the user comes back
    // through the plot's result below.
    spec.x.lock = {{app.window_start, app.window_end}};
    spec.x.ticks = spec.y.ticks = false;
    spec.y.user_pan_zoom = false;
    spec.data_revision = app.traces_revision;
    // All markers are gathered before spans to them are taken, since a push_back that moves the
    // vector would leave earlier spans dangling. The second loop goes through the series in the
    // same order, so `m` meets the marker of its own series.
    std::vector<TraceSample> markers;
    for (const AnalogSeries& s : analog) {
      const ImU32 c = colour_of(s.colour, s.ghost ? 128 : 255);
      spec.lines.push_back({s.name, samples_view(s.samples), c, 1.5f, false, s.gap, true});
      if (s.marker) markers.push_back(*s.marker);
    }
    std::size_t m = 0;
    for (const AnalogSeries& s : analog)
      if (s.marker)
        spec.points.push_back({{}, samples_view(std::span<const TraceSample>(&markers[m++], 1)), colour_of(s.colour), Marker::Circle, 3});
    if (app.selected_time)
      spec.reference_lines.push_back(
          {true, *app.selected_time, dark ? IM_COL32(150, 150, 150, 255) : IM_COL32(100, 100, 100, 255), 1, false});
    if (app.target_running)
      spec.reference_lines.push_back({true, app.latest_time, dark ? IM_COL32_WHITE : IM_COL32_BLACK, 1, true});
    // Captures by reference, so the spec must not be used after this function returns.
    spec.overlay = [&](const Rect& area) { snapshot_button(app, area, digital_ids); };

    ImGui::SetCursorScreenPos({origin.x + k_axis_margin, origin.y});
    const PlotResult plot = show_plot("plot_" + std::to_string(group), spec);
    // From here on the digital areas use the plot's own mapping, so their times line up with the
    // analog lines above.
    x = plot.x;
    if (plot.hovered) {
      const ImGuiIO& io = ImGui::GetIO();
      // During a drag the pointer's place of the previous frame is used: at 310 after a move of 4,
      // the time is read at 306.
      select_time_at(app, plot.x, plot.dragged ? io.MousePos.x - io.MouseDelta.x : io.MousePos.x);
    }
    // The tolerance keeps rounding differences from counting as a change, which would switch off
    // following the live data.
    if (plot.user_changed && (std::abs(plot.x.data_min - app.window_start) > 1e-6 ||
                              std::abs(plot.x.data_max - app.window_end) > 1e-6)) {
      app.window_start = plot.x.data_min;
      app.window_end = plot.x.data_max;
      app.follow_live = false;
      // The selected time may lie outside the window after a pan, so it is moved to the nearest
      // edge.
      if (app.selected_time) app.selected_time = std::clamp(*app.selected_time, app.window_start, app.window_end);
    }
    draw_left_ticks(dl, plot.y, plot.area.min.x, ink);
    axis_y = plot.area.max.y;
    ImGui::SetCursorScreenPos({origin.x, axis_y});
    ImGui::Dummy(ImVec2(0, axis_room));
  }

  // The end of the digital intervals: the window's, or the newest sample's while live;
  // never past the data (a run that a stop ended early draws nothing after it).
  double end = std::max(std::min(app.window_end, app.data_end), app.window_start);
  // With a window from 2 to 10 and the newest sample at 6, the end is 6. With the newest sample at
  // 1 it is 2, so the end never comes before the window's start.
  if (app.target_running) end = std::max(std::min(app.window_end, newest_time), app.window_start);
  for (std::size_t i = 0; i < digital.size(); ++i) {
    // The rows shrink with the scale, but the 16 taken off does not. Eight bits give 20 + 96 - 16
    // = 100 at scale 1 and 10 + 48 - 16 = 42 at scale 0.5. The result can reach zero or less for
    // few bits, which digital_area raises to 1.
    const float lanes = 20 * layout.scale + 12 * layout.scale * static_cast<float>(digital[i].bits()) - 16;
    ImGui::PushID(static_cast<int>(i));
    digital_area(app, digital[i], x, lanes, dark, end, gap);
    ImGui::PopID();
    // The last ImGui item of digital_area is the button over its lanes, as the later drawing adds
    // no items, so this is the lanes' lower edge.
    axis_y = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos({origin.x, axis_y});
    // The gaps of 18 and, after the last area, 30 are those digital_layout counted; the last one
    // holds the time axis.
    ImGui::Dummy(ImVec2(0, (i + 1 == digital.size() ? 30 : 18) * layout.scale));
  }
  draw_time_axis(dl, x, axis_y, ink);
}

void show_signal_monitor(App& app, std::span<const Block> active_blocks) {
  if (!app.timing_values.empty()) {
    if (ImGui::CollapsingHeader("⏱ Timing (on-target)", ImGuiTreeNodeFlags_DefaultOpen))
      show_timing_note(app.timing_values, control_period_us(app.sample_period),
                       bus_instance_roles(active_blocks, app.block_registry));
    space(6);
    ImGui::Separator();
  }
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  const std::set<std::uint64_t> digital_ids = digital_scope_ids(app, active_blocks, app.block_registry);
  const double gap = gap_threshold(app);
  const SignalSeries series = build_signal_series(app, active_blocks, digital_ids, gap);
  const std::vector<std::uint64_t> groups = series.groups();
  // Leaves the controls their row at the bottom.
  const float height = std::max(ImGui::GetContentRegionAvail().y - k_controls_row_height, 1.0f);
  if (groups.empty()) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const char* message = "No signals to display.";
    const ImVec2 size = text_size(16, message);
    ImGui::SetCursorScreenPos({origin.x + (width - size.x) / 2, origin.y + (height - size.y) / 2});
    {
      // The block ends the font's scope before the layout calls that follow.
      ScopedFont font(16);
      ImGui::TextUnformatted(message);
    }
    // Fills the same space as a plot would, so the controls do not jump when signals appear.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height));
  } else {
    // Falls back to the first group when the selected one no longer exists. The binary search
    // needs the groups in ascending order.
    if (!std::binary_search(groups.begin(), groups.end(), app.selected_plot_group))
      app.selected_plot_group = groups.front();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    plot_signal_traces(app, series, app.selected_plot_group, dark, digital_ids, height, app.latest_time, gap);
    // Sets the controls' position from the planned height, whatever height the plot really took.
    ImGui::SetCursorScreenPos({origin.x, origin.y + height});
  }
  show_target_controls(app, app.textures, groups);
}

}  // namespace qv
