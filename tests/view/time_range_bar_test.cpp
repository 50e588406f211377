// The time-range bar without a window: its geometry, every drag, click, double-click
// and scroll rule, and the overview strokes of analog and digital traces.
#include <gtest/gtest.h>

#include "view/time_range_bar.h"

namespace qv {
namespace {

// Data over [0, 10] s, the window [2, 4]; the bar 412 points wide, so that a time t
// lies at x = 6 + 40 t.
struct Bar {
  UiState view;
  Rect rect{{0, 0}, {412, 32}};
  Bar() {
    view.data_start = 0;
    view.data_end = 10;
    view.window_start = 2;
    view.window_end = 4;
    view.follow_live = true;
  }
  BarGeometry g() const { return bar_geometry(rect, view); }
  // A drag of `dx` points begun at time t (at mid height).
  void drag_from(double t, float dx) {
    const BarDrag mode = bar_drag_mode(g(), view, {g().x_of(t), 16});
    drag_bar(view, g(), mode, dx);
  }
  float points_for(double seconds) const { return static_cast<float>(seconds / 10 * 412); }
};

TEST(TimeRangeBar, GeometryMapsTheDisplayedSpan) {
  Bar b;
  EXPECT_FLOAT_EQ(b.g().x_of(0), 6);
  EXPECT_FLOAT_EQ(b.g().x_of(10), 406);
  EXPECT_DOUBLE_EQ(b.g().time_at(206), 5);
  b.view.window_end = 12;  // a window past the data widens the span
  EXPECT_EQ(b.g().s1, 12);
  b.view.data_end = b.view.data_start = b.view.window_start = b.view.window_end = 0;
  EXPECT_EQ(b.g().d, 0.1);  // never shorter
}

TEST(TimeRangeBar, DragModeFromThePressPoint) {
  Bar b;
  b.view.window_end = 2.1;  // handles 4 points apart, at x 86 and 90
  const struct {
    const char* label;
    Vec2 at;
    BarDrag mode;
  } cases[] = {
      {"start handle", {80, 16}, BarDrag::StartHandle},
      {"equally near: start wins", {88, 16}, BarDrag::StartHandle},
      {"end strictly nearer", {89, 16}, BarDrag::EndHandle},
      {"end handle alone", {101, 16}, BarDrag::EndHandle},
      {"follow button", {380, 16}, BarDrag::Follow},
      {"outside the window", {200, 16}, BarDrag::None},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_drag_mode(b.g(), b.view, c.at), c.mode) << c.label;
  Bar wide;
  EXPECT_EQ(bar_drag_mode(wide.g(), wide.view, {wide.g().x_of(3), 16}), BarDrag::Pan);
  EXPECT_EQ(bar_drag_mode(wide.g(), wide.view, {wide.g().x_of(3), 40}), BarDrag::None);
}

TEST(TimeRangeBar, HandleDragsKeepAMinimumWidthInsideTheSpan) {
  Bar onto_end;
  onto_end.view.selected_time = 2.5;
  onto_end.drag_from(2, onto_end.points_for(5));  // far past the end handle
  EXPECT_EQ(onto_end.view.window_start, 4 - 0.1);
  EXPECT_EQ(onto_end.view.window_end, 4);
  EXPECT_FALSE(onto_end.view.follow_live);
  EXPECT_EQ(onto_end.view.selected_time, 4 - 0.1);  // kept in the window

  Bar end_left;
  end_left.drag_from(4, -end_left.points_for(30));
  EXPECT_EQ(end_left.view.window_end, 2 + 0.1);
  Bar start_left;
  start_left.drag_from(2, -start_left.points_for(30));
  EXPECT_EQ(start_left.view.window_start, 0);

  // A window already narrower than 0.1 s neither narrows nor inverts.
  Bar narrow;
  narrow.view.window_end = 2.05;
  narrow.drag_from(2, 1);  // equally near both handles: the start one
  EXPECT_EQ(narrow.view.window_start, 2);
  drag_bar(narrow.view, narrow.g(), BarDrag::EndHandle, -3);
  EXPECT_EQ(narrow.view.window_end, 2.05);
  drag_bar(narrow.view, narrow.g(), BarDrag::StartHandle, -4);
  EXPECT_LT(narrow.view.window_start, 2);

  // Data shorter than 0.1 s: the window may shrink to nothing but never inverts.
  Bar short_run;
  short_run.view.data_end = short_run.view.window_end = 0.05;
  short_run.view.window_start = 0;
  drag_bar(short_run.view, short_run.g(), BarDrag::StartHandle, 300);
  EXPECT_EQ(short_run.view.window_start, 0);
  drag_bar(short_run.view, short_run.g(), BarDrag::EndHandle, -300);
  EXPECT_EQ(short_run.view.window_end, 0.05);
}

TEST(TimeRangeBar, PanningKeepsTheWidthInsideTheSpan) {
  const struct {
    const char* label;
    double seconds;
    double start, end;
  } cases[] = {{"right", 1, 3, 5}, {"past the end", 30, 8, 10}, {"past the start", -30, 0, 2}};
  for (const auto& c : cases) {
    Bar b;
    b.drag_from(3, b.points_for(c.seconds));
    EXPECT_NEAR(b.view.window_start, c.start, 1e-6) << c.label;  // points are floats
    EXPECT_NEAR(b.view.window_end, c.end, 1e-6) << c.label;
    EXPECT_FALSE(b.view.follow_live) << c.label;
  }
}

TEST(TimeRangeBar, ClicksSelectTimesAndToggleFollowing) {
  Bar b;
  click_bar(b.view, b.g(), {b.g().x_of(3), 16});
  EXPECT_EQ(b.view.selected_time, 3);
  click_bar(b.view, b.g(), {b.g().x_of(1), 16});  // left of the window
  EXPECT_EQ(b.view.selected_time, 2);

  b.view.follow_live = false;
  click_bar(b.view, b.g(), b.g().follow_button().center());
  EXPECT_TRUE(b.view.follow_live);
  EXPECT_EQ(b.view.window_start, 8);  // moved to the end, width kept
  EXPECT_EQ(b.view.window_end, 10);
  click_bar(b.view, b.g(), b.g().follow_button().center());
  EXPECT_FALSE(b.view.follow_live);
  EXPECT_EQ(b.view.window_end, 10);

  double_click_bar(b.view, b.g());
  EXPECT_EQ(b.view.window_start, 0);
  EXPECT_EQ(b.view.window_end, 10);
}

TEST(TimeRangeBar, ScrollZoomsAboutThePointer) {
  Bar b;
  scroll_bar(b.view, b.g(), b.g().x_of(3.5), 1);  // up: 10 % narrower
  EXPECT_NEAR(b.view.window_start, 2.15, 1e-12);
  EXPECT_NEAR(b.view.window_end, 3.95, 1e-12);
  EXPECT_NEAR((3.5 - b.view.window_start) / (b.view.window_end - b.view.window_start), 0.75, 1e-12);
  EXPECT_FALSE(b.view.follow_live);

  scroll_bar(b.view, b.g(), b.g().x_of(3), 0.4);  // too small a step: nothing
  EXPECT_NEAR(b.view.window_end, 3.95, 1e-12);

  Bar wide;
  wide.view.window_start = 0;
  wide.view.window_end = 10;
  scroll_bar(wide.view, wide.g(), wide.g().x_of(5), -1);  // never wider than the span
  EXPECT_EQ(wide.view.window_start, 0);
  EXPECT_EQ(wide.view.window_end, 10);
  Bar tight;
  tight.view.window_end = 2.1;
  scroll_bar(tight.view, tight.g(), tight.g().x_of(2.05), 1);  // never narrower than 0.1 s
  EXPECT_NEAR(tight.view.window_end - tight.view.window_start, 0.1, 1e-12);
}

TEST(TimeRangeBar, OverviewOfConstantAndDigitalTraces) {
  Bar b;
  const Rect drawing{{6, 6}, {406, 28}};
  ScopeTraces traces;
  traces[1]["y0"] = {{0, 5}, {5, 5}, {10, 5}};  // constant
  traces[1]["y1"] = {{0, 1}};                  // too short: not drawn, but counted
  traces[2]["y0"] = {{0, 0}, {1, 0}};          // a digital scope whose values stay 0
  traces[3]["y0"] = {{0, 2}, {5, 1}, {10, 2}};  // two bits
  const std::vector<BarStroke> strokes = bar_overview(traces, {2, 3}, b.g(), drawing);
  // Three lanes of 2 points each at the bottom; the constant trace at the middle above them.
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].points, (std::vector<Vec2>{{6, 14}, {406, 14}}));
  EXPECT_EQ(strokes[0].colour_index, 0u);
  // Scope 3's high bit is set from 0 to 5 s (and at 10 s, which lasts to the span's end:
  // no time); its low bit from 5 to 10 s.
  EXPECT_TRUE(strokes[1].digital);
  EXPECT_EQ(strokes[1].colour_index, 3u);  // after two analog signals and the first digital one
  EXPECT_EQ(strokes[1].points, (std::vector<Vec2>{{6, 25}, {206, 25}}));
  EXPECT_EQ(strokes[2].points, (std::vector<Vec2>{{206, 27}, {406, 27}}));
  EXPECT_EQ(digital_lane_count(traces[2]["y0"]), 1u);
  EXPECT_EQ(digital_lane_count(std::vector<TraceSample>{{0, -255.9}}), 8u);

  // A run that a stop ended at 6 s: the low bit, set since 5 s, ends with the data.
  traces[3]["y0"] = {{0, 2}, {5, 1}, {6, 1}};
  const std::vector<BarStroke> stopped = bar_overview(traces, {2, 3}, b.g(), drawing, {}, 6.0);
  ASSERT_EQ(stopped.size(), 3u);
  EXPECT_EQ(stopped[2].points, (std::vector<Vec2>{{206, 27}, {246, 27}}));
}

}  // namespace
}  // namespace qv
