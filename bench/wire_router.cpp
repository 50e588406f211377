// The router's grid search in a full 200 × 200 box among rows of blocks and wires,
// against a plain breadth-first search over the same blocking grids, built the same
// way, in the same run.
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "model/grid.h"
#include "model/routing/wire_router.h"
#include "ratio.h"

namespace {

using namespace qv;

// Both searches allocate a few hundred kilobytes per call. Freed memory stays with the
// allocator, so that the run measures the searches and not the page faults of
// memory handed back to the system and taken again.
const int k_keep_memory = mallopt(M_MMAP_THRESHOLD, 64 << 20) + mallopt(M_TRIM_THRESHOLD, 128 << 20);

// Ends 447.5 mm apart on both axes: with the 25 mm margin the box has 200 × 200 points.
constexpr Vec2 k_start{0, 0};
constexpr Vec2 k_end{447.5f, 447.5f};

struct Scene {
  std::vector<Rect> obstacles;
  std::vector<WireSegment> wires;
};

// Blocks of 20 × 10 mm in a staggered lattice, and horizontal wires between the rows
// with gaps that force the search to wander.
const Scene& scene() {
  static const Scene s = [] {
    Scene out;
    for (int row = 0; row < 12; ++row)
      for (int col = 0; col < 12; ++col) {
        const float x = 15 + 37.5f * col + (row % 2 ? 17.5f : 0), y = 15 + 37.5f * row;
        out.obstacles.push_back({{x, y}, {x + 20, y + 10}});
      }
    for (int row = 0; row < 11; ++row) {
      const float y = 42.5f + 37.5f * row;
      out.wires.push_back({{-20, y}, {200 + 10.0f * row, y}});
      out.wires.push_back({{230 + 10.0f * row, y}, {470, y}});
    }
    return out;
  }();
  return s;
}

// The reference: the same box and blocking grids, then a breadth-first search with
// no costs, turns or arrival direction.
std::vector<Vec2> breadth_first(Vec2 start, Vec2 end, const Scene& s) {
  const Vec2 a = snap_to_grid(start), b = snap_to_grid(end);
  const Vec2 lo = snap_to_grid(Vec2{std::min(a.x, b.x) - 25, std::min(a.y, b.y) - 25});
  const Vec2 hi = snap_to_grid(Vec2{std::max(a.x, b.x) + 25, std::max(a.y, b.y) + 25});
  const int nx = static_cast<int>(std::round((hi.x - lo.x) / k_grid_mm));
  const int ny = static_cast<int>(std::round((hi.y - lo.y) / k_grid_mm));
  const int w = nx + 1;
  const auto col = [&](float x) { return static_cast<int>(std::round((x - lo.x) / k_grid_mm)); };
  const auto row = [&](float y) { return static_cast<int>(std::round((y - lo.y) / k_grid_mm)); };
  std::vector<std::uint8_t> h(static_cast<std::size_t>(w * (ny + 1)), 0), v(h.size(), 0);
  for (const Rect& r : s.obstacles)
    for (int j = std::max(row(r.min.y), 0); j <= std::min(row(r.max.y), ny); ++j)
      for (int i = std::max(col(r.min.x), 0); i <= std::min(col(r.max.x), nx); ++i) h[j * w + i] = v[j * w + i] = 1;
  for (const WireSegment& seg : s.wires) {
    const int j = row(snap_to_grid(seg.a.y));
    if (j < 0 || j > ny) continue;
    const float x0 = snap_to_grid(std::min(seg.a.x, seg.b.x)), x1 = snap_to_grid(std::max(seg.a.x, seg.b.x));
    for (int i = std::max(col(x0) + 1, 0); i <= std::min(col(x1) - 1, nx); ++i) h[j * w + i] = 1;
  }
  const int from = row(a.y) * w + col(a.x), goal = row(b.y) * w + col(b.x);
  h[from] = v[from] = h[goal] = v[goal] = 0;

  std::vector<int> predecessor(h.size(), -2);
  std::deque<int> queue{from};
  predecessor[from] = -1;
  constexpr int dc[] = {0, 0, -1, 1}, dr[] = {-1, 1, 0, 0};
  while (!queue.empty() && predecessor[goal] == -2) {
    const int at = queue.front();
    queue.pop_front();
    for (int d = 0; d < 4; ++d) {
      const int c = at % w + dc[d], r = at / w + dr[d];
      if (c < 0 || c > nx || r < 0 || r > ny) continue;
      const int next = r * w + c;
      if (predecessor[next] != -2 || (d < 2 ? v : h)[next]) continue;
      predecessor[next] = at;
      queue.push_back(next);
    }
  }
  std::vector<Vec2> path;
  for (int at = predecessor[goal] == -2 ? -1 : goal; at >= 0; at = predecessor[at])
    path.push_back({lo.x + k_grid_mm * (at % w), lo.y + k_grid_mm * (at / w)});
  return path;
}

void BM_RouteWire(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    auto path = route_wire(k_start, k_end, s.obstacles, s.wires, Direction::Right);
    if (!path) state.SkipWithError("no route");
    benchmark::DoNotOptimize(path);
  }
}

void BM_BreadthFirst(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    auto path = breadth_first(k_start, k_end, s);
    if (path.empty()) state.SkipWithError("no route");
    benchmark::DoNotOptimize(path);
  }
}

BENCHMARK(BM_RouteWire)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BreadthFirst)->Unit(benchmark::kMicrosecond);

// The aim is what a user would notice. Extract to Subsystem routes one wire per cut
// connection; the reference takes about 0.35 ms here, so 10 keeps this worst case (the
// whole box searched) near 3.5 ms, and an extraction that reroutes twenty-five wires
// still finishes within the 0.1 s that feels instant. Today's figure is near 4.5
// (1.5 ms).
QV_RATIO("BM_RouteWire", "BM_BreadthFirst", 10.0);

}  // namespace

QV_BENCH_MAIN()
