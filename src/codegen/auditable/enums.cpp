/*
 * Recovers named Rust enums from a flattened simulation: one pass over the blocks groups them by
 * the sheet path they came from, then the groups are rendered as text. States and their control
 * block on one path become an enum that reads its register in `memory_integer`; multiplexers and
 * mode blocks become an enum of `select` indices. Rendering waits until the pass is done, so the
 * blocks of one path may come in any order. State enums precede mode enums, both ordered by sheet
 * path.
 */
#include "codegen/auditable/enums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "codegen/context.h"
#include "codegen/name_table/name_table.h"
#include "model/ids.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// Names without letters or digits all become "BlockB5D0".
constexpr ObjectId k_fallback_id{0xB5D0};

struct NamedIndex {
  std::int32_t index = 0;
  std::string name;
};

// The states and the control block found on one sheet path; without both, no enum is written.
struct StateMachineGroup {
  std::vector<NamedIndex> states;
  std::optional<ObjectId> control;
};

// The multiplexers and named modes of one path share a single enum, named after the first
// multiplexer.
struct ModeSelectorGroup {
  std::vector<ObjectId> multiplexers;
  std::int32_t max_inputs = 0;
  std::vector<NamedIndex> modes;
};

using SheetPath = std::vector<std::string>;

// Toward zero, saturating at the i32 range; NaN is 0.
std::int32_t truncate_to_i32(float value) {
  if (std::isnan(value)) return 0;
  // The range is tested before the cast because converting an unrepresentable float is undefined.
  // The bound is 2^31, one above the i32 maximum, which a float can't hold exactly; 2.9 gives 2
  // and -2.9 gives -2.
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Points into the block's own map, so the result must not outlive the block; null when the name is
// absent.
const ParameterValue* parameter(const Block& block, const char* name) {
  const auto it = block.parameter_values.find(name);
  return it == block.parameter_values.end() ? nullptr : &it->second;
}

std::optional<std::string> string_parameter(const Block& block, const char* name) {
  const ParameterValue* value = parameter(block, name);
  if (value && value->is_string()) return value->as_string();
  return std::nullopt;
}

std::string hex16(ObjectId id) { return format_object_id(id); }

std::string variant_name(const std::string& name) { return camel_case_ident(name, k_fallback_id); }

// Stable, so entries with equal indices keep the order of the sheet's blocks.
void sort_by_index(std::vector<NamedIndex>& list) {
  std::ranges::stable_sort(list, {}, &NamedIndex::index);
}

std::string state_machine_enum(const StateMachineGroup& group, ObjectId control, std::size_t slot) {
  const std::string hex = hex16(control);
  const std::string slot_text = std::to_string(slot);
  std::string out = "/// State machine (auditable view) — recovered from the flattened\n"
                    "/// `StateMachine` control block " + hex + ". The transition table lives in\n"
                    "/// the flat `update_output` at `memory_integer[" + slot_text + "]`; this enum names\n"
                    "/// that register's integer indices. View only — the flat code is the\n"
                    "/// single source of truth.\n";
  out += "#[derive(Clone, Copy, PartialEq, Eq, Debug)]\n";
  out += "pub enum State" + hex + " {\n";
  // Discriminants are written out because state ids may have gaps: ids 0 and 3 give `= 0` and `=
  // 3`, and the match below uses the same numbers.
  for (const NamedIndex& state : group.states)
    out += "    " + variant_name(state.name) + " = " + std::to_string(state.index) + ",\n";
  out += "}\n\nimpl State" + hex + " {\n";
  out +=
      "    /// Read the current state from the flat register the control\n"
      "    /// block drives. `None` if the register holds an index outside\n"
      "    /// the known states (should not happen in correct firmware).\n";
  out += "    pub fn current(sys: &SystemState) -> Option<Self> {\n";
  out += "        match sys.memory_integer[" + slot_text + "] {\n";
  for (const NamedIndex& state : group.states)
    out += "            " + std::to_string(state.index) + " => Some(Self::" + variant_name(state.name) + "),\n";
  out += "            _ => None,\n        }\n    }\n}\n\n";
  return out;
}

std::string mode_selector_enum(const ModeSelectorGroup& group) {
  // Covers inputs that have no named mode: 2 modes and 3 inputs give n = 3.
  const std::int64_t n = std::max<std::int64_t>(static_cast<std::int64_t>(group.modes.size()), group.max_inputs);
  if (n <= 0) return {};
  std::vector<std::string> variants;
  for (std::int64_t i = 0; i < n; ++i) {
    // The first mode with index i names the variant; a gap gets "Mode" and the number. With modes
    // at 0 and 2 and n = 3, index 1 is named from "Mode1". A mode whose index is outside 0 to n -
    // 1 is not written.
    const auto mode = std::ranges::find(group.modes, i, &NamedIndex::index);
    variants.push_back(variant_name(mode != group.modes.end() ? mode->name : "Mode" + std::to_string(i)));
  }
  // Needs at least one multiplexer; emit_enum_prelude skips groups without one.
  const std::string hex = hex16(group.multiplexers.front());
  std::string out = "/// Mode selector (auditable view) — recovered from the flattened\n"
                    "/// `MultiSwitch` mux " + hex + ". The mux's flat `update(.., select)` does the\n"
                    "/// dispatch; this enum names the integer `select` index (" + std::to_string(n) + " modes).\n"
                    "/// View only — the flat code is the single source of truth.\n";
  out += "#[derive(Clone, Copy, PartialEq, Eq, Debug)]\n";
  out += "pub enum Mode" + hex + " {\n";
  for (std::size_t i = 0; i < variants.size(); ++i) out += "    " + variants[i] + " = " + std::to_string(i) + ",\n";
  out += "}\n\nimpl Mode" + hex + " {\n";
  out +=
      "    /// Name a raw `select` index. `None` for an index outside the\n"
      "    /// known modes (should not happen in correct firmware).\n";
  out += "    pub fn from_select(select: i32) -> Option<Self> {\n        match select {\n";
  for (std::size_t i = 0; i < variants.size(); ++i)
    out += "            " + std::to_string(i) + " => Some(Self::" + variants[i] + "),\n";
  out += "            _ => None,\n        }\n    }\n}\n\n";
  return out;
}

}  // namespace

std::string emit_enum_prelude(const CodegenContext& ctx) {
  if (!ctx.block_origins) return {};
  std::map<SheetPath, StateMachineGroup> machines;
  std::map<SheetPath, ModeSelectorGroup> selectors;
  for (const Block& block : ctx.simulation.sheet.blocks) {
    const auto origin = ctx.block_origins->find(block.id);
    // Blocks without an origin have no sheet path to be grouped under.
    if (origin == ctx.block_origins->end()) continue;
    const SheetPath& path = origin->second.sheet_path;
    const std::string& type = block.block_type_id;
    if (type == "State") {
      const ParameterValue* id = parameter(block, "state_id");
      // A missing or non-numeric id becomes the i32 maximum, which sorts such a state last.
      const std::int32_t state_id = !id                ? std::numeric_limits<std::int32_t>::max()
                                    : id->is_int()     ? id->as_int()
                                    : id->is_float()   ? truncate_to_i32(id->as_float())
                                                       : std::numeric_limits<std::int32_t>::max();
      machines[path].states.push_back(
          {state_id, string_parameter(block, "state_name").value_or("State" + std::to_string(state_id))});
    } else if (type == "StateMachine") {
      // One control per path: a later StateMachine on the same path replaces an earlier one.
      machines[path].control = block.id;
    } else if (type == "MultiSwitch") {
      ModeSelectorGroup& group = selectors[path];
      group.multiplexers.push_back(block.id);
      if (const ParameterValue* inputs = parameter(block, "num_inputs")) {
        if (inputs->is_int()) group.max_inputs = std::max(group.max_inputs, inputs->as_int());
        if (inputs->is_float()) group.max_inputs = std::max(group.max_inputs, truncate_to_i32(inputs->as_float()));
      }
    } else if (type == "_ModeLifecycle") {
      const ParameterValue* index = parameter(block, "subsystem_index");
      // -1 matches no variant, as those count from 0, but the entry still adds to the number of
      // modes.
      const std::int32_t subsystem = index && index->is_int() ? index->as_int() : -1;
      selectors[path].modes.push_back(
          {subsystem, string_parameter(block, "subsystem_name").value_or("Mode" + std::to_string(subsystem))});
    }
  }

  std::string out;
  for (auto& [path, group] : machines) {
    if (group.states.empty() || !group.control) continue;
    // The control block's layout gives the register's slot in `memory_integer`; without a layout
    // the enum is left out.
    const auto layout = std::ranges::find(ctx.simulation.layouts, group.control->value, &BlockLayout::block_id);
    if (layout == ctx.simulation.layouts.end()) continue;
    sort_by_index(group.states);
    out += state_machine_enum(group, *group.control, layout->integer_memory_base);
  }
  for (auto& [path, group] : selectors) {
    if (group.multiplexers.empty()) continue;
    sort_by_index(group.modes);
    out += mode_selector_enum(group);
  }
  return out;
}

}  // namespace qv
