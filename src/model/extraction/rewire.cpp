#include "model/extraction/rewire.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "model/extraction/extraction_wires.h"
#include "model/grid.h"
#include "model/ports.h"
#include "model/topology/nets.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_level = 0.01f;              // a run this close to level counts as level
constexpr float k_port_reach = 1.25f;         // how near a path may pass an output port
constexpr float k_bridge_reach_squared = 1.5625f;  // an end this near its tap point needs no bridge
constexpr std::size_t k_tap_tries = 12;            // tap points tried before wiring from the port
constexpr float k_router_reach = 450.0f;           // route_wire's largest span on an axis
constexpr int k_approach_steps = 4;                // grid steps out of a port to find a clear start

// ---- Bounds estimate ----

// A primitive's number parameter: the value named by `name` in the block, as text read
// back as a float; `fallback` when there is none or it does not read.
float parameter_number(const Block& block, const std::optional<std::string>& name, float fallback) {
  if (!name) return fallback;
  const ParameterValue* value = block.parameter(*name);
  if (!value) return fallback;
  return parse_f32(value->fmt()).value_or(fallback);
}

// The lines of a table's data text; a final line break starts no further line.
std::size_t line_count(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

// The rectangle a primitive covers around the block origin, before the transform.
Rect local_bounds(const PrimitiveKind& primitive, const Block& block) {
  return std::visit(
      [&](const auto& p) -> Rect {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, RectPrimitive>) {
          return Rect::from_center_size(p.center_offset,
                                        {p.width, parameter_number(block, p.height_parameter, p.height)});
        } else if constexpr (std::is_same_v<P, TextPrimitive>) {
          const float s = 4 * p.size.value_or(1);
          const float chars = static_cast<float>(std::max<std::size_t>(p.content.size(), 4));
          const Vec2 centre{p.center_offset.x, parameter_number(block, p.y_offset_parameter, p.center_offset.y)};
          return Rect::from_center_size(centre, {s * 0.6f * chars, s * 1.2f});
        } else if constexpr (std::is_same_v<P, LinePrimitive>) {
          return Rect::from_points(p.start_offset, p.end_offset);
        } else if constexpr (std::is_same_v<P, InputPrimitive> || std::is_same_v<P, OutputPrimitive>) {
          return Rect::from_center_size(p.center_offset, {5, 5});
        } else if constexpr (std::is_same_v<P, ArcPrimitive>) {
          return Rect::from_center_size(p.center_offset, {2 * p.radius, 2 * p.radius});
        } else if constexpr (std::is_same_v<P, TablePrimitive>) {
          const std::string* data = block.string_parameter(p.data_source);
          const float rows = static_cast<float>(std::max<std::size_t>(data ? line_count(*data) : 1, 1));
          const float h = data ? 5 * rows + 6 : 16;
          const Vec2 top_left{p.center_offset.x, parameter_number(block, p.y_offset_parameter, p.center_offset.y)};
          return Rect::from_min_size(top_left, {p.width, h});
        } else {
          const float dy = parameter_number(block, p.y_offset_parameter, 0);
          Rect r = Rect::empty();
          for (const Vec2& q : p.points) r.include({q.x, q.y + dy});
          return r;
        }
      },
      primitive);
}

// ---- Ports and paths ----

std::optional<Vec2> named_port(const Sheet& sheet, const PortRef& ref, PortKind kind, const BlockRegistry& catalogue) {
  const auto block =
      std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == ref.block; });
  if (block == sheet.blocks.end()) return std::nullopt;
  return find_named_port(*block, catalogue, kind, ref.port);
}

// Where a label bridge starts at a port: the port of kind `kind`, else the other kind,
// else the sheet origin.
Vec2 label_anchor(const Sheet& sheet, const PortRef& ref, PortKind kind, const BlockRegistry& catalogue) {
  if (std::optional<Vec2> p = named_port(sheet, ref, kind, catalogue)) return *p;
  const PortKind other = kind == PortKind::Input ? PortKind::Output : PortKind::Input;
  return named_port(sheet, ref, other, catalogue).value_or(Vec2{});
}

std::optional<Direction> facing_of(const Sheet& sheet, const PortRef& ref, const BlockRegistry& catalogue) {
  const std::optional<PortAnchor> anchor = port_world_position(sheet.blocks, ref.block, ref.port, catalogue);
  return anchor ? std::optional(port_facing(*anchor)) : std::nullopt;
}

std::vector<Vec2> output_points(const Sheet& sheet, const BlockRegistry& catalogue) {
  std::vector<Vec2> points;
  for (const Block& block : sheet.blocks)
    for_each_port(block, catalogue, [&](const PortHit& port) {
      if (port.kind == PortKind::Output) points.push_back(port.position);
    });
  return points;
}

// Whether an output port lies within reach of the level run at `level` from `a` to `b`
// (coordinates along the run); swap the axes of the points for a vertical run.
template <class Along, class Across>
bool output_near_run(std::span<const Vec2> outputs, float level, float a, float b, Along along, Across across) {
  return std::any_of(outputs.begin(), outputs.end(), [&](Vec2 p) {
    return std::fabs(across(p) - level) <= k_port_reach && along(p) >= std::min(a, b) - k_port_reach &&
           along(p) <= std::max(a, b) + k_port_reach;
  });
}

bool output_on_horizontal(std::span<const Vec2> outputs, float y, float x0, float x1) {
  return output_near_run(outputs, y, x0, x1, [](Vec2 p) { return p.x; }, [](Vec2 p) { return p.y; });
}

bool output_on_vertical(std::span<const Vec2> outputs, float x, float y0, float y1) {
  return output_near_run(outputs, x, y0, y1, [](Vec2 p) { return p.y; }, [](Vec2 p) { return p.x; });
}

// Whether a path runs over an output port: a tapped wire must not feed another driver.
bool path_passes_output(const WirePath& path, std::span<const Vec2> outputs) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const Vec2 a = path[i], b = path[i + 1];
    if (std::fabs(a.y - b.y) < k_float_epsilon && output_on_horizontal(outputs, a.y, a.x, b.x)) return true;
    if (std::fabs(a.x - b.x) < k_float_epsilon && output_on_vertical(outputs, a.x, a.y, b.y)) return true;
  }
  return false;
}

// Where a wire from the tapped net toward `dst` starts: the level-run point nearest to
// `dst`, but on a vertical run an end of the run when the straight line from the
// nearest point to `dst` would pass an output port and the line from that end would not.
Vec2 tap_point(const std::vector<Vec2>& points, Vec2 dst, std::span<const Vec2> outputs) {
  if (points.size() == 1) return points.front();
  std::optional<Vec2> best;
  float best_distance = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec2 p = points[i], q = points[i + 1];
    Vec2 candidate;
    if (std::fabs(p.y - q.y) < k_level) {
      candidate = {snap_to_grid(std::clamp(dst.x, std::min(p.x, q.x), std::max(p.x, q.x))), p.y};
    } else if (std::fabs(p.x - q.x) < k_level) {
      candidate = {p.x, snap_to_grid(std::clamp(dst.y, std::min(p.y, q.y), std::max(p.y, q.y)))};
      if (output_on_horizontal(outputs, candidate.y, candidate.x, dst.x)) {
        const bool p_clear = !output_on_horizontal(outputs, p.y, candidate.x, dst.x);
        const bool q_clear = !output_on_horizontal(outputs, q.y, candidate.x, dst.x);
        if (p_clear && dot(p - dst, p - dst) <= dot(q - dst, q - dst))
          candidate = p;
        else if (q_clear)
          candidate = q;
      }
    } else {
      continue;
    }
    const float d = dot(candidate - dst, candidate - dst);
    if (!best || d < best_distance) best = candidate, best_distance = d;
  }
  return best.value_or(points.front());
}

// Whether a branch may start at `p`: clear of every block and port that routes avoid.
bool clear_of(std::span<const Rect> obstacles, Vec2 p) {
  return std::none_of(obstacles.begin(), obstacles.end(), [&](const Rect& r) {
    return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
  });
}

// Where a branch toward `dst` may leave the tapped wire, best first: the point tap_point
// chooses, then the grid points of the wire's level runs by distance to `dst`; only
// points clear of the obstacles, the nearest k_tap_tries of them. A user starts a
// branch beside a block, not on its port.
std::vector<Vec2> tap_candidates(const std::vector<Vec2>& points, Vec2 dst, std::span<const Vec2> outputs,
                                 std::span<const Rect> obstacles) {
  std::vector<Vec2> along;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec2 p = points[i], q = points[i + 1];
    const bool level = std::fabs(p.y - q.y) < k_level;
    if (!level && std::fabs(p.x - q.x) >= k_level) continue;
    // Beyond the router's reach (447.5 mm) no start can route; so are non-finite ones.
    const float centre = level ? dst.x : dst.y;
    const float from = std::max(level ? std::min(p.x, q.x) : std::min(p.y, q.y), centre - k_router_reach);
    const float to = std::min(level ? std::max(p.x, q.x) : std::max(p.y, q.y), centre + k_router_reach);
    if (!std::isfinite(from) || !std::isfinite(to)) continue;
    for (float n = std::ceil(from / k_grid_mm); n * k_grid_mm <= to; ++n)
      along.push_back(level ? Vec2{n * k_grid_mm, p.y} : Vec2{p.x, n * k_grid_mm});
  }
  const auto distance = [&](Vec2 c) { return dot(c - dst, c - dst); };
  std::stable_sort(along.begin(), along.end(), [&](Vec2 a, Vec2 b) { return distance(a) < distance(b); });
  std::vector<Vec2> candidates;
  for (const Vec2 c : along) {
    if (candidates.size() == k_tap_tries) break;
    if (clear_of(obstacles, c) && std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(c);
  }
  const Vec2 preferred = tap_point(points, dst, outputs);
  if (clear_of(obstacles, preferred)) {
    std::erase(candidates, preferred);
    candidates.insert(candidates.begin(), preferred);
  }
  return candidates;
}

// The wire of a tapped crossing, drawn as a user draws a branch: from a point of the
// source's net clear of every block and port, around them, to the first grid point
// clear of them straight out from the Subsystem port, and on into the port. None when
// no such route exists or every one would pass an output port.
std::optional<WirePath> tap_route(const Sheet& sheet, const Connection& net_wire, Vec2 dst,
                                  std::optional<Direction> dst_facing, std::span<const WireSegment> segments,
                                  std::span<const Vec2> outputs, const BlockRegistry& catalogue) {
  const std::vector<Rect> obstacles = sheet_obstacles(sheet.blocks, {}, catalogue);
  const Direction facing = dst_facing.value_or(Direction::Left);
  const Vec2 port = snap_to_grid(dst);
  std::optional<Vec2> approach;
  for (int n = 1; n <= k_approach_steps && !approach; ++n) {
    const Vec2 p = port + (k_grid_mm * static_cast<float>(n)) * direction_vector(facing);
    if (clear_of(obstacles, p)) approach = p;
  }
  if (!approach) return std::nullopt;
  for (const Vec2 tap : tap_candidates(net_wire.points, dst, outputs, obstacles)) {
    std::optional<WirePath> path = route_wire(tap, *approach, obstacles, segments, opposite(facing));
    if (!path) continue;
    path->push_back(port);
    *path = simplify_wire_path(std::move(*path));
    if (!path_passes_output(*path, outputs)) return path;
  }
  return std::nullopt;
}

// A job from output `source` to input `destination`, measured between those ports.
RewireJob make_job(const Sheet& sheet, PortRef source, PortRef destination, const BlockRegistry& catalogue) {
  RewireJob job;
  const std::optional<Vec2> from = named_port(sheet, source, PortKind::Output, catalogue);
  const std::optional<Vec2> to = named_port(sheet, destination, PortKind::Input, catalogue);
  if (from && to) job.distance = std::fabs(to->x - from->x) + std::fabs(to->y - from->y);
  job.source_facing = facing_of(sheet, source, catalogue);
  job.destination_facing = facing_of(sheet, destination, catalogue);
  job.source = std::move(source);
  job.destination = std::move(destination);
  return job;
}

// A wire made from a job, with the facings that a replacement stub shape needs.
struct JobWire {
  ObjectId id;
  Direction source_facing;
  Direction destination_facing;
};

// Routes the job, else bridges it with labels; the routed wire's record when routed.
std::optional<JobWire> perform_job(Sheet& sheet, const RewireJob& job, std::vector<WireSegment>& segments,
                                   const BlockRegistry& catalogue, Project& ids) {
  const Direction source_facing = job.source_facing.value_or(Direction::Right);
  const Direction destination_facing = job.destination_facing.value_or(Direction::Left);
  const std::optional<PortAnchor> a = port_world_position(sheet.blocks, job.source.block, job.source.port, catalogue);
  const std::optional<PortAnchor> b =
      port_world_position(sheet.blocks, job.destination.block, job.destination.port, catalogue);
  if (a && b) {
    const ObjectId excluded[] = {job.source.block, job.destination.block};
    if (std::optional<WirePath> path =
            route_candidates(snap_to_grid(a->position), snap_to_grid(b->position), port_facing(*a), port_facing(*b),
                             sheet_obstacles(sheet.blocks, excluded, catalogue), segments)) {
      const ObjectId id = ids.next_object_id();
      add_wire(sheet, segments, make_wire(id, simplify_wire_path(std::move(*path))));
      return JobWire{id, source_facing, destination_facing};
    }
  }
  const Vec2 from = label_anchor(sheet, job.source, PortKind::Output, catalogue);
  const Vec2 to = label_anchor(sheet, job.destination, PortKind::Input, catalogue);
  add_label_bridge(sheet, segments, ids, format_object_id(job.source.block) + ":" + job.source.port, from,
                   source_facing, to, destination_facing);
  return std::nullopt;
}

// A job wire that joined a net with another driver becomes the stub shape between its
// ends; true when any was replaced.
bool replace_conflicting(Sheet& sheet, const std::vector<JobWire>& made, Project& ids) {
  bool replaced = false;
  for (const JobWire& job_wire : made) {
    auto& wires = sheet.connections;
    const auto it = std::find_if(wires.begin(), wires.end(), [&](const Connection& c) { return c.id == job_wire.id; });
    if (it == wires.end() || !it->source.is_error() || it->points.empty()) continue;
    const Vec2 first = it->points.front(), last = it->points.back();
    wires.erase(it);
    wires.push_back(make_wire(ids.next_object_id(),
                              stub_route(first, last, job_wire.source_facing, job_wire.destination_facing)));
    replaced = true;
  }
  return replaced;
}

// Wires that stayed but lost the wire they started or ended on: joined to the nearest
// point of their former net, or of the nearest driven wire when that net is gone. An
// end at an output port is driven by it already. True when a bridge was added.
bool bridge_dangling_ends(Sheet& sheet, std::span<const DanglingEnd> ends, const BlockRegistry& catalogue,
                          Project& ids) {
  const std::vector<Connection>& wires = sheet.connections;
  std::vector<std::pair<Vec2, Vec2>> bridges;  // tap point, end
  for (const DanglingEnd& end : ends) {
    const auto other = [&](const Connection& c) { return c.id != end.wire; };
    const bool touching = std::any_of(wires.begin(), wires.end(), [&](const Connection& c) {
      return other(c) && point_on_wire_path(c.points, end.point.x, end.point.y);
    });
    if (touching || port_kind_at(sheet.blocks, catalogue, end.point) == PortKind::Output) continue;
    std::optional<Vec2> tap;
    const auto same_net = std::find_if(wires.begin(), wires.end(),
                                       [&](const Connection& c) { return other(c) && c.source == end.source; });
    if (same_net != wires.end()) {
      tap = nearest_tap_point(same_net->points, end.point);
    } else {
      float best = 0;
      for (const Connection& c : wires) {
        if (!other(c) || !c.source.driver()) continue;
        const std::optional<Vec2> t = nearest_tap_point(c.points, end.point);
        if (!t) continue;
        const float d = dot(*t - end.point, *t - end.point);
        if (!tap || d < best) tap = t, best = d;
      }
    }
    if (tap && dot(*tap - end.point, *tap - end.point) > k_bridge_reach_squared) bridges.emplace_back(*tap, end.point);
  }
  for (const auto& [tap, end] : bridges)
    sheet.connections.push_back(make_wire(ids.next_object_id(), simplify_wire_path({tap, end})));
  return !bridges.empty();
}

}  // namespace

Rect estimate_block_bounds(const Block& block, const BlockRegistry& catalogue) {
  Rect bounds = Rect::empty();
  const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
  if (!symbol) return bounds;
  for (const PrimitiveKind& primitive : *symbol) {
    const Rect local = local_bounds(primitive, block);
    if (local.is_empty()) continue;
    for (const Vec2 corner : {local.min, Vec2{local.max.x, local.min.y}, local.max, Vec2{local.min.x, local.max.y}})
      bounds.include(port_position(block, corner));
  }
  return bounds;
}

std::optional<Vec2> nearest_tap_point(std::span<const Vec2> points, Vec2 target) {
  std::optional<Vec2> best;
  float best_distance = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec2 p = points[i], q = points[i + 1];
    Vec2 candidate;
    if (std::fabs(p.y - q.y) < k_level)
      candidate = {snap_to_grid(std::clamp(target.x, std::min(p.x, q.x), std::max(p.x, q.x))), p.y};
    else if (std::fabs(p.x - q.x) < k_level)
      candidate = {p.x, snap_to_grid(std::clamp(target.y, std::min(p.y, q.y), std::max(p.y, q.y)))};
    else
      continue;
    const float d = dot(candidate - target, candidate - target);
    if (!best || d < best_distance) best = candidate, best_distance = d;
  }
  return best;
}

void rewire_after_extraction(Sheet& parent, const ExtractionPlan& plan, const BlockRegistry& catalogue,
                             ObjectId subsystem, Project& ids) {
  // Blocks never drawn still block routes, by the bounds their symbols suggest.
  for (Block& block : parent.blocks) {
    if (!(block.bounds_mm == Rect::empty()) || !block_symbol(block, catalogue)) continue;
    const Rect estimate = estimate_block_bounds(block, catalogue);
    if (estimate.min.x < estimate.max.x && estimate.min.y < estimate.max.y) block.bounds_mm = estimate;
  }
  analyze_sheet_topology(parent, catalogue);
  std::vector<WireSegment> segments = collect_wire_segments(parent.connections);
  const std::vector<Vec2> outputs = output_points(parent, catalogue);

  // Signals entering: from the source's remaining net where it has one, else a job.
  std::vector<RewireJob> jobs;
  std::unordered_set<PortRef> handled;
  for (const BoundaryPort& b : plan.inputs) {
    PortRef source{b.outer_block, b.outer_port};
    if (!handled.insert(source).second) continue;
    PortRef destination{subsystem, b.port_name};
    const std::optional<Vec2> src = named_port(parent, source, PortKind::Output, catalogue);
    const std::optional<Vec2> dst = named_port(parent, destination, PortKind::Input, catalogue);
    if (src) {
      const auto net_wire =
          std::find_if(parent.connections.begin(), parent.connections.end(), [&](const Connection& c) {
            return !c.source.is_error() && point_on_wire_path(c.points, src->x, src->y);
          });
      if (net_wire != parent.connections.end()) {
        if (!dst) continue;
        if (std::optional<WirePath> path = tap_route(parent, *net_wire, *dst, facing_of(parent, destination, catalogue),
                                                     segments, outputs, catalogue)) {
          add_wire(parent, segments, make_wire(ids.next_object_id(), simplify_wire_path(std::move(*path))));
          continue;
        }
        // No tap route clear of blocks and output ports: wired from the port itself instead.
      }
    }
    jobs.push_back(make_job(parent, std::move(source), std::move(destination), catalogue));
  }

  // Signals leaving: one wire from the Subsystem port to each outside sink.
  handled.clear();
  for (const BoundaryPort& b : plan.outputs) {
    PortRef sink{b.outer_block, b.outer_port};
    if (!handled.insert(sink).second) continue;
    jobs.push_back(make_job(parent, {subsystem, b.port_name}, std::move(sink), catalogue));
  }

  // Short jobs first, so that long wires route around the short ones.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const RewireJob& a, const RewireJob& b) { return a.distance < b.distance; });
  std::vector<JobWire> made;
  for (const RewireJob& job : jobs)
    if (std::optional<JobWire> wire = perform_job(parent, job, segments, catalogue, ids)) made.push_back(*wire);

  analyze_sheet_topology(parent, catalogue);
  if (replace_conflicting(parent, made, ids)) analyze_sheet_topology(parent, catalogue);
  if (bridge_dangling_ends(parent, plan.dangling_ends, catalogue, ids)) analyze_sheet_topology(parent, catalogue);
  parent.needs_analysis = true;
  parent.needs_validation = true;
}

}  // namespace qv
