// The nice-step rule and the tick multiples of the analysis plots and the time-range
// bar, and the tick labels as drawn: whole at the ends of an axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "view/drawn_text.h"
#include "view/headless_frames.h"
#include "view/plot.h"
#include "view/plot_ticks.h"

namespace qv {
namespace {

TEST(NiceStep, PicksOneTwoFiveOrTenTimesAPowerOfTen) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* label;
    double span, intervals, step;
  } cases[] = {
      {"exact power", 1, 10, 0.1},        {"1.5 stays p", 15, 10, 1},       {"just above 1.5", 16, 10, 2},
      {"3.5 stays 2p", 35, 10, 2},        {"just above 3.5", 36, 10, 5},    {"7.5 stays 5p", 75, 10, 5},
      {"above 7.5", 8, 1, 10},            {"thirds", 100, 3, 20},           {"tiny", 0.005, 2, 0.002},
      {"zero span", 0, 4, 1},             {"infinite span", inf, 4, 1},     {"not a number", std::nan(""), 4, 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(nice_step(c.span, c.intervals), c.step) << c.label;
}

TEST(TickSpan, TruncatesBothBoundsTowardsZero) {
  const struct {
    const char* label;
    double low, high, step;
    std::int64_t first, last;
  } cases[] = {
      {"inside", 0.25, 3.75, 1, 0, 3},
      {"negative low truncates up", -2.5, 1, 1, -2, 1},
      {"whole range", -10, 10, 5, -2, 2},
  };
  for (const auto& c : cases) {
    const TickSpan s = tick_span(c.low, c.high, c.step);
    EXPECT_EQ(s.first, c.first) << c.label;
    EXPECT_EQ(s.last, c.last) << c.label;
  }
  const struct {
    const char* label;
    double low, high, step;
  } empty[] = {{"no step", 0, 1, 0}, {"too many", 0, 1e9, 1}, {"beyond integers", 1e30, 1e30, 1e-5},
               {"not finite", 0, std::numeric_limits<double>::infinity(), 1}};
  for (const auto& c : empty) EXPECT_GT(tick_span(c.low, c.high, c.step).first, tick_span(c.low, c.high, c.step).last) << c.label;
}

// A time axis from 0 to 10 s ends in a tick at its right edge: its label "10" moves in
// rather than being cut to "1", on the widget's own axis and on a pane-drawn one.
TEST(TickLabel, LabelsAtTheEndsOfAnAxisStayWhole) {
  test::HeadlessWindow window(ImVec2(500, 400));
  Rect plot_frame, pane_axis;
  window.content = [&] {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    PlotSpec spec;
    spec.size = ImVec2(300, 150);
    spec.x.lock = {{0.0, 10.0}};
    spec.y.lock = {{0.0, 1.0}};
    spec.legend = false;
    ImGui::PushClipRect(at, ImVec2(at.x + 300, at.y + 150), true);  // as a pane's edge clips
    show_plot("ticks", spec);
    ImGui::PopClipRect();
    plot_frame = {{at.x, at.y}, {at.x + 300, at.y + 150}};
    // The same range along a pane-drawn axis below it, 300 points long.
    const float left = at.x + 50, y = at.y + 200;
    draw_bottom_ticks(dl, AxisMap{0, 10, left, left + 300}, y, IM_COL32_BLACK);
    pane_axis = {{left, y}, {left + 300, y + 20}};
  };
  window.frame();
  ImGui::Render();
  for (const auto& [label, area] : {std::pair{"plot", plot_frame}, {"pane", pane_axis}}) {
    const std::string shown = test::drawn_text(area);
    EXPECT_NE(shown.find(" 10\n"), std::string::npos) << label << ":\n" << shown;
    EXPECT_LE(test::drawn_text_box(area).max.x, area.max.x) << label;
    EXPECT_GE(test::drawn_text_box(area).min.x, area.min.x) << label;
  }
}

// A y axis near the lowest Integer: its labels ("-2147483648.0" and its neighbours)
// take the room they need at the left, whole within the widget.
TEST(TickLabel, WideValueLabelsStayWholeAtTheLeft) {
  test::HeadlessWindow window(ImVec2(500, 400));
  Rect plot_frame;
  window.content = [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    PlotSpec spec;
    spec.size = ImVec2(300, 150);
    spec.x.lock = {{0.0, 10.0}};
    spec.y.lock = {{-2147483648.5, -2147483647.5}};
    spec.legend = false;
    ImGui::PushClipRect(at, ImVec2(at.x + 300, at.y + 150), true);
    show_plot("wide", spec);
    ImGui::PopClipRect();
    plot_frame = {{at.x, at.y}, {at.x + 300, at.y + 150}};
  };
  window.frame();
  ImGui::Render();
  const std::string shown = test::drawn_text(plot_frame);
  EXPECT_NE(shown.find("-2147483648.0"), std::string::npos) << shown;
  EXPECT_GE(test::drawn_text_box(plot_frame).min.x, plot_frame.min.x) << shown;
}

TEST(TickLabel, DecimalsFollowTheStep) {
  EXPECT_EQ(tick_label(2, 1), "2");
  EXPECT_EQ(tick_label(0.5, 0.5), "0.5");
  EXPECT_EQ(tick_label(0.25, 0.05), "0.25");
  EXPECT_EQ(tick_label(0.0025, 0.0005), "0.003");  // half to even on the binary value
  EXPECT_EQ(tick_label(-0.0001, 0.1), "0.0");
}

}  // namespace
}  // namespace qv
