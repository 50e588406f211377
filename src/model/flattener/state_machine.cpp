#include "model/flattener/state_machine.h"

#include <optional>
#include <unordered_map>

#include "model/flattener/state_machine_block.h"
#include "model/ports.h"
#include "simulation/transition_code.h"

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
  Block& flat(ObjectId source) { return context_.sheet.blocks[copies_.at(source).flat_index]; }
  std::optional<Vec2> position(ObjectId source) const {
    auto it = copies_.find(source);
    if (it == copies_.end()) return std::nullopt;
    return context_.sheet.blocks[it->second.flat_index].pos_mm;
  }
  std::optional<Vec2> port(ObjectId source, PortKind kind, std::string_view name) const {
    auto it = copies_.find(source);
    if (it == copies_.end()) return std::nullopt;
    return find_named_port(context_.sheet.blocks[it->second.flat_index], catalogue_, kind, name);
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

void bridge(FlattenContext& context, std::optional<Vec2> from, std::optional<Vec2> to) {
  if (from && to) add_bridge_wire(context, *from, *to);
}

}  // namespace

FlattenStatus flatten_state_machine(const Block& machine, const Project& project, const BlockRegistry& catalogue,
                                    const SheetPlacement& at, FlattenContext& context) {
  const std::string name = machine.parameter_text("definition_sheet").value_or(std::string());
  const SheetMap::Entry* entry = find_sheet_by_name(project, name, SheetType::StateDiagram);
  if (!entry) return FlattenError::unknown_subsystem_sheet(name, machine.id);
  const Sheet& definition = entry->sheet;
  const SheetPlacement child = child_placement(at, machine, name);
  const StateMachineModel model = analyze_state_machine(definition, machine);

  // The diagram, copied as a nested sheet; no block on it is expanded.
  Copies copies(context, catalogue);
  std::unordered_map<ObjectId, Vec2> timeout_pins;  // by State block id
  const Block* start = nullptr;
  for (const Block& block : definition.blocks) {
    if (block.block_type_id == "InputPort" || block.block_type_id == "OutputPort") continue;
    Block& copy = append_block_copy(block, child, context);
    copies.add(block);
    if (block.block_type_id == "Start" && !start) start = &block;
    if (block.block_type_id != "State") continue;
    std::vector<PrimitiveKind>& symbol = own_symbol(copy, catalogue);
    symbol.push_back(generated_input("deactivate", {0, -10}, SignalType::Logic, false, Direction::Down));
    if (timeout_enabled(block))
      if (std::optional<Vec2> pin = remove_timeout_pin(copy, symbol)) timeout_pins.emplace(block.id, *pin);
  }
  append_wires_and_labels(definition, child, context);

  bridge_subsystem_ports(machine, definition.blocks, catalogue, at.offset, child.offset, context);

  // Condition inputs of the transitions, fed from the diagram's named signals.
  const std::map<std::string, Vec2> signals = signal_positions(definition, catalogue, child.offset);
  for (const Block& transition : definition.blocks) {
    if (transition.block_type_id != "Transition" || !copies.contains(transition.id)) continue;
    const ParameterValue* pickup = transition.parameter("pickup_time");
    const TransitionCode code =
        compile_transition_conditions(transition.parameter_text("conditions").value_or("[]"),
                                      pickup && pickup->is_float() ? pickup->as_float() : 0.0f);
    if (code.signals.empty()) continue;
    std::vector<PrimitiveKind>& symbol = own_symbol(copies.flat(transition.id), catalogue);
    float y = 5;
    for (const auto& [signal, type] : code.signals) {
      symbol.push_back(generated_input(signal, {-5, y}, type, false, Direction::Right));
      y += 5;
    }
    for (const auto& [signal, type] : code.signals)
      if (auto from = signals.find(signal); from != signals.end())
        bridge(context, from->second, copies.port(transition.id, PortKind::Input, signal));
  }

  // The generated block where the StateMachine block stood.
  const std::size_t generated = context.sheet.blocks.size();
  Block machine_block = build_state_machine_block(model, generate_state_machine_code(model),
                                                  next_generated_id(context), child.offset, catalogue);
  context.block_origins[machine_block.id] = BlockOrigin{child.sheet_path, "StateMachine"};
  context.sheet.blocks.push_back(std::move(machine_block));
  auto generated_port = [&](PortKind kind, const std::string& port) {
    return find_named_port(context.sheet.blocks[generated], catalogue, kind, port);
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
    const std::optional<Vec2> state_position = copies.position(state);
    if (!state_position) continue;
    const std::size_t merge = context.sheet.blocks.size();
    context.sheet.blocks.push_back(build_entry_merge_block(entries.size(), next_generated_id(context),
                                                           *state_position - Vec2{25, 0}, catalogue));
    auto merge_port = [&](PortKind kind, const std::string& port) {
      return find_named_port(context.sheet.blocks[merge], catalogue, kind, port);
    };
    for (std::size_t j = 0; j < entries.size(); ++j)
      bridge(context, copies.port(state, PortKind::Input, entries[j]),
             merge_port(PortKind::Input, "in" + std::to_string(j)));
    bridge(context, merge_port(PortKind::Output, "out"), generated_port(PortKind::Input, enter));
  }

  if (start)
    bridge(context, copies.port(start->id, PortKind::Output, "out"), generated_port(PortKind::Input, "start_pulse"));

  // The machine's state onto the wires of the StateMachine block's own "state" pin.
  std::optional<Vec2> state_pin = find_named_port(machine, catalogue, PortKind::Output, "state");
  if (state_pin) *state_pin = *state_pin + at.offset;
  bridge(context, generated_port(PortKind::Output, "state"), state_pin);

  // Each State copy is switched off by its "deactivate_{k}"; its timeout wires are driven
  // by "timeout_{k}" (a state without duration has no such output: they stay false).
  for (std::size_t k = 0; k < model.states.size(); ++k) {
    const ObjectId state = model.states[k].state_block_id;
    if (!copies.contains(state)) continue;
    bridge(context, generated_port(PortKind::Output, "deactivate_" + std::to_string(k)),
           copies.port(state, PortKind::Input, "deactivate"));
    if (auto pin = timeout_pins.find(state); pin != timeout_pins.end())
      bridge(context, generated_port(PortKind::Output, "timeout_" + std::to_string(k)), pin->second);
  }
  return Unit{};
}

}  // namespace qv
