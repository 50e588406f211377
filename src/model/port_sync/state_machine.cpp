// Pass 4: StateMachine blocks take their states and ports from their diagram.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "model/mode_indices.h"
#include "model/port_sync/port_sync.h"
#include "model/port_sync/state_list.h"
#include "model/sheet_ports.h"
#include "model/symbols.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// Truncated toward zero and saturated to 32 bits; NaN gives 0.
std::int32_t saturating_int(float f) {
  // NaN must be handled first: both range tests below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(f)) return 0;
  // The largest 32-bit integer, 2147483647, has no exact float, so the test uses 2^31, the first
  // float above the range. The lower bound −2^31 is exact and still fits, hence < there. Within
  // the range 2.9 gives 2 and −2.9 gives −2.
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

// This key is for sorting. A state without a numeric id gets the largest value and so goes behind
// the others.
std::int32_t state_key(const Block& b) {
  const ParameterValue* id = b.parameter("state_id");
  if (id && id->is_int()) return id->as_int();
  if (id && id->is_float()) return saturating_int(id->as_float());
  return std::numeric_limits<std::int32_t>::max();
}

// This is the id that is reported, which differs from the sort key when no number is given: such a
// state is sorted last but has the id 0.
std::int32_t state_id(const Block& b) {
  const ParameterValue* id = b.parameter("state_id");
  return id && (id->is_int() || id->is_float()) ? state_key(b) : 0;
}

struct DiagramPorts {
  std::vector<SymbolPort> inputs;
  std::vector<SymbolPort> outputs;  // ("state", Integer) first
};

constexpr std::int32_t k_max_entry_inputs = 100;

std::int32_t entry_count(const Block& block, std::string_view name, std::int32_t fallback) {
  const ParameterValue* v = block.parameter(name);
  // Another kind of value, a Float included, gives the fallback and is not converted. An Int is
  // clamped: −3 becomes 0 and 250 becomes 100.
  if (!v || !v->is_int()) return fallback;
  return std::clamp(v->as_int(), 0, k_max_entry_inputs);
}

}  // namespace

StateEntryCounts state_entry_counts(const Block& state) {
  return {entry_count(state, "inputs_left", 1), entry_count(state, "inputs_top", 0),
          entry_count(state, "inputs_bottom", 0)};
}

bool compare_by_state_id(const Block& a, const Block& b) { return state_key(a) < state_key(b); }

// The pointers refer to blocks inside the diagram and hold only while its block list is unchanged.
std::vector<const Block*> states_in_order(const Sheet& diagram) {
  std::vector<const Block*> states;
  for (const Block& b : diagram.blocks)
    if (b.block_type_id == "State"sv) states.push_back(&b);
  // The stable sort keeps states with equal keys in block order. Without it, states sharing an id
  // could change places, and with them the names and ids taken by position.
  std::stable_sort(states.begin(), states.end(),
                   [](const Block* a, const Block* b) { return compare_by_state_id(*a, *b); });
  return states;
}

StateList read_state_list(const Sheet& diagram) {
  const std::vector<const Block*> states = states_in_order(diagram);
  StateList list;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string* name = states[i]->string_parameter("state_name");
    // The position counts from 0 in the sorted order, so an unnamed state in third place is called
    // "State2". Names and ids are pushed together and always have the same length.
    list.names.push_back(name ? *name : "State" + std::to_string(i));
    list.ids.push_back(state_id(*states[i]));
  }
  return list;
}

DiagramStates read_diagram_states(const SheetMap& sheets) {
  DiagramStates states;
  for (const auto& [id, sheet] : sheets)
    if (sheet.sheet_type == SheetType::StateDiagram && !states.contains(sheet.sheet_name))
      states.emplace(sheet.sheet_name, read_state_list(sheet));
  return states;
}

// The pointer leads into the given table, so the table must outlive it.
const StateList* machine_states(const DiagramStates& diagrams, const Block& machine) {
  const std::string reference(trim(machine.parameter_text("definition_sheet").value_or(std::string())));
  const auto found = diagrams.find(reference);
  return found == diagrams.end() ? nullptr : &found->second;
}

// Only an Int can match. A Float 1.0 does not name the state with id 1.
bool initial_state_names_a_state(const Block& machine, const StateList& states) {
  const ParameterValue* initial = machine.parameter("initial_state");
  return initial && initial->is_int() &&
         std::find(states.ids.begin(), states.ids.end(), initial->as_int()) != states.ids.end();
}

std::string mode_sheet_name(std::string_view state_name, std::size_t position) {
  // Trimming comes first, so the name " Heat, slow " becomes "Heat_ slow". A blank name at
  // position 2 becomes "State2".
  std::string name = replace_all(trim(state_name), ",", "_");
  return name.empty() ? "State" + std::to_string(position) : name;
}

ChangedSheets sync_state_machine_states(SheetMap& sheets, const BlockRegistry& registry, Rgba symbol_color) {
  // Diagram name → states and ports; the first diagram of a name counts.
  const DiagramStates states = read_diagram_states(sheets);
  std::unordered_map<std::string, DiagramPorts, TextHash, std::equal_to<>> ports;
  for (auto& [name, list] : collect_sheet_ports(sheets, SheetType::StateDiagram)) {
    DiagramPorts& p = ports[name];
    // The state output is put in before the diagram's own ports, so it is the first output of the
    // symbol: a diagram with the output alarm gives state, then alarm.
    p.outputs.push_back({"state", SignalType::Integer});
    for (const SheetPort& port : list) (port.is_input ? p.inputs : p.outputs).push_back({port.name, port.signal_type});
  }
  const std::vector<PrimitiveKind> base = base_symbol(registry, "StateMachine");
  const SymbolPort state_only[] = {{"state", SignalType::Integer}};

  ChangedSheets changed;
  for (auto& [id, sheet] : sheets) {
    bool any = false;
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "StateMachine"sv) continue;
      const std::string reference(trim(block.parameter_text("definition_sheet").value_or(std::string())));
      const StateList* list = machine_states(states, block);
      // A blank reference is not unresolved. Such a machine gets the same bare symbol with the
      // state output alone, but without being marked.
      const bool unresolved = !reference.empty() && !list;
      // Without a diagram only the symbol is set. The state names, ids and initial state stay as
      // they are, so they survive while the reference finds nothing.
      if (!list) {
        any |= store_custom_symbol(
            block, state_machine_block_primitives(base, {}, state_only, {}, {}, unresolved, symbol_color), true);
        continue;
      }
      const StateList& s = *list;
      any |= set_text_parameter(block, "state_names", join_name_list(s.names));
      // Repaired unless it names a state; rewritten (and reported) even when the value
      // stays, as for a diagram without states.
      if (!initial_state_names_a_state(block, s)) {
        // The first id in state order is the replacement. With the ids 2 and 5, an initial state
        // of 3 becomes 2, while 5 is kept.
        block.parameter_values["initial_state"] = ParameterValue::int_value(s.ids.empty() ? 0 : s.ids.front());
        any = true;
      }
      any |= set_text_parameter(block, "_state_ids", join_mode_indices(s.ids));
      // The call at throws on a missing key, so the port table must have an entry for each diagram
      // name in the state table, including diagrams without ports.
      const DiagramPorts& p = ports.at(reference);
      any |= store_custom_symbol(
          block, state_machine_block_primitives(base, p.inputs, p.outputs, s.names, s.ids, unresolved, symbol_color),
          true);
    }
    if (any) changed.insert(id);
  }
  return changed;
}

}  // namespace qv
