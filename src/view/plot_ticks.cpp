/*
 * Chooses round tick positions for an axis range and draws ruler marks with labels along a left or
 * bottom edge. A range and a wanted interval count give a step, the step gives a span of integer
 * multiples, and each multiple times the step is a tick value, so rounding errors don't add up
 * along the axis. The plot widget uses the same step, span and label functions, passing exponents
 * on a log axis.
 */
#include "view/plot_ticks.h"

#include <cmath>

#include <algorithm>

#include "base/number_format.h"
#include "view/fonts.h"

namespace qv {

// The interval count is a target, not a limit: 100 over 8 gives 12.5, ratio 1.25, so step 10 and
// ten intervals. A zero or non-finite quotient gives 1.
double nice_step(double span, double intervals) {
  const double raw = span / intervals;
  if (raw == 0 || !std::isfinite(raw)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(std::abs(raw))));
  const double ratio = raw / p;
  if (ratio <= 1.5) return p;
  if (ratio <= 3.5) return 2 * p;
  if (ratio <= 7.5) return 5 * p;
  return 10 * p;
}

TickSpan tick_span(double low, double high, double step) {
  if (!(step > 0) || !std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step)) return {};
  // Truncation goes towards zero, so an end multiple can lie outside the range: 2.5 to 7.5 by 2
  // gives 1 to 3, and the tick at 2 is left for the caller to drop.
  const double first = std::trunc(low / step), last = std::trunc(high / step);
  constexpr double k_int_range = 0x1p62;
  // Written as negated comparisons so that NaN, as from infinity minus infinity, is rejected too;
  // the magnitude bound keeps the integer casts defined.
  if (!(last - first < static_cast<double>(k_max_ticks)) || !(std::abs(first) < k_int_range) ||
      !(std::abs(last) < k_int_range))
    return {};
  return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

int tick_decimals(double step) {
  if (step >= 1) return 0;
  if (step >= 0.1) return 1;
  if (step >= 0.01) return 2;
  return 3;
}

std::string tick_label(double value, double step) {
  std::string text = format_fixed(value, tick_decimals(step));
  // A small negative value that rounds to "-0.0" is shown as "0.0".
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

namespace {

constexpr float k_label_size = 9;

// The multiples of the nice step over `axis`'s range that land inside its screen extent.
template <class Draw>
void for_each_tick(const AxisMap& axis, float spacing, Draw draw) {
  // Screen ends may run either way, as on a y axis growing upwards.
  const float lo = std::min(axis.screen_min, axis.screen_max), hi = std::max(axis.screen_min, axis.screen_max);
  const double step = nice_step(axis.data_max - axis.data_min, std::max(std::floor((hi - lo) / spacing), 2.0f));
  const TickSpan ticks = tick_span(axis.data_min, axis.data_max, step);
  for (std::int64_t k = ticks.first; k <= ticks.last; ++k) {
    const double v = static_cast<double>(k) * step;
    const float s = axis.to_screen(v);
    // Half a point of tolerance keeps ticks at the very ends despite rounding.
    if (s >= lo - 0.5f && s <= hi + 0.5f) draw(s, tick_label(v, step));
  }
}

// Where a label `extent` long centred on the tick at `s` starts, moved inwards so that
// it stays within the axis's screen extent rather than being cut at its ends.
float kept_on_axis(const AxisMap& axis, float s, float extent) {
  const float lo = std::min(axis.screen_min, axis.screen_max), hi = std::max(axis.screen_min, axis.screen_max);
  // The inner max keeps the clamp bounds ordered when the label is longer than the axis; it then
  // starts at the low end.
  return std::clamp(s - extent / 2, lo, std::max(lo, hi - extent));
}

ImVec2 label_size(const std::string& label) {
  return gui_font(k_label_size)->CalcTextSizeA(k_label_size, FLT_MAX, 0, label.c_str());
}

}  // namespace

void draw_left_ticks(ImDrawList& dl, const AxisMap& y, float edge, ImU32 ink) {
  for_each_tick(y, 30, [&](float s, const std::string& label) {
    dl.AddLine({edge, s}, {edge + 4, s}, ink, 1);
    const ImVec2 size = label_size(label);
    dl.AddText(gui_font(k_label_size), k_label_size, {edge - 2 - size.x, kept_on_axis(y, s, size.y)}, ink,
               label.c_str());
  });
}

void draw_bottom_ticks(ImDrawList& dl, const AxisMap& x, float edge, ImU32 ink) {
  for_each_tick(x, 80, [&](float s, const std::string& label) {
    dl.AddLine({s, edge}, {s, edge + 4}, ink, 1);
    dl.AddText(gui_font(k_label_size), k_label_size, {kept_on_axis(x, s, label_size(label).x), edge + 5}, ink,
               label.c_str());
  });
}

}  // namespace qv
