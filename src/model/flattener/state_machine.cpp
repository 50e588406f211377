#include "model/flattener/state_machine.h"

#include <optional>
#include <unordered_map>

#include "model/flattener/state_machine_block.h"
#include "model/ports.h"
#include "model/flattener/transition_conditions.h"

namespace qv {

namespace {

// The symbol of a flat copy, made its own so that pins can be added or removed.
std::vector<PrimitiveKind>& own_symbol(Block& copy, const BlockRegistry& catalogue) {
  if (!copy.custom_primitives) {
    const std::vector<PrimitiveKind>* symbol = block_symbol(copy, catalogue);
    copy.custom_primitives = symbol ? *symbol : std::vector<PrimitiveKind>();
  }
  return *copy.custom_primitives;
}

// Takes the "timeout" output off a State copy: the generated block drives its wires
// instead, so they keep one driver. Returns where the pin was.
std::optional<Vec2> remove_timeout_pin(Block& copy, std::vector<PrimitiveKind>& symbol) {
  for (auto it = symbol.begin(); it != symbol.end(); ++it)
    if (const auto* out = std::get_if<OutputPrimitive>(&*it); out && out->name == "timeout") {
      const Vec2 at = port_position(copy, out->center_offset);
      symbol.erase(it);
      return at;
    }
  return std::nullopt;
}

bool timeout_enabled(const Block& state) {
  const ParameterValue* v = state.parameter("timeout_enabled");
  return v && v->is_bool() && v->as_bool();
}

// The flat copies of the diagram's blocks, by their ids on the diagram.
class Copies {
 public:
  Copies(FlattenContext& context, const BlockRegistry& catalogue) : context_(context), catalogue_(catalogue) {}

  void add(const Block& source) { copies_.emplace(source.id, Entry{&source, context_.sheet.blocks.size() - 1}); }
  bool contains(ObjectId source) const { return copies_.contains(source); }
  const Block* source(ObjectId id) const { return copies_.at(id).source; }
  std::size_t index(ObjectId source) const { return copies_.at(source).flat_index; }
  // A port the copy brought from the diagram.
  std::optional<FlatPoint> port(ObjectId source, PortKind kind, std::string_view name) const {
    auto it = copies_.find(source);
    if (it == copies_.end()) return std::nullopt;
    return flat_port(context_, it->second.flat_index, catalogue_, kind, name);
  }

 private:
  struct Entry {
    const Block* source;
    std::size_t flat_index;
  };
  FlattenContext& context_;
  const BlockRegistry& catalogue_;
  std::unordered_map<ObjectId, Entry> copies_;
};

// Condition signal → where it is offered on the flat sheet: the diagram's imports, then
// the outputs that drive its named data labels.
std::map<std::string, Vec2> signal_positions(const Sheet& definition, const BlockRegistry& catalogue, Vec2 offset) {
  std::map<std::string, Vec2> positions = input_port_positions(definition.blocks, catalogue, offset);
  for (const DataLabel& label : definition.data_labels) {
    const SignalSource::Driven* driver = label.source.driver();
    if (label.name.empty() || positions.contains(label.name) || !driver) continue;
    for (const Block& block : definition.blocks)
      if (block.id == driver->block_id) {
        if (std::optional<Vec2> at = find_named_port(block, catalogue, PortKind::Output, driver->port_name))
          positions.emplace(label.name, *at + offset);
        break;
      }
  }
  return positions;
}

void bridge(FlattenContext& context, std::optional<FlatPoint> from, std::optional<FlatPoint> to) {
  if (from && to) add_bridge_wire(context, *from, *to);
}

std::optional<FlatPoint> among_copies(std::optional<Vec2> at, SheetInstance instance) {
  if (!at) return std::nullopt;
  return FlatPoint{*at, instance};
}

}  // namespace

FlattenStatus flatten_state_machine(const Block& machine, const Project& project, const BlockRegistry& catalogue,
                                    const SheetPlacement& at, FlattenContext& context) {
  const std::string name = machine.parameter_text("definition_sheet").value_or(std::string());
  const SheetMap::Entry* entry = find_sheet_by_name(project, name, SheetType::StateDiagram);
  if (!entry) return FlattenError::unknown_subsystem_sheet(name, machine.id);
  const Sheet& definition = entry->sheet;
  const SheetPlacement child = child_placement(at, machine, name, context);
  const StateMachineModel model = analyze_state_machine(definition, machine);

  // The diagram, copied as a nested sheet; no block on it is expanded. Each State copy
  // gets a "deactivate" input in the lane.
  Copies copies(context, catalogue);
  std::unordered_map<ObjectId, Vec2> timeout_pins;          // by State block id
  std::unordered_map<ObjectId, FlatPoint> deactivate_pins;  // by State block id
  const Block* start = nullptr;
  for (const Block& block : definition.blocks) {
    if (block.block_type_id == "InputPort" || block.block_type_id == "OutputPort") continue;
    Block& copy = append_block_copy(block, child, context);
    copies.add(block);
    if (block.block_type_id == "Start" && !start) start = &block;
    if (block.block_type_id != "State") continue;
    std::vector<PrimitiveKind>& symbol = own_symbol(copy, catalogue);
    if (timeout_enabled(block))
      if (std::optional<Vec2> pin = remove_timeout_pin(copy, symbol)) timeout_pins.emplace(block.id, *pin);
    deactivate_pins.emplace(block.id, add_lane_pin(context, copies.index(block.id),
                                                   generated_input("deactivate", {}, SignalType::Logic, false,
                                                                   Direction::Down)));
  }
  append_wires_and_labels(definition, child, context);

  bridge_subsystem_ports(machine, definition.blocks, catalogue, at, child, context);

  // Condition inputs of the transitions, in the lane, fed from the diagram's named signals.
  const std::map<std::string, Vec2> signals = signal_positions(definition, catalogue, child.offset);
  for (const Block& transition : definition.blocks) {
    if (transition.block_type_id != "Transition" || !copies.contains(transition.id)) continue;
    const ParameterValue* pickup = transition.parameter("pickup_time");
    const TransitionCode code =
        compile_transition_conditions(transition.parameter_text("conditions").value_or("[]"),
                                      pickup && pickup->is_float() ? pickup->as_float() : 0.0f);
    if (code.signals.empty()) continue;
    const std::size_t index = copies.index(transition.id);
    own_symbol(context.sheet.blocks[index], catalogue);  // the lane pins go onto a symbol of its own
    std::map<std::string, FlatPoint> inputs;
    for (const auto& [signal, type] : code.signals)
      inputs.emplace(signal, add_lane_pin(context, index, generated_input(signal, {}, type, false, Direction::Right)));
    for (const auto& [signal, type] : code.signals)
      if (auto from = signals.find(signal); from != signals.end())
        bridge(context, FlatPoint{from->second, child.instance}, inputs.at(signal));
  }

  // The generated block where the StateMachine block stood, in the lane.
  const std::size_t generated =
      append_lane_block(context, catalogue,
                        build_state_machine_block(model, generate_state_machine_code(model),
                                                  next_generated_id(context), child.offset, catalogue),
                        {machine.id, at.sheet_path, at.holders}, child.instance);
  context.block_origins[context.sheet.blocks[generated].id] = BlockOrigin{child.sheet_path, "StateMachine"};
  auto generated_port = [&](PortKind kind, const std::string& port) {
    return flat_port(context, generated, catalogue, kind, port);
  };

  // The entry inputs of every state into its "enter_{k}", ORed when there are several.
  for (std::size_t k = 0; k < model.states.size(); ++k) {
    const ObjectId state = model.states[k].state_block_id;
    const std::vector<std::string> entries = state_entry_inputs(*copies.source(state));
    const std::string enter = "enter_" + std::to_string(k);
    if (entries.size() == 1) {
      bridge(context, copies.port(state, PortKind::Input, entries[0]), generated_port(PortKind::Input, enter));
      continue;
    }
    if (!copies.contains(state)) continue;
    Block merge_block = build_entry_merge_block(entries.size(), next_generated_id(context), {}, catalogue);
    const std::size_t merge =
        append_lane_block(context, catalogue, std::move(merge_block), {state, child.sheet_path, child.holders},
                          child.instance);
    for (std::size_t j = 0; j < entries.size(); ++j)
      bridge(context, copies.port(state, PortKind::Input, entries[j]),
             flat_port(context, merge, catalogue, PortKind::Input, "in" + std::to_string(j)));
    bridge(context, flat_port(context, merge, catalogue, PortKind::Output, "out"),
           generated_port(PortKind::Input, enter));
  }

  if (start)
    bridge(context, copies.port(start->id, PortKind::Output, "out"), generated_port(PortKind::Input, "start_pulse"));

  // The machine's state onto the wires of the StateMachine block's own "state" pin.
  std::optional<Vec2> state_pin = find_named_port(machine, catalogue, PortKind::Output, "state");
  if (state_pin) *state_pin = *state_pin + at.offset;
  bridge(context, generated_port(PortKind::Output, "state"), among_copies(state_pin, at.instance));

  // Each State copy is switched off by its "deactivate_{k}"; its timeout wires are driven
  // by "timeout_{k}" (a state without duration has no such output: they stay false).
  for (std::size_t k = 0; k < model.states.size(); ++k) {
    const ObjectId state = model.states[k].state_block_id;
    if (!copies.contains(state)) continue;
    bridge(context, generated_port(PortKind::Output, "deactivate_" + std::to_string(k)), deactivate_pins.at(state));
    if (auto pin = timeout_pins.find(state); pin != timeout_pins.end())
      bridge(context, generated_port(PortKind::Output, "timeout_" + std::to_string(k)),
             FlatPoint{pin->second, child.instance});
  }
  return Unit{};
}

}  // namespace qv
