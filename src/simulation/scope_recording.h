// Scope display settings and CSV recordings of scope traces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "simulation/engine/simulation.h"

namespace qv {

// ---- Scope channels ---------------------------------------------------------------------

// How the signal monitor shows one Scope or DigitalScope block.
struct ScopeChannel {
  std::string label;            // "label" when a non-empty String, else the block id in decimal
  std::uint32_t plot_group = 1;  // "plot_group" "Plot 2" … "Plot 5", else 1
  std::uint32_t bit_hi = 7;      // "bit_range" as bit_range_from_text reads it, else 7:0
  std::uint32_t bit_lo = 0;
  bool digital = false;  // a DigitalScope
  friend bool operator==(const ScopeChannel&, const ScopeChannel&) = default;
};
using ScopeChannels = std::map<std::uint64_t, ScopeChannel>;  // by block id

ScopeChannel scope_channel(const Block& scope);
// Adds (or replaces) the channel of every block of type "Scope" or "DigitalScope".
void add_scope_channels(const Sheet& sheet, ScopeChannels& channels);
// The channels of every sheet, keyed by the ids the blocks have there.
ScopeChannels collect_scope_channels(const SheetMap& sheets);

// ---- CSV recording ------------------------------------------------------------------------

// One column per flat Scope or DigitalScope block (catalogue name, sheet order) whose
// series "y0" has samples, named by its "label" or "{Scope|DigitalScope}_{id mod 1000}"
// (quoted when the name holds a comma, a double quote, CR or LF). Header "Time,…";
// one row per sample of the first column: its time, then each column's value (",0.0"
// past a shorter column), all with six decimals. None when no column qualifies.
std::optional<std::string> scope_data_csv(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                          const BlockRegistry& catalogue);

// Whether a recording may be written under `name` in a folder: a plain file name ending
// in ".csv", not hidden, without control characters.
bool is_recording_file_name(std::string_view name);

// Writes scope_data_csv to `file_name` in `folder` (the saved project's; empty: the
// working folder), replacing the file (a symbolic link of that name is replaced, not
// followed) or leaving the old one when the write fails. The report names the path
// written: "No scope data to record.", "Results saved to {}", or the failure "Failed to
// create file: {}: {reason}" (also for a name that is_recording_file_name refuses);
// `saved` stands for "Results saved to " where a caller words the written file itself.
// Prints nothing.
platform::FileReport record_scope_data(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                       const BlockRegistry& catalogue, const std::string& file_name,
                                       const std::filesystem::path& folder = {},
                                       std::string_view saved = "Results saved to ");

}  // namespace qv
