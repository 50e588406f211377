/*
 * Copies the main sheet of a project and the sheets its blocks refer to into a single sheet
 * without nesting. flatten_project prepares one FlattenContext, and flatten_sheet walks a sheet's
 * blocks with it, recursing through expand_subsystem, while a SheetPlacement carries the id
 * prefix, offset and instance number of the sheet being copied. Ports of a nested sheet are joined
 * to the block that holds it by bridge wires between points. Blocks and pins without a place in a
 * drawing go to a lane whose entries are indices into the growing sheet, so blocks, wires and pins
 * may only be appended until move_lane_past_copies has run as the last step.
 */
#include "model/flattener/flatten.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.h"
#include "model/flattener/mode_selector.h"
#include "model/flattener/state_machine.h"
#include "model/ports.h"

namespace qv {

namespace {

// ---- Errors ---------------------------------------------------------------------------

FlattenError make_error(FlattenError::Kind kind, std::string message) {
  FlattenError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// ---- Block dispatch -------------------------------------------------------------------

bool is_port_block(const Block& block) {
  return block.block_type_id == "InputPort" || block.block_type_id == "OutputPort";
}

bool is_settings_block(const Block& block) {
  return block.block_type_id == "SolverConfig" || block.block_type_id == "ProjectSettings";
}

// The definition sheet a block names; empty when the parameter is missing.
std::string definition_sheet_name(const Block& block) {
  return block.parameter_text("definition_sheet").value_or(std::string());
}

// Replaces the block by the contents of its definition sheet, so the block itself is never copied.
// Its pins survive as the outer ends of the bridge wires.
FlattenStatus expand_subsystem(const Block& block, const Sheet& sheet, const Project& project,
                               const BlockRegistry& catalogue, const SheetPlacement& at, FlattenContext& context) {
  const std::string name = definition_sheet_name(block);
  // A blank name is not an error: the block then adds nothing to the flat sheet. Trimming serves
  // this test alone, and the name goes on to the lookup as it was stored.
  if (trim(name).empty()) return Unit{};
  // Tested before the lookup, so a reference to the main sheet is a cycle too.
  if (context.expanding_sheets.contains(name)) return FlattenError::cyclic_reference(sheet.sheet_name, name);
  const SheetMap::Entry* definition = find_sheet_by_name(project, name, SheetType::Subsystem);
  if (!definition) return FlattenError::unknown_subsystem_sheet(name, block.id);

  // The bridges use `inner` for their far ends and the recursion uses it for its copies. Both must
  // get the same placement, since a second call would hand out another instance number.
  const SheetPlacement inner = child_placement(at, block, name, context);
  bridge_subsystem_ports(block, definition->sheet.blocks, catalogue, at, inner, context);
  // The set holds the sheets open on the current branch, not those already seen. Two blocks side
  // by side may both name sheet A, because A is taken out again after the first; A inside B inside
  // A is refused. The erase runs before the status is returned, so a failure leaves the set
  // balanced too.
  context.expanding_sheets.insert(name);
  FlattenStatus status = flatten_sheet(definition->sheet, project, catalogue, inner, context);
  context.expanding_sheets.erase(name);
  return status;
}

// Maps each port name to the sheet position of its block's pin, moved by `offset`. Blocks without
// a port name, without a symbol or without a pin of the wanted kind are left out.
std::map<std::string, Vec2> port_block_positions(std::span<const Block> blocks, const BlockRegistry& catalogue,
                                                 Vec2 offset, std::string_view type, PortKind pin) {
  std::map<std::string, Vec2> positions;
  for (const Block& block : blocks) {
    if (block.block_type_id != type) continue;
    std::optional<std::string> name = block.parameter_text("port_name");
    if (!name || name->empty()) continue;
    std::optional<Vec2> at;
    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    // The first pin of the wanted kind decides; later ones in the same symbol are ignored.
    for (const PrimitiveKind& p : *symbol) {
      if (const auto* out = std::get_if<OutputPrimitive>(&p); out && pin == PortKind::Output)
        at = port_position(block, out->center_offset);
      else if (const auto* in = std::get_if<InputPrimitive>(&p); in && pin == PortKind::Input)
        at = port_position(block, in->center_offset);
      if (at) break;
    }
    // When two port blocks share a name, the later one in the sheet's order replaces the earlier.
    if (at) positions[*name] = *at + offset;
  }
  return positions;
}

// ---- The generated lane ---------------------------------------------------------------

// Between two slots, and between the copies and the lane: far beyond the 1.25 mm within
// which points and wires meet.
constexpr float k_lane_gap = 10;

// The corner of a new slot that holds `size`.
Vec2 take_slot(GeneratedLane& lane, Vec2 size) {
  // Slots run down the diagonal, so two of them overlap on neither axis. With lane.next at 0, a
  // size of 30 by 12 takes the corner (0, 0) and moves lane.next to 40, the larger side plus the
  // gap.
  const Vec2 corner{lane.next, lane.next};
  lane.next += std::max(size.x, size.y) + k_lane_gap;
  return corner;
}

// Moves the lane k_lane_gap past every finite coordinate of the copied pins, wire points
// and labels, on both axes.
void move_lane_past_copies(FlattenContext& context, const BlockRegistry& catalogue) {
  // Must run once, after the last copy and bridge: an object appended later would not count
  // towards the extent, and a second run would shift the lane again. Until then lane coordinates
  // may coincide with those of copied objects.
  GeneratedLane& lane = context.lane;
  Sheet& flat = context.sheet;
  if (lane.blocks.empty() && lane.pins.empty()) return;
  std::vector<char> in_lane(flat.blocks.size(), 0);
  for (std::size_t b : lane.blocks) in_lane[b] = 1;
  // The binary searches below need sorted lists, and pins may have been added to the blocks in any
  // order.
  std::sort(lane.pins.begin(), lane.pins.end());
  std::sort(lane.wire_points.begin(), lane.wire_points.end());
  const auto listed = [](const std::vector<std::pair<std::size_t, std::size_t>>& list, std::size_t a, std::size_t b) {
    return std::binary_search(list.begin(), list.end(), std::pair{a, b});
  };

  // Minus infinity marks an axis on which no finite coordinate has been met. Each axis is tested
  // separately, so a point with one infinite or NaN coordinate still counts on the other, and no
  // such value can carry the lane away.
  constexpr float none = -std::numeric_limits<float>::infinity();
  Vec2 far{none, none};
  const auto include = [&](Vec2 p) {
    if (std::isfinite(p.x)) far.x = std::max(far.x, p.x);
    if (std::isfinite(p.y)) far.y = std::max(far.y, p.y);
  };
  for (std::size_t b = 0; b < flat.blocks.size(); ++b) {
    if (in_lane[b]) continue;
    const Block& block = flat.blocks[b];
    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    for (std::size_t i = 0; i < symbol->size(); ++i) {
      // A lane pin can sit on a block that is itself a copy. Its position is still a lane
      // coordinate and would distort the extent of the drawing.
      if (listed(lane.pins, b, i)) continue;
      const PrimitiveKind& p = (*symbol)[i];
      if (const auto* in = std::get_if<InputPrimitive>(&p)) include(port_position(block, in->center_offset));
      if (const auto* out = std::get_if<OutputPrimitive>(&p)) include(port_position(block, out->center_offset));
    }
  }
  for (std::size_t w = 0; w < flat.connections.size(); ++w)
    for (std::size_t i = 0; i < flat.connections[w].points.size(); ++i)
      if (!listed(lane.wire_points, w, i)) include(flat.connections[w].points[i]);
  for (const DataLabel& label : flat.data_labels) include(label.pos_mm);

  // An axis without a finite coordinate counts as 0. Copies reaching to (200, 80) give a shift of
  // (210, 90).
  const Vec2 shift{(far.x == none ? 0 : far.x) + k_lane_gap, (far.y == none ? 0 : far.y) + k_lane_gap};
  for (std::size_t b : lane.blocks) flat.blocks[b].pos_mm = flat.blocks[b].pos_mm + shift;
  for (const auto& [w, i] : lane.wire_points) flat.connections[w].points[i] = flat.connections[w].points[i] + shift;
  // The block of a lane pin stays where it is, so the pin moves through its offset. That offset is
  // stored before the block's transform is applied, hence the shift is first turned back into the
  // block's own axes; otherwise a rotated block would send its pin the wrong way and part it from
  // its wire.
  for (const auto& [b, i] : lane.pins) {
    Block& block = flat.blocks[b];
    auto& pin = std::get<InputPrimitive>(block.custom_primitives->at(i));
    pin.center_offset = pin.center_offset + remove_transform(block.transform, shift);
  }
}

}  // namespace

// ---- Errors -------------------------------------------------------------------------------

FlattenError FlattenError::no_main_sheet() { return make_error(Kind::NoMainSheet, "project has no main sheet"); }

FlattenError FlattenError::unknown_subsystem_sheet(std::string sheet, ObjectId block_id) {
  // The message has to be built before the name is moved into the field. The other factories below
  // keep the same order.
  FlattenError e = make_error(Kind::UnknownSubsystemSheet, "Subsystem references unknown sheet '" + sheet + "'");
  e.sheet = std::move(sheet);
  e.block_id = block_id;
  return e;
}

FlattenError FlattenError::cyclic_reference(std::string from, std::string to) {
  FlattenError e =
      make_error(Kind::CyclicSubsystemReference, "cyclic Subsystem reference: '" + from + "' \u2192 '" + to + "'");
  e.from = std::move(from);
  e.to = std::move(to);
  return e;
}

FlattenError FlattenError::unknown_mode_selector_sheet(std::string sheet, ObjectId block_id) {
  FlattenError e =
      make_error(Kind::UnknownModeSelectorSheet, "ModeSelector references unknown sheet '" + sheet + "'");
  e.sheet = std::move(sheet);
  e.block_id = block_id;
  return e;
}

FlattenError FlattenError::port_mismatch(std::string reference, std::string sheet, std::string detail,
                                         ObjectId block_id) {
  FlattenError e = make_error(Kind::ModeSelectorPortMismatch,
                              "ModeSelector port mismatch: sheet '" + sheet + "' differs from '" + reference + "': " +
                                  detail);
  e.reference = std::move(reference);
  e.sheet = std::move(sheet);
  e.detail = std::move(detail);
  e.block_id = block_id;
  return e;
}

FlattenError FlattenError::nesting_too_deep(std::string sheet) {
  FlattenError e = make_error(Kind::NestingTooDeep, "sheets nest deeper than " + std::to_string(k_max_sheet_nesting) +
                                                        " levels at '" + sheet + "'");
  e.sheet = std::move(sheet);
  return e;
}

// ---- Flattening -----------------------------------------------------------------------------

Result<FlattenedProject, FlattenError> flatten_project(const Project& project, const BlockRegistry& catalogue) {
  // The main sheet is found by id, whereas nested sheets are found by name.
  const Sheet* main = project.sheets.find(project.main_sheet_id);
  if (!main) return FlattenError::no_main_sheet();

  FlattenContext context;
  Sheet& flat = context.sheet;
  flat.sheet_name = main->sheet_name;
  flat.description = main->description;
  flat.area = main->area;
  flat.margin_left_mm = main->margin_left_mm;
  flat.margin_right_mm = main->margin_right_mm;
  flat.margin_top_mm = main->margin_top_mm;
  flat.margin_bottom_mm = main->margin_bottom_mm;
  flat.show_iso_5457 = main->show_iso_5457;
  flat.show_iso_7200 = main->show_iso_7200;
  flat.zoomable = main->zoomable;
  flat.sheet_type = main->sheet_type;
  flat.iso_data = main->iso_data;
  flat.editable = false;

  // This name stays in the set for the whole run, unlike those that expand_subsystem takes out
  // again.
  context.expanding_sheets.insert(main->sheet_name);
  constexpr std::uint64_t k_generated_base = 1'000'000;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Generated numbers start a million above the project's own counter: 42 gives 1000042. The
  // comparison subtracts from the maximum instead of adding to the counter, so the test itself
  // cannot wrap, and a counter too near the top is clamped.
  context.bridge_counter =
      project.next_id_counter > max - k_generated_base ? max : project.next_id_counter + k_generated_base;

  // The empty prefix marks the main sheet: its objects keep their ids and label names, and its
  // settings blocks are copied.
  FlattenStatus status = flatten_sheet(*main, project, catalogue, {"", {main->sheet_name}, {0, 0}}, context);
  if (!status) return status.failure();
  move_lane_past_copies(context, catalogue);
  return FlattenedProject{std::move(context.sheet), std::move(context.block_origins),
                          std::move(context.drawn_blocks)};
}

// Appends everything the sheet contributes, nested sheets included, and stops at the first error,
// leaving what was already appended in the context. Blocks are handled in their stored order, so
// the contents of a nested sheet come before the wires of the sheet that holds it.
FlattenStatus flatten_sheet(const Sheet& sheet, const Project& project, const BlockRegistry& catalogue,
                            const SheetPlacement& at, FlattenContext& context) {
  // The path holds the main sheet too.
  if (at.sheet_path.size() > k_max_sheet_nesting + 1) return FlattenError::nesting_too_deep(sheet.sheet_name);
  for (const Block& block : sheet.blocks) {
    if (is_port_block(block)) continue;  // bridge wires take their place
    // Settings count from the main sheet alone; those on a nested sheet are dropped.
    if (is_settings_block(block) && !at.prefix.empty()) continue;
    FlattenStatus status = Unit{};
    // A StateMachine without a definition sheet is copied like an ordinary block, while a
    // Subsystem without one leaves no copy.
    if (block.block_type_id == "Subsystem")
      status = expand_subsystem(block, sheet, project, catalogue, at, context);
    else if (block.block_type_id == "ModeSelector")
      status = flatten_mode_selector(block, sheet, project, catalogue, at, context);
    else if (block.block_type_id == "StateMachine" && !trim(definition_sheet_name(block)).empty())
      status = flatten_state_machine(block, project, catalogue, at, context);
    else
      append_block_copy(block, at, context);
    if (!status) return status;
  }
  append_wires_and_labels(sheet, at, context);
  return Unit{};
}

// The prefix chains the ids of the holding blocks: block 7 on the main sheet gives "7", and block
// 12 inside it gives "7/12". Offsets add up likewise, so a block at (50, 20) on a sheet placed at
// (100, 0) puts its contents at (150, 20).
SheetPlacement child_placement(const SheetPlacement& at, const Block& block, std::string_view sheet_name,
                               FlattenContext& context) {
  const std::string id = std::to_string(block.id.value);
  return nested_placement(at, at.prefix.empty() ? id : at.prefix + "/" + id, sheet_name, at.offset + block.pos_mm,
                          block.id, context);
}

// Each call draws a fresh instance number, so two placements of one sheet can be told apart even
// where their coordinates coincide. The path and the holders both grow by one entry per level; the
// path is one longer because it starts with the main sheet.
SheetPlacement nested_placement(const SheetPlacement& at, std::string prefix, std::string_view sheet_name,
                                Vec2 offset, ObjectId holder, FlattenContext& context) {
  SheetPlacement child;
  child.prefix = std::move(prefix);
  child.sheet_path = at.sheet_path;
  child.sheet_path.emplace_back(sheet_name);
  child.offset = offset;
  child.instance = context.next_instance++;
  child.holders = at.holders;
  child.holders.push_back(holder);
  return child;
}

// ---- Ids --------------------------------------------------------------------------------------

std::string drawn_block_text(const DrawnBlock& block) {
  // The sheet names are joined with slashes, so the path Main, Motor reads "Main/Motor".
  std::string text = format_object_id(block.id) + " on ";
  for (std::size_t i = 0; i < block.sheet_path.size(); ++i) text += (i == 0 ? "" : "/") + block.sheet_path[i];
  return text;
}

// Derives the id from the text of the prefix and the old number: object 3 under "7/12" uses
// "7/12/3". The holders' ids in the prefix give two placements of the same sheet different texts.
ObjectId flat_object_id(std::string_view prefix, ObjectId id) {
  if (prefix.empty()) return id;
  std::string text(prefix);
  text += '/';
  text += std::to_string(id.value);
  return text_object_id(text);
}

ObjectId next_generated_id(FlattenContext& context) {
  // The counter advances with every call, so the order in which bridges are made decides their
  // ids. Reordering the calls changes the ids of the flat sheet.
  const ObjectId id = text_object_id("flatten_bridge_" + std::to_string(context.bridge_counter));
  ++context.bridge_counter;
  return id;
}

// ---- Copies -------------------------------------------------------------------------------------

Block& append_block_copy(const Block& block, const SheetPlacement& at, FlattenContext& context) {
  // The returned reference points into the flat sheet's block vector and is good only until the
  // next block is appended; an index lasts longer.
  Block copy = block;
  copy.id = flat_object_id(at.prefix, block.id);
  copy.pos_mm = at.offset + block.pos_mm;
  copy.sheet_instance = at.instance;
  // From here on the copy drops what was worked out for the block on its own sheet, such as its
  // order, messages, sources and bounds, none of which describes it on the flat sheet.
  copy.execution_order.reset();
  copy.messages.clear();
  copy.input_sources.clear();
  copy.screen_bounds = Rect::empty();
  copy.bounds_mm = Rect::empty();
  copy.ink_bounds_mm = Rect::empty();

  const std::string* label = block.string_parameter("label");
  // Both records are keyed by the flat id and must be written before the copy is moved into the
  // sheet. A missing or empty label falls back to the block type.
  context.block_origins[copy.id] =
      BlockOrigin{at.sheet_path, label && !label->empty() ? *label : block.block_type_id};
  context.drawn_blocks[copy.id] = DrawnBlock{block.id, at.sheet_path, at.holders};
  context.sheet.blocks.push_back(std::move(copy));
  return context.sheet.blocks.back();
}

void append_wires_and_labels(const Sheet& sheet, const SheetPlacement& at, FlattenContext& context) {
  for (const Connection& wire : sheet.connections) {
    Connection copy = wire;
    copy.id = flat_object_id(at.prefix, wire.id);
    for (Vec2& p : copy.points) p = p + at.offset;
    copy.source = SignalSource::unconnected();
    copy.drawn_points.clear();
    copy.marked = false;
    copy.sheet_instance = at.instance;
    // A copied wire stays within one instance. A value in bridge_to is what sets the wires of
    // add_bridge_wire apart.
    copy.bridge_to.reset();
    context.sheet.connections.push_back(std::move(copy));
  }
  std::string path_prefix;
  // Labels of nested sheets are qualified by the whole path, main sheet included: "speed" on Motor
  // under Main becomes "Main/Motor/speed". On the main sheet it stays "speed".
  if (!at.prefix.empty()) {
    for (const std::string& name : at.sheet_path) path_prefix += name + "/";
  }
  for (const DataLabel& label : sheet.data_labels) {
    DataLabel copy = label;
    copy.id = flat_object_id(at.prefix, label.id);
    copy.pos_mm = at.offset + label.pos_mm;
    copy.name = path_prefix + label.name;
    copy.source = SignalSource::unconnected();
    copy.screen_bounds = Rect::empty();
    copy.sheet_instance = at.instance;
    context.sheet.data_labels.push_back(std::move(copy));
  }
}

// ---- Bridges and generated blocks -------------------------------------------------------------

std::map<std::string, Vec2> input_port_positions(std::span<const Block> blocks, const BlockRegistry& catalogue,
                                                 Vec2 offset) {
  // Seen from inside its sheet an InputPort is where a signal starts, so the pin to look for is an
  // output. For an OutputPort it is the reverse.
  return port_block_positions(blocks, catalogue, offset, "InputPort", PortKind::Output);
}

std::map<std::string, Vec2> output_port_positions(std::span<const Block> blocks, const BlockRegistry& catalogue,
                                                  Vec2 offset) {
  return port_block_positions(blocks, catalogue, offset, "OutputPort", PortKind::Input);
}

// Pairs the block's pins with the port blocks of its definition by exact name and kind. A name
// found on one side only gets no wire and raises no error.
void bridge_subsystem_ports(const Block& block, std::span<const Block> definition_blocks,
                            const BlockRegistry& catalogue, const SheetPlacement& outer, const SheetPlacement& inner,
                            FlattenContext& context) {
  const std::map<std::string, Vec2> inner_inputs = input_port_positions(definition_blocks, catalogue, inner.offset);
  const std::map<std::string, Vec2> inner_outputs = output_port_positions(definition_blocks, catalogue, inner.offset);
  const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
  if (!symbol) return;
  // The block is still the one from the source sheet, so the outer offset has to be added here.
  // The inner positions had theirs added when they were collected.
  const auto pin = [&](Vec2 center_offset) {
    return FlatPoint{port_position(block, center_offset) + outer.offset, outer.instance};
  };
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      if (auto it = inner_inputs.find(in->name); it != inner_inputs.end())
        add_bridge_wire(context, pin(in->center_offset), FlatPoint{it->second, inner.instance});
    } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      if (auto it = inner_outputs.find(out->name); it != inner_outputs.end())
        add_bridge_wire(context, FlatPoint{it->second, inner.instance}, pin(out->center_offset));
    }
  }
}

// Wires are made from the giving end to the receiving end, so point 0 is the source. The wire
// belongs to the source's instance, and bridge_to names the instance its other end reaches into.
void add_bridge_wire(FlattenContext& context, FlatPoint from, FlatPoint to) {
  Connection wire;
  wire.id = next_generated_id(context);
  wire.points = {from.at, to.at};
  wire.stroke_width = 0.5f;
  wire.stroke_color = {0, 0, 0, 255};
  wire.signal.signal_type = SignalType::Float;
  wire.sheet_instance = from.instance;
  wire.bridge_to = to.instance;
  // The index the wire is about to get. Ends in the lane are listed with it so that they later
  // move together with the pins they touch.
  const std::size_t index = context.sheet.connections.size();
  if (from.in_lane) context.lane.wire_points.emplace_back(index, 0);
  if (to.in_lane) context.lane.wire_points.emplace_back(index, 1);
  context.sheet.connections.push_back(std::move(wire));
}

// Puts the block into a slot of its own and returns its index in the flat sheet. Whatever position
// it came with is discarded, and its id must already be final, as the drawn block is recorded
// under it.
std::size_t append_lane_block(FlattenContext& context, const BlockRegistry& catalogue, Block block,
                              DrawnBlock drawn, SheetInstance instance) {
  context.drawn_blocks[block.id] = std::move(drawn);
  block.sheet_instance = instance;
  block.pos_mm = {0, 0};
  Rect pins = Rect::empty();
  // With the position at zero, the ports give their extent relative to the block. Ports spanning
  // (-5, 0) to (5, 10) in a slot at (40, 40) put the block at (45, 40), so that their lowest
  // corner meets the slot's.
  for_each_port(block, catalogue, [&](const PortHit& port) { pins.include(port.position); });
  if (pins.is_empty()) pins = {};
  block.pos_mm = take_slot(context.lane, pins.size()) - pins.min;
  const std::size_t index = context.sheet.blocks.size();
  context.lane.blocks.push_back(index);
  context.sheet.blocks.push_back(std::move(block));
  return index;
}

// A port of a block already in the flat sheet, ready to be an end of add_bridge_wire. For a lane
// block the position is provisional, and in_lane makes the wire end follow the final shift.
std::optional<FlatPoint> flat_port(const FlattenContext& context, std::size_t index, const BlockRegistry& catalogue,
                                   PortKind kind, std::string_view name) {
  const Block& block = context.sheet.blocks[index];
  const std::optional<Vec2> at = find_named_port(block, catalogue, kind, name);
  if (!at) return std::nullopt;
  const GeneratedLane& lane = context.lane;
  return FlatPoint{*at, block.sheet_instance,
                   std::binary_search(lane.blocks.begin(), lane.blocks.end(), index)};  // appended in order
}

// Adds an input to a block already in the flat sheet but places the pin in the lane, away from the
// block. The block must have its own custom_primitives and must not be a lane block itself, or the
// final shift would reach the pin twice.
FlatPoint add_lane_pin(FlattenContext& context, std::size_t index, InputPrimitive pin) {
  Block& block = context.sheet.blocks[index];
  const Vec2 at = take_slot(context.lane, {0, 0});
  // The slot is a sheet position, whereas the pin stores an offset from before the block's
  // transform.
  pin.center_offset = remove_transform(block.transform, at - block.pos_mm);
  std::vector<PrimitiveKind>& symbol = block.custom_primitives.value();
  // The size before the push is the index the new pin will have.
  context.lane.pins.emplace_back(index, symbol.size());
  symbol.push_back(std::move(pin));
  // The position is worked out again from the stored offset, so the wire end equals what later
  // port lookups compute, even if the way through the transform has rounded the slot's corner.
  return {port_position(block, std::get<InputPrimitive>(symbol.back()).center_offset), block.sheet_instance, true};
}

Block make_generated_block(ObjectId id, std::string_view block_type, const BlockRegistry& catalogue,
                           ParameterMap parameters, Vec2 position) {
  Block block;
  block.id = id;
  block.pos_mm = position;
  block.block_type_id = std::string(block_type);
  // A type the catalogue does not know gets index 0, while block_type_id still holds the name
  // asked for.
  block.block_type_index = catalogue.find_block_type(block_type).value_or(0);
  block.display_name = default_block_name(block_type, id);
  block.parameter_values = std::move(parameters);
  return block;
}

// Here `at` is an offset within the block's symbol, not a sheet position. add_lane_pin overwrites
// it when the pin goes to the lane.
InputPrimitive generated_input(std::string name, Vec2 at, SignalType type, bool name_visible, Direction direction) {
  InputPrimitive pin;
  pin.center_offset = at;
  pin.name = std::move(name);
  pin.signal_type = type;
  pin.name_visible = name_visible;
  pin.direction = direction;
  pin.show_arrow = false;
  return pin;
}

// The offset is relative to the block as in generated_input, but it stays as given, since
// add_lane_pin takes inputs only.
OutputPrimitive generated_output(std::string name, Vec2 at, SignalType type, bool name_visible, Direction direction) {
  OutputPrimitive pin;
  pin.center_offset = at;
  pin.name = std::move(name);
  pin.signal_type = type;
  pin.name_visible = name_visible;
  pin.direction = direction;
  return pin;
}

}  // namespace qv
