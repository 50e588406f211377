// Trace series: a recorded series reads back the pairs it stands for, bit for bit, and
// keeps doing so through the edits the console and the run hand-over make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "simulation/engine/trace_series.h"

namespace qv {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::uint32_t int_cell(std::int32_t v) { return static_cast<std::uint32_t>(v); }

TEST(TraceSeries, RecordedValuesReadBackAsTheirDoubles) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* label;
    SampleCoding coding;
    std::uint32_t cell;
    double value;
  } cases[] = {
      {"f32", SampleCoding::Float32, float_cell(0.1f), static_cast<double>(0.1f)},
      {"f32 negative zero", SampleCoding::Float32, float_cell(-0.0f), -0.0},
      {"f32 infinity", SampleCoding::Float32, float_cell(-inf), -static_cast<double>(inf)},
      {"f32 NaN", SampleCoding::Float32, float_cell(nan), static_cast<double>(nan)},
      {"f32 smallest subnormal", SampleCoding::Float32, 1u, 0x1p-149},
      {"integer", SampleCoding::Int32, int_cell(-7), -7.0},
      {"integer minimum", SampleCoding::Int32, int_cell(std::numeric_limits<std::int32_t>::min()), -2147483648.0},
      {"Q31 half", SampleCoding::Q31, int_cell(1 << 30), 0.5},
      {"Q31 minimum", SampleCoding::Q31, int_cell(std::numeric_limits<std::int32_t>::min()), -1.0},
      {"Q31 largest", SampleCoding::Q31, int_cell(std::numeric_limits<std::int32_t>::max()),
       static_cast<double>(std::numeric_limits<std::int32_t>::max()) * 0x1p-31},
  };
  for (const auto& c : cases) {
    const auto axis = std::make_shared<TimeAxis>(TimeAxis{0.0f, 0.01f});
    TraceSeries s = TraceSeries::on_axis(axis, c.coding);
    s.append_cell(float_cell(2.0f));
    s.append_cell(c.cell);
    ASSERT_EQ(s.size(), 2u) << c.label;
    EXPECT_TRUE(same_bits(s.back().value, c.value)) << c.label << ": " << s.back().value;
    EXPECT_TRUE(same_bits(s[1].time, static_cast<double>(0.01f))) << c.label;
    EXPECT_TRUE(same_bits(s.span().value(1), c.value)) << c.label;
  }
}

// A recorded series of values 1, 2, 3, NaN, NaN at times 0 … 0.4.
TraceSeries recorded_with_nan_tail() {
  const auto axis = std::make_shared<TimeAxis>(TimeAxis{0.0f, 0.1f, 0.2f, 0.3f, 0.4f});
  TraceSeries s = TraceSeries::on_axis(axis, SampleCoding::Float32);
  for (const float v : {1.0f, 2.0f, 3.0f, NAN, NAN}) s.append_cell(float_cell(v));
  return s;
}

std::vector<TraceSample> pairs_of(const TraceSeries& s) { return {s.begin(), s.end()}; }

TEST(TraceSeries, EditsKeepTheSamplesWhateverTheLayout) {
  const auto not_finite = [](const TraceSample& x) { return !std::isfinite(x.value); };
  const auto t = [](float f) { return static_cast<double>(f); };

  // Only the tail goes: the series stays on its axis.
  TraceSeries tail = recorded_with_nan_tail();
  EXPECT_EQ(erase_if(tail, not_finite), 2u);
  EXPECT_TRUE(tail.axis());
  EXPECT_EQ(pairs_of(tail), (std::vector<TraceSample>{{0, 1}, {t(0.1f), 2}, {t(0.2f), 3}}));
  EXPECT_EQ(tail, (std::vector<TraceSample>{{0, 1}, {t(0.1f), 2}, {t(0.2f), 3}}));

  // A gap in the middle: pairs, the same samples kept in order.
  TraceSeries middle = recorded_with_nan_tail();
  middle.truncate(4);
  middle.append_cell(float_cell(5.0f));
  EXPECT_EQ(erase_if(middle, not_finite), 1u);
  EXPECT_FALSE(middle.axis());
  EXPECT_EQ(middle, (std::vector<TraceSample>{{0, 1}, {t(0.1f), 2}, {t(0.2f), 3}, {t(0.4f), 5}}));

  // Appending a pair to a recorded series keeps what it had.
  TraceSeries appended = recorded_with_nan_tail();
  appended.truncate(1);
  appended.push_back({9, 9});
  EXPECT_FALSE(appended.axis());
  EXPECT_EQ(appended, (std::vector<TraceSample>{{0, 1}, {9, 9}}));

  // A copy shares the axis and compares equal to the pairs it stands for.
  const TraceSeries original = recorded_with_nan_tail();
  const TraceSeries copy = original;
  EXPECT_EQ(copy.axis(), original.axis());
  TraceSeries as_pairs(pairs_of(original));
  as_pairs.truncate(3);
  TraceSeries cut = original;
  cut.truncate(3);
  EXPECT_EQ(cut, as_pairs);
  EXPECT_NE(original, as_pairs);
}

}  // namespace
}  // namespace qv
