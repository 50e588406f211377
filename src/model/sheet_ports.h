// The port table of definition sheets: what the InputPort and OutputPort blocks of a
// subsystem or state-diagram sheet offer to the blocks that use the sheet. Port
// synchronisation builds symbols from it; the property editors and the block palette
// list it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/block_registry.h"
#include "model/project.h"
#include "model/symbols.h"

namespace qv {

// Sheet name → its ports, sorted by `order`, then by vertical position (NaN after
// every number, ties in block order).
using SheetPortTable = std::unordered_map<std::string, std::vector<SheetPort>, TextHash, std::equal_to<>>;

// One entry per sheet of kind `kind`, also for a sheet without port blocks. A port is
// an InputPort or OutputPort block: name from "port_name" ("port" when absent), order
// from "order" (0 when absent or not a number), signal type from "signal_type"
// ("Integer", "Logic", "Q1.31", else Float). Of sheets sharing a name the first in
// project order counts, as for find_sheet_by_name.
SheetPortTable collect_sheet_ports(const SheetMap& sheets, SheetType kind);

// The ports of one sheet in table order.
std::vector<SheetPort> sheet_ports(const Sheet& sheet);

}  // namespace qv
