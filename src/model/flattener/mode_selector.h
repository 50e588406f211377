// Mode-selector flattening. A ModeSelector block stands for several subsystem sheets,
// its modes, which share one set of inputs; its integer "select" input chooses the mode
// whose outputs it forwards. Every mode is inlined beside the block and computes in every
// step; generated blocks do the choosing: a selector mapping raw select values to mode
// positions (when "mode_indices" asks for it), a _ModeLifecycle block per mode with a
// "state_active" import, and a MultiSwitch per output, fed a zero constant by modes that
// lack the output.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/flattener/flatten.h"

namespace qv {

// One port block of a mode sheet.
struct PortSignature {
  std::string name;  // "port_name" as displayed, empty when missing
  bool is_input = false;
  SignalType signal_type = SignalType::Float;
  // ("in1", true, Float)
  std::string text() const;
  friend bool operator==(const PortSignature&, const PortSignature&) = default;
};

// The sheet's InputPort and OutputPort blocks (without the "state_active" import):
// inputs first, each group by name in byte order.
std::vector<PortSignature> sheet_port_signatures(std::span<const Block> blocks);

// Inlines the modes of `selector` (standing on `holder` where `at` places it) and
// appends the generated blocks and wires. Fails on an unknown mode sheet, on modes whose
// inputs differ, on a mode sheet that is being expanded, and with the inlined sheets.
FlattenStatus flatten_mode_selector(const Block& selector, const Sheet& holder, const Project& project,
                                    const BlockRegistry& catalogue, const SheetPlacement& at,
                                    FlattenContext& context);

}  // namespace qv
