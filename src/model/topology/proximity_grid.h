// A uniform grid over the boxes of sheet items (wires, ports, labels) that narrows a
// point's contact search to the items near it. It only pre-selects: every candidate
// still goes through the exact contact test, so results are those of a full scan.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/geometry.h"

namespace qv {

class ProximityGrid {
 public:
  // `boxes[i]` is item i's box, as proximity_box makes it; a point within `reach` of a
  // box, or on it, finds the item.
  ProximityGrid(std::span<const Rect> boxes, float reach);

  // Calls `visit(i)` in ascending order for the items whose box may lie within reach of
  // `p`: a superset of those that do. Items with boxes not finite are always visited.
  template <class Visit>
  void for_each_candidate(Vec2 p, Visit visit) const {
    const std::span<const std::uint32_t> near = cell_items(p);
    auto a = near.begin();
    auto b = everywhere_.begin();
    while (a != near.end() || b != everywhere_.end()) {
      if (b == everywhere_.end() || (a != near.end() && *a < *b))
        visit(*a++);
      else
        visit(*b++);
    }
  }

  // The items whose box may lie within reach of some point of `box` (a superset of
  // those that do), ascending and each once, into `out`. A box that is not finite finds
  // every item.
  void candidates_near(const Rect& box, std::vector<std::uint32_t>& out) const;

 private:
  std::span<const std::uint32_t> cell_items(Vec2 p) const;

  // Cells of 1 / per_cell_ mm from (x0_, y0_), row by row; the items of cell c are
  // items_[starts_[c] .. starts_[c + 1]).
  double x0_ = 0, y0_ = 0;
  double per_cell_ = 1;
  std::int64_t columns_ = 0, rows_ = 0;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> items_;
  std::vector<std::uint32_t> everywhere_;
  std::uint32_t item_count_ = 0;
};

// The box of an item made of `points`: Rect::empty() (never near anything) for none;
// a box that every search finds when a point is not finite.
Rect proximity_box(std::span<const Vec2> points);

}  // namespace qv
