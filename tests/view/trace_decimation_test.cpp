// Long series on screen: the min/max pyramid against a plain scan, and the polylines
// of a series with breaks, gaps and decimation per pixel column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "simulation/engine/simulation.h"
#include "view/trace_decimation.h"

namespace qv {
namespace {

PointView view_of(const std::vector<TraceSample>& s) {
  return PointView(std::span<const TraceSample>(s), &TraceSample::time, &TraceSample::value);
}

std::vector<TraceSample> noisy(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-100, 100);
  std::vector<TraceSample> s;
  for (std::size_t i = 0; i < n; ++i) s.push_back({0.001 * static_cast<double>(i), value(rng)});
  return s;
}

ValueRange scan(const std::vector<TraceSample>& s, std::size_t b, std::size_t e) {
  ValueRange r;
  for (std::size_t i = b; i < e; ++i)
    if (std::isfinite(s[i].value)) r.include(s[i].value);
  return r;
}

TEST(MinMaxPyramid, AgreesWithAScanOverAnyRange) {
  std::vector<TraceSample> s = noisy(5000, 1);
  s[777].value = std::nan("");
  s[778].value = std::numeric_limits<double>::infinity();
  MinMaxPyramid p;
  p.build(view_of(s));
  std::mt19937 rng(2);
  for (int k = 0; k < 500; ++k) {
    std::size_t b = rng() % s.size(), e = rng() % (s.size() + 1);
    if (b > e) std::swap(b, e);
    const ValueRange want = scan(s, b, e), got = p.range(view_of(s), b, e);
    ASSERT_EQ(got.min, want.min) << b << ".." << e;
    ASSERT_EQ(got.max, want.max) << b << ".." << e;
  }
}

TEST(MinMaxPyramid, ExtendsWithAppendedPoints) {
  std::vector<TraceSample> s = noisy(1000, 3);
  s.reserve(3000);
  MinMaxPyramid p;
  p.build(view_of(s));
  const std::vector<TraceSample> more = noisy(2000, 4);
  for (const TraceSample& m : more) s.push_back({m.time + 1, m.value * 3});
  p.extend(view_of(s));
  MinMaxPyramid fresh;
  fresh.build(view_of(s));
  for (std::size_t b : {0, 5, 999, 1000, 1700})
    for (std::size_t e : {1001, 2048, 2999, 3000}) {
      EXPECT_EQ(p.range(view_of(s), b, e).min, fresh.range(view_of(s), b, e).min);
      EXPECT_EQ(p.range(view_of(s), b, e).max, scan(s, b, e).max);
    }
}

LineLayout layout(double t0, double t1, std::optional<double> gap = std::nullopt) {
  return {{t0, t1, 0, 100}, {-1, 1, 100, 0}, gap, true};
}

TEST(Polylines, BreakAtNonFiniteValuesAndGaps) {
  const std::vector<TraceSample> s = {{0, 0}, {1, 0.5}, {2, std::nan("")}, {3, 0}, {4, 0}, {9, 0}, {10, 1}};
  Polylines out;
  append_polylines(view_of(s), nullptr, layout(0, 10, 2.0), out);
  // [0, 1] | NaN | [3, 4] | gap of 5 | [9, 10]
  EXPECT_EQ(out.run_ends, (std::vector<std::size_t>{2, 4, 6}));
  EXPECT_EQ(out.points[0], (Vec2{0, 50}));
  EXPECT_EQ(out.points[1], (Vec2{10, 25}));

  out.clear();
  append_polylines(view_of(s), nullptr, layout(0, 10), out);  // no gap: only the NaN breaks
  EXPECT_EQ(out.run_ends, (std::vector<std::size_t>{2, 6}));
}

std::size_t bands(const Polylines& out) {
  return static_cast<std::size_t>(
      std::count_if(out.columns.begin(), out.columns.end(), [](const ColumnSpan& c) { return !c.joined; }));
}

TEST(Polylines, DenseSeriesTakeOneSpanPerColumnOverItsExtremes) {
  const std::vector<TraceSample> s = noisy(1'000'000, 5);  // 1000 s
  MinMaxPyramid p;
  p.build(view_of(s));
  Polylines out;
  LineLayout l = layout(100, 200);  // 100 columns over 100 000 points
  l.y = {-100, 100, 100, 0};
  append_polylines(view_of(s), &p, l, out);
  ASSERT_EQ(out.columns.size(), 100u);
  // Column 37 holds the points of [137, 138) s: its span covers their extremes, and no
  // more than the half pixel it takes to meet a neighbour.
  const ValueRange r =
      scan(s, lower_bound_x(view_of(s), l.x.to_data(37)), lower_bound_x(view_of(s), l.x.to_data(38)));
  const ColumnSpan& c = out.columns[37];
  EXPECT_EQ(c.x, 37.5f);
  EXPECT_LE(c.top, l.y.to_screen(r.max));
  EXPECT_GE(c.top, l.y.to_screen(r.max) - 1);
  EXPECT_GE(c.bottom, l.y.to_screen(r.min));
  EXPECT_LE(c.bottom, l.y.to_screen(r.min) + 1);
  // The line enters from the point before the range and leaves to the one after.
  ASSERT_FALSE(out.points.empty());
  EXPECT_LT(out.points.front().x, 0);
  EXPECT_GT(out.points.back().x, 100);
}

TEST(Polylines, NeighbouringColumnsJoinAndAnEdgeBetweenThemIsALine) {
  // 100 points per column: a slow ramp, then a step of 50 pixels right at a column edge.
  std::vector<TraceSample> s;
  for (int i = 0; i < 10'000; ++i) s.push_back({i * 0.001, i < 5000 ? -0.5 + i * 1e-5 : 0.5});
  MinMaxPyramid p;
  p.build(view_of(s));
  Polylines out;
  append_polylines(view_of(s), &p, layout(0, 10), out);
  ASSERT_EQ(out.columns.size(), 100u);
  EXPECT_EQ(bands(out), 2u);
  EXPECT_FALSE(out.columns[50].joined);
  // The ramp's columns meet their neighbours: no gap between one span and the next.
  for (std::size_t c = 1; c < 50; ++c) {
    EXPECT_LE(out.columns[c].top, out.columns[c - 1].bottom);
    EXPECT_GE(out.columns[c].bottom, out.columns[c - 1].top);
  }
  // The step: one line from the last low column to the first high one.
  ASSERT_EQ(out.run_ends, (std::vector<std::size_t>{2}));
  EXPECT_EQ(out.points[0], (Vec2{49.5f, out.columns[49].top}));  // the ramp leaves at its top
  EXPECT_EQ(out.points[1], (Vec2{50.5f, layout(0, 10).y.to_screen(0.5)}));
}

TEST(Polylines, DenseGapsBreakBetweenColumns) {
  std::vector<TraceSample> s;
  for (int i = 0; i < 10000; ++i) s.push_back({i * 0.001, 0});
  for (int i = 0; i < 10000; ++i) s.push_back({20 + i * 0.001, 0});  // a gap of 10 s
  MinMaxPyramid p;
  p.build(view_of(s));
  Polylines out;
  append_polylines(view_of(s), &p, layout(0, 30, 1.0), out);
  EXPECT_EQ(bands(out), 2u);
  EXPECT_TRUE(out.run_ends.empty());
  // Without a gap threshold a line crosses the columns without points.
  out.clear();
  append_polylines(view_of(s), &p, layout(0, 30), out);
  EXPECT_EQ(bands(out), 2u);
  EXPECT_EQ(out.run_ends.size(), 1u);
}

TEST(Polylines, SearchNearAGuessFindsTheLowerBound) {
  std::vector<TraceSample> s;
  for (int i = 0; i < 1000; ++i) s.push_back({i * 0.5, 0});
  const PointView v = view_of(s);
  for (const double x : {-1.0, 0.0, 0.2, 250.0, 250.25, 499.5, 600.0})
    for (const std::size_t guess : {0u, 1u, 400u, 501u, 999u, 1000u})
      EXPECT_EQ(lower_bound_x_near(v, 0, s.size(), x, guess), lower_bound_x(v, x)) << x << " from " << guess;
  EXPECT_EQ(lower_bound_x_near(v, 100, 200, 10.0, 150), 100u);  // the answer is held to the range
  EXPECT_EQ(lower_bound_x_near(v, 100, 200, 400.0, 150), 200u);
}

}  // namespace
}  // namespace qv
