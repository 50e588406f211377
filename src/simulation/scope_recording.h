// Scope display settings and CSV recordings of scope traces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// Adds (or replaces) the channel of every block of type "Scope" or "DigitalScope", its
// label the column name the sheet gives it (scope_column_names).
void add_scope_channels(const Sheet& sheet, ScopeChannels& channels);
// The channels of every sheet, keyed by the ids the blocks have there.
ScopeChannels collect_scope_channels(const SheetMap& sheets);

// ---- CSV recording ------------------------------------------------------------------------

// One column per flat Scope or DigitalScope block (catalogue name, sheet order) whose
// series "y0" has samples, named as the programs name it (scope_column_names: distinct,
// nothing in them that splits a cell). Header "Time,…";
// one row per sample of the first column: its time, then each column's value (",0.0"
// past a shorter column), all with six decimals. None when no column qualifies.
std::optional<std::string> scope_data_csv(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                          const BlockRegistry& catalogue);

// Whether a recording may be written under `name` in a folder: a plain file name ending
// in ".csv", not hidden, without control characters.
bool is_recording_file_name(std::string_view name);

// Rows written so far (the header not counted) of the rows there are; false stops the
// writing.
using RowProgress = std::function<bool(std::uint64_t rows_done, std::uint64_t rows)>;

// A recording written beside its place and put there later, or never: a run's worker
// writes it while the run can still be cancelled, and the run's hand-over commits it.
class StagedRecording {
 public:
  // Writes scope_data_csv to a temporary file beside `file_name` in `folder` (the saved
  // project's; empty: the working folder), telling `progress` after each piece of about
  // a megabyte. Nothing is left when there is no data, the name is refused
  // (is_recording_file_name), the write fails or `progress` stops it.
  static StagedRecording write(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                               const BlockRegistry& catalogue, const std::string& file_name,
                               const std::filesystem::path& folder, const RowProgress& progress);

  // Whether `progress` stopped the writing.
  bool stopped() const { return stopped_; }
  // With no data to record: the file of that name that is there, left as it was.
  const std::optional<std::filesystem::path>& left_file() const { return left_file_; }
  // Puts the file in place (a symbolic link of its name is replaced, not followed) and
  // tells what came of it, naming the path: "Results saved to {}" (`saved` words the
  // start of that line where the caller says more), "No scope data to record.", or
  // "Failed to create file: {}: {reason}" (also for a refused name); an empty line for
  // a recording that `progress` stopped. Once.
  platform::FileReport commit(std::optional<std::string_view> saved = std::nullopt);

 private:
  std::optional<platform::StagedFile> file_;
  platform::FileReport report_;
  std::string shown_;  // the path as the report names it
  std::optional<std::filesystem::path> left_file_;
  bool stopped_ = false;
};

// StagedRecording::write without progress, committed at once. Prints nothing.
platform::FileReport record_scope_data(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                       const BlockRegistry& catalogue, const std::string& file_name,
                                       const std::filesystem::path& folder = {},
                                       std::string_view saved = "Results saved to ");

}  // namespace qv
