/*
 * Turns the stored scope traces into named, coloured series per plot group, and reads digital
 * samples as intervals and header values. The set from digital_scope_ids and the threshold from
 * gap_threshold are inputs to build_signal_series, which asks series_name where each snapshot or
 * analog trace belongs. The series hold views of samples in the UiState stores, so they must not
 * outlive a change to those stores. Nothing is cached here: each call works from its arguments
 * alone.
 */
#include "view/signal_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

TraceRgb trace_palette(std::size_t k) {
  static constexpr TraceRgb palette[10] = {
      {31, 119, 180}, {255, 127, 14}, {44, 160, 44},  {214, 39, 40},  {148, 103, 189},
      {140, 86, 75},  {227, 119, 194}, {127, 127, 127}, {188, 189, 34}, {23, 190, 207},
  };
  return palette[k % 10];
}

std::vector<std::uint64_t> SignalSeries::groups() const {
  // The set merges groups found in both maps and yields them ascending. The emptiness test matters
  // because a key may exist with no series under it.
  std::set<std::uint64_t> all;
  for (const auto& [group, series] : analog)
    if (!series.empty()) all.insert(group);
  for (const auto& [group, series] : digital)
    if (!series.empty()) all.insert(group);
  return {all.begin(), all.end()};
}

double gap_threshold(const UiState& app) {
  // With a sample period of 0.001, a window of 10 gives max(0.2, 0.0025) = 0.2, while one of 0.05
  // gives max(0.001, 0.0025) = 0.0025. The second term keeps evenly spaced samples joined however
  // far the user zooms in.
  return std::max(0.02 * (app.window_end - app.window_start), 2.5 * app.sample_period);
}

namespace {

// The pointer refers into the caller's span and lives only as long as those blocks.
const Block* block_with_id(std::span<const Block> blocks, std::uint64_t id) {
  const auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.id.value == id; });
  return it == blocks.end() ? nullptr : &*it;
}

// Only the exact texts "Plot 1" to "Plot 5" match; a missing parameter or another text, such as
// "Plot 6", falls back to group 1.
std::uint64_t plot_group_of(const Block& block) {
  const std::string* group = block.string_parameter("plot_group");
  if (!group) return 1;
  for (std::uint64_t g = 1; g <= 5; ++g)
    if (*group == "Plot " + std::to_string(g)) return g;
  return 1;
}

std::string joined_origin(const BlockOrigin& origin) {
  std::string path;
  for (const std::string& sheet : origin.sheet_path) path += (path.empty() ? "" : " / ") + sheet;
  return path + " / " + origin.label;
}

}  // namespace

std::set<std::uint64_t> digital_scope_ids(const UiState& app, std::span<const Block> active_blocks,
                                          const BlockRegistry& catalogue) {
  std::set<std::uint64_t> ids;
  for (const auto& [id, channel] : app.scope_channels)
    if (channel.digital) ids.insert(id);
  for (const Block& b : active_blocks) {
    const BlockType* type = catalogue.block_type_at(b.block_type_index);
    // A channel overrules the block type: a DigitalScope block whose channel is not digital stays
    // out of the set.
    if (type && type->name == "DigitalScope" && !app.scope_channels.contains(b.id.value)) ids.insert(b.id.value);
  }
  return ids;
}

SeriesName series_name(const UiState& app, std::span<const Block> active_blocks, std::uint64_t id,
                       const std::string& signal) {
  const std::string fallback = std::to_string(id) + "." + signal;
  if (const auto channel = app.scope_channels.find(id); channel != app.scope_channels.end())
    return {channel->second.label, channel->second.plot_group};
  if (const Block* block = block_with_id(active_blocks, id)) {
    const std::string* label = block->string_parameter("label");
    // A block without a label takes the fallback name, such as "12.out", but keeps its own plot
    // group.
    return {label ? *label : fallback, plot_group_of(*block)};
  }
  if (const auto origin = app.block_origins.find(ObjectId{id}); origin != app.block_origins.end())
    return {joined_origin(origin->second), 1};
  return {fallback, 1};
}

SignalSeries build_signal_series(const UiState& app, std::span<const Block> active_blocks,
                                 const std::set<std::uint64_t>& digital_ids, double gap) {
  SignalSeries out;
  // Snapshot series go in before the live ones, so they come first in their group's vector. They
  // are not checked against digital_ids: whatever the snapshot holds becomes an analog series.
  if (app.snapshot_traces) {
    std::map<std::uint64_t, std::size_t> per_group;
    for (const auto& [id, signals] : *app.snapshot_traces) {
      for (const auto& [signal, samples] : signals) {
        SeriesName n = series_name(app, active_blocks, id, signal);
        // The count restarts in each group, unlike the two live counters below, which run on
        // across groups.
        const std::size_t k = per_group[n.plot_group]++;
        out.analog[n.plot_group].push_back({n.name + " (Snap)", samples, gap, trace_palette(k), true, std::nullopt});
      }
    }
  }
  std::size_t digital_index = 0;
  for (const auto& [id, signals] : app.scope_traces) {
    if (!digital_ids.contains(id)) continue;
    const auto channel = app.scope_channels.find(id);
    for (const auto& [signal, samples] : signals) {
      // Without a channel the series keeps these defaults: the id as name, bits 7 to 0, and group
      // 1.
      DigitalSeries s{std::to_string(id), samples, 7, 0, trace_palette(digital_index++)};
      std::uint64_t group = 1;
      if (channel != app.scope_channels.end()) {
        s.name = channel->second.label;
        s.bit_hi = channel->second.bit_hi;
        s.bit_lo = channel->second.bit_lo;
        group = channel->second.plot_group;
      }
      out.digital[group].push_back(std::move(s));
    }
  }
  std::size_t analog_index = 0;
  for (const auto& [id, signals] : app.scope_traces) {
    if (digital_ids.contains(id)) continue;
    const auto latest = app.latest_values.find(id);
    for (const auto& [signal, samples] : signals) {
      SeriesName n = series_name(app, active_blocks, id, signal);
      AnalogSeries s{std::move(n.name), samples, std::nullopt, trace_palette(analog_index++), false, std::nullopt};
      // The marker is placed at the shared latest_time, not at the time of the trace's last
      // sample. A signal without a latest value gets no marker.
      if (latest != app.latest_values.end())
        if (const auto v = latest->second.find(signal); v != latest->second.end())
          s.marker = TraceSample{app.latest_time, v->second};
      out.analog[n.plot_group].push_back(std::move(s));
    }
  }
  return out;
}

std::int32_t digital_value(double value) {
  // NaN compares false with everything, so it would pass both range tests and reach the cast.
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, hence the three
  // tests first.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Samples at 0, 1 and 5 with gap 2, end 6 and visible_from 0.5 give 0 to 1, 1 to 3 (cut by the
// gap) and 5 to 6.
std::vector<DigitalInterval> digital_intervals(TraceSpan samples, double gap, double end,
                                               double visible_from) {
  std::vector<DigitalInterval> out;
  // Start at the sample that covers `visible_from`; those before it end earlier.
  auto first = std::upper_bound(samples.begin(), samples.end(), visible_from,
                                [](double t, const TraceSample& s) { return t < s.time; });
  // The search finds the first sample after visible_from, so one step back gives the last at or
  // before it. If a gap cuts that sample short, its interval may still end before visible_from.
  if (first != samples.begin()) --first;
  for (auto it = first; it != samples.end() && it->time <= end; ++it) {
    const auto next = std::next(it);
    double until = end;
    if (next != samples.end()) until = std::min(next->time - it->time <= gap ? next->time : it->time + gap, end);
    // Of two samples at the same time the earlier gets no length and is dropped, so the later
    // one's value counts. A sample exactly at end is dropped too.
    if (until > it->time) out.push_back({it->time, until, digital_value(it->value)});
  }
  return out;
}

std::optional<std::int32_t> current_digital_value(TraceSpan samples,
                                                  std::optional<double> selected) {
  if (samples.empty()) return std::nullopt;
  if (!selected) return digital_value(samples.back().value);
  auto after = std::upper_bound(samples.begin(), samples.end(), *selected,
                                [](double t, const TraceSample& s) { return t < s.time; });
  // A selected time before the first sample has no predecessor to step back to, so the first
  // sample's value is used.
  return digital_value(after == samples.begin() ? samples.front().value : std::prev(after)->value);
}

}  // namespace qv
