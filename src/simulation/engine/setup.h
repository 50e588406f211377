// Building a Simulation from the flat sheet and its simulation blocks.
//
//   1. slots: walking the execution order, each block takes the next range of every
//      state and memory area, and each output the next slot of the work area of its
//      type (Integer; Logic; Q1.31; Float and Any share float work)
//   2. inputs: an input driven by an output reads that output's slot, from the work
//      area when the driver comes earlier in the order or has no direct feedthrough,
//      else from the commit area (a loop, or a block reading itself); any other input
//      reads the constant of the block's input default
//   3. initial areas from the blocks' initial values (integer memory stays 0)
//   4. one ScopeProbe per output of every block the probe filter admits, labelled by
//      the block's "label" parameter or its decimal id ("{label}.y{k}" when the block
//      has several outputs); an empty trace map per block
//   5. the five phase programs; unit-delay, gain-probe and frequency-probe lists;
//      registers (every bound address at 0); flash devices and transfers
//
// The build never fails: an id without a block, a block outside the order, an input
// whose driver has no block or no such output are skipped (the input keeps its
// default). An id listed twice counts once, at its first position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "model/integration_method.h"
#include "model/sheet.h"
#include "simulation/engine/simulation.h"
#include "simulation/sim_block.h"

namespace qv {

using SimBlocksById = std::unordered_map<std::uint64_t, std::unique_ptr<SimBlock>>;

// `probe_filter` absent: every output is probed; present: only the outputs of the
// blocks it names (none when empty). `blocks_by_id` is consumed; blocks outside the
// order are dropped.
Simulation build_simulation(const Sheet& flat_sheet, SimBlocksById blocks_by_id,
                            std::span<const std::uint64_t> execution_order, IntegrationMethod method,
                            const std::optional<std::set<std::uint64_t>>& probe_filter, float dt, float duration);

}  // namespace qv
