#include "view/trace_decimation.h"

#include <algorithm>
#include <cmath>

namespace qv {

PointView PointView::slice(std::size_t begin, std::size_t end) const {
  PointView v = *this;
  end = std::min(end, count_);
  begin = std::min(begin, end);
  if (times_) {
    v.times_ = times_ + begin;
    v.base_ = base_ + begin * sizeof(std::uint32_t);
  } else {
    v.base_ = base_ + begin * stride_;
  }
  v.count_ = end - begin;
  return v;
}

// ---- Min/max pyramid ----------------------------------------------------------------

namespace {

ValueRange scan(const PointView& points, std::size_t begin, std::size_t end) {
  ValueRange r;
  for (std::size_t i = begin; i < end; ++i) {
    const double y = points.y(i);
    if (std::isfinite(y)) r.include(y);
  }
  return r;
}

}  // namespace

void MinMaxPyramid::build(const PointView& points) {
  levels_.clear();
  count_ = 0;
  extend(points);
}

void MinMaxPyramid::extend(const PointView& points) {
  const std::size_t old_count = count_;
  count_ = points.size();
  std::size_t old_size = old_count / k_leaf, new_size = count_ / k_leaf;
  for (std::size_t level = 0; new_size > 0; ++level) {
    if (level == levels_.size()) levels_.emplace_back();
    std::vector<ValueRange>& blocks = levels_[level];
    blocks.resize(new_size);
    for (std::size_t i = old_size; i < new_size; ++i) {
      if (level == 0) {
        blocks[i] = scan(points, i * k_leaf, (i + 1) * k_leaf);
      } else {
        const std::vector<ValueRange>& below = levels_[level - 1];
        blocks[i] = below[2 * i];
        blocks[i].include(below[2 * i + 1]);
      }
    }
    old_size /= 2;
    new_size /= 2;
  }
}

ValueRange MinMaxPyramid::range(const PointView& points, std::size_t begin, std::size_t end) const {
  end = std::min(end, count_);
  if (begin >= end) return {};
  std::size_t i = (begin + k_leaf - 1) / k_leaf, j = end / k_leaf;  // whole leaf blocks
  if (i >= j) return scan(points, begin, end);
  ValueRange r = scan(points, begin, i * k_leaf);
  r.include(scan(points, j * k_leaf, end));
  for (std::size_t level = 0; i < j; ++level, i /= 2, j /= 2) {
    if (i % 2 == 1) r.include(levels_[level][i++]);
    if (j % 2 == 1) r.include(levels_[level][--j]);
  }
  return r;
}

// ---- Screen polylines ---------------------------------------------------------------

double AxisMap::to_axis(double value) const { return log10 ? std::log10(value) : value; }

float AxisMap::to_screen(double value) const {
  const double a0 = to_axis(data_min), a1 = to_axis(data_max);
  const double t = a1 != a0 ? (to_axis(value) - a0) / (a1 - a0) : 0.5;
  // Far-off points are pulled in to where floats still draw straight lines.
  constexpr double k_reach = 1e5;
  const double lo = std::min(screen_min, screen_max) - k_reach, hi = std::max(screen_min, screen_max) + k_reach;
  const double s = screen_min + t * (static_cast<double>(screen_max) - screen_min);
  return static_cast<float>(std::clamp(s, lo, hi));
}

double AxisMap::to_data(float screen) const {
  const double a0 = to_axis(data_min), a1 = to_axis(data_max);
  const double span = static_cast<double>(screen_max) - screen_min;
  const double a = a0 + (span != 0 ? (screen - screen_min) / span : 0.0) * (a1 - a0);
  return log10 ? std::pow(10.0, a) : a;
}

void Polylines::end_run() {
  const std::size_t start = run_ends.empty() ? 0 : run_ends.back();
  if (points.size() - start >= 2) run_ends.push_back(points.size());
  else points.resize(start);
}

namespace {

// The first index of [lo, hi) whose x is not below `x`, or `hi`.
std::size_t bisect(const PointView& points, std::size_t lo, std::size_t hi, double x) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points.x(mid) < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

std::size_t lower_bound_x(const PointView& points, double x) { return bisect(points, 0, points.size(), x); }

std::size_t lower_bound_x_near(const PointView& points, std::size_t begin, std::size_t end, double x,
                               std::size_t guess) {
  // Gallop from the guess to a bracket [lo, hi) that holds the answer or ends before it.
  guess = std::clamp(guess, begin, end);
  std::size_t lo = begin, hi = end;
  if (guess < end && points.x(guess) < x) {
    lo = guess + 1;
    for (std::size_t step = 1;; step *= 2) {
      if (end - lo <= step) break;
      if (!(points.x(lo + step - 1) < x)) {
        hi = lo + step - 1;
        break;
      }
      lo += step;
    }
  } else {
    hi = guess;
    for (std::size_t step = 1;; step *= 2) {
      if (hi - begin <= step) break;
      if (points.x(hi - step) < x) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
    }
  }
  return bisect(points, lo, hi, x);
}

namespace {

std::size_t upper_bound_x(const PointView& points, double x) {
  std::size_t lo = 0, hi = points.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points.x(mid) <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

bool drawable(const AxisMap& axis, double v) { return std::isfinite(v) && (!axis.log10 || v > 0); }

// The furthest apart in screen y the exit of a column and the entry of the next are
// joined by lengthening both; further apart, a line joins them, so that an edge between
// two columns shows as straight as one drawn through the points.
constexpr float k_join_reach = 2;

// Builds the runs and columns point by point, breaking them at undrawable points and at gaps.
class RunBuilder {
 public:
  RunBuilder(const LineLayout& layout, Polylines& out) : layout_(layout), out_(out) {}

  void point(double x, double y) {
    if (!drawable(layout_.x, x) || !drawable(layout_.y, y)) {
      break_line();
      return;
    }
    const Vec2 p{layout_.x.to_screen(x), layout_.y.to_screen(y)};
    if (gap_before(x)) break_line();
    if (from_column_) {  // a run from the column's exit
      out_.points.push_back(column_exit_);
      from_column_ = false;
    }
    out_.points.push_back(p);
    previous_x_ = x;
  }

  // Pixel column `index` at `screen_x` with points from x `first_x` to `last_x`: the span
  // of their extremes, entered at the one nearer the column's first value `entry`.
  void column(std::size_t index, double first_x, double last_x, float screen_x, double entry, ValueRange r) {
    if (r.empty()) {
      break_line();
      return;
    }
    const bool min_first = !(std::abs(entry - r.max) < std::abs(entry - r.min));
    const Vec2 in{screen_x, layout_.y.to_screen(min_first ? r.min : r.max)};
    const Vec2 exit{screen_x, layout_.y.to_screen(min_first ? r.max : r.min)};
    ColumnSpan span{screen_x, std::min(in.y, exit.y), std::max(in.y, exit.y)};
    if (gap_before(first_x)) break_line();
    if (from_column_ && column_index_ + 1 == index && std::abs(in.y - column_exit_.y) <= k_join_reach) {
      // Neighbours meet halfway between the exit of one and the entry of the other.
      const float middle = (column_exit_.y + in.y) / 2;
      ColumnSpan& before = out_.columns.back();
      before.top = std::min(before.top, middle);
      before.bottom = std::max(before.bottom, middle);
      span.top = std::min(span.top, middle);
      span.bottom = std::max(span.bottom, middle);
      span.joined = true;
    } else if (from_column_) {
      out_.points.push_back(column_exit_);
      out_.points.push_back(in);
      out_.end_run();
    } else if (!std::isnan(previous_x_)) {  // the line so far ends here
      out_.points.push_back(in);
      out_.end_run();
    }
    out_.columns.push_back(span);
    from_column_ = true;
    column_index_ = index;
    column_exit_ = exit;
    previous_x_ = last_x;
  }

  void finish() { break_line(); }

 private:
  bool gap_before(double x) const { return layout_.gap && x - previous_x_ > *layout_.gap; }
  void break_line() {
    out_.end_run();
    from_column_ = false;
    previous_x_ = std::numeric_limits<double>::quiet_NaN();
  }

  const LineLayout& layout_;
  Polylines& out_;
  bool from_column_ = false;  // the line goes on from the exit of the last column
  std::size_t column_index_ = 0;
  Vec2 column_exit_;
  double previous_x_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace

void append_polylines(const PointView& points, const MinMaxPyramid* pyramid, const LineLayout& layout,
                      Polylines& out) {
  out.end_run();
  RunBuilder runs(layout, out);
  const float left = layout.x.screen_min, right = layout.x.screen_max;
  const bool decimable = layout.x_sorted && pyramid && pyramid->size() == points.size() && !points.empty() &&
                         left < right && layout.x.data_min < layout.x.data_max;
  std::size_t begin = 0, end = points.size();
  if (decimable) {
    // The points in the x range and one on each side, which the line comes from and goes to.
    begin = lower_bound_x(points, layout.x.data_min);
    end = upper_bound_x(points, layout.x.data_max);
    if (begin > 0) --begin;
    if (end < points.size()) ++end;
  }
  const auto columns = static_cast<std::size_t>(std::max(std::ceil(right - left), 1.0f));
  if (!decimable || end - begin <= 2 * columns) {
    for (std::size_t i = begin; i < end; ++i) runs.point(points.x(i), points.y(i));
    runs.finish();
    return;
  }
  std::size_t i = begin, stop = end;
  if (points.x(i) < layout.x.data_min) {
    runs.point(points.x(i), points.y(i));
    ++i;
  }
  if (points.x(stop - 1) > layout.x.data_max) --stop;
  const double last_x = points.x(stop - 1);
  for (std::size_t c = 0; c < columns && i < stop; ++c) {
    // The column's points lie left of the data value at its right edge; the last takes
    // the rest. The search starts where evenly spread points would put that edge.
    const float edge = left + static_cast<float>(c + 1);
    std::size_t next = stop;
    if (c + 1 < columns) {
      const double edge_x = layout.x.to_data(edge), first_x = points.x(i);
      const double share = last_x > first_x ? (edge_x - first_x) / (last_x - first_x) : 0.0;
      const auto guess = i + static_cast<std::size_t>(std::clamp(share, 0.0, 1.0) * static_cast<double>(stop - i));
      next = lower_bound_x_near(points, i, stop, edge_x, guess);
    }
    if (next == i) continue;
    runs.column(c, points.x(i), points.x(next - 1), edge - 0.5f, points.y(i), pyramid->range(points, i, next));
    i = next;
  }
  if (stop < end) runs.point(points.x(stop), points.y(stop));
  runs.finish();
}

}  // namespace qv
