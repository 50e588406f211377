#include "model/flattener/mode_selector.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "base/text.h"
#include "model/mode_indices.h"
#include "model/ports.h"

namespace qv {

namespace {

constexpr std::string_view k_state_active = "state_active";

// Vertical room per MultiSwitch: its "select" pin, one input per mode 5 mm apart, and a
// 25 mm gap, so that no pin or wire end of one switch comes near another's.
float switch_pitch(std::size_t modes) { return 5.0f * static_cast<float>(modes) + 25.0f; }

// One mode of the selector: its sheet and where it is inlined.
struct SelectorMode {
  std::string name;
  const Sheet* sheet = nullptr;
  Vec2 offset;
  std::map<std::string, Vec2> imports;  // InputPort positions on the flat sheet
  std::map<std::string, Vec2> exports;  // OutputPort positions on the flat sheet
  std::set<std::string> output_names;   // every export name, with a pin or not
};

// The selector's own pins on the flat sheet.
struct SelectorPins {
  std::optional<Vec2> select;
  std::map<std::string, Vec2> inputs;
  std::map<std::string, Vec2> outputs;
};

SelectorPins selector_pins(const Block& selector, const BlockRegistry& catalogue, Vec2 offset) {
  SelectorPins pins;
  const std::vector<PrimitiveKind>* symbol = block_symbol(selector, catalogue);
  if (!symbol) return pins;
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      const Vec2 at = port_position(selector, in->center_offset) + offset;
      if (in->name == "select")
        pins.select = at;
      else
        pins.inputs[in->name] = at;
    } else if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      pins.outputs[out->name] = port_position(selector, out->center_offset) + offset;
    }
  }
  return pins;
}

std::vector<PortSignature> inputs_of(const std::vector<PortSignature>& signatures) {
  std::vector<PortSignature> inputs;
  for (const PortSignature& s : signatures)
    if (s.is_input) inputs.push_back(s);
  return inputs;
}

// Every mode must offer the first mode's inputs, in name, kind and type.
FlattenStatus check_inputs(const Block& selector, const std::vector<SelectorMode>& modes) {
  const std::vector<PortSignature> reference = inputs_of(sheet_port_signatures(modes[0].sheet->blocks));
  for (std::size_t k = 1; k < modes.size(); ++k) {
    const std::vector<PortSignature> inputs = inputs_of(sheet_port_signatures(modes[k].sheet->blocks));
    if (inputs.size() != reference.size())
      return FlattenError::port_mismatch(modes[0].name, modes[k].name,
                                         "input port count differs (" + std::to_string(reference.size()) + " vs " +
                                             std::to_string(inputs.size()) + ")",
                                         selector.id);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!(inputs[i] == reference[i]))
        return FlattenError::port_mismatch(modes[0].name, modes[k].name,
                                           "input port '" + reference[i].name + "' differs (expected " +
                                               reference[i].text() + ", got " + inputs[i].text() + ")",
                                           selector.id);
  }
  return Unit{};
}

// "out = if raw == 5 { 0 } else if raw == 7 { 1 } else { 0 };"
std::string selection_code(const std::vector<std::int32_t>& values) {
  std::string code = "out = ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) code += " else ";
    code += "if raw == " + std::to_string(values[i]) + " { " + std::to_string(i) + " }";
  }
  return code + " else { 0 };";
}

bool needs_remapping(const std::vector<std::int32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != static_cast<std::int64_t>(i)) return true;
  return false;
}

// Appends a generated block with its pins, feedthrough and (when labelled) origin.
void append_generated(FlattenContext& context, Block block, std::vector<PrimitiveKind> pins,
                      const std::vector<std::string>& sheet_path, std::optional<std::string> origin_label) {
  block.custom_primitives = std::move(pins);
  block.feedthrough_override = true;
  if (origin_label) context.block_origins[block.id] = BlockOrigin{sheet_path, std::move(*origin_label)};
  context.sheet.blocks.push_back(std::move(block));
}

// The zero constant that stands in for an output a mode lacks, wired to `pin`.
void append_default_constant(FlattenContext& context, const BlockRegistry& catalogue, SignalType type, Vec2 pin,
                             const std::vector<std::string>& sheet_path) {
  const std::string_view type_name = type == SignalType::Logic     ? "LogicConstant"
                                     : type == SignalType::Integer ? "ConstantInteger"
                                                                   : "Constant";
  const std::optional<std::size_t> index = catalogue.find_block_type(type_name);
  if (!index) return;
  Block constant = Block::new_block(next_generated_id(context), catalogue.block_types, *index, pin.x - 20, pin.y);
  constant.parameter_values["value"] = type == SignalType::Logic     ? ParameterValue::bool_value(false)
                                       : type == SignalType::Integer ? ParameterValue::int_value(0)
                                                                     : ParameterValue::float_value(0.0f);
  context.block_origins[constant.id] = BlockOrigin{sheet_path, std::string(type_name)};
  context.sheet.blocks.push_back(std::move(constant));
  add_bridge_wire(context, {pin.x - 5, pin.y}, pin);
}

}  // namespace

std::string PortSignature::text() const {
  return "(" + debug_quoted(name) + ", " + (is_input ? "true" : "false") + ", " +
         std::string(signal_type_debug_name(signal_type)) + ")";
}

std::vector<PortSignature> sheet_port_signatures(std::span<const Block> blocks) {
  std::vector<PortSignature> signatures;
  for (const Block& block : blocks) {
    const bool is_input = block.block_type_id == "InputPort";
    if (!is_input && block.block_type_id != "OutputPort") continue;
    PortSignature s;
    s.name = block.parameter_text("port_name").value_or(std::string());
    if (is_input && s.name == k_state_active) continue;
    s.is_input = is_input;
    s.signal_type = port_type_from_text(block.parameter_text("signal_type").value_or(std::string()));
    signatures.push_back(std::move(s));
  }
  std::stable_sort(signatures.begin(), signatures.end(), [](const PortSignature& a, const PortSignature& b) {
    if (a.is_input != b.is_input) return a.is_input;
    return a.name < b.name;
  });
  return signatures;
}

FlattenStatus flatten_mode_selector(const Block& selector, const Sheet& holder, const Project& project,
                                    const BlockRegistry& catalogue, const SheetPlacement& at,
                                    FlattenContext& context) {
  const std::vector<std::string> names = read_name_list(selector.parameter_text("subsystem_sheets").value_or(""));
  if (names.empty()) return Unit{};
  const std::vector<std::int32_t> select_values =
      read_mode_indices(selector.parameter_text("mode_indices").value_or(std::string()));

  const Vec2 s = at.offset + selector.pos_mm;
  std::vector<SelectorMode> modes;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const SheetMap::Entry* entry = find_sheet_by_name(project, names[k], SheetType::Subsystem);
    if (!entry) return FlattenError::unknown_mode_selector_sheet(names[k], selector.id);
    SelectorMode& mode = modes.emplace_back();
    mode.name = names[k];
    mode.sheet = &entry->sheet;
    mode.offset = {s.x + 300, s.y + 500.0f * static_cast<float>(k)};
  }
  if (FlattenStatus status = check_inputs(selector, modes); !status) return status;

  // The union of the outputs, in mode order, typed by their first appearance.
  std::vector<std::pair<std::string, SignalType>> outputs;
  std::set<std::string> seen;
  for (SelectorMode& mode : modes)
    for (const PortSignature& port : sheet_port_signatures(mode.sheet->blocks)) {
      if (port.is_input) continue;
      mode.output_names.insert(port.name);
      if (seen.insert(port.name).second) outputs.emplace_back(port.name, port.signal_type);
    }

  const std::string id = std::to_string(selector.id.value);
  const std::string selector_prefix = at.prefix.empty() ? id : at.prefix + "/" + id;
  for (std::size_t k = 0; k < modes.size(); ++k) {
    SelectorMode& mode = modes[k];
    if (context.expanding_sheets.contains(mode.name))
      return FlattenError::cyclic_reference(holder.sheet_name, mode.name);
    SheetPlacement inner{selector_prefix + "/sub_" + std::to_string(k), at.sheet_path, mode.offset};
    inner.sheet_path.push_back(mode.name);
    context.expanding_sheets.insert(mode.name);
    FlattenStatus status = flatten_sheet(*mode.sheet, project, catalogue, inner, context);
    context.expanding_sheets.erase(mode.name);
    if (!status) return status;
    mode.imports = input_port_positions(mode.sheet->blocks, catalogue, mode.offset);
    mode.exports = output_port_positions(mode.sheet->blocks, catalogue, mode.offset);
  }

  // Every mode receives every input, inputs in name order.
  const SelectorPins pins = selector_pins(selector, catalogue, at.offset);
  for (const auto& [name, pin] : pins.inputs)
    for (const SelectorMode& mode : modes)
      if (auto it = mode.imports.find(name); it != mode.imports.end()) add_bridge_wire(context, pin, it->second);

  std::optional<Vec2> select_source = pins.select;
  if (pins.select && !select_values.empty() && needs_remapping(select_values)) {
    const Vec2 position{s.x - 25, s.y};
    Block remap = make_generated_block(next_generated_id(context), "GenericBlock", catalogue,
                                       {{"_compiled_init", ParameterValue::string_value("")},
                                        {"_compiled_eval", ParameterValue::string_value(selection_code(select_values))}},
                                       position);
    append_generated(context, std::move(remap),
                     {generated_input("raw", {-10, 0}, SignalType::Integer, false, Direction::Right),
                      generated_output("out", {10, 0}, SignalType::Integer, false, Direction::Right)},
                     at.sheet_path, std::nullopt);
    add_bridge_wire(context, *pins.select, position + Vec2{-10, 0});
    select_source = position + Vec2{10, 0};
  }

  for (std::size_t k = 0; k < modes.size(); ++k) {
    const auto state_active = modes[k].imports.find(std::string(k_state_active));
    if (state_active == modes[k].imports.end()) continue;
    const Vec2 position{s.x + 300, s.y + 500.0f * static_cast<float>(k) + 250};
    Block lifecycle = make_generated_block(next_generated_id(context), "_ModeLifecycle", catalogue,
                                           {{"subsystem_index", ParameterValue::int_value(static_cast<std::int32_t>(k))},
                                            {"subsystem_name", ParameterValue::string_value(modes[k].name)}},
                                           position);
    append_generated(context, std::move(lifecycle),
                     {generated_input("select", {-5, 0}, SignalType::Integer, false, Direction::Right),
                      generated_output(std::string(k_state_active), {5, 0}, SignalType::Logic, false, Direction::Right)},
                     at.sheet_path, "_ModeLifecycle");
    if (select_source) add_bridge_wire(context, *select_source, position + Vec2{-5, 0});
    add_bridge_wire(context, position + Vec2{5, 0}, state_active->second);
  }

  const float pitch = switch_pitch(modes.size());
  for (std::size_t m = 0; m < outputs.size(); ++m) {
    const auto& [name, type] = outputs[m];
    const Vec2 position{s.x, s.y + pitch * static_cast<float>(m)};
    std::vector<PrimitiveKind> switch_pins{
        generated_input("select", {-12.5f, 0}, SignalType::Integer, false, Direction::Right)};
    for (std::size_t k = 0; k < modes.size(); ++k)
      switch_pins.push_back(generated_input("in_" + std::to_string(k), {-12.5f, 5.0f * static_cast<float>(k + 1)},
                                            type, false, Direction::Right));
    switch_pins.push_back(generated_output("out", {10, 0}, type, false, Direction::Right));
    Block multi_switch =
        make_generated_block(next_generated_id(context), "MultiSwitch", catalogue,
                             {{"num_inputs", ParameterValue::int_value(static_cast<std::int32_t>(modes.size()))},
                              {"output_signal_type", ParameterValue::string_value(std::string(signal_type_debug_name(type)))}},
                             position);
    append_generated(context, std::move(multi_switch), std::move(switch_pins), at.sheet_path, "MultiSwitch");

    for (std::size_t k = 0; k < modes.size(); ++k) {
      const Vec2 pin = position + Vec2{-12.5f, 5.0f * static_cast<float>(k + 1)};
      if (auto it = modes[k].exports.find(name); it != modes[k].exports.end()) {
        add_bridge_wire(context, it->second, pin);
      } else if (!modes[k].output_names.contains(name)) {
        std::fprintf(stderr, "[warn] ModeSelector: sheet '%s' missing output '%s', injecting default constant\n",
                     modes[k].name.c_str(), name.c_str());
        append_default_constant(context, catalogue, type, pin, at.sheet_path);
      }
    }
    if (select_source) add_bridge_wire(context, *select_source, position + Vec2{-12.5f, 0});
    if (auto it = pins.outputs.find(name); it != pins.outputs.end())
      add_bridge_wire(context, position + Vec2{10, 0}, it->second);
  }
  return Unit{};
}

}  // namespace qv
