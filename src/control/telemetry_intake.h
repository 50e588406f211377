// The live telemetry of a programmed board, filed into the tables the Signal Monitor
// draws. Every frame takes the TelemetryFrames already queued, never waiting.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "control/ui_state.h"
#include "model/block.h"
#include "model/project.h"

namespace qv {

// Forgets the live data of the last run before a Program or Restart, so that the next
// telemetry frame starts a new stream: run_traces absent, scope_traces empty.
void discard_live_data(UiState& state);

// An on-target timing figure rather than a signal: "exec_us", "jitter_us", "overruns",
// or a name ending in "_stall" or "_stall_us".
bool is_timing_key(std::string_view name);

// The block of `blocks` that `key` names, the first rule that finds one deciding:
//   1. a decimal counter value (one optional leading "+", nothing else, fitting 64
//      bits): the first block whose id the project made from that counter;
//   2. block by block: the first whose "label" is the String `key`, or whose id
//      written as four upper-case hex digits is `key`.
std::optional<ObjectId> resolve_block_ref(std::span<const Block> blocks, std::string_view key);

}  // namespace qv
