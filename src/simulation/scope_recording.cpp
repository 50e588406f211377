/*
 * Derives the display settings of scope blocks from their parameters and turns recorded traces
 * into CSV. Both CSV routes, the in-memory string and the staged file, pick their columns and
 * format their rows through the same helpers, so their contents agree. The staged route writes to
 * a temporary file first and keeps a report of the outcome; a separate commit then puts the file
 * in place. Until that commit nothing appears under the final name.
 */
#include "simulation/scope_recording.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "base/text.h"
#include "model/bit_range.h"
#include "model/column_names.h"
#include "simulation/parameter_reading.h"

namespace qv {
namespace {

bool is_scope_type(std::string_view type) { return type == "Scope" || type == "DigitalScope"; }

// An empty label counts as none, so the caller's fallback applies.
std::optional<std::string> nonempty_label(const Block& block) {
  std::optional<std::string> label = parameter_as_text(block.parameter_values, "label");
  if (label && label->empty()) return std::nullopt;
  return label;
}

}  // namespace

ScopeChannel scope_channel(const Block& scope) {
  ScopeChannel c;
  c.label = nonempty_label(scope).value_or(std::to_string(scope.id.value));
  // Only the exact texts "Plot 2" to "Plot 5" change the group; anything else, "Plot 1" included,
  // leaves the default of 1.
  const std::string group = parameter_as_text(scope.parameter_values, "plot_group").value_or("");
  for (std::uint32_t g = 2; g <= 5; ++g)
    if (group == "Plot " + std::to_string(g)) c.plot_group = g;
  // Both bounds are replaced together or not at all, so a text that cannot be read keeps the
  // default range whole.
  if (const std::optional<std::string> text = parameter_as_text(scope.parameter_values, "bit_range"))
    if (const std::optional<BitRange> range = bit_range_from_text(*text)) {
      c.bit_hi = range->hi;
      c.bit_lo = range->lo;
    }
  c.digital = scope.block_type_id == "DigitalScope";
  return c;
}

void add_scope_channels(const Sheet& sheet, ScopeChannels& channels) {
  // A legend says what the CSV column and the programs call the trace.
  const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(sheet.blocks);
  for (const Block& b : sheet.blocks) {
    if (!is_scope_type(b.block_type_id)) continue;
    ScopeChannel channel = scope_channel(b);
    // The sheet's column name wins over the label scope_channel chose, which stays only when the
    // map has no entry for the block.
    if (const auto name = names.find(b.id.value); name != names.end()) channel.label = name->second;
    channels.insert_or_assign(b.id.value, std::move(channel));
  }
}

// The sheets share one map, so where two of them use the same block id the later sheet's channel
// remains.
ScopeChannels collect_scope_channels(const SheetMap& sheets) {
  ScopeChannels channels;
  for (const SheetMap::Entry& entry : sheets) add_scope_channels(entry.sheet, channels);
  return channels;
}

namespace {

// Points into the caller's traces, which must stay alive and unchanged while the columns are in
// use. csv_columns adds only series that have samples.
struct CsvColumn {
  std::string name;
  const TraceSeries* samples;
};

std::vector<CsvColumn> csv_columns(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                   const BlockRegistry& catalogue) {
  std::vector<CsvColumn> columns;
  const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(flat_blocks);
  for (const Block& b : flat_blocks) {
    // Guards the catalogue lookup below; a block whose type index lies outside the catalogue gets
    // no column.
    if (b.block_type_index >= catalogue.block_types.size()) continue;
    const std::string& type = catalogue.block_types[b.block_type_index].name;
    if (!is_scope_type(type)) continue;
    const auto block = traces.find(b.id.value);
    if (block == traces.end()) continue;
    const auto series = block->second.find("y0");
    // Dropping empty series means the first column, which sets the row count and the times, has at
    // least one sample.
    if (series == block->second.end() || series->second.empty()) continue;
    const auto name = names.find(b.id.value);
    columns.push_back({name != names.end() ? name->second : type, &series->second});
  }
  return columns;
}

void append_header(std::string& csv, const std::vector<CsvColumn>& columns) {
  csv += "Time";
  for (const CsvColumn& c : columns) csv += "," + c.name;
  csv += "\n";
}

// Row i: the time of the first column's sample i, then each column's value.
void append_row(std::string& csv, const std::vector<CsvColumn>& columns, std::size_t i) {
  // Needs at least one column and an i within the first column's samples. The other columns are
  // matched by sample index; their own times are not looked at.
  csv += format_fixed((*columns.front().samples)[i].time, 6);
  for (const CsvColumn& c : columns) {
    if (i < c.samples->size()) {
      csv += ',';
      csv += format_fixed((*c.samples)[i].value, 6);
    } else {
      csv += ",0.0";
    }
  }
  csv += '\n';
}

}  // namespace

std::optional<std::string> scope_data_csv(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                          const BlockRegistry& catalogue) {
  const std::vector<CsvColumn> columns = csv_columns(traces, flat_blocks, catalogue);
  if (columns.empty()) return std::nullopt;
  std::string csv;
  append_header(csv, columns);
  // The first column sets the length: longer columns are cut there, shorter ones are padded by
  // append_row.
  for (std::size_t i = 0; i < columns.front().samples->size(); ++i) append_row(csv, columns, i);
  return csv;
}

bool is_recording_file_name(std::string_view name) {
  // The length test refuses a bare ".csv", and the suffix must be lower case: "a.csv" passes,
  // "a.CSV" does not.
  if (name.size() <= 4 || name.front() == '.' || !name.ends_with(".csv")) return false;
  // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters would otherwise be
  // negative and be refused as control characters.
  for (const char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Each early return leaves file_ empty and the outcome in report_ or stopped_, which is how commit
// knows there is nothing to put in place.
StagedRecording StagedRecording::write(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                       const BlockRegistry& catalogue, const std::string& file_name,
                                       const std::filesystem::path& folder, const RowProgress& progress) {
  StagedRecording recording;
  const std::vector<CsvColumn> columns = csv_columns(traces, flat_blocks, catalogue);
  const std::filesystem::path path = folder / file_name;
  if (columns.empty()) {
    recording.report_ = {"No scope data to record."};
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // that is there. The error code keeps a failed lookup from throwing.
    std::error_code ec;
    if (is_recording_file_name(file_name) && std::filesystem::symlink_status(path, ec).type() !=
                                                 std::filesystem::file_type::not_found)
      recording.left_file_ = path;
    return recording;
  }
  if (!is_recording_file_name(file_name)) {
    recording.report_ = {"Failed to create file: " + lossy_utf8(file_name) + ": Not a plain .csv file name", true};
    return recording;
  }
  recording.shown_ = lossy_utf8(path.string());
  // Drops the staged file and moves the recording out, so a call to this must be returned at once
  // and recording not used again.
  const auto failed = [&](const std::string& reason) {
    recording.report_ = {"Failed to create file: " + recording.shown_ + ": " + reason, true};
    recording.file_.reset();
    return std::move(recording);
  };
  Result<platform::StagedFile> file = platform::StagedFile::open(path, platform::LinkPolicy::ReplaceLink);
  if (!file) return failed(file.error());
  recording.file_.emplace(std::move(file).value());

  // Rows go out in pieces of about a megabyte; progress is told after each.
  constexpr std::size_t k_piece = std::size_t{1} << 20;
  const std::size_t rows = columns.front().samples->size();
  // An empty progress never stops the writing. When one does, file_ is dropped and report_ stays
  // as constructed.
  const auto stop = [&](std::uint64_t done) {
    if (!progress || progress(done, rows)) return false;
    recording.file_.reset();
    recording.stopped_ = true;
    return true;
  };
  // Asked once before anything is written, so a run already cancelled costs no output.
  if (stop(0)) return recording;
  std::string piece;
  // The size is checked only after a row is appended, so the spare 4096 bytes give the row that
  // crosses the limit some room.
  piece.reserve(k_piece + 4096);
  append_header(piece, columns);
  for (std::size_t i = 0; i < rows; ++i) {
    append_row(piece, columns, i);
    // The last row always flushes. As there is at least one row, the header goes out even when the
    // whole recording is far below a megabyte.
    if (piece.size() < k_piece && i + 1 < rows) continue;
    if (Status written = recording.file_->write(piece); !written) return failed(written.error());
    piece.clear();
    if (stop(i + 1)) return recording;
  }
  // The success line is set only after finish succeeds, and commit may still replace it with a
  // failure.
  if (Status finished = recording.file_->finish(); !finished) return failed(finished.error());
  recording.report_ = {"Results saved to " + recording.shown_};
  return recording;
}

// Without a staged file this only repeats the stored report. Since file_ is reset after the
// attempt, a second call does not commit again.
platform::FileReport StagedRecording::commit(std::optional<std::string_view> saved) {
  if (!file_) return report_;
  Status committed = file_->commit();
  file_.reset();
  if (!committed) return report_ = {"Failed to create file: " + shown_ + ": " + committed.error(), true};
  if (saved) report_.line = std::string(*saved) + shown_;
  return report_;
}

// The empty progress means the writing cannot be stopped, so the report always tells of a file
// saved, no data or a failure.
platform::FileReport record_scope_data(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                       const BlockRegistry& catalogue, const std::string& file_name,
                                       const std::filesystem::path& folder, std::string_view saved) {
  return StagedRecording::write(traces, flat_blocks, catalogue, file_name, folder, {}).commit(saved);
}

}  // namespace qv
