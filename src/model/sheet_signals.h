// The signals that enter a sheet, as the conditions of its Transition blocks may test
// them: its InputPort blocks, then its named data labels.
#pragma once

#include <string>
#include <vector>

#include "model/block_registry.h"
#include "model/sheet.h"

namespace qv {

struct SheetSignal {
  std::string name;
  std::string signal_type;  // "Integer", "Float", "Logic", "Q1_31", "Any", or an InputPort's own text
  friend bool operator==(const SheetSignal&, const SheetSignal&) = default;
};

enum class LabelSignals : bool { DrivenOnly, All };

// In order, each name once (the first wins):
//   InputPort blocks with a non-empty "port_name": that name, their "signal_type" text
//   when it is a String, else "Float";
//   data labels with a non-empty name: the type of the block output that drives the
//   label (as the last analysis left its source), "Float" when the driver is not on the
//   sheet; undriven labels are left out (DrivenOnly) or count as "Float" (All).
std::vector<SheetSignal> sheet_signals(const Sheet& sheet, const BlockRegistry& registry, LabelSignals labels);

}  // namespace qv
