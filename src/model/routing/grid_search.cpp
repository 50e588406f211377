// route_wire: a best-first search over the 2.5 mm grid in a box around both ends. Its
// results depend on the order in which equal-cost nodes leave the open set, so the
// open set is a binary heap written out here with fixed tie-breaking.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "model/grid.h"
#include "model/routing/route_geometry.h"
#include "model/routing/wire_router.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_box_margin = 25;    // mm searched beyond the ends
constexpr float k_max_steps = 199;    // grid steps per axis of the box
// Costs are whole numbers, so they are kept as integers: the same sums and the same
// order as 32-bit floats would give, in a node of 8 bytes.
constexpr std::uint32_t k_step_cost = 1;      // per grid step
constexpr std::uint32_t k_turn_cost = 2;      // per change of direction
constexpr std::uint32_t k_arrival_cost = 100;  // reaching the goal in any but the arrival direction
constexpr std::uint8_t k_no_direction = 4;
constexpr Direction k_expansion_order[] = {Direction::Up, Direction::Down, Direction::Left, Direction::Right};

// An entry of the open set. Its cost so far is f less the remaining steps of its point.
struct Node {
  std::uint32_t f = 0;  // cost so far plus the remaining Manhattan steps
  std::uint8_t c = 0, r = 0;  // grid column and row (at most 199)
  std::uint8_t direction = k_no_direction;  // of the move that reached the node
};

// Smallest f first. Pushes sift up past strictly greater parents; a pop moves the last
// node to the root, walks it down to the bottom level (to the right child when its f
// is not greater than the left's) and sifts it up from there.
class OpenSet {
 public:
  explicit OpenSet(std::size_t expected) { heap_.reserve(expected); }
  bool empty() const { return heap_.empty(); }

  void push(const Node& node) {
    heap_.push_back(node);
    sift_up(heap_.size() - 1);
  }

  Node pop() {
    Node top = heap_.front();
    const Node last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      heap_.front() = last;
      sift_down_to_bottom();
    }
    return top;
  }

 private:
  void sift_up(std::size_t pos) {
    const Node node = heap_[pos];
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (!(heap_[parent].f > node.f)) break;
      heap_[pos] = heap_[parent];
      pos = parent;
    }
    heap_[pos] = node;
  }

  void sift_down_to_bottom() {
    const std::size_t end = heap_.size();
    const Node node = heap_.front();
    std::size_t pos = 0, child = 1;
    while (child + 1 < end) {
      child += heap_[child + 1].f <= heap_[child].f ? 1 : 0;
      heap_[pos] = heap_[child];
      pos = child;
      child = 2 * pos + 1;
    }
    if (child + 1 == end) {
      heap_[pos] = heap_[child];
      pos = child;
    }
    heap_[pos] = node;
    sift_up(pos);
  }

  std::vector<Node> heap_;
};

// The search box with its two blocking grids, one bit each per point: H stops moves
// Left and Right into a point, V moves Up and Down.
class RoutingGrid {
 public:
  RoutingGrid(Vec2 lo, int nx, int ny)
      : lo_(lo), nx_(nx), ny_(ny), blocks_(size(), 0) {}

  int nx() const { return nx_; }
  int ny() const { return ny_; }
  std::size_t size() const { return static_cast<std::size_t>(nx_ + 1) * static_cast<std::size_t>(ny_ + 1); }
  std::size_t index(int c, int r) const { return static_cast<std::size_t>(r) * (nx_ + 1) + c; }
  Vec2 point(int c, int r) const { return {lo_.x + k_grid_mm * c, lo_.y + k_grid_mm * r}; }
  // The grid point of a snapped point inside the box (clamped: rounding of huge
  // coordinates must not step outside).
  std::pair<int, int> cell(Vec2 p) const {
    return {static_cast<int>(std::clamp(column_of(p.x), 0.0f, float(nx_))),
            static_cast<int>(std::clamp(row_of(p.y), 0.0f, float(ny_)))};
  }

  bool blocked(std::size_t i, Direction d) const {
    return (blocks_[i] & (d == Direction::Left || d == Direction::Right ? k_h : k_v)) != 0;
  }

  // Every point of the rectangle, in both grids.
  void block_rect(const Rect& r) {
    const float c0 = std::max(column_of(r.min.x), 0.0f), c1 = std::min(column_of(r.max.x), float(nx_));
    const float r0 = std::max(row_of(r.min.y), 0.0f), r1 = std::min(row_of(r.max.y), float(ny_));
    if (!(c0 <= c1 && r0 <= r1)) return;
    for (int row = static_cast<int>(r0); row <= static_cast<int>(r1); ++row)
      for (int col = static_cast<int>(c0); col <= static_cast<int>(c1); ++col) blocks_[index(col, row)] = k_h | k_v;
  }

  // The points strictly inside a wire piece, against moves along it.
  void block_segment(WireSegment s) {
    const Vec2 a = snap_to_grid(s.a), b = snap_to_grid(s.b);
    if (is_level(a.y, b.y)) {
      const float row = row_of(a.y);
      if (!(row >= 0 && row <= ny_)) return;
      const float from = std::max(column_of(std::min(a.x, b.x)) + 1, 0.0f);
      const float to = std::min(column_of(std::max(a.x, b.x)) - 1, float(nx_));
      for (float c = from; c <= to; ++c) blocks_[index(static_cast<int>(c), static_cast<int>(row))] |= k_h;
    } else if (is_level(a.x, b.x)) {
      const float col = column_of(a.x);
      if (!(col >= 0 && col <= nx_)) return;
      const float from = std::max(row_of(std::min(a.y, b.y)) + 1, 0.0f);
      const float to = std::min(row_of(std::max(a.y, b.y)) - 1, float(ny_));
      for (float r = from; r <= to; ++r) blocks_[index(static_cast<int>(col), static_cast<int>(r))] |= k_v;
    }
  }

  void clear(std::size_t i) { blocks_[i] = 0; }

 private:
  // Grid coordinates as rounded floats, compared before any integer conversion.
  float column_of(float x) const { return std::round((x - lo_.x) / k_grid_mm); }
  float row_of(float y) const { return std::round((y - lo_.y) / k_grid_mm); }

  static constexpr std::uint8_t k_h = 1, k_v = 2;
  Vec2 lo_;
  int nx_, ny_;
  std::vector<std::uint8_t> blocks_;
};

// Per direction in enum order (Up, Down, Left, Right): the grid step and the reverse.
constexpr int k_column_step[] = {0, 0, -1, 1};
constexpr int k_row_step[] = {-1, 1, 0, 0};
constexpr std::uint8_t k_reverse[] = {1, 0, 3, 2, k_no_direction};

}  // namespace

std::optional<WirePath> route_wire(Vec2 start, Vec2 end, std::span<const Rect> obstacles,
                                   std::span<const WireSegment> segments, Direction arrival) {
  if (!is_finite(start) || !is_finite(end)) return std::nullopt;
  const Vec2 s = snap_to_grid(start), e = snap_to_grid(end);
  if (s == e) return WirePath{s};

  const Vec2 lo = snap_to_grid(Vec2{std::min(s.x, e.x) - k_box_margin, std::min(s.y, e.y) - k_box_margin});
  const Vec2 hi = snap_to_grid(Vec2{std::max(s.x, e.x) + k_box_margin, std::max(s.y, e.y) + k_box_margin});
  const float nx = std::round((hi.x - lo.x) / k_grid_mm), ny = std::round((hi.y - lo.y) / k_grid_mm);
  if (!(nx <= k_max_steps && ny <= k_max_steps)) return std::nullopt;

  RoutingGrid grid(lo, static_cast<int>(nx), static_cast<int>(ny));
  for (const Rect& r : obstacles)
    if (is_finite(r)) grid.block_rect(r);
  for (const WireSegment& w : segments)
    if (is_finite(w)) grid.block_segment(w);
  const auto [sc, sr] = grid.cell(s);
  const std::pair<int, int> goal = grid.cell(e);
  const int gc = goal.first, gr = goal.second;
  const std::size_t start_index = grid.index(sc, sr), goal_index = grid.index(gc, gr);
  grid.clear(start_index);
  grid.clear(goal_index);

  const auto remaining = [&](int c, int r) { return static_cast<std::uint32_t>(std::abs(c - gc) + std::abs(r - gr)); };
  std::vector<std::uint32_t> best(grid.size(), std::numeric_limits<std::uint32_t>::max());
  // The move that last improved each point; its predecessor lies one step back.
  std::vector<std::uint8_t> entry(grid.size(), k_no_direction);
  OpenSet open(grid.size() / 4);
  best[start_index] = 0;
  open.push({remaining(sc, sr), static_cast<std::uint8_t>(sc), static_cast<std::uint8_t>(sr), k_no_direction});

  while (!open.empty()) {
    const Node node = open.pop();
    const std::size_t at = grid.index(node.c, node.r);
    if (at == goal_index) {
      WirePath path;
      for (int c = node.c, r = node.r;;) {
        path.push_back(grid.point(c, r));
        const std::uint8_t d = entry[grid.index(c, r)];
        if (d == k_no_direction) break;
        c -= k_column_step[d];
        r -= k_row_step[d];
      }
      std::reverse(path.begin(), path.end());
      return simplify_wire_path(std::move(path));
    }
    const std::uint32_t g = node.f - remaining(node.c, node.r);
    if (g > best[at]) continue;
    for (const Direction d : k_expansion_order) {
      const auto dir = static_cast<std::uint8_t>(d);
      if (dir == k_reverse[node.direction]) continue;  // no reversal
      const int c = node.c + k_column_step[dir], r = node.r + k_row_step[dir];
      if (c < 0 || c > grid.nx() || r < 0 || r > grid.ny()) continue;
      const std::size_t next = grid.index(c, r);
      if (grid.blocked(next, d)) continue;
      std::uint32_t cost = g + k_step_cost;
      if (node.direction != k_no_direction && dir != node.direction) cost += k_turn_cost;
      if (next == goal_index && d != arrival) cost += k_arrival_cost;
      if (cost < best[next]) {
        best[next] = cost;
        entry[next] = dir;
        open.push({cost + remaining(c, r), static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r), dir});
      }
    }
  }
  return std::nullopt;
}

}  // namespace qv
