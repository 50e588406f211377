// The block factory: one simulation block per flat block, made by the simulation
// action and both code exports before the simulation build.
//
// The block type passed in decides (never the block's own type text), by the first
// rule that applies:
//   1. ProjectSettings, RealTimeMonitor: no simulation block
//   2. Scope, DigitalScope: the native sinks (scope_blocks.h)
//   3. a type naming `volatile_address_param`: a register block (register_blocks.h) —
//      PollBit with `poll_mask_param`, RMW with `rmw_operation_param`, else Write when
//      the symbol has an input "value", else Read
//   4. `spi_transfer_block`: SPITransfer (bus_blocks.h)
//   5. `i2c_reg_block` "read"/"write"       6. `qspi_flash_block` "read"/"write"
//   7. `flash_block` "read"/"program"/"erase"
//      (another direction text prints a warning and falls through)
//   8. generic blocks (simulation/generic_block.h): Transition, MultiSwitch, _ModeLifecycle
//      and StateMachine by their generated code; any other type from the code a
//      flattener left in "_compiled_init"/"_compiled_eval"/"_compiled_update", else
//      from the catalogue's code sections, with the ports of the block's own symbol
//      (else the catalogue's) and its non-text parameters
//   9. native blocks only: a warning when the block's feedthrough or role differs
//      from the catalogue's
// Diagnostics are lines "WARNING: …" on the standard output.
#pragma once

#include <memory>

#include "base/result.h"
#include "model/block.h"
#include "model/block_type.h"
#include "simulation/generic_block.h"
#include "simulation/parameter_reading.h"
#include "simulation/sim_block.h"

namespace qv {

// The simulation block of `block` of type `type`: null for a type that does not
// simulate (and for a StateMachine block that no flattener made); a failure with the
// generic block's message when its code does not compile, `uncompiled` (when given)
// then filled as GenericBlock::create fills it.
Result<std::unique_ptr<SimBlock>> create_sim_block(const Block& block, const BlockType& type,
                                                   GenericBlock::Uncompiled* uncompiled = nullptr);

}  // namespace qv
