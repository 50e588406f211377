// The plot widget of the analysis panes, drawn on ImGui's draw lists: line series (NaN
// breaks a line; long ascending series are decimated per pixel column), point series
// with markers, infinite reference lines, linear and log10 axes with nice-step ticks or
// the caller's labels, a legend, pan by drag and zoom by wheel read back by the caller,
// and the hover position with the nearest item. Series are views over the caller's
// stores, rebuilt every frame; the widget keeps its ranges per id between frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "base/geometry.h"
#include "view/trace_decimation.h"

namespace qv {

enum class AxisScale : std::uint8_t { Linear, Log10 };

struct PlotAxis {
  AxisScale scale = AxisScale::Linear;
  // The range shown, set by the caller every frame; a pan or zoom still moves it for
  // this frame and is reported. Without one the range fits the data, until the user
  // pans or zooms (a double-click fits it again).
  std::optional<std::pair<double, double>> lock;
  std::vector<double> include;  // values a fitted range also spans
  bool user_pan_zoom = true;    // drags pan and the wheel zooms this axis
  bool ticks = true;            // grid lines and labels, in a margin inside the plot's size
  std::string_view label;       // the axis title beyond the tick labels (turned on the vertical axis)
  // Tick labels: (value, step) → text; the nice-step rule's decimals when empty.
  // On a log10 axis both are exponents.
  std::function<std::string(double, double)> tick_format;
};

struct PlotLine {
  std::string_view name;  // in the legend and hover; empty: in neither
  PointView points;
  ImU32 color = IM_COL32_WHITE;
  float width = 1;
  bool dashed = false;
  std::optional<double> gap;  // break between neighbours further apart in x
  bool x_sorted = false;      // x ascends: decimated per pixel column over a cached pyramid (drawn solid)
};

enum class Marker : std::uint8_t { Cross, Circle };

struct PlotPoints {
  std::string_view name;
  PointView points;
  ImU32 color = IM_COL32_WHITE;
  Marker marker = Marker::Circle;
  float radius = 3;
};

struct PlotReferenceLine {
  bool vertical = true;  // at x = value, else at y = value
  double value = 0;
  ImU32 color = IM_COL32_WHITE;
  float width = 1;
  bool dashed = true;
};

struct PlotSpec {
  ImVec2 size;  // of the whole widget, margins included
  PlotAxis x, y;
  bool legend = true;
  // The caller's revision of the stores behind the lines: a change drops cached data.
  std::uint64_t data_revision = 0;
  std::vector<PlotLine> lines;
  std::vector<PlotPoints> points;
  std::vector<PlotReferenceLine> reference_lines;
  // Called with the data area before the plot takes input: items the caller places
  // over the plot here get the pointer first, and are drawn above the series.
  std::function<void(const Rect& area)> overlay;
};

struct PlotHover {
  double x = 0, y = 0;  // the pointer in data units
  std::string_view nearest_name;  // the named item drawn nearest the pointer (within 20 points)
  std::optional<std::pair<double, double>> nearest;  // that item's point in data units
};

struct PlotResult {
  Rect area;      // the data area on screen
  AxisMap x, y;   // data ↔ screen as drawn this frame
  bool hovered = false;
  bool dragged = false;       // the primary button drags on the plot
  bool user_changed = false;  // a pan, zoom or fit by the user changed the ranges this frame
  std::optional<PlotHover> hover;
};

// Draws the plot `id` at the cursor and advances the layout by its size.
PlotResult show_plot(std::string_view id, const PlotSpec& spec);

// The min/max pyramid the plots keep for an ascending series (PlotLine::x_sorted),
// built or extended as its store changes; valid for this frame.
const MinMaxPyramid& cached_pyramid(const PointView& points, std::uint64_t data_revision);

// An axis title in font size 9 and `ink`, centred on `centre`; turned a quarter turn
// anticlockwise when `vertical`, and then not clipped.
void draw_axis_title(ImDrawList& dl, Vec2 centre, std::string_view title, ImU32 ink, bool vertical);

// The range a set of values is shown in when fitted: padded by 5 % of its span on each
// side, ±0.5 around a single value, [0, 1] for none; on a log10 axis in exponents.
std::pair<double, double> fitted_range(ValueRange values);

}  // namespace qv
