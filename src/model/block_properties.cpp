/*
 * Prepares what the property form of one block shows and writes the user's edits back into the
 * sheet. prepare_block_properties comes first: it forces locked presets into the block, then
 * gathers chip, issues, signals, groups and rule texts into a BlockPropertiesModel. The row
 * functions combine that model with the live block to decide whether a parameter is shown, whether
 * it can be edited, and with which editor and choices. write_row_value stores an edit at once but
 * queues the presets it triggers, which apply_pending_writes carries out later. The model points
 * into the block type's parameters and the hardware registry, so both must outlive it.
 */
#include "model/block_properties.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>

#include "base/text.h"
#include "hardware/resource_instances.h"
#include "model/chip_settings.h"
#include "model/validation/pin_usage_summary.h"

namespace qv {

namespace {

// The group of parameters that name none; parameter_groups also puts it ahead of the other groups
// that the type's order does not list.
constexpr std::string_view k_general = "General";

// Parameters whose value shapes ports or symbols that port synchronisation builds: a
// port block's name, type and order give a Subsystem block its ports and a Transition
// the signals its conditions may test.
constexpr std::string_view k_port_shaping[] = {"conditions",    "inputs_top",       "inputs_left",      "pickup_time",
                                               "inputs_bottom", "subsystem_sheets", "definition_sheet", "port_name",
                                               "signal_type",   "order"};

bool shapes_ports(std::string_view name) {
  return std::find(std::begin(k_port_shaping), std::end(k_port_shaping), name) != std::end(k_port_shaping);
}

// A Bool true or a non-zero Int.
bool switched_on(const ParameterValue* v) {
  // A missing parameter and values of other kinds count as off.
  return v && ((v->is_bool() && v->as_bool()) || (v->is_int() && v->as_int() != 0));
}

// The deciding text of every `visible_when` rule among the parameters, found in one
// pass over the sheet.
std::vector<BlockPropertiesModel::RuleText> rule_texts(const Sheet& sheet, std::span<const Parameter> parameters) {
  std::vector<BlockPropertiesModel::RuleText> texts;
  for (const Parameter& p : parameters)
    if (p.visible_when) texts.push_back({&*p.visible_when, std::nullopt});
  // Counts the rules still without a text, so the pass over the blocks can stop as soon as the
  // last one is settled.
  std::size_t open = texts.size();
  for (const Block& b : sheet.blocks) {
    if (open == 0) break;
    for (auto& [rule, text] : texts) {
      // The first block in sheet order that has the parameter decides, and later ones are ignored.
      // A block of the right type without the parameter is passed over, and a rule that finds none
      // keeps no text.
      if (text || b.block_type_id != rule->block) continue;
      if (const ParameterValue* v = b.parameter(rule->param)) {
        text = v->fmt();
        --open;
      }
    }
  }
  return texts;
}

// The options whose text is one of `instances`, in option order.
std::vector<ParameterValue> options_among(const std::vector<ParameterValue>& options,
                                          const std::vector<std::string>& instances) {
  // Compares by formatted text but returns the options themselves, so a chosen value keeps its
  // original kind.
  std::vector<ParameterValue> out;
  for (const ParameterValue& o : options)
    if (std::find(instances.begin(), instances.end(), o.fmt()) != instances.end()) out.push_back(o);
  return out;
}

// Collects all forced values before writing any, so each parameter is judged by the value it had
// on entry and a preset cannot set off another in the same pass. If two parameters force the same
// name, the later one wins.
std::set<std::string, std::less<>> apply_forced_presets(Block& block, std::span<const Parameter> parameters) {
  ParameterWrites forced;
  std::set<std::string, std::less<>> locked;
  for (const Parameter& p : parameters) {
    const ParameterValue* current = block.parameter(p.name);
    if (!current || !p.presets) continue;
    for (auto& [name, value] : locked_preset_values(p, *current)) {
      // The name is copied into the set before the next line moves it away.
      locked.insert(name);
      forced.emplace_back(std::move(name), std::move(value));
    }
  }
  apply_pending_writes(block, forced);
  return locked;
}

}  // namespace

BlockPropertiesModel prepare_block_properties(const Project& project, Sheet& sheet, std::size_t block_index,
                                              const BlockType& type, const BlockRegistry& catalogue,
                                              const HardwareRegistry& hardware) {
  Block& block = sheet.blocks.at(block_index);
  BlockPropertiesModel model;
  // Has to come first, because the signals and rule texts below are read from the sheet and must
  // see the forced values. It is also why the sheet is passed as mutable.
  model.locked = apply_forced_presets(block, type.parameters);
  model.chip = project.chip_settings(catalogue).chip_model;
  // May be null; pin_choices then offers just "None" and pin_needs_reset leaves the stored pin
  // alone.
  model.chip_definition = find_family_definition(hardware, model.chip);
  if (model.chip_definition && model.chip_definition->metadata)
    model.codegen_strategy = model.chip_definition->metadata->codegen_strategy;
  for (const ValidationIssue& issue : sheet.issues)
    if (issue.block_id == block.id) model.issues.push_back(issue);
  // The signals a condition may test: those the synchronisation of the sheet keeps.
  model.signals = sheet_signals(sheet, catalogue, LabelSignals::DrivenOnly);
  model.groups = parameter_groups(type.parameters, type.group_order);
  model.rule_texts = rule_texts(sheet, type.parameters);
  return model;
}

// Groups hold pointers into `parameters`, which must stay in place while they are used. Within a
// group the parameters keep their declared order.
std::vector<ParameterGroup> parameter_groups(std::span<const Parameter> parameters,
                                             const std::optional<std::vector<std::string>>& group_order) {
  std::vector<ParameterGroup> groups;
  for (const Parameter& p : parameters) {
    const std::string_view name = p.group ? std::string_view(*p.group) : k_general;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ParameterGroup& g) { return g.name == name; });
    // Inserting can invalidate the iterator, so it is taken anew from the result.
    if (group == groups.end()) group = groups.insert(groups.end(), ParameterGroup{std::string(name), {}});
    group->parameters.push_back(&p);
  }
  // Listed groups go by their position; the rest share the position past the end of the list, with
  // General first and then byte-wise. With the order {Timing}, the groups Ports, General and
  // Timing come out as Timing, General, Ports. Without an order every group ties on the first key.
  const auto rank = [&](const ParameterGroup& g) {
    std::size_t listed = 0;
    if (group_order) listed = static_cast<std::size_t>(
        std::find(group_order->begin(), group_order->end(), g.name) - group_order->begin());
    return std::tuple(listed, g.name != k_general, std::string_view(g.name));
  };
  std::sort(groups.begin(), groups.end(),
            [&](const ParameterGroup& a, const ParameterGroup& b) { return rank(a) < rank(b); });
  return groups;
}

float parameter_label_min_width(std::string_view type_name) { return type_name == "ConstantInteger" ? 50 : 140; }

bool row_visible(const BlockPropertiesModel& model, const Block& block, std::string_view type_name,
                 const Parameter& parameter) {
  if (parameter.hidden) return false;
  if (!available_on_allows(parameter, model.codegen_strategy)) return false;
  if (parameter.visible_when) {
    // Rules are compared by value, not by address, so parameters with equal rules can share one
    // text. A rule with no text is passed on as none, and visible_when_allows decides.
    const auto rule = std::find_if(model.rule_texts.begin(), model.rule_texts.end(), [&](const auto& r) {
      return *r.rule == *parameter.visible_when;
    });
    if (!visible_when_allows(*parameter.visible_when, rule == model.rule_texts.end() ? std::nullopt : rule->text))
      return false;
  }
  if (type_name == "StateMachine" && (parameter.name == "initial_state" || parameter.name == "state_names")) {
    // Both rows disappear once the block names a definition sheet; an empty name counts as no
    // sheet.
    const std::optional<std::string> definition = block.parameter_text("definition_sheet");
    if (definition && !definition->empty()) return false;
  }
  if (type_name == "State" && parameter.name == "timeout_duration")
    return switched_on(block.parameter("timeout_enabled"));
  return true;
}

std::optional<std::string> row_message(const BlockPropertiesModel& model, std::string_view parameter_name) {
  // With several issues on one parameter the first in sheet order is shown.
  for (const ValidationIssue& issue : model.issues)
    if (issue.param == parameter_name) return issue.message;
  return std::nullopt;
}

bool row_editable(const BlockPropertiesModel& model, const Parameter& parameter) {
  return !model.locked.contains(parameter.name) && !parameter.read_only;
}

// The reference leads into the block, or to the parameter's default when the block holds no value.
// Copy it if the old value is needed after a write.
const ParameterValue& row_value(const Block& block, const Parameter& parameter) {
  const ParameterValue* v = block.parameter(parameter.name);
  return v ? *v : parameter.default_value;
}

RowEditor choose_row_editor(const BlockPropertiesModel& model, const Block& block, const Parameter& parameter,
                            const HardwareRegistry& hardware) {
  RowEditor editor;
  // The order of the tests is the precedence: a hardware capability beats the special names, and
  // those beat resource instances and plain options.
  if (parameter.hardware_capability) {
    editor.kind = RowEditorKind::PinList;
    editor.pins = pin_choices(model.chip_definition, expand_capability(*parameter.hardware_capability, block));
    return editor;
  }
  if (parameter.name == "mcu_package") return {RowEditorKind::Package, {}, {}};
  if (parameter.name == "mcu_family") return {RowEditorKind::Family, {}, {}};
  const bool has_options = parameter.options && !parameter.options->empty();
  if (parameter.resource_type) {
    const std::vector<std::string> instances = list_resource_instances(hardware, model.chip, *parameter.resource_type);
    // Declared options are narrowed to the instances the chip has; without declared options every
    // instance becomes a choice.
    if (parameter.options) {
      editor.options = options_among(*parameter.options, instances);
    } else {
      for (const std::string& name : instances) editor.options.push_back(ParameterValue::string_value(name));
    }
  } else if (has_options) {
    editor.options = *parameter.options;
  }
  // An empty list leaves the default editor kind, so a row never becomes a drop-down with nothing
  // to pick.
  if (!editor.options.empty()) editor.kind = RowEditorKind::OptionList;
  return editor;
}

// Compares the text before the first digit, then the number, so "PA2" comes before "PA10", which a
// plain text comparison would reverse.
bool natural_pin_less(std::string_view a, std::string_view b) {
  const auto key = [](std::string_view pin) {
    const std::size_t digit = pin.find_first_of("0123456789");
    const std::string_view prefix = pin.substr(0, digit == std::string_view::npos ? pin.size() : digit);
    const std::string_view rest = pin.substr(prefix.size());
    std::optional<std::uint64_t> number;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The digits must run to the end and fit 64 bits. "P0.1" therefore has no number and sorts by
    // its whole text, ahead of numbered pins with the same prefix.
    if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size()) number = n;
    return std::tuple(prefix, number, pin);  // none sorts before any number
  };
  return key(a) < key(b);
}

std::vector<std::string> pin_choices(const HardwareDefinition* chip, const std::string& capability) {
  std::vector<std::string> pins;
  if (chip)
    for (const auto& [pin, functions] : chip->pins)
      if (pin_supports(*chip, pin, capability)) pins.push_back(pin);
  std::sort(pins.begin(), pins.end(), natural_pin_less);
  // Inserted after the sort so that it stays the first choice.
  pins.insert(pins.begin(), "None");
  return pins;
}

bool pin_needs_reset(const BlockPropertiesModel& model, const std::string& current, std::span<const std::string> pins) {
  // Without a chip definition the list is just "None", and testing against it would discard every
  // stored pin.
  if (!model.chip_definition || current.empty() || current == "None") return false;
  return std::find(pins.begin(), pins.end(), current) == pins.end();
}

void settle_block_name(Block& block, std::string_view type_name) {
  // A name of nothing but blanks counts as empty and is replaced as well.
  if (trim(block.display_name).empty()) block.display_name = default_block_name(type_name, block.id);
}

RowWrite write_row_value(Sheet& sheet, std::size_t block_index, const Parameter& parameter, ParameterValue value,
                         ParameterWrites& pending) {
  // A block may not be defined by the sheet it stands on. The refusal comes before any change, so
  // neither the block nor `pending` is touched.
  if (parameter.name == "definition_sheet" && value.is_string() && value.as_string() == sheet.sheet_name)
    return {false, false, "Reference loop detected."};
  // Must run before the next line, which moves `value` away.
  for (auto& write : preset_values_on_pick(parameter, value)) pending.push_back(std::move(write));
  sheet.blocks.at(block_index).parameter_values.insert_or_assign(parameter.name, std::move(value));
  return {true, shapes_ports(parameter.name), std::nullopt};
}

// Writes in order, so the last entry for a name wins. The result says whether there was anything
// to write, not whether a value changed, and `pending` is left for the caller to clear.
bool apply_pending_writes(Block& block, const ParameterWrites& pending) {
  for (const auto& [name, value] : pending) block.parameter_values.insert_or_assign(name, value);
  return !pending.empty();
}

}  // namespace qv
