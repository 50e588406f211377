#include "model/topology/proximity_grid.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The grid has about as many cells as items, never less than 10 mm per cell; a box
// over more cells than this is visited by every search instead.
constexpr double k_min_cell_mm = 10;
constexpr std::int64_t k_max_cells_per_box = 256;

// How far beyond the reach a box is grown, so that the float arithmetic of the exact
// tests (subtractions rounded near large coordinates) never falls outside it.
double slack(double v) { return 1e-3 + std::fabs(v) * 1e-6; }

struct GrownBox {
  double x0, y0, x1, y1;
};

}  // namespace

ProximityGrid::ProximityGrid(std::span<const Rect> boxes, float reach)
    : item_count_(static_cast<std::uint32_t>(boxes.size())) {
  std::vector<GrownBox> grown(boxes.size());
  std::vector<std::uint32_t> indexed;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (std::uint32_t i = 0; i < boxes.size(); ++i) {
    const Rect& b = boxes[i];
    if (b == Rect::empty()) continue;
    if (!std::isfinite(b.min.x) || !std::isfinite(b.min.y) || !std::isfinite(b.max.x) || !std::isfinite(b.max.y)) {
      everywhere_.push_back(i);
      continue;
    }
    const GrownBox g{b.min.x - (reach + slack(b.min.x)), b.min.y - (reach + slack(b.min.y)),
                     b.max.x + (reach + slack(b.max.x)), b.max.y + (reach + slack(b.max.y))};
    grown[i] = g;
    if (indexed.empty()) {
      x0 = g.x0, y0 = g.y0, x1 = g.x1, y1 = g.y1;
    } else {
      x0 = std::min(x0, g.x0), y0 = std::min(y0, g.y0), x1 = std::max(x1, g.x1), y1 = std::max(y1, g.y1);
    }
    indexed.push_back(i);
  }
  if (indexed.empty()) return;

  // Square cells over the extent of the boxes, about one per item, and at most 4n
  // along either side however long and thin the extent.
  const double width = x1 - x0, height = y1 - y0, n = static_cast<double>(indexed.size());
  const double cell_size = std::max({k_min_cell_mm, std::sqrt(width * height / n), std::max(width, height) / (4 * n)});
  per_cell_ = 1 / cell_size;
  x0_ = x0;
  y0_ = y0;
  columns_ = static_cast<std::int64_t>(width * per_cell_) + 1;
  rows_ = static_cast<std::int64_t>(height * per_cell_) + 1;
  auto column = [&](double x) { return std::min(static_cast<std::int64_t>((x - x0) * per_cell_), columns_ - 1); };
  auto row = [&](double y) { return std::min(static_cast<std::int64_t>((y - y0) * per_cell_), rows_ - 1); };

  // Two passes: count the items per cell, then place them; items stay ascending.
  std::vector<std::uint32_t> gridded;
  for (std::uint32_t i : indexed) {
    const GrownBox& g = grown[i];
    if ((column(g.x1) - column(g.x0) + 1) * (row(g.y1) - row(g.y0) + 1) > k_max_cells_per_box)
      everywhere_.push_back(i);
    else
      gridded.push_back(i);
  }
  std::sort(everywhere_.begin(), everywhere_.end());
  starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  auto for_each_cell = [&](const GrownBox& g, auto action) {
    for (std::int64_t r = row(g.y0); r <= row(g.y1); ++r)
      for (std::int64_t c = column(g.x0); c <= column(g.x1); ++c) action(static_cast<std::size_t>(r * columns_ + c));
  };
  for (std::uint32_t i : gridded) for_each_cell(grown[i], [&](std::size_t cell) { ++starts_[cell + 1]; });
  for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
  items_.resize(starts_.back());
  std::vector<std::uint32_t> filled(starts_.begin(), starts_.end() - 1);
  for (std::uint32_t i : gridded) for_each_cell(grown[i], [&](std::size_t cell) { items_[filled[cell]++] = i; });
}

std::span<const std::uint32_t> ProximityGrid::cell_items(Vec2 p) const {
  if (columns_ == 0) return {};
  const double cx = std::floor((p.x - x0_) * per_cell_);
  const double cy = std::floor((p.y - y0_) * per_cell_);
  // Outside the grid (or not finite) no indexed box is near.
  if (!(cx >= 0 && cx < static_cast<double>(columns_) && cy >= 0 && cy < static_cast<double>(rows_))) return {};
  const std::size_t cell =
      static_cast<std::size_t>(cy) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(cx);
  return {items_.data() + starts_[cell], items_.data() + starts_[cell + 1]};
}

void ProximityGrid::candidates_near(const Rect& box, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (box == Rect::empty()) return;
  auto everything = [&] {
    out.resize(item_count_);
    for (std::uint32_t i = 0; i < item_count_; ++i) out[i] = i;
  };
  if (!std::isfinite(box.min.x) || !std::isfinite(box.min.y) || !std::isfinite(box.max.x) ||
      !std::isfinite(box.max.y))
    return everything();
  out.assign(everywhere_.begin(), everywhere_.end());
  if (columns_ == 0) return;
  // The cells the box covers, within the grid; a box over more cells than the grid holds
  // items is cheaper answered by all of them.
  const double c0 = std::max(0.0, std::floor((box.min.x - x0_) * per_cell_));
  const double c1 = std::min(static_cast<double>(columns_ - 1), std::floor((box.max.x - x0_) * per_cell_));
  const double r0 = std::max(0.0, std::floor((box.min.y - y0_) * per_cell_));
  const double r1 = std::min(static_cast<double>(rows_ - 1), std::floor((box.max.y - y0_) * per_cell_));
  if (c0 > c1 || r0 > r1) return;
  if ((c1 - c0 + 1) * (r1 - r0 + 1) > static_cast<double>(item_count_)) return everything();
  for (auto r = static_cast<std::int64_t>(r0); r <= static_cast<std::int64_t>(r1); ++r)
    for (auto c = static_cast<std::int64_t>(c0); c <= static_cast<std::int64_t>(c1); ++c) {
      const auto cell = static_cast<std::size_t>(r * columns_ + c);
      out.insert(out.end(), items_.begin() + starts_[cell], items_.begin() + starts_[cell + 1]);
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

Rect proximity_box(std::span<const Vec2> points) {
  Rect box = Rect::empty();
  for (const Vec2& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      const float nan = std::nanf("");
      return {{nan, nan}, {nan, nan}};
    }
    box.include(p);
  }
  return box;
}

}  // namespace qv
