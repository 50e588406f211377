#include "control/input_selection.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "control/app_state.h"
#include "model/grid.h"
#include "model/hit_test.h"
#include "model/ports.h"
#include "model/wire_edits.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_start_clearance_mm = 1.0f;  // a wire never ends this close to its start
constexpr float k_small_move_mm = 1e-4f;      // below this a move or an offset counts as none

// The attached points of one wire, each index once.
struct AttachedGroup {
  ObjectId wire;
  std::vector<std::size_t> indices;
};

std::vector<AttachedGroup> group_by_wire(const std::vector<WirePointRef>& ends) {
  std::vector<AttachedGroup> groups;
  std::unordered_map<ObjectId, std::size_t> slot;
  for (const WirePointRef& end : ends) {
    auto [it, added] = slot.try_emplace(end.wire, groups.size());
    if (added) groups.push_back({end.wire, {}});
    std::vector<std::size_t>& indices = groups[it->second].indices;
    if (std::find(indices.begin(), indices.end(), end.index) == indices.end()) indices.push_back(end.index);
  }
  return groups;
}

// A two-point wire with one attached end would turn slanted when that end moves across
// the wire's direction: insert a leg on the grid halfway between the ends instead. The
// attached end stays where it is (its own move follows); its index becomes 3 when it
// is the last point.
void insert_dog_leg(std::vector<Vec2>& points, std::vector<std::size_t>& indices, Vec2 delta) {
  if (points.size() != 2) return;
  const auto first = std::find(indices.begin(), indices.end(), std::size_t{0});
  const auto second = std::find(indices.begin(), indices.end(), std::size_t{1});
  if ((first == indices.end()) == (second == indices.end())) return;  // both ends attached, or neither
  const bool last = second != indices.end();
  const Vec2 a = points[last ? 1 : 0], b = points[last ? 0 : 1];
  if (std::fabs(a.y - b.y) < k_small_move_mm && std::fabs(delta.y) > k_small_move_mm) {
    const float mid = snap_to_grid(((a.x + delta.x) + b.x) / 2);
    points = last ? std::vector<Vec2>{b, {mid, b.y}, {mid, a.y + delta.y}, a}
                  : std::vector<Vec2>{a, {mid, a.y + delta.y}, {mid, b.y}, b};
  } else if (std::fabs(delta.x) > k_small_move_mm && std::fabs(a.x - b.x) < k_small_move_mm) {
    const float mid = snap_to_grid(((a.y + delta.y) + b.y) / 2);
    points = last ? std::vector<Vec2>{b, {b.x, mid}, {a.x + delta.x, mid}, a}
                  : std::vector<Vec2>{a, {a.x + delta.x, mid}, {b.x, mid}, b};
  } else {
    return;
  }
  if (last) *second = 3;
}

// A coordinate of a block's position kept in [half, extent − half]; in the middle of
// the extent when the block does not fit.
float keep_inside(float v, float half, float extent) {
  if (extent - half < half) return extent / 2;
  return std::clamp(v, half, extent - half);
}

void move_block_inside(Block& block, Vec2 delta, Vec2 area_mm, float mm_per_point) {
  block.pos_mm += delta;
  // A block not drawn yet has no extent: its position alone is kept inside.
  const Vec2 half = block.screen_bounds.is_empty() ? Vec2{} : block.screen_bounds.size() * (mm_per_point / 2);
  block.pos_mm = {keep_inside(block.pos_mm.x, half.x, area_mm.x), keep_inside(block.pos_mm.y, half.y, area_mm.y)};
}

}  // namespace

bool can_finish_wire(const Sheet& sheet, const UiState& state, Vec2 t) {
  if (state.wire_from_selector && !state.wiring) return false;
  const std::vector<Vec2>& drawn = state.wire_points;
  if (!drawn.empty() && distance(t, drawn.front()) < k_start_clearance_mm) return false;
  for (const Connection& wire : sheet.connections)
    if (point_on_wire_path(wire.points, t.x, t.y)) return true;
  const BlockRegistry& catalogue = state.block_registry;
  if (drawn.empty()) return port_kind_at(sheet.blocks, catalogue, t) != PortKind::None;
  const PortKind end = port_kind_at(sheet.blocks, catalogue, t);
  if (end == PortKind::None) return false;
  const PortKind start = port_kind_at(sheet.blocks, catalogue, drawn.front());
  return start == PortKind::None || start != end;
}

bool go_to_source(AppState& app, const Sheet& sheet, Vec2 pointer) {
  const std::optional<ObjectId> source = source_block_at(sheet, pointer, UndrivenWire::EndsSearch);
  if (!source) return false;

  const ObjectId id = *source;
  const auto block = std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == id; });
  if (block != sheet.blocks.end()) {
    app.clear_selection();
    app.selection.sheet = sheet.file_path;
    app.selection.blocks.insert(id);
    app.centre_request = true;
    app.centre_point = block->pos_mm;
    app.flash_highlight(id);
  } else if (!app.navigation_stack.empty()) {
    app.focus_block_request = id;
    app.push_action({SheetAction{SheetAction::GoToSource{id}}});
  }
  return true;
}

std::vector<Vec2> selected_port_positions(const UiState& state, std::span<const Block> blocks) {
  std::vector<Vec2> ports;
  if (state.selection.blocks.empty()) return ports;
  for (const Block& block : blocks)
    if (state.selection.blocks.contains(block.id))
      for_each_port(block, state.block_registry, [&](const PortHit& port) { ports.push_back(port.position); });
  return ports;
}

std::vector<WirePointRef> find_attached_ends(const UiState& state, const Sheet& sheet) {
  const PortLookup ports(selected_port_positions(state, sheet.blocks));
  auto at_port = [&](Vec2 end) { return ports.first_met_by(end).has_value(); };
  std::vector<WirePointRef> ends;
  for (const Connection& wire : sheet.connections) {
    if (wire.points.empty() || state.selection.connections.contains(wire.id)) continue;
    const std::size_t last = wire.points.size() - 1;
    if (at_port(wire.points.front())) ends.push_back({wire.id, 0});
    if (last > 0 && at_port(wire.points.back())) ends.push_back({wire.id, last});
  }
  return ends;
}

void move_selection(UiState& state, Sheet& sheet, const Rect& drawing_area, Vec2 delta, float mm_per_point) {
  const Selection& selection = state.selection;
  if (!selection.belongs_to(sheet.file_path)) return;

  // 1. The ports as they are before anything moves (labels sitting at them follow).
  const PortLookup ports(sheet.data_labels.empty() ? std::vector<Vec2>{}
                                                   : selected_port_positions(state, sheet.blocks));

  // 2. Wire ends attached to the moved blocks.
  std::vector<AttachedGroup> groups = group_by_wire(state.attached_ends);
  if (!groups.empty()) {
    std::unordered_map<ObjectId, std::size_t> group_of;
    for (std::size_t g = 0; g < groups.size(); ++g) group_of.emplace(groups[g].wire, g);
    for (Connection& wire : sheet.connections) {
      const auto found = group_of.find(wire.id);
      if (found == group_of.end()) continue;
      std::vector<std::size_t>& indices = groups[found->second].indices;
      insert_dog_leg(wire.points, indices, delta);
      for (std::size_t i : indices) move_wire_point(wire.points, i, delta, indices);
    }
    state.attached_ends.clear();
    for (const AttachedGroup& group : groups)
      for (std::size_t i : group.indices) state.attached_ends.push_back({group.wire, i});
  }

  // 3. Blocks, kept inside the drawing area.
  const Vec2 area_mm = drawing_area.size() * mm_per_point;
  for (Block& block : sheet.blocks)
    if (selection.blocks.contains(block.id)) move_block_inside(block, delta, area_mm, mm_per_point);

  // 4. Labels: the selected ones, and those sitting at a port of a moved block.
  for (DataLabel& label : sheet.data_labels) {
    if (selection.data_labels.contains(label.id) || ports.first_met_by(label.pos_mm)) label.pos_mm += delta;
  }

  // 5. Selected wires.
  for (Connection& wire : sheet.connections)
    if (selection.connections.contains(wire.id))
      for (Vec2& p : wire.points) p += delta;
}

}  // namespace qv
