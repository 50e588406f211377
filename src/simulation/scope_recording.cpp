#include "simulation/scope_recording.h"

#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "base/text.h"
#include "model/bit_range.h"
#include "simulation/parameter_reading.h"

namespace qv {
namespace {

bool is_scope_type(std::string_view type) { return type == "Scope" || type == "DigitalScope"; }

std::optional<std::string> nonempty_label(const Block& block) {
  std::optional<std::string> label = parameter_as_text(block.parameter_values, "label");
  if (label && label->empty()) return std::nullopt;
  return label;
}

// A CSV field per RFC 4180: quoted, with inner quotes doubled, when it needs to be.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

ScopeChannel scope_channel(const Block& scope) {
  ScopeChannel c;
  c.label = nonempty_label(scope).value_or(std::to_string(scope.id.value));
  const std::string group = parameter_as_text(scope.parameter_values, "plot_group").value_or("");
  for (std::uint32_t g = 2; g <= 5; ++g)
    if (group == "Plot " + std::to_string(g)) c.plot_group = g;
  if (const std::optional<std::string> text = parameter_as_text(scope.parameter_values, "bit_range"))
    if (const std::optional<BitRange> range = bit_range_from_text(*text)) {
      c.bit_hi = range->hi;
      c.bit_lo = range->lo;
    }
  c.digital = scope.block_type_id == "DigitalScope";
  return c;
}

void add_scope_channels(const Sheet& sheet, ScopeChannels& channels) {
  for (const Block& b : sheet.blocks)
    if (is_scope_type(b.block_type_id)) channels.insert_or_assign(b.id.value, scope_channel(b));
}

ScopeChannels collect_scope_channels(const SheetMap& sheets) {
  ScopeChannels channels;
  for (const SheetMap::Entry& entry : sheets) add_scope_channels(entry.sheet, channels);
  return channels;
}

std::optional<std::string> scope_data_csv(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                          const BlockRegistry& catalogue) {
  struct Column {
    std::string name;
    const TraceSeries* samples;
  };
  std::vector<Column> columns;
  for (const Block& b : flat_blocks) {
    if (b.block_type_index >= catalogue.block_types.size()) continue;
    const std::string& type = catalogue.block_types[b.block_type_index].name;
    if (!is_scope_type(type)) continue;
    const auto block = traces.find(b.id.value);
    if (block == traces.end()) continue;
    const auto series = block->second.find("y0");
    if (series == block->second.end() || series->second.empty()) continue;
    columns.push_back(
        {nonempty_label(b).value_or(type + "_" + std::to_string(b.id.value % 1000)), &series->second});
  }
  if (columns.empty()) return std::nullopt;

  std::string csv = "Time";
  for (const Column& c : columns) csv += "," + csv_field(c.name);
  csv += "\n";
  const TraceSeries& first = *columns.front().samples;
  for (std::size_t i = 0; i < first.size(); ++i) {
    csv += format_fixed(first[i].time, 6);
    for (const Column& c : columns)
      csv += i < c.samples->size() ? "," + format_fixed((*c.samples)[i].value, 6) : std::string(",0.0");
    csv += "\n";
  }
  return csv;
}

bool is_recording_file_name(std::string_view name) {
  if (name.size() <= 4 || name.front() == '.' || !name.ends_with(".csv")) return false;
  for (const char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

platform::FileReport record_scope_data(const ScopeTraces& traces, std::span<const Block> flat_blocks,
                                       const BlockRegistry& catalogue, const std::string& file_name,
                                       const std::filesystem::path& folder, std::string_view saved) {
  const std::optional<std::string> csv = scope_data_csv(traces, flat_blocks, catalogue);
  if (!csv) return {"No scope data to record."};
  if (!is_recording_file_name(file_name))
    return {"Failed to create file: " + lossy_utf8(file_name) + ": Not a plain .csv file name", true};
  const std::filesystem::path path = folder / file_name;
  const std::string shown = lossy_utf8(path.string());
  if (const Status written = platform::write_file_atomically(path, *csv, platform::LinkPolicy::ReplaceLink);
      !written)
    return {"Failed to create file: " + shown + ": " + written.error(), true};
  return {std::string(saved) + shown};
}

}  // namespace qv
