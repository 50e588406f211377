#include "model/extraction/extracted_sheet.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/extraction/extraction_wires.h"
#include "model/grid.h"
#include "model/ports.h"
#include "model/topology/nets.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

// Where the new sheet puts things, from its left and top margins.
constexpr float k_input_column = 20;    // InputPort blocks
constexpr float k_output_column = 260;  // OutputPort blocks
constexpr float k_first_port_row = 30;
constexpr float k_port_spacing = 15;
constexpr Vec2 k_selection_centre{140, 90};

using PortTable = std::unordered_map<std::string, ObjectId>;  // boundary port name → port block
using CopyTable = std::unordered_map<ObjectId, ObjectId>;     // parent block → its copy

std::string_view port_type_text(SignalType t) {
  switch (t) {
    case SignalType::Integer: return "Integer";
    case SignalType::Logic: return "Logic";
    case SignalType::Q31: return "Q1.31";
    default: return "Float";
  }
}

template <class Table>
std::optional<ObjectId> lookup(const Table& table, const typename Table::key_type& key) {
  const auto it = table.find(key);
  return it == table.end() ? std::nullopt : std::optional<ObjectId>(it->second);
}

// One port block per new name among `ports`, stacked down a column from the first row.
void add_port_blocks(Sheet& sheet, const std::vector<BoundaryPort>& ports, std::optional<std::size_t> type_index,
                     float x, const BlockRegistry& catalogue, Project& ids, PortTable& table) {
  if (!type_index) return;
  for (const BoundaryPort& port : ports) {
    if (table.contains(port.port_name)) continue;
    const auto k = static_cast<float>(table.size());
    const ObjectId id = ids.next_object_id();
    const Vec2 at{x, sheet.margin_top_mm + k_first_port_row + k_port_spacing * k};
    sheet.blocks.push_back(
        make_port_block(id, *type_index, catalogue.block_types, port.port_name, port.signal_type, at, k));
    table.emplace(port.port_name, id);
  }
}

// A selected block moved by `offset`, with a new id and none of the runtime results
// of the parent sheet (it has never been drawn there).
Block copy_block(const Block& block, ObjectId id, Vec2 offset) {
  Block copy;
  copy.id = id;
  copy.pos_mm = block.pos_mm + offset;
  copy.block_type_id = block.block_type_id;
  copy.display_name = block.display_name;
  copy.parameter_values = block.parameter_values;
  copy.transform = block.transform;
  copy.block_type_index = block.block_type_index;
  copy.custom_primitives = block.custom_primitives;
  return copy;
}

Connection copy_wire(const Connection& wire, ObjectId id, Vec2 offset) {
  std::vector<Vec2> points;
  points.reserve(wire.points.size());
  for (const Vec2& p : wire.points) points.push_back(snap_to_grid(p + offset));
  Connection copy = make_wire(id, simplify_wire_path(std::move(points)));
  copy.stroke_width = wire.stroke_width;
  copy.stroke_color = wire.stroke_color;
  copy.signal = wire.signal;
  return copy;
}

// The point of `points` nearest to `target` that a wire may start from: on a level
// run the target's coordinate clamped to the run and snapped, else the run's start.
Vec2 nearest_start_on_wire(const std::vector<Vec2>& points, Vec2 target) {
  if (points.size() == 1) return points.front();
  Vec2 best = points.front();
  float best_distance = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Vec2 a = points[i], b = points[i + 1];
    Vec2 offer = a;
    if (std::fabs(b.y - a.y) < k_wire_tolerance_mm)
      offer = {snap_to_grid(std::clamp(target.x, std::min(a.x, b.x), std::max(a.x, b.x))), a.y};
    else if (std::fabs(b.x - a.x) < k_wire_tolerance_mm)
      offer = {a.x, snap_to_grid(std::clamp(target.y, std::min(a.y, b.y), std::max(a.y, b.y)))};
    const float d = dot(offer - target, offer - target);
    if (d < best_distance) best_distance = d, best = offer;
  }
  return best;
}

// A route to inner port `inner` from the wire already leaving the port block's port
// at `port_at`, for a port block that serves several inner ports.
std::optional<WirePath> route_from_port_net(const Sheet& sheet, Vec2 port_at, const PortAnchor& inner,
                                            std::span<const ObjectId> excluded, std::span<const WireSegment> avoid) {
  const auto wire = std::find_if(sheet.connections.begin(), sheet.connections.end(), [&](const Connection& c) {
    return point_on_wire_path(c.points, port_at.x, port_at.y);
  });
  if (wire == sheet.connections.end()) return std::nullopt;
  const Vec2 start = nearest_start_on_wire(wire->points, inner.position);
  return route_wire(start, inner.position, block_obstacles(sheet.blocks, excluded), avoid,
                    opposite(port_facing(inner)));
}

// The direction of the larger coordinate difference from `from` to `to`.
Direction heading(Vec2 from, Vec2 to) {
  const Vec2 d = to - from;
  if (std::fabs(d.x) >= std::fabs(d.y)) return d.x >= 0 ? Direction::Right : Direction::Left;
  return d.y >= 0 ? Direction::Down : Direction::Up;
}

// A copied wire end that lay on a crossing wire driven from inside, which does not move.
struct LooseEnd {
  Vec2 point;              // on the new sheet
  std::size_t wire;        // index of the copied wire on the new sheet
  PortRef driver;          // the driving output on the parent
};

// The ends of copied wires that lay on a crossing wire driven from inside: the branch
// still needs that signal inside, where the crossing wire does not exist.
std::vector<LooseEnd> ends_on_outgoing_wires(const Sheet& parent, const ExtractionPlan& plan,
                                             const std::vector<std::pair<std::size_t, const Connection*>>& copies,
                                             const Sheet& sheet) {
  std::unordered_set<ObjectId> outgoing;
  for (const CrossingWire& c : plan.crossing_wires)
    if (c.source_inside) outgoing.insert(c.id);
  std::vector<LooseEnd> ends;
  for (const auto& [index, original] : copies) {
    if (original->points.empty()) continue;
    const std::vector<Vec2>& copied = sheet.connections[index].points;
    const std::pair<Vec2, Vec2> both_ends[] = {{original->points.front(), copied.front()},
                                               {original->points.back(), copied.back()}};
    for (const auto& end_pair : both_ends) {
      const Vec2& old_end = end_pair.first;
      const Vec2& new_end = end_pair.second;
      const auto on = std::find_if(parent.connections.begin(), parent.connections.end(), [&](const Connection& c) {
        return outgoing.contains(c.id) && point_on_wire_path(c.points, old_end.x, old_end.y);
      });
      if (on == parent.connections.end()) continue;
      if (const SignalSource::Driven* d = on->source.driver())
        ends.push_back({new_end, index, {d->block_id, d->port_name}});
    }
  }
  return ends;
}

bool touches_anything(const Sheet& sheet, std::size_t own_wire, Vec2 p, const BlockRegistry& catalogue) {
  for (std::size_t i = 0; i < sheet.connections.size(); ++i)
    if (i != own_wire && point_on_wire_path(sheet.connections[i].points, p.x, p.y)) return true;
  return port_kind_at(sheet.blocks, catalogue, p) != PortKind::None;
}

// Joins each loose end that touches nothing to the copy of its driving output: a detour
// arriving from the output's side, else the stub shape.
void join_loose_ends(Sheet& sheet, const std::vector<LooseEnd>& ends, const CopyTable& copies,
                     const BlockRegistry& catalogue, std::vector<WireSegment>& avoid, Project& ids) {
  for (const LooseEnd& end : ends) {
    const std::optional<ObjectId> driver = lookup(copies, end.driver.block);
    if (!driver || touches_anything(sheet, end.wire, end.point, catalogue)) continue;
    const std::optional<PortAnchor> out = port_world_position(sheet.blocks, *driver, end.driver.port, catalogue);
    if (!out) continue;
    const Vec2 start = snap_to_grid(out->position);
    const Direction start_facing = port_facing(*out), end_facing = opposite(heading(start, end.point));
    const ObjectId excluded[] = {*driver};
    std::optional<WirePath> path = route_candidates(start, end.point, start_facing, end_facing,
                                                    sheet_obstacles(sheet.blocks, excluded, catalogue), avoid);
    if (!path) path = stub_route(start, end.point, start_facing, end_facing);
    add_wire(sheet, avoid, make_wire(ids.next_object_id(), simplify_wire_path(std::move(*path))));
  }
}

}  // namespace

Block make_port_block(ObjectId id, std::size_t type_index, std::span<const BlockType> types, std::string_view port_name,
                      SignalType signal_type, Vec2 at, float order) {
  Block block = Block::new_block(id, types, type_index, at.x, at.y);
  block.parameter_values.insert_or_assign("port_name", ParameterValue::string_value(std::string(port_name)));
  block.parameter_values.insert_or_assign("signal_type",
                                          ParameterValue::string_value(std::string(port_type_text(signal_type))));
  block.parameter_values.insert_or_assign("order", ParameterValue::float_value(order));
  return block;
}

std::optional<Connection> route_port_wire(std::span<const Block> blocks, const PortRef& from, const PortRef& to,
                                          const BlockRegistry& catalogue, std::span<const WireSegment> avoid,
                                          Project& ids) {
  const std::optional<PortAnchor> a = port_world_position(blocks, from.block, from.port, catalogue);
  const std::optional<PortAnchor> b = port_world_position(blocks, to.block, to.port, catalogue);
  if (!a || !b) return std::nullopt;
  const ObjectId excluded[] = {from.block, to.block};
  std::optional<WirePath> path =
      route_candidates(snap_to_grid(a->position), snap_to_grid(b->position), port_facing(*a), port_facing(*b),
                       sheet_obstacles(blocks, excluded, catalogue), avoid);
  if (!path) return std::nullopt;
  return make_wire(ids.next_object_id(), simplify_wire_path(std::move(*path)));
}

Sheet build_extracted_sheet(const Sheet& parent, const ExtractionPlan& plan, const BlockRegistry& catalogue,
                            const std::string& name, Project& ids) {
  Sheet sheet;
  sheet.sheet_name = name;
  sheet.iso_data.supplementary_title = name;
  sheet.sheet_type = SheetType::Subsystem;
  const Vec2 margin{sheet.margin_left_mm, sheet.margin_top_mm};

  const std::unordered_set<ObjectId> selected(plan.block_ids.begin(), plan.block_ids.end());
  std::vector<const Block*> moved;
  Vec2 sum;
  for (const Block& b : parent.blocks)
    if (selected.contains(b.id)) {
      moved.push_back(&b);
      sum += b.pos_mm;
    }
  const Vec2 centre = moved.empty() ? Vec2{} : sum / static_cast<float>(moved.size());

  PortTable input_ports, output_ports;
  add_port_blocks(sheet, plan.inputs, catalogue.find_block_type("InputPort"), margin.x + k_input_column, catalogue,
                  ids, input_ports);
  add_port_blocks(sheet, plan.outputs, catalogue.find_block_type("OutputPort"), margin.x + k_output_column,
                  catalogue, ids, output_ports);

  const Vec2 offset = snap_to_grid(margin + k_selection_centre - centre);
  CopyTable copies;
  for (const Block* b : moved) {
    const ObjectId id = ids.next_object_id();
    copies.emplace(b->id, id);
    sheet.blocks.push_back(copy_block(*b, id, offset));
  }
  const std::unordered_set<ObjectId> internal(plan.internal_wire_ids.begin(), plan.internal_wire_ids.end());
  std::vector<std::pair<std::size_t, const Connection*>> copied_wires;  // new index, original
  for (const Connection& wire : parent.connections)
    if (internal.contains(wire.id)) {
      copied_wires.emplace_back(sheet.connections.size(), &wire);
      sheet.connections.push_back(copy_wire(wire, ids.next_object_id(), offset));
    }

  // Port blocks to inner inputs: routed from the port, else from the port's wire, else bridged.
  std::vector<WireSegment> avoid = collect_wire_segments(sheet.connections);
  std::set<std::tuple<ObjectId, ObjectId, std::string>> handled;
  for (const BoundaryPort& b : plan.inputs) {
    const std::optional<ObjectId> port = lookup(input_ports, b.port_name);
    const std::optional<ObjectId> inner = lookup(copies, b.inner_block);
    if (!port || !inner || !handled.emplace(*port, *inner, b.inner_port).second) continue;
    if (auto wire = route_port_wire(sheet.blocks, {*port, "out"}, {*inner, b.inner_port}, catalogue, avoid, ids)) {
      add_wire(sheet, avoid, std::move(*wire));
      continue;
    }
    const std::optional<PortAnchor> a = port_world_position(sheet.blocks, *inner, b.inner_port, catalogue);
    const std::optional<PortAnchor> p = port_world_position(sheet.blocks, *port, "out", catalogue);
    if (!a || !p) continue;
    const ObjectId excluded[] = {*port, *inner};
    if (auto path = route_from_port_net(sheet, p->position, *a, excluded, avoid)) {
      add_wire(sheet, avoid, make_wire(ids.next_object_id(), simplify_wire_path(std::move(*path))));
      continue;
    }
    add_label_bridge(sheet, avoid, ids, format_object_id(*port) + ":out", p->position, port_facing(*p), a->position,
                     port_facing(*a));
  }

  // Inner outputs to port blocks: one wire per group, however many outside sinks it has.
  avoid = collect_wire_segments(sheet.connections);
  handled.clear();
  for (const BoundaryPort& b : plan.outputs) {
    const std::optional<ObjectId> port = lookup(output_ports, b.port_name);
    const std::optional<ObjectId> inner = lookup(copies, b.inner_block);
    if (!port || !inner || !handled.emplace(*inner, *port, b.inner_port).second) continue;
    if (auto wire = route_port_wire(sheet.blocks, {*inner, b.inner_port}, {*port, "in"}, catalogue, avoid, ids)) {
      add_wire(sheet, avoid, std::move(*wire));
      continue;
    }
    const std::optional<PortAnchor> a = port_world_position(sheet.blocks, *inner, b.inner_port, catalogue);
    const std::optional<PortAnchor> q = port_world_position(sheet.blocks, *port, "in", catalogue);
    if (!a || !q) continue;
    add_label_bridge(sheet, avoid, ids, format_object_id(*inner) + ":" + b.inner_port, a->position, port_facing(*a),
                     q->position, port_facing(*q));
  }

  join_loose_ends(sheet, ends_on_outgoing_wires(parent, plan, copied_wires, sheet), copies, catalogue, avoid, ids);
  analyze_sheet_topology(sheet, catalogue);

  // Labels driven from inside move with their drivers.
  for (const DataLabel& label : parent.data_labels) {
    const SignalSource::Driven* d = label.source.driver();
    if (!d || !selected.contains(d->block_id)) continue;
    DataLabel copy;
    copy.id = ids.next_object_id();
    copy.name = label.name;
    copy.orientation = label.orientation;
    copy.pos_mm = label.pos_mm + offset;
    copy.source = SignalSource::driven(d->port_name, lookup(copies, d->block_id).value_or(d->block_id));
    sheet.data_labels.push_back(std::move(copy));
  }
  return sheet;
}

}  // namespace qv
