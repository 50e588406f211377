#include "control/canvas_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "control/app_state.h"
#include "model/grid.h"
#include "model/ports.h"
#include "model/routing/wire_router.h"
#include "model/wire_edits.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

// A State block's "state_id" as a number: an Int, or a Float truncated toward zero and
// kept within the Int range; none for NaN and other kinds.
std::optional<std::int64_t> state_id_of(const Block& block) {
  const auto it = block.parameter_values.find("state_id");
  if (it == block.parameter_values.end()) return std::nullopt;
  const ParameterValue& v = it->second;
  if (v.is_int()) return v.as_int();
  if (!v.is_float() || std::isnan(v.as_float())) return std::nullopt;
  constexpr double lowest = std::numeric_limits<std::int32_t>::min(),
                   highest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(std::trunc(static_cast<double>(v.as_float())), lowest, highest));
}

// One more than the largest state id on the sheet, 0 without one; past the largest Int
// the id repeats, which validation reports as a duplicate.
std::int32_t next_state_id(const Sheet& sheet) {
  std::optional<std::int64_t> largest;
  for (const Block& block : sheet.blocks)
    if (block.block_type_id == "State")
      if (auto id = state_id_of(block)) largest = std::max(largest.value_or(*id), *id);
  if (!largest) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(*largest + 1, std::numeric_limits<std::int32_t>::max()));
}

bool has_block_of_type(const Sheet& sheet, std::string_view type) {
  return std::any_of(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.block_type_id == type; });
}

}  // namespace

void place_pending(AppState& app, Sheet& sheet, Vec2 at) {
  if (!app.pending_placement) return;
  PendingPlacement group = std::move(*app.pending_placement);
  app.pending_placement.reset();

  app.push_undo_snapshot(sheet);
  app.clear_selection();
  app.show_add_block = false;
  app.selection.sheet = sheet.file_path;

  std::vector<ObjectId> placed_ids;
  placed_ids.reserve(group.blocks.size());
  for (const Block& block : group.blocks) placed_ids.push_back(block.id);
  const Vec2 d = at - group.offset;
  const bool had_start = has_block_of_type(sheet, "Start");

  for (Block& block : group.blocks) {
    if (had_start && block.block_type_id == "Start") continue;  // a sheet has one Start block
    if (block.block_type_id == "State")
      block.parameter_values.insert_or_assign("state_id", ParameterValue::int_value(next_state_id(sheet)));
    block.pos_mm = snap_to_grid(d + block.pos_mm);
    block.screen_bounds = Rect::empty();
    block.bounds_mm = Rect::empty();
    block.ink_bounds_mm = Rect::empty();
    app.selection.blocks.insert(block.id);
    sheet.blocks.push_back(std::move(block));
  }
  for (ObjectId id : placed_ids) splice_block_into_wire(sheet, id, app.block_registry, app.project);

  for (Connection& wire : group.connections) {
    for (Vec2& p : wire.points) p = snap_to_grid(d + p);
    app.selection.connections.insert(wire.id);
    sheet.connections.push_back(std::move(wire));
  }
  for (DataLabel& label : group.data_labels) {
    label.pos_mm = snap_to_grid(d + label.pos_mm);
    label.screen_bounds = Rect::empty();
    app.selection.data_labels.insert(label.id);
    sheet.data_labels.push_back(std::move(label));
  }
  sheet.needs_analysis = true;
  sheet.needs_validation = true;
}

namespace {

// Wires and ports join wherever they touch, so a drawn path that runs across a port
// it does not end at would join that port on the way. Such a path is routed again
// between its ends, around the blocks and those ports and along no other wire, arriving
// the way it was drawn; it stays as drawn when no route is found.
std::vector<Vec2> clear_of_passed_ports(const Sheet& sheet, const BlockRegistry& catalogue, std::vector<Vec2> points) {
  if (points.size() < 2) return points;
  const Vec2 start = points.front(), end = points.back();
  std::vector<Vec2> passed_by;  // the ports the path does not end at
  for (const Block& block : sheet.blocks)
    for_each_port(block, catalogue, [&](const PortHit& port) {
      if (!wire_end_meets(start, port.position) && !wire_end_meets(end, port.position))
        passed_by.push_back(port.position);
    });
  const auto crosses_a_port = [&](std::span<const Vec2> path) {
    return std::ranges::any_of(passed_by, [&](Vec2 p) { return point_on_wire_path(path, p.x, p.y); });
  };
  if (!crosses_a_port(points)) return points;

  std::vector<Rect> obstacles = block_obstacles(sheet.blocks, {});
  constexpr Vec2 half_port{2.5f, 2.5f};
  for (Vec2 p : passed_by) obstacles.push_back({p - half_port, p + half_port});
  std::vector<WireSegment> wires;
  for (const Connection& wire : sheet.connections)
    std::ranges::copy(axis_parallel_segments(wire.points), std::back_inserter(wires));
  const Vec2 last_leg = end - points[points.size() - 2];
  const Direction arrival = std::fabs(last_leg.x) >= std::fabs(last_leg.y)
                                ? (last_leg.x >= 0 ? Direction::Right : Direction::Left)
                                : (last_leg.y >= 0 ? Direction::Down : Direction::Up);
  std::optional<WirePath> route = route_wire(start, end, obstacles, wires, arrival);
  if (!route || route->size() < 2 || route->front() != start || route->back() != end || crosses_a_port(*route))
    return points;
  return std::move(*route);
}

}  // namespace

void add_drawn_wire(AppState& app, Sheet& sheet) {
  if (app.wire_points.size() < 2) return;
  // Points drawn on top of each other make no wire.
  std::vector<Vec2> points = clear_of_passed_ports(sheet, app.block_registry, simplify_wire_path(app.wire_points));
  if (wire_path_is_point(points)) return;
  app.push_undo_snapshot(sheet);
  Connection wire;
  wire.id = app.project.next_object_id();
  wire.points = std::move(points);
  sheet.connections.push_back(std::move(wire));
  sheet.needs_analysis = true;
}

void finish_wire(AppState& app, Sheet& sheet) {
  add_drawn_wire(app, sheet);
  app.wiring = false;
  app.wire_points.clear();
  if (app.wire_from_selector) {
    app.wire_from_selector = false;
    app.tool_mode = ToolMode::Selector;
  }
}

void commit_annotation_edit(AppState& app, Sheet& sheet) {
  const auto block = std::find_if(sheet.blocks.begin(), sheet.blocks.end(),
                                  [&](const Block& b) { return b.id == app.edit_target; });
  if (block != sheet.blocks.end()) {
    app.push_undo_snapshot(sheet);
    block->parameter_values.insert_or_assign("text", ParameterValue::string_value(app.edit_text));
    sheet.needs_analysis = true;
  }
  end_annotation_edit(app);
}

void end_annotation_edit(AppState& app) {
  app.edit_active = false;
  app.edit_target = ObjectId{};
}

}  // namespace qv
