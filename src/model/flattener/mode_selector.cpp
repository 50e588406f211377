/*
 * Inlines the sheets a mode selector lists and wires generated blocks around them so that the
 * select value picks which mode's outputs are used. Input agreement is checked first, then each
 * mode sheet is flattened into an instance of its own, and only then are bridges drawn, because
 * they need the port positions and instance numbers that the expansion leaves in the mode records.
 * Inputs fan out to the modes, while each distinct output name gets one switch that gathers the
 * modes' exports. All results go into the shared context, whose counter numbers generated objects
 * in the order they are appended, so reordering these steps changes flat ids.
 */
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

// Input ports of this name are fed by a generated lifecycle block, not by the selector's pins, so
// they are left out of the signature comparison and a mode may have one when the others don't.
constexpr std::string_view k_state_active = "state_active";

// One mode of the selector: its sheet and where it is inlined.
struct SelectorMode {
  std::string name;
  const Sheet* sheet = nullptr;
  Vec2 offset;
  // Kept from the placement because a bridge must name the instance its end lies in; a position
  // alone would not join the mode's port.
  SheetInstance instance = 0;
  std::map<std::string, Vec2> imports;  // InputPort positions on the flat sheet
  std::map<std::string, Vec2> exports;  // OutputPort positions on the flat sheet
  std::set<std::string> output_names;   // every export name, with a pin or not
};

// The selector's own pins on the flat sheet.
struct SelectorPins {
  // Empty when the symbol has no input named "select"; consumers of the selection are then left
  // unwired.
  std::optional<Vec2> select;
  std::map<std::string, Vec2> inputs;
  std::map<std::string, Vec2> outputs;
};

// Positions include the selector's own transform, through port_position, and then the sheet
// offset. If two pins of one direction share a name, the later one in the symbol wins. Without a
// symbol the result is empty and no bridge touches the selector.
SelectorPins selector_pins(const Block& selector, const BlockRegistry& catalogue, Vec2 offset) {
  SelectorPins pins;
  const std::vector<PrimitiveKind>* symbol = block_symbol(selector, catalogue);
  if (!symbol) return pins;
  for (const PrimitiveKind& p : *symbol) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      const Vec2 at = port_position(selector, in->center_offset) + offset;
      // The select pin stays out of the inputs map, so it is not fanned out to mode ports that
      // happen to be called "select".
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

// Keeps the incoming order, which check_inputs relies on for its pairwise comparison.
std::vector<PortSignature> inputs_of(const std::vector<PortSignature>& signatures) {
  std::vector<PortSignature> inputs;
  for (const PortSignature& s : signatures)
    if (s.is_input) inputs.push_back(s);
  return inputs;
}

// Every mode must offer the first mode's inputs, in name, kind and type.
FlattenStatus check_inputs(const Block& selector, const std::vector<SelectorMode>& modes) {
  // Needs at least one mode; the caller returns early on an empty name list. All later modes are
  // measured against this one, not against each other.
  const std::vector<PortSignature> reference = inputs_of(sheet_port_signatures(modes[0].sheet->blocks));
  for (std::size_t k = 1; k < modes.size(); ++k) {
    const std::vector<PortSignature> inputs = inputs_of(sheet_port_signatures(modes[k].sheet->blocks));
    if (inputs.size() != reference.size())
      return FlattenError::port_mismatch(modes[0].name, modes[k].name,
                                         "input port count differs (" + std::to_string(reference.size()) + " vs " +
                                             std::to_string(inputs.size()) + ")",
                                         selector.id);
    // Both lists are sorted by name, so equal positions must hold equal ports and the order of
    // blocks on a sheet doesn't matter. With inputs a, b against a, c the mismatch is found at
    // index 1 and reported under the reference name b.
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
  // Needs a non-empty list, since the closing "else" must follow an "if". The first match wins for
  // a repeated value, and a raw value not in the list selects mode 0.
  std::string code = "out = ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) code += " else ";
    code += "if raw == " + std::to_string(values[i]) + " { " + std::to_string(i) + " }";
  }
  return code + " else { 0 };";
}

// True unless the list is exactly 0, 1, 2 and so on: {0, 1} needs no remapping, {5, 7} and {1, 0}
// do. The index is cast to a signed type so that a negative value compares correctly.
bool needs_remapping(const std::vector<std::int32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != static_cast<std::int64_t>(i)) return true;
  return false;
}

// Appends a generated block with its pins, feedthrough and (when labelled) origin, in
// the lane, in the sheet instance of the selector's sheet; returns its flat index.
std::size_t append_generated(FlattenContext& context, const BlockRegistry& catalogue, Block block,
                             std::vector<PrimitiveKind> pins, const DrawnBlock& selector, SheetInstance instance,
                             std::optional<std::string> origin_label) {
  block.custom_primitives = std::move(pins);
  block.feedthrough_override = true;
  // Must come before the block is moved into the lane call below, as its id is the key. Without a
  // label the block gets no origin entry.
  if (origin_label) context.block_origins[block.id] = BlockOrigin{selector.sheet_path, std::move(*origin_label)};
  return append_lane_block(context, catalogue, std::move(block), selector, instance);
}

// The zero constant that stands in for an output a mode lacks, wired to `pin`.
void append_default_constant(FlattenContext& context, const BlockRegistry& catalogue, SignalType type, FlatPoint pin,
                             const DrawnBlock& selector) {
  const std::string_view type_name = type == SignalType::Logic     ? "LogicConstant"
                                     : type == SignalType::Integer ? "ConstantInteger"
                                                                   : "Constant";
  const std::optional<std::size_t> index = catalogue.find_block_type(type_name);
  // Leaves before an id is drawn, so a missing catalogue type neither advances the counter nor
  // adds a block; the switch pin then stays unwired.
  if (!index) return;
  Block constant = Block::new_block(next_generated_id(context), catalogue.block_types, *index, 0, 0);
  // The value's kind follows the same three-way choice as the block type above; the two must
  // change together.
  constant.parameter_values["value"] = type == SignalType::Logic     ? ParameterValue::bool_value(false)
                                       : type == SignalType::Integer ? ParameterValue::int_value(0)
                                                                     : ParameterValue::float_value(0.0f);
  context.block_origins[constant.id] = BlockOrigin{selector.sheet_path, std::string(type_name)};
  // Takes the pin's instance, so the constant lies in the same sheet instance as the switch it
  // feeds.
  const std::size_t at = append_lane_block(context, catalogue, std::move(constant), selector, pin.instance);
  if (const std::optional<FlatPoint> out = flat_port(context, at, catalogue, PortKind::Output, "out"))
    add_bridge_wire(context, *out, pin);
}

}  // namespace

// Text for the mismatch messages, in the form (name, is_input, type) with the name quoted, such as
// ("speed", true, ...).
std::string PortSignature::text() const {
  return "(" + debug_quoted(name) + ", " + (is_input ? "true" : "false") + ", " +
         std::string(signal_type_debug_name(signal_type)) + ")";
}

// Reduces a sheet to its port blocks in a canonical order, so that two sheets can be compared
// element by element.
std::vector<PortSignature> sheet_port_signatures(std::span<const Block> blocks) {
  std::vector<PortSignature> signatures;
  for (const Block& block : blocks) {
    const bool is_input = block.block_type_id == "InputPort";
    if (!is_input && block.block_type_id != "OutputPort") continue;
    PortSignature s;
    // A port without a name text is still counted, under the empty name, whereas the position maps
    // skip it.
    s.name = block.parameter_text("port_name").value_or(std::string());
    // Only the input direction is skipped; an output port of this name is treated like any other
    // output.
    if (is_input && s.name == k_state_active) continue;
    s.is_input = is_input;
    s.signal_type = port_type_from_text(block.parameter_text("signal_type").value_or(std::string()));
    signatures.push_back(std::move(s));
  }
  // Inputs come before outputs, each group by name. The stable sort keeps ports with the same
  // direction and name in sheet order, so the result is repeatable.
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
  // A selector that lists no sheets expands to nothing and counts as success; the code below may
  // take modes[0] for granted.
  if (names.empty()) return Unit{};
  const std::vector<std::int32_t> select_values =
      read_mode_indices(selector.parameter_text("mode_indices").value_or(std::string()));

  // The selector's position on the flat sheet, from which the mode offsets are measured.
  const Vec2 s = at.offset + selector.pos_mm;
  std::vector<SelectorMode> modes;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const SheetMap::Entry* entry = find_sheet_by_name(project, names[k], SheetType::Subsystem);
    if (!entry) return FlattenError::unknown_mode_selector_sheet(names[k], selector.id);
    SelectorMode& mode = modes.emplace_back();
    mode.name = names[k];
    // Points into the project, which is only read during flattening, so it stays valid throughout
    // the expansion.
    mode.sheet = &entry->sheet;
    // Modes are stacked downwards to the right of the selector: with s at (40, 20), mode 0 goes to
    // (340, 20) and mode 1 to (340, 520). A sheet taller than 500 may overlap the next, which
    // joins nothing because each mode is its own instance.
    mode.offset = {s.x + 300, s.y + 500.0f * static_cast<float>(k)};
  }
  // Done before the first sheet is expanded, so a mismatch returns without having added anything
  // for this selector.
  if (FlattenStatus status = check_inputs(selector, modes); !status) return status;

  // The union of the outputs, in mode order, typed by their first appearance.
  std::vector<std::pair<std::string, SignalType>> outputs;
  // Guards the vector against repeats while the vector keeps the order. If mode 0 exports b and a,
  // and mode 1 exports c and a, the outputs become a, b, c, since signatures come sorted within
  // each sheet.
  std::set<std::string> seen;
  for (SelectorMode& mode : modes)
    for (const PortSignature& port : sheet_port_signatures(mode.sheet->blocks)) {
      if (port.is_input) continue;
      mode.output_names.insert(port.name);
      if (seen.insert(port.name).second) outputs.emplace_back(port.name, port.signal_type);
    }

  const std::string id = std::to_string(selector.id.value);
  // Selector 12 under prefix "7" gives "7/12", and its modes "7/12/sub_0", "7/12/sub_1". The mode
  // number keeps ids apart even when the same sheet is listed twice.
  const std::string selector_prefix = at.prefix.empty() ? id : at.prefix + "/" + id;
  for (std::size_t k = 0; k < modes.size(); ++k) {
    SelectorMode& mode = modes[k];
    // The set holds only the chain now being expanded, so this catches a sheet that contains
    // itself at any depth, yet lets two modes use the same sheet one after the other.
    if (context.expanding_sheets.contains(mode.name))
      return FlattenError::cyclic_reference(holder.sheet_name, mode.name);
    const SheetPlacement inner =
        nested_placement(at, selector_prefix + "/sub_" + std::to_string(k), mode.name, mode.offset, selector.id,
                         context);
    mode.instance = inner.instance;
    context.expanding_sheets.insert(mode.name);
    FlattenStatus status = flatten_sheet(*mode.sheet, project, catalogue, inner, context);
    // Runs before the status is looked at, so the name leaves the chain on failure too. Left in,
    // it would make a later use of the same sheet look like a cycle.
    context.expanding_sheets.erase(mode.name);
    if (!status) return status;
    // Uses the same offset as the copies, so the computed points coincide with the flattened port
    // blocks' pins.
    mode.imports = input_port_positions(mode.sheet->blocks, catalogue, mode.offset);
    mode.exports = output_port_positions(mode.sheet->blocks, catalogue, mode.offset);
  }

  // The generated blocks stand for the selector.
  const DrawnBlock drawn{selector.id, at.sheet_path, at.holders};

  // Every mode receives every input, inputs in name order.
  const SelectorPins pins = selector_pins(selector, catalogue, at.offset);
  const auto on_holder = [&](Vec2 pin) { return FlatPoint{pin, at.instance}; };
  // Two inputs and three modes give up to six bridges. An input pin that a mode has no port for is
  // passed over.
  for (const auto& [name, pin] : pins.inputs)
    for (const SelectorMode& mode : modes)
      if (auto it = mode.imports.find(name); it != mode.imports.end())
        add_bridge_wire(context, on_holder(pin), FlatPoint{it->second, mode.instance});

  // The point that lifecycle blocks and switches read the selection from: the selector's own pin,
  // or the remap block's output once one is inserted.
  std::optional<FlatPoint> select_source;
  if (pins.select) select_source = on_holder(*pins.select);
  // When the values already equal the mode numbers, or none are given, the select signal goes to
  // its consumers unchanged. Otherwise a block translates it first, for instance 7 to 1 with
  // values {5, 7}.
  if (pins.select && !select_values.empty() && needs_remapping(select_values)) {
    Block remap = make_generated_block(next_generated_id(context), "GenericBlock", catalogue,
                                       {{"_compiled_init", ParameterValue::string_value("")},
                                        {"_compiled_eval", ParameterValue::string_value(selection_code(select_values))}},
                                       {});
    const std::size_t index =
        append_generated(context, catalogue, std::move(remap),
                         {generated_input("raw", {-10, 0}, SignalType::Integer, false, Direction::Right),
                          generated_output("out", {10, 0}, SignalType::Integer, false, Direction::Right)},
                         drawn, at.instance, std::nullopt);
    // Dereferencing is sound because "raw" was given as an input pin just above; a renamed pin
    // must be renamed here as well.
    add_bridge_wire(context, on_holder(*pins.select), *flat_port(context, index, catalogue, PortKind::Input, "raw"));
    select_source = flat_port(context, index, catalogue, PortKind::Output, "out");
  }

  // Only modes with a located state_active port get a lifecycle block. Its index is the position
  // in the sheet list, the same numbering the remap block puts out.
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const auto state_active = modes[k].imports.find(std::string(k_state_active));
    if (state_active == modes[k].imports.end()) continue;
    Block lifecycle = make_generated_block(next_generated_id(context), "_ModeLifecycle", catalogue,
                                           {{"subsystem_index", ParameterValue::int_value(static_cast<std::int32_t>(k))},
                                            {"subsystem_name", ParameterValue::string_value(modes[k].name)}},
                                           {});
    const std::size_t index = append_generated(
        context, catalogue, std::move(lifecycle),
        {generated_input("select", {-5, 0}, SignalType::Integer, false, Direction::Right),
         generated_output(std::string(k_state_active), {5, 0}, SignalType::Logic, false, Direction::Right)},
        drawn, at.instance, "_ModeLifecycle");
    if (select_source)
      add_bridge_wire(context, *select_source, *flat_port(context, index, catalogue, PortKind::Input, "select"));
    // Crosses from the selector's instance, where the lifecycle block lies, into the mode's own
    // instance.
    add_bridge_wire(context, *flat_port(context, index, catalogue, PortKind::Output, std::string(k_state_active)),
                    FlatPoint{state_active->second, modes[k].instance});
  }

  for (const auto& [name, type] : outputs) {
    // The select pin sits at y 0 and the inputs below it at 5, 10, 15 and so on, so no two pins
    // coincide however many modes there are.
    std::vector<PrimitiveKind> switch_pins{
        generated_input("select", {-12.5f, 0}, SignalType::Integer, false, Direction::Right)};
    for (std::size_t k = 0; k < modes.size(); ++k)
      switch_pins.push_back(generated_input("in_" + std::to_string(k), {-12.5f, 5.0f * static_cast<float>(k + 1)},
                                            type, false, Direction::Right));
    switch_pins.push_back(generated_output("out", {10, 0}, type, false, Direction::Right));
    const std::string type_name(signal_type_debug_name(type));
    Block multi_switch =
        make_generated_block(next_generated_id(context), "MultiSwitch", catalogue,
                             {{"num_inputs", ParameterValue::int_value(static_cast<std::int32_t>(modes.size()))},
                              {"output_signal_type", ParameterValue::string_value(type_name)}},
                             {});
    const std::size_t index = append_generated(context, catalogue, std::move(multi_switch), std::move(switch_pins),
                                               drawn, at.instance, "MultiSwitch");
    // Looks the port up afresh through the flat index, since appending constants in the loop below
    // may move the flat sheet's blocks and would invalidate a held reference.
    auto switch_port = [&](PortKind kind, const std::string& port) {
      return *flat_port(context, index, catalogue, kind, port);
    };

    for (std::size_t k = 0; k < modes.size(); ++k) {
      const FlatPoint pin = switch_port(PortKind::Input, "in_" + std::to_string(k));
      // Three cases: a located export is bridged to the switch; a mode without that output gets a
      // zero constant; an output port that exists but has no known position leaves the switch
      // input unwired.
      if (auto it = modes[k].exports.find(name); it != modes[k].exports.end()) {
        add_bridge_wire(context, FlatPoint{it->second, modes[k].instance}, pin);
      } else if (!modes[k].output_names.contains(name)) {
        std::fprintf(stderr, "[warn] ModeSelector: sheet '%s' missing output '%s', injecting default constant\n",
                     modes[k].name.c_str(), name.c_str());
        append_default_constant(context, catalogue, type, pin, drawn);
      }
    }
    if (select_source) add_bridge_wire(context, *select_source, switch_port(PortKind::Input, "select"));
    // The switch is built even when the selector has no pin for this name; then only this last
    // bridge is left out.
    if (auto it = pins.outputs.find(name); it != pins.outputs.end())
      add_bridge_wire(context, switch_port(PortKind::Output, "out"), on_holder(it->second));
  }
  return Unit{};
}

}  // namespace qv
