// Drawing long series without drawing every sample: views over caller-owned points,
// a min/max pyramid that answers the extremes of any index range in logarithmic
// time, and the polylines of a series on screen, decimated to the minimum and maximum
// of the samples in each pixel column when there are more samples than columns.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "simulation/engine/trace_series.h"

namespace qv {

// ---- Points -------------------------------------------------------------------------

// The points of a series where the caller keeps them: x and y are two double members
// of each element of a span, or the times and values of a trace, read in place.
class PointView {
 public:
  PointView() = default;
  template <class T>
  PointView(std::span<const T> items, double T::*x, double T::*y)
      : base_(reinterpret_cast<const std::byte*>(items.data())), count_(items.size()), stride_(sizeof(T)) {
    if (items.empty()) return;
    const auto offset = [&](double T::*member) {
      return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&(items[0].*member)) - base_);
    };
    x_offset_ = offset(x);
    y_offset_ = offset(y);
  }

  // (time, value) of each sample.
  explicit PointView(const TraceSpan& samples) {
    if (samples.pairs()) {
      *this = PointView(std::span<const TraceSample>(samples.pairs(), samples.size()), &TraceSample::time,
                        &TraceSample::value);
      return;
    }
    times_ = samples.times();
    base_ = reinterpret_cast<const std::byte*>(samples.cells());
    count_ = samples.size();
    coding_ = samples.coding();
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const void* data() const { return base_; }
  double x(std::size_t i) const { return times_ ? static_cast<double>(times_[i]) : read(i, x_offset_); }
  double y(std::size_t i) const { return times_ ? decode_sample(coding_, cell(i)) : read(i, y_offset_); }
  // The view of points [begin, end).
  PointView slice(std::size_t begin, std::size_t end) const;
  // The same points of the same store.
  friend bool operator==(const PointView&, const PointView&) = default;

 private:
  double read(std::size_t i, std::size_t offset) const {
    double v;
    std::memcpy(&v, base_ + i * stride_ + offset, sizeof v);
    return v;
  }
  std::uint32_t cell(std::size_t i) const {
    std::uint32_t c;
    std::memcpy(&c, base_ + i * sizeof c, sizeof c);
    return c;
  }
  const std::byte* base_ = nullptr;  // the elements, or a trace's value cells
  std::size_t count_ = 0, stride_ = 0, x_offset_ = 0, y_offset_ = 0;
  const float* times_ = nullptr;  // a trace's times: base_ holds its value cells
  SampleCoding coding_ = SampleCoding::Float32;
};

// ---- Min/max pyramid -----------------------------------------------------------------

struct ValueRange {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool empty() const { return !(min <= max); }
  void include(double v) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  void include(ValueRange r) {
    if (r.min < min) min = r.min;
    if (r.max > max) max = r.max;
  }
};

// The smallest and largest finite y of blocks of k_leaf · 2^level points, for every
// level; the points themselves stay with the caller.
class MinMaxPyramid {
 public:
  static constexpr std::size_t k_leaf = 16;

  // Builds for all points of `points`.
  void build(const PointView& points);
  // Takes in the points past those built for; the earlier ones must be unchanged.
  void extend(const PointView& points);
  std::size_t size() const { return count_; }
  // The extremes of the finite y of points [begin, end) of `points` (the view built for).
  ValueRange range(const PointView& points, std::size_t begin, std::size_t end) const;

 private:
  std::vector<std::vector<ValueRange>> levels_;
  std::size_t count_ = 0;
};

// ---- Screen polylines --------------------------------------------------------------

// One axis from data to screen points: linear, or linear in log10 of the value.
struct AxisMap {
  double data_min = 0, data_max = 1;  // the range shown (values, not their logarithms)
  float screen_min = 0, screen_max = 1;  // where data_min and data_max land
  bool log10 = false;

  double to_axis(double value) const;  // log10(value) on a log axis, else the value
  float to_screen(double value) const;
  double to_data(float screen) const;
  friend bool operator==(const AxisMap&, const AxisMap&) = default;
};

// A pixel column of a dense stretch of a series: the extremes of its points in screen y,
// widened to meet the neighbouring columns it joins, so that the columns drawn as one
// band, a pixel wide each, show an unbroken line.
struct ColumnSpan {
  float x = 0;                // the column's centre
  float top = 0, bottom = 0;  // top <= bottom
  bool joined = false;        // the line comes from the column on its left
};

// Polylines as consecutive runs of one point buffer, and the pixel columns of dense
// stretches. Runs join the columns to points and columns they do not touch.
struct Polylines {
  std::vector<Vec2> points;
  std::vector<std::size_t> run_ends;  // one past each run's last point
  std::vector<ColumnSpan> columns;
  void clear() {
    points.clear();
    run_ends.clear();
    columns.clear();
  }
  void end_run();  // closes the run being built; a run of one point is dropped
};

struct LineLayout {
  AxisMap x, y;
  std::optional<double> gap;  // break between neighbours further apart in x than this
  bool x_sorted = false;      // x ascends: only the visible part is read, decimated when dense
  friend bool operator==(const LineLayout&, const LineLayout&) = default;
};

// Appends the screen polylines of `points`: a point with a non-finite coordinate, or on
// a log axis one not above zero, breaks the line, and so does a gap. With `x_sorted` and
// a `pyramid` built for `points`, only the points in the x range and one on each side
// are read, and where they outnumber twice the pixel columns each column becomes the
// span of its points' minimum and maximum, joined in the order the points run.
void append_polylines(const PointView& points, const MinMaxPyramid* pyramid, const LineLayout& layout,
                      Polylines& out);

// The index of the first point whose x is not below `x` in a view with ascending x.
std::size_t lower_bound_x(const PointView& points, double x);
// The same within points [begin, end), searched outwards from `guess`: a few reads when
// the guess is close, logarithmic in its distance otherwise.
std::size_t lower_bound_x_near(const PointView& points, std::size_t begin, std::size_t end, double x,
                               std::size_t guess);

}  // namespace qv
