#include "control/canvas_input.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "base/text.h"
#include "control/app_state.h"
#include "control/canvas_edits.h"
#include "control/input_selection.h"
#include "control/screen_mapping.h"
#include "model/grid.h"
#include "model/hit_test.h"
#include "model/ports.h"
#include "model/wire_edits.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr float k_same_point_mm = 0.1f;  // a one-shot drag released this near its start was a click on the port

// One frame of the canvas input with what every step reads.
struct CanvasFrame {
  AppState& app;
  Sheet& sheet;
  const CanvasInput& in;
  const Rect& drawing_area;
  float mm_per_point;

  Vec2 to_sheet(Vec2 screen) const { return screen_to_sheet(screen, drawing_area, mm_per_point); }
  // A key meant for the canvas: while a text field has the keyboard, its keys are the
  // field's (Escape gives up the typing, and nothing more).
  bool pressed(int glfw_key) const { return !in.other_widget_focused && key_pressed(in.keys, glfw_key); }
  bool primary_clicked() const { return in.clicked && in.clicked_with(PointerButton::Primary); }
};

// What follows a Selector step: the next step, nothing more of the Selector, or the
// Connection steps for a wire just started from a port.
enum class Flow : std::uint8_t { Continue, Done, DrawWire };

// ---- Items under the pointer ----

struct Hits {
  std::optional<std::size_t> block, wire, label;
  bool any() const { return block || wire || label; }
};

Hits hits_at(const Sheet& sheet, Vec2 p) { return {topmost_block(sheet, p), topmost_wire(sheet, p), topmost_label(sheet, p)}; }

// Whether every item hit is selected on this sheet (also when nothing is hit).
bool all_selected(const Selection& selection, const Sheet& sheet, const Hits& hits) {
  if (!hits.any()) return true;
  if (!selection.belongs_to(sheet.file_path)) return false;
  return (!hits.block || selection.blocks.contains(sheet.blocks[*hits.block].id)) &&
         (!hits.wire || selection.connections.contains(sheet.connections[*hits.wire].id)) &&
         (!hits.label || selection.data_labels.contains(sheet.data_labels[*hits.label].id));
}

// Whether the one item a click picks (see select_one) is selected on this sheet.
bool pick_is_selected(const Selection& selection, const Sheet& sheet, const Hits& hits) {
  if (!selection.belongs_to(sheet.file_path)) return false;
  if (hits.block) return selection.blocks.contains(sheet.blocks[*hits.block].id);
  if (hits.label) return selection.data_labels.contains(sheet.data_labels[*hits.label].id);
  return hits.wire && selection.connections.contains(sheet.connections[*hits.wire].id);
}

// Adds the one item a click picks: the block, else the label, else the wire.
void select_one(AppState& app, const Sheet& sheet, const Hits& hits) {
  Selection& selection = app.selection;
  selection.sheet = sheet.file_path;
  if (hits.block)
    selection.blocks.insert(sheet.blocks[*hits.block].id);
  else if (hits.label)
    selection.data_labels.insert(sheet.data_labels[*hits.label].id);
  else if (hits.wire)
    selection.connections.insert(sheet.connections[*hits.wire].id);
}

// The one selected wire of this sheet; null when none or several are selected.
Connection* selected_wire(AppState& app, Sheet& sheet) {
  const Selection& selection = app.selection;
  if (!selection.belongs_to(sheet.file_path) || selection.connections.size() != 1) return nullptr;
  const ObjectId id = *selection.connections.begin();
  const auto it =
      std::find_if(sheet.connections.begin(), sheet.connections.end(), [&](const Connection& w) { return w.id == id; });
  return it == sheet.connections.end() ? nullptr : &*it;
}

// The end of a wire that sits at a port at `port`: wires from the last drawn to the
// first, each its first point before its last.
std::optional<WirePointRef> wire_end_at(const Sheet& sheet, Vec2 port) {
  for (auto wire = sheet.connections.rbegin(); wire != sheet.connections.rend(); ++wire) {
    if (wire->points.empty()) continue;
    if (wire_end_meets(wire->points.front(), port)) return WirePointRef{wire->id, 0};
    if (wire_end_meets(wire->points.back(), port)) return WirePointRef{wire->id, wire->points.size() - 1};
  }
  return std::nullopt;
}

// A wire drawn from a port with the Selector: the Connection tool until it ends.
void start_one_shot_wire(AppState& app, Vec2 port) {
  app.tool_mode = ToolMode::Connection;
  app.wiring = true;
  app.wire_from_selector = true;
  app.wire_points = {port};
}

// Leaves only `wires` selected and queues their deletion.
void delete_wires_next_frame(AppState& app, const std::set<ObjectId>& wires) {
  app.selection.blocks.clear();
  app.selection.data_labels.clear();
  app.selection.connections = wires;
  app.push_action({EditCommand::Delete});
}

// ---- Selector: drag start, dragging, drag end ----

Flow drag_start(CanvasFrame& f) {
  if (!f.in.drag_started || !f.in.primary_down || !f.in.pointer) return Flow::Continue;
  AppState& app = f.app;
  Sheet& sheet = f.sheet;
  const Vec2 p = *f.in.pointer;

  const PortHit port = port_at_click(sheet.blocks, app.block_registry, f.to_sheet(p));
  if (port.kind != PortKind::None) {
    // A wire ending at the port is dragged by that end; otherwise a new wire starts.
    const std::optional<WirePointRef> end = sheet.editable ? wire_end_at(sheet, port.position) : std::nullopt;
    if (!end) {
      start_one_shot_wire(app, port.position);
      return Flow::DrawWire;
    }
    app.clear_selection();
    app.selection.sheet = sheet.file_path;
    app.selection.connections.insert(end->wire);
    app.attached_ends.clear();
    app.push_undo_snapshot(sheet);
    app.drag_state = {DragState::WirePoint{end->index}};
    return Flow::Done;
  }
  if (!app.drag_state.is_idle()) return Flow::Continue;

  const Hits hits = hits_at(sheet, p);
  if (!all_selected(app.selection, sheet, hits)) {
    app.clear_selection();
    select_one(app, sheet, hits);
  }
  std::optional<std::size_t> vertex;
  if (hits.wire) {
    const Connection& wire = sheet.connections[*hits.wire];
    if (app.selection.connections.size() == 1 && app.selection.connections.contains(wire.id))
      vertex = wire_vertex_at(wire, p);
  }
  if (vertex) {
    app.drag_state = {DragState::WirePoint{*vertex}};
    app.selection.blocks.clear();
    app.selection.data_labels.clear();
  } else if (!hits.any()) {
    app.drag_state = {DragState::RubberBand{p, {p, p}}};
  } else {
    app.drag_state = {DragState::MoveSelection{}};
  }
  // Only the rubber band may be dragged on a sheet that may not be edited.
  if (!sheet.editable && !std::holds_alternative<DragState::RubberBand>(app.drag_state.kind)) app.drag_state = {};

  if (std::holds_alternative<DragState::MoveSelection>(app.drag_state.kind))
    app.attached_ends = find_attached_ends(app, sheet);
  else
    app.attached_ends.clear();
  // A drag that moves something is one undo step; a rubber band only selects. (A wire
  // drawn from a port is its own step once it ends.)
  if (!app.drag_state.is_idle() && !std::holds_alternative<DragState::RubberBand>(app.drag_state.kind))
    app.push_undo_snapshot(sheet);
  return Flow::Continue;
}

void drag(CanvasFrame& f) {
  if (!f.in.dragged || !f.in.primary_down || !f.in.pointer) return;
  const Vec2 delta_mm = f.in.drag_delta * f.mm_per_point;
  DragState& state = f.app.drag_state;
  if (auto* band = std::get_if<DragState::RubberBand>(&state.kind)) {
    band->band = Rect::from_points(band->start, *f.in.pointer);
  } else if (std::holds_alternative<DragState::MoveSelection>(state.kind)) {
    move_selection(f.app, f.sheet, f.drawing_area, delta_mm, f.mm_per_point);
  } else if (const auto* point = std::get_if<DragState::WirePoint>(&state.kind)) {
    if (Connection* wire = selected_wire(f.app, f.sheet)) move_wire_point(wire->points, point->index, delta_mm);
  }
}

// Selects what lies in the band (screen points, edges included): blocks wholly
// inside, wires with a vertex inside, labels with their centre inside.
void select_in_band(AppState& app, const Sheet& sheet, const Rect& band, bool add) {
  if (!add) app.clear_selection();
  Selection& selection = app.selection;
  auto take = [&](std::set<ObjectId>& ids, ObjectId id) {
    ids.insert(id);
    selection.sheet = sheet.file_path;
  };
  for (const Block& block : sheet.blocks) {
    const Rect& r = block.screen_bounds;
    if (!r.is_empty() && band.contains(r.min) && band.contains(r.max)) take(selection.blocks, block.id);
  }
  for (const Connection& wire : sheet.connections)
    if (std::any_of(wire.drawn_points.begin(), wire.drawn_points.end(), [&](Vec2 v) { return band.contains(v); }))
      take(selection.connections, wire.id);
  for (const DataLabel& label : sheet.data_labels)
    if (!label.screen_bounds.is_empty() && band.contains(label.screen_bounds.center()))
      take(selection.data_labels, label.id);
}

// The end of moving the selection: blocks onto the grid and into wires under them,
// the ends of unselected wires at the ports of snapped blocks after them, and wires
// that folded to nothing queued for deletion.
void settle_moved_selection(AppState& app, Sheet& sheet) {
  // The ports of the blocks the snapping moves, before and after.
  std::vector<Vec2> old_ports, new_ports;
  std::vector<ObjectId> moved;
  for (Block& block : sheet.blocks) {
    if (!app.selection.blocks.contains(block.id)) continue;
    moved.push_back(block.id);
    const Vec2 at = snap_to_grid(block.pos_mm), offset = at - block.pos_mm;
    if (dot(offset, offset) > k_float_epsilon)
      for_each_port(block, app.block_registry, [&](const PortHit& port) {
        old_ports.push_back(port.position);
        new_ports.push_back(port.position + offset);
      });
    block.pos_mm = at;
  }
  for (ObjectId id : moved) splice_block_into_wire(sheet, id, app.block_registry, app.project);

  // Each end of an unselected wire at one of those ports moves onto the port's new place;
  // both ends of a wire move together, so that neither drags the other off its port.
  const PortLookup ports(std::move(old_ports));
  std::set<ObjectId> touched;
  for (Connection& wire : sheet.connections) {
    if (ports.empty()) break;
    if (wire.points.empty() || app.selection.connections.contains(wire.id)) continue;
    std::vector<std::size_t> ends{0};
    if (wire.points.size() > 1) ends.push_back(wire.points.size() - 1);
    std::vector<std::size_t> moving;
    std::vector<Vec2> targets;
    for (std::size_t i : ends)
      if (const std::optional<std::size_t> port = ports.first_met_by(wire.points[i])) {
        moving.push_back(i);
        targets.push_back(new_ports[*port]);
      }
    if (moving.empty()) continue;
    for (std::size_t k = 0; k < moving.size(); ++k)
      move_wire_point(wire.points, moving[k], targets[k] - wire.points[moving[k]], moving);
    touched.insert(wire.id);
  }

  std::set<ObjectId> folded;
  for (Connection& wire : sheet.connections)
    if (touched.contains(wire.id)) {
      wire.points = simplify_wire_path(std::move(wire.points));
      if (wire_path_is_point(wire.points)) folded.insert(wire.id);
    }
  if (!folded.empty()) delete_wires_next_frame(app, folded);
  sheet.needs_analysis = true;
  sheet.needs_validation = true;
}

// The end of a wire-point drag: the wire onto the grid, deleted when it folded.
void settle_wire_point(AppState& app, Sheet& sheet) {
  Connection* wire = selected_wire(app, sheet);
  if (!wire) return;
  for (Vec2& p : wire->points) p = snap_to_grid(p);
  wire->points = simplify_wire_path(std::move(wire->points));
  if (wire_path_is_point(wire->points)) delete_wires_next_frame(app, {wire->id});
  sheet.needs_analysis = true;
}

void drag_end(CanvasFrame& f) {
  if (!f.in.drag_stopped || !f.in.released(PointerButton::Primary)) return;
  const DragState ended = std::exchange(f.app.drag_state, {});
  f.app.attached_ends.clear();
  if (const auto* band = std::get_if<DragState::RubberBand>(&ended.kind))
    select_in_band(f.app, f.sheet, band->band, f.in.keys.shift);
  else if (std::holds_alternative<DragState::MoveSelection>(ended.kind))
    settle_moved_selection(f.app, f.sheet);
  else if (std::holds_alternative<DragState::WirePoint>(ended.kind))
    settle_wire_point(f.app, f.sheet);
}

// ---- Selector: clicks and keys ----

const std::string* string_parameter(const Block& block, const char* name) {
  const auto it = block.parameter_values.find(name);
  return it != block.parameter_values.end() && it->second.is_string() ? &it->second.as_string() : nullptr;
}

void open_sheet_named(AppState& app, std::string name) {
  app.push_action({SheetAction{SheetAction::OpenSheetByName{std::move(name)}}});
}

// A double click on a block opens what it stands for: its sheet, the chooser of a
// mode selector's sheets, or the annotation's text in place.
void open_block_at(AppState& app, const Sheet& sheet, Vec2 p) {
  const std::optional<std::size_t> index = topmost_block(sheet, p);
  if (!index) return;
  const Block& block = sheet.blocks[*index];
  if (block.block_type_index >= app.block_registry.block_types.size()) return;
  const std::string& type = app.block_registry.block_types[block.block_type_index].name;
  if (type == "Subsystem" || type == "StateMachine") {
    if (const std::string* name = string_parameter(block, "definition_sheet")) open_sheet_named(app, *name);
  } else if (type == "ModeSelector") {
    const std::string* list = string_parameter(block, "subsystem_sheets");
    if (!list) return;
    const std::vector<std::string_view> names = split_trimmed(*list, ',');
    if (names.size() == 1) {
      open_sheet_named(app, std::string(names[0]));
    } else if (names.size() > 1) {
      app.subsystem_choices.assign(names.begin(), names.end());
      app.open_subsystem_pos = p;
      app.open_subsystem_request = true;
    }
  } else if (type == "Annotation") {
    const std::string* text = string_parameter(block, "text");
    app.edit_active = true;
    app.edit_target = block.id;
    app.edit_text = text ? *text : std::string();
  }
}

Flow click(CanvasFrame& f) {
  if (!f.in.clicked) return Flow::Continue;
  AppState& app = f.app;
  const Sheet& sheet = f.sheet;
  const std::optional<Vec2> p = f.in.pointer;
  if (p && f.in.double_clicked()) open_block_at(app, sheet, *p);
  if (p && f.in.clicked_with(PointerButton::Primary)) {
    const PortHit port = port_at_click(sheet.blocks, app.block_registry, f.to_sheet(*p));
    if (port.kind != PortKind::None) {
      start_one_shot_wire(app, port.position);
      return Flow::DrawWire;
    }
    if (f.in.keys.ctrl && go_to_source(app, sheet, *p)) return Flow::Done;
  }
  const Hits hits = p ? hits_at(sheet, *p) : Hits{};
  // A secondary click on a selected item keeps the selection that its context menu acts on.
  const bool keep =
      f.in.keys.shift || (f.in.clicked_with(PointerButton::Secondary) && pick_is_selected(app.selection, sheet, hits));
  if (!keep) app.clear_selection();
  if (!p) return Flow::Continue;
  if (!hits.any()) {
    app.selection.sheet = sheet.file_path;
  } else {
    if (!app.selection.belongs_to(sheet.file_path)) app.clear_selection();
    select_one(app, sheet, hits);
  }
  return Flow::Continue;
}

void selector_keys(CanvasFrame& f) {
  AppState& app = f.app;
  if (f.pressed(key_code::k_escape)) {
    app.clear_selection();
    app.drag_state = {};
    app.usage_highlights.clear();
  }
  if (f.in.other_widget_focused) return;
  if (f.pressed(key_code::k_delete) || f.pressed(key_code::k_backspace)) app.push_action({EditCommand::Delete});
  // Copy, Cut and Paste as system events come through the menu bar's key equivalents.
  if (!app.action_queue.empty()) return;
  const AppShortcuts& shortcuts = app.settings.shortcuts;
  if (shortcut_pressed(shortcuts.copy, f.in.keys))
    app.push_action({EditCommand::Copy});
  else if (shortcut_pressed(shortcuts.cut, f.in.keys))
    app.push_action({EditCommand::Cut});
  else if (shortcut_pressed(shortcuts.paste, f.in.keys))
    app.push_action({EditCommand::Paste});
}

// ---- Connection tool ----

// A drag that started a wire from a port ends: the wire reaches the release point
// when it may end there, waits for clicks when the drag came back to the port, and is
// dropped otherwise.
void end_one_shot_drag(AppState& app, Sheet& sheet, Vec2 t) {
  std::vector<Vec2>& points = app.wire_points;
  const Vec2 q = points.back();
  const Vec2 elbow = wire_elbow(q, t);
  if (elbow != q) points.push_back(elbow);
  if (t != elbow && t != q) points.push_back(t);
  if (can_finish_wire(sheet, app, t)) {
    finish_wire(app, sheet);
  } else if (distance(t, points.front()) >= k_same_point_mm) {
    app.wiring = false;
    app.wire_from_selector = false;
    app.wire_points.clear();
    app.tool_mode = ToolMode::Selector;
  }
}

// The pointer steps of the Connection tool; Done when a click completed the wire.
Flow draw_wire(CanvasFrame& f) {
  AppState& app = f.app;
  Sheet& sheet = f.sheet;
  const Vec2 t = wire_point_at(sheet.blocks, app.block_registry, f.to_sheet(*f.in.pointer));
  if (f.primary_clicked()) {
    if (!app.wiring) {
      app.wiring = true;
      app.wire_points = {t};
    } else if (!app.wire_points.empty()) {
      const Vec2 elbow = wire_elbow(app.wire_points.back(), t);
      app.wire_points.push_back(elbow);
      if (t != elbow) app.wire_points.push_back(t);
      if (can_finish_wire(sheet, app, t)) {
        finish_wire(app, sheet);
        return Flow::Done;
      }
    }
  }
  if (app.wiring && f.in.clicked && (f.in.clicked_with(PointerButton::Secondary) || f.in.double_clicked()))
    finish_wire(app, sheet);
  if (app.wire_from_selector && app.wiring && !app.wire_points.empty() && f.in.drag_stopped &&
      f.in.released(PointerButton::Primary))
    end_one_shot_drag(app, sheet, t);
  return Flow::Continue;
}

void connection_keys(CanvasFrame& f) {
  AppState& app = f.app;
  if (f.pressed(key_code::k_escape)) {
    app.wiring = false;
    app.wire_points.clear();
    if (app.wire_from_selector) {
      app.wire_from_selector = false;
      app.tool_mode = ToolMode::Selector;
    }
  }
  if (f.pressed(key_code::k_enter) || f.pressed(key_code::k_keypad_enter)) {
    // Ends drawing where it is, one-shot or not; the wire is an undoable edit like any other.
    add_drawn_wire(app, f.sheet);
    app.wiring = false;
    app.wire_points.clear();
  }
}

void connection_steps(CanvasFrame& f) {
  if (!f.sheet.editable) return;
  if (f.in.pointer && draw_wire(f) == Flow::Done) return;
  connection_keys(f);
}

// ---- Both tools ----

void selector_steps(CanvasFrame& f) {
  Flow flow = drag_start(f);
  if (flow == Flow::Continue) {
    drag(f);
    drag_end(f);
    flow = click(f);
  }
  if (flow == Flow::Continue)
    selector_keys(f);
  else if (flow == Flow::DrawWire)
    connection_steps(f);
}

void placement_step(CanvasFrame& f) {
  AppState& app = f.app;
  if (!app.pending_placement || !f.sheet.editable) return;
  if (f.pressed(key_code::k_escape)) {
    app.pending_placement.reset();
    return;
  }
  if (f.primary_clicked() && f.in.pointer && f.drawing_area.contains(*f.in.pointer))
    place_pending(app, f.sheet, f.to_sheet(*f.in.pointer));
}

}  // namespace

bool CanvasInput::clicked_with(PointerButton button) const {
  return std::any_of(releases.begin(), releases.end(),
                     [&](const PointerRelease& r) { return r.button == button && r.clicks > 0; });
}

bool CanvasInput::double_clicked() const {
  return std::any_of(releases.begin(), releases.end(),
                     [](const PointerRelease& r) { return r.button == PointerButton::Primary && r.clicks == 2; });
}

bool CanvasInput::released(PointerButton button) const {
  return std::any_of(releases.begin(), releases.end(), [&](const PointerRelease& r) { return r.button == button; });
}

Vec2 wire_elbow(Vec2 last, Vec2 target) {
  return std::fabs(target.y - last.y) <= std::fabs(target.x - last.x) ? Vec2{target.x, last.y}
                                                                       : Vec2{last.x, target.y};
}

void handle_canvas_input(AppState& app, Sheet& sheet, const CanvasInput& input, const Rect& drawing_area,
                         float mm_per_point) {
  CanvasFrame f{app, sheet, input, drawing_area, mm_per_point};
  switch (app.tool_mode) {
    case ToolMode::Pan:
      return;  // the view pans
    case ToolMode::Connection:
      connection_steps(f);
      break;
    case ToolMode::Selector:
      // Control (Super) held pans the view; only a click gets through.
      if (input.keys.super && !f.primary_clicked()) return;
      selector_steps(f);
      break;
  }
  placement_step(f);
}

}  // namespace qv
