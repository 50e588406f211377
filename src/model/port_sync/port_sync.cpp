/*
 * Runs the synchronisation passes in their fixed order and holds the helpers they share for
 * comparing and storing symbols and parameters. The runner merges the sheet ids each pass returns
 * into one set. Subsystem ports come first and mode selectors last in each form; the passes
 * between them run unless only sheets are wanted. The order matters because later passes read what
 * earlier ones wrote. The store helpers compare before they write and return whether they wrote,
 * which is how a pass knows which sheets to report. The subsystem pass itself is here as well.
 */
#include "model/port_sync/port_sync.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "model/sheet_ports.h"
#include "model/symbols.h"
#include "model/topology/nets.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

bool holds_transition(const Sheet& sheet) {
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == "Transition"sv) return true;
  return false;
}

// Sheet name → whether every block type on it passes its input straight through.
// First sheet of a name wins, as in the port table.
std::unordered_map<std::string, bool, TextHash, std::equal_to<>> subsystem_feedthrough(
    const SheetMap& sheets, const BlockRegistry& registry) {
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> table;
  for (const auto& [id, sheet] : sheets) {
    if (sheet.sheet_type != SheetType::Subsystem || table.contains(sheet.sheet_name)) continue;
    // A sheet without blocks counts as passing straight through, and so does a block whose type is
    // not in the registry. A single type without direct feedthrough settles the answer.
    bool feedthrough = true;
    for (const Block& b : sheet.blocks) {
      const BlockType* type = registry.block_type_at(b.block_type_index);
      if (type && !type->has_direct_feedthrough) {
        feedthrough = false;
        break;
      }
    }
    table.emplace(sheet.sheet_name, feedthrough);
  }
  return table;
}

}  // namespace

std::string dropped_condition_line(const DroppedCondition& d) {
  const std::string head = "Condition " + d.condition + " of " + d.transition_name + " dropped: ";
  return head + (d.signal.empty() ? "it tests no signal" : "no signal " + d.signal + " enters the sheet");
}

ChangedSheets sync_all_ports(Project& project, const BlockRegistry& registry, Rgba symbol_color, PortSyncForm form,
                             DroppedConditions* dropped) {
  ChangedSheets changed;
  // Merging into a set keeps one id per sheet, however many passes changed it.
  const auto add = [&changed](ChangedSheets pass) { changed.merge(pass); };
  add(sync_subsystem_ports(project.sheets, registry, symbol_color));
  if (form != PortSyncForm::SheetsOnly) {
    add(sync_state_block_ports(project.sheets, registry));
    // Conditions on data labels need the labels' sources; a loaded sheet has none yet.
    for (auto& [id, sheet] : project.sheets)
      if (sheet.needs_analysis && holds_transition(sheet)) analyze_sheet_topology(sheet, registry);
    add(sync_transition_ports(project.sheets, registry, dropped));
    // This analysis comes after the transition pass and covers all sheets, so the passes from here
    // on work on sheets analysed with their current ports.
    if (form == PortSyncForm::AllAnalysed)
      for (auto& [id, sheet] : project.sheets) analyze_sheet_topology(sheet, registry);
    add(sync_state_machine_states(project.sheets, registry, symbol_color));
    add(sync_linked_mode_selectors(project));
  }
  add(sync_mode_selectors(project, registry, symbol_color));
  return changed;
}

bool primitive_lists_equal(std::span<const PrimitiveKind> a, std::span<const PrimitiveKind> b) {
  // The records compare member by member with ==, which is IEEE equality for floats.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool store_custom_symbol(Block& block, std::vector<PrimitiveKind> symbol) {
  // A block that has no custom symbol yet gets one even when the new symbol is empty, and that
  // counts as a change.
  if (block.custom_primitives && primitive_lists_equal(*block.custom_primitives, symbol)) return false;
  block.custom_primitives = std::move(symbol);
  return true;
}

bool store_custom_symbol(Block& block, std::vector<PrimitiveKind> symbol, bool feedthrough) {
  // The symbol is stored before the flag is looked at, and its result is kept. A changed flag is
  // thus reported even when the symbol stayed the same, and the other way round.
  bool changed = store_custom_symbol(block, std::move(symbol));
  if (block.feedthrough_override != feedthrough) {
    block.feedthrough_override = feedthrough;
    changed = true;
  }
  return changed;
}

bool set_text_parameter(Block& block, const std::string& name, const std::string& text) {
  const std::string* now = block.string_parameter(name);
  if (now && *now == text) return false;
  block.parameter_values[name] = ParameterValue::string_value(text);
  return true;
}

std::vector<PrimitiveKind> base_symbol(const BlockRegistry& registry, std::string_view type_name) {
  const auto index = registry.find_block_type(type_name);
  return index ? registry.block_types[*index].primitives : std::vector<PrimitiveKind>{};
}

ChangedSheets sync_subsystem_ports(SheetMap& sheets, const BlockRegistry& registry, Rgba symbol_color) {
  // Both tables are built once before the loop. The loop changes only symbols and feedthrough
  // flags, not the ports or block types the tables were read from, so they stay correct
  // throughout.
  const SheetPortTable ports = collect_sheet_ports(sheets, SheetType::Subsystem);
  const auto feedthrough = subsystem_feedthrough(sheets, registry);
  const std::vector<PrimitiveKind> base = base_symbol(registry, "Subsystem");

  ChangedSheets changed;
  for (auto& [id, sheet] : sheets) {
    bool any = false;
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "Subsystem"sv) continue;
      // Looked up untrimmed: only an exact name finds its sheet.
      const std::string name = block.parameter_text("definition_sheet").value_or(std::string());
      const auto found = ports.find(name);
      // A blank name is unresolved even if the table has an entry for it.
      const bool unresolved = found == ports.end() || trim(name).empty();
      const std::span<const SheetPort> own_ports =
          found == ports.end() ? std::span<const SheetPort>{} : std::span<const SheetPort>(found->second);
      // A name without an entry in the feedthrough table, as for a missing sheet, is treated as
      // direct feedthrough.
      const auto through = feedthrough.find(name);
      any |= store_custom_symbol(block, subsystem_block_primitives(base, own_ports, unresolved, name, symbol_color),
                                 through == feedthrough.end() || through->second);
    }
    if (any) changed.insert(id);
  }
  return changed;
}

}  // namespace qv
