// Port synchronisation: six passes that keep the symbols and ports of Subsystem,
// State, Transition, StateMachine and ModeSelector blocks in step with the sheets and
// parameters that define them. Each pass changes blocks in place, compares before it
// writes and returns the ids of the sheets on which it changed something; none fails.
// A block whose defining sheet cannot be found shows it in its symbol, drawn in the
// caller's symbol colour.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/block_registry.h"
#include "model/primitives/primitive.h"
#include "model/project.h"

namespace qv {

using ChangedSheets = std::set<SheetId>;

// A condition that pass 3 dropped because no signal of its name enters its sheet any
// more (the InputPort or the driven data label was deleted or renamed).
struct DroppedCondition {
  SheetId sheet;
  ObjectId transition;
  std::string transition_name;  // the block's display name
  std::string condition;        // as condition_text shows it: "enable > 0.5", "ready"
  std::string signal;           // empty when the condition named none
  friend bool operator==(const DroppedCondition&, const DroppedCondition&) = default;
};
using DroppedConditions = std::vector<DroppedCondition>;

// "Condition enable > 0.5 of T1 dropped: no signal enable enters the sheet"; for a
// condition without a signal "Condition > 0 of T1 dropped: it tests no signal".
std::string dropped_condition_line(const DroppedCondition& dropped);

// ---- Runner ----------------------------------------------------------------------------

enum class PortSyncForm : std::uint8_t {
  All,          // passes 1–6: start-up, file actions, edits
  AllAnalysed,  // 1–3, signal analysis of every sheet, 4–6: simulation and program
  SheetsOnly,   // passes 1 and 6: sheet actions and extraction
};

// The symbol colour of the simulation and program runs.
inline constexpr Rgba k_run_symbol_color{255, 0, 0, 255};

// Runs the passes of `form` in their fixed order and returns the union of their sets.
// Before pass 3 it analyses each sheet that holds a Transition and asks for analysis,
// so that conditions on data labels see their sources (the flag stays set). The
// conditions pass 3 drops are appended to `dropped` when given.
ChangedSheets sync_all_ports(Project& project, const BlockRegistry& registry, Rgba symbol_color,
                             PortSyncForm form = PortSyncForm::All, DroppedConditions* dropped = nullptr);

// ---- The passes, in their fixed order ------------------------------------------------

// 1. Subsystem blocks: the ports of the Subsystem sheet named by "definition_sheet";
//    direct feedthrough unless a block type of that sheet delays.
ChangedSheets sync_subsystem_ports(SheetMap& sheets, const BlockRegistry& registry, Rgba symbol_color);
// 2. State blocks: entry inputs on three edges, "active" and the optional "timeout".
ChangedSheets sync_state_block_ports(SheetMap& sheets, const BlockRegistry& registry);
// 3. Transition blocks: conditions kept to the signals of their sheet, shown as text.
//    Those dropped for want of their signal are appended to `dropped` when given
//    (elements that are no condition at all are dropped without a word).
ChangedSheets sync_transition_ports(SheetMap& sheets, const BlockRegistry& registry,
                                    DroppedConditions* dropped = nullptr);
// 4. StateMachine blocks: states, ports and derived parameters from their diagram.
ChangedSheets sync_state_machine_states(SheetMap& sheets, const BlockRegistry& registry, Rgba symbol_color);
// 5. ModeSelectors whose "select" is driven by a machine's "state": one mode sheet
//    per state (may create and rename sheets).
ChangedSheets sync_linked_mode_selectors(Project& project);
// 6. ModeSelector blocks: one port layout on all mode sheets, then the symbols.
ChangedSheets sync_mode_selectors(Project& project, const BlockRegistry& registry, Rgba symbol_color);
// The mode-sheet part of pass 6, which it runs after clearing the message lists.
ChangedSheets sync_mode_selector_ports(Project& project, const BlockRegistry& registry);

// ---- Shared by the passes ------------------------------------------------------------

// Same length and every pair equal field by field: floats by value (NaN never equal,
// −0 equal to +0), texts byte for byte, optional fields both absent or both equal.
bool primitive_lists_equal(std::span<const PrimitiveKind> a, std::span<const PrimitiveKind> b);

// Stores `symbol` as the block's custom symbol unless an equal one is there; true when
// it was set or replaced.
bool store_custom_symbol(Block& block, std::vector<PrimitiveKind> symbol);
// As store_custom_symbol, and sets the direct-feedthrough flag; true when either changed.
bool store_custom_symbol(Block& block, std::vector<PrimitiveKind> symbol, bool feedthrough);

// Sets a String parameter unless it already holds exactly `text`; true when set.
bool set_text_parameter(Block& block, const std::string& name, const std::string& text);

// The primitives of the catalogue entry `type_name`; empty when there is none.
std::vector<PrimitiveKind> base_symbol(const BlockRegistry& registry, std::string_view type_name);

// The state order: true when a's state key is below b's. The key is "state_id" as an
// Int; a Float truncated toward zero, saturated to 32 bits, NaN as 0; 2^31 − 1 when
// absent or of another kind.
bool compare_by_state_id(const Block& a, const Block& b);

}  // namespace qv
