// Making things: the starter content of a new sheet and the names that new sheets,
// port blocks and data labels take. New names are found by probing numbers from 1 (or
// from the number already in a name) and taking the first one no element uses; names
// compare exactly, and a parameter counts only when it holds a String value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// `name` when no sheet but `leave_out` is called so, else the first free "{name}_{n}".
std::string unique_sheet_name(const SheetMap& sheets, std::string_view name, std::optional<SheetId> leave_out = {});

// Gives the sheet its starter content by kind: a ProjectSettings block on a main
// sheet; an input port wired to an output port with a note on a subsystem sheet; a
// Start and a Transition block on a state diagram. Adds nothing that is already there.
// Stops the program when the sheet does not exist.
void populate_new_sheet(Project& project, SheetId sheet_id, const BlockRegistry& catalogue);

// First "out_{n}" / "in_{n}" that no OutputPort / InputPort block holds as "port_name".
std::string next_output_port_name(std::span<const Block> blocks);
std::string next_input_port_name(std::span<const Block> blocks);
// First "signal_{:02}" that no data label is named.
std::string next_data_label_name(std::span<const DataLabel> labels);

// A new name for a pasted port block: the base and number of `wanted` ("speed_07" is
// speed and 7, "speed" is speed and 0), then the first "{base}_{number + k}", k from 1,
// that no port block of that kind holds. Always differs from `wanted`.
std::string unique_port_name(std::span<const Block> blocks, std::string_view wanted, bool is_input);

}  // namespace qv
