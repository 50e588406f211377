// The value editor at the end of a parameter row of the block "Properties" window:
// picked by the value's kind, the parameter's `editor` key and the block type. The
// editors change the row's working copy and report through the context; the host
// writes it back with apply_parameter_edit.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/ids.h"
#include "model/parameter.h"
#include "model/sheet.h"
#include "model/sheet_signals.h"

namespace qv {

struct App;

// What a parameter row hands its value editor for one frame.
struct ParameterEditContext {
  bool editable = true;             // false: drawn disabled
  ParameterValue& value;            // the row's working copy, changed in place
  const Parameter& parameter;       // name, limits, editor key, unit
  ObjectId block_id;                // with the name, keys the kept texts
  std::string_view block_type;      // the block's type name
  App& app;                         // for undo snapshots
  Sheet& sheet;                     // the active sheet that holds the block
  std::size_t block_index = 0;      // the block's index in sheet.blocks
  bool commit = false;              // out: write `value` back into the block
  bool undo_requested = false;      // out: record an undo snapshot of the sheet first
  std::span<const SheetSignal> signals = {};               // offered to transition conditions
  std::span<const std::string> subsystem_sheet_names = {};  // the project's, in project order
  bool block_changed = false;  // out: an editor wrote into the block itself (a selector's state ids)
};

// Draws the editor of one row:
//   Float: a number field 120 wide and the unit;
//   Int: by the `editor` key ("stepper", "bitwise", "checkbox"; ConstantInteger blocks
//        default to "bitwise"), else a number field 120 wide;
//   Bool: a checkbox; Q31: its value as a label;
//   String: a Transition's "conditions" and a ModeSelector's "subsystem_sheets" have
//           their own editors (transition.h, mode_selector.h), others a text field.
// A number field takes its whole text once the user is done with it (Enter, Tab, a click
// elsewhere) and asks for an undo snapshot only when that changes the value; a refused
// text keeps the value and says why under the field. A text field asks for one at its
// first change; a checkbox, a stepper button or a bit cell records one with its click.
void show_parameter_value_editor(ParameterEditContext& ctx);

// The host's step after the editor: the requested undo snapshot of the still unchanged
// sheet, then the working copy into the block's parameters.
void apply_parameter_edit(ParameterEditContext& ctx);

}  // namespace qv
