// The rows of a block's "Properties" window, free of the GUI: which chip the hardware
// rows refer to, the groups and their order, the values presets force, which rows
// show, the editor of each row with its list, and how a row's edit is written back.
// The window rebuilds this working data every frame (view/property_editor/block_properties.h).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware/hardware_registry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "model/sheet.h"
#include "model/sheet_signals.h"

namespace qv {

// The parameters of one group, in catalogue order.
struct ParameterGroup {
  std::string name;  // "General" for parameters without a group
  std::vector<const Parameter*> parameters;
};

// Parameter name → value, in the order queued.
using ParameterWrites = std::vector<std::pair<std::string, ParameterValue>>;

// What a frame of the window works from, rebuilt every frame.
struct BlockPropertiesModel {
  std::string chip = "Unknown";                          // the project's chip model
  const HardwareDefinition* chip_definition = nullptr;  // null: no definition of the chip is known
  std::optional<std::string> codegen_strategy;           // of the chip's family ("f4", "g4")
  std::vector<ValidationIssue> issues;                    // the sheet's findings on the block
  std::vector<SheetSignal> signals;                       // offered to transition conditions
  std::vector<ParameterGroup> groups;                     // in display order
  std::set<std::string, std::less<>> locked;              // rows whose value a preset forces
  // The deciding text of each `visible_when` rule of the type: the value text of the
  // first block of the sheet of that type holding that parameter; none without one.
  struct RuleText {
    const VisibleWhen* rule;
    std::optional<std::string> text;
  };
  std::vector<RuleText> rule_texts;
};

// ---- The frame's working data ----
// The frame's first step for the block at `block_index` of `sheet` (a sheet of
// `project`): writes the values that the presets of its current values force (plain
// overrides and those not `editable`) into the block without a snapshot, locking
// their rows, then gathers the working data. The chip is the project's (its main
// sheet's ProjectSettings), so that a block on any sheet sees the same pins.
BlockPropertiesModel prepare_block_properties(const Project& project, Sheet& sheet, std::size_t block_index,
                                              const BlockType& type, const BlockRegistry& catalogue,
                                              const HardwareRegistry& hardware);
// Parameters by `group` ("General" without one), groups ordered by their place in
// `group_order` (unlisted ones after), then "General" first, then by name.
std::vector<ParameterGroup> parameter_groups(std::span<const Parameter> parameters,
                                             const std::optional<std::vector<std::string>>& group_order);

// ---- Rows ----
// The least width of the label column: 140 points, 50 for ConstantInteger, whose
// bitwise editor needs the room.
float parameter_label_min_width(std::string_view type_name);
// Whether the row of `parameter` shows: not `hidden`, allowed on the chip's code
// strategy, its `visible_when` rule met, a StateMachine's initial_state and
// state_names only without a definition sheet, a State's timeout_duration only with
// timeout_enabled.
bool row_visible(const BlockPropertiesModel& model, const Block& block, std::string_view type_name,
                 const Parameter& parameter);
// The message of the first finding on the parameter, if any.
std::optional<std::string> row_message(const BlockPropertiesModel& model, std::string_view parameter_name);
// Not forced by a preset and not `read_only`.
bool row_editable(const BlockPropertiesModel& model, const Parameter& parameter);
// The block's value of the parameter, else its default.
const ParameterValue& row_value(const Block& block, const Parameter& parameter);

enum class RowEditorKind { PinList, Family, Package, OptionList, ValueEditor };
struct RowEditor {
  RowEditorKind kind = RowEditorKind::ValueEditor;
  std::vector<ParameterValue> options;  // OptionList: the values offered
  std::vector<std::string> pins;        // PinList: "None", then the chip's pins that fit
};
// The editor of a row: a pin list for a hardware capability, the chip lists for
// mcu_family and mcu_package, an option list from `options` and the chip's instances
// of `resource_type` (both: the options that are instances), else the value editor.
RowEditor choose_row_editor(const BlockPropertiesModel& model, const Block& block, const Parameter& parameter,
                            const HardwareRegistry& hardware);

// ---- Pins ----
// "None", then the pins of `chip` that offer `capability` (pin_supports), in natural
// order: the text before the first digit, then the rest as a number ("PA2" before
// "PA10"); a rest that is not all digits sorts first among equal prefixes. Just
// "None" without a chip.
std::vector<std::string> pin_choices(const HardwareDefinition* chip, const std::string& capability);
bool natural_pin_less(std::string_view a, std::string_view b);
// Whether a stored pin is to be reset to "None": a pin the known chip does not offer.
// Without a known chip the stored pin stays.
bool pin_needs_reset(const BlockPropertiesModel& model, const std::string& current, std::span<const std::string> pins);

// ---- The name row ----
// Once the name field lets go: a name that is empty or white space becomes the
// default name ("{type}_{XXXX}").
void settle_block_name(Block& block, std::string_view type_name);

// ---- Writing a row back ----
struct RowWrite {
  bool written = false;                // the value went into the block
  bool ports_dirty = false;            // a parameter that shapes ports or symbols changed
  std::optional<std::string> message;  // shown in red under the editor
};
// Writes a committed value of the row into the block, except a definition sheet naming
// the block's own sheet ("Reference loop detected."); queues every override of the
// written value's preset into `pending`.
RowWrite write_row_value(Sheet& sheet, std::size_t block_index, const Parameter& parameter, ParameterValue value,
                         ParameterWrites& pending);
// Inserts each pending write into the block, in order; true when there was one.
bool apply_pending_writes(Block& block, const ParameterWrites& pending);

}  // namespace qv
