// The contact search narrows by a grid but must find what a full scan finds.
#include "model/topology/proximity_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "model/wire_geometry.h"

namespace qv {
namespace {

// Random wires on a 2.5 mm grid with some off it, plus the awkward ones: no points,
// one point, far away, not finite, and long enough to span many cells.
std::vector<std::vector<Vec2>> awkward_wires(std::mt19937& rng) {
  // Cells 0 to 160 at 2.5 mm each give start points from 0 to 400 mm on both axes.
  std::uniform_int_distribution<int> cell(0, 160);
  std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
  std::vector<std::vector<Vec2>> wires;
  for (int i = 0; i < 400; ++i) {
    std::vector<Vec2> w{{2.5f * static_cast<float>(cell(rng)), 2.5f * static_cast<float>(cell(rng))}};
    for (int k = 0; k < 3; ++k) {
      // The three steps alternate x, y, x, and each moves at most 2.5 * 80 / 8 = 25 mm, so these
      // wires stay short against the 400 mm field.
      Vec2 next = w.back();
      (k % 2 ? next.y : next.x) += 2.5f * static_cast<float>(cell(rng) - 80) / 8;
      // Jitter goes to x even on the y step (k = 1), so every seventh wire can get a slanted run
      // as well as points off the grid.
      if (i % 7 == 0) next.x += jitter(rng);
      w.push_back(next);
    }
    wires.push_back(std::move(w));
  }
  const float inf = std::numeric_limits<float>::infinity();
  wires.push_back({});
  wires.push_back({{50, 50}});
  // 1e30 is finite, so a finiteness check lets it through, yet it is far beyond what an integer
  // cell index can hold.
  wires.push_back({{1e30f, 5}, {1e30f, 40}});
  wires.push_back({{std::nanf(""), 10}, {30, 10}});
  wires.push_back({{inf, 20}, {20, 20}});
  wires.push_back({{0, 200}, {400, 200}, {400, 0}});
  return wires;
}

TEST(ProximityGrid, FindsEveryWireAFullScanFinds) {
  std::mt19937 rng(23);
  const std::vector<std::vector<Vec2>> wires = awkward_wires(rng);
  std::vector<Rect> boxes;
  // One box per wire, the empty one included, so an index reported by the grid is also an index
  // into wires.
  for (const auto& w : wires) boxes.push_back(proximity_box(w));
  const ProximityGrid grid(boxes, k_wire_tolerance_mm);

  std::vector<Vec2> points;
  for (const auto& w : wires) points.insert(points.end(), w.begin(), w.end());
  std::uniform_real_distribution<float> anywhere(-20, 420);
  std::uniform_real_distribution<float> near(-1.3f, 1.3f);
  for (int i = 0; i < 3000; ++i) points.push_back({anywhere(rng), anywhere(rng)});
  // n is fixed before the loop because the loop appends to the vector it reads. Each copy lies up
  // to 1.3 mm off its original on each axis, which puts many points just beside wires.
  for (std::size_t i = 0, n = points.size(); i < n; ++i) points.push_back(points[i] + Vec2{near(rng), near(rng)});
  points.push_back({1e30f, 20});
  points.push_back({std::nanf(""), 0});

  for (const Vec2& p : points) {
    std::vector<std::uint32_t> candidates;
    grid.for_each_candidate(p, [&](std::uint32_t i) { candidates.push_back(i); });
    // Sorted order is part of the contract: it lets adjacent_find see every duplicate, and
    // binary_search below depends on it.
    ASSERT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    ASSERT_EQ(std::adjacent_find(candidates.begin(), candidates.end()), candidates.end());
    for (std::uint32_t i = 0; i < wires.size(); ++i) {
      // The check is one-sided. Candidates that do not touch the point are allowed, but a wire
      // that point_on_wire_path accepts must be among them.
      if (!point_on_wire_path(wires[i], p.x, p.y)) continue;
      ASSERT_TRUE(std::binary_search(candidates.begin(), candidates.end(), i))
          << "wire " << i << " at (" << p.x << ", " << p.y << ")";
    }
  }
}

TEST(ProximityGrid, BoxSearchKeepsEveryCrossingOfAFullScan) {
  std::mt19937 rng(29);
  std::vector<Connection> wires;
  for (auto& points : awkward_wires(rng)) {
    Connection c;
    c.id = ObjectId{wires.size() + 1};
    c.points = std::move(points);
    wires.push_back(std::move(c));
  }
  std::vector<Rect> boxes;
  for (const Connection& w : wires) boxes.push_back(proximity_box(w.points));
  const ProximityGrid grid(boxes, k_wire_tolerance_mm);

  std::size_t crossings = 0;
  std::vector<std::uint32_t> nearby;
  for (std::size_t n = 0; n < wires.size(); ++n) {
    grid.candidates_near(boxes[n].expanded(2 * k_wire_tolerance_mm), nearby);
    ASSERT_TRUE(std::is_sorted(nearby.begin(), nearby.end()));
    ASSERT_EQ(std::adjacent_find(nearby.begin(), nearby.end()), nearby.end());
    // Only wires before n stay, to match the n given to the full scan. The cut uses lower_bound,
    // so it needs the order asserted above.
    nearby.erase(std::lower_bound(nearby.begin(), nearby.end(), n), nearby.end());
    const auto full = wire_crossings(wires[n], wires, n);
    ASSERT_EQ(wire_crossings(wires[n], wires, nearby), full) << "wire " << n;
    for (const auto& segment : full) crossings += segment.size();
  }
  EXPECT_GT(crossings, 100u);  // the search had something to find
}

}  // namespace
}  // namespace qv
