#include "control/telemetry_intake.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/number_format.h"
#include "control/app_state.h"
#include "codegen/stream_timing.h"

namespace qv {

namespace {

// The counter value `key` writes in decimal, "+" allowed once in front.
std::optional<std::uint64_t> counter_value(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc{} || end != key.data() + key.size()) return std::nullopt;
  return value;
}

// Where the values of one telemetry column go, worked out at its first value in a step.
struct Route {
  enum class Kind : std::uint8_t { Dropped, Timing, Signal };
  Kind kind = Kind::Dropped;
  std::uint64_t block = 0;  // Signal: the block and its port
  std::string port;
  // Bound at the first finite value, so that a column of NaNs makes no entry.
  double* timing = nullptr;
  double* latest = nullptr;
  std::vector<TraceSample>* history = nullptr;
  std::vector<TraceSample>* trace = nullptr;
  double* trace_cut = nullptr;  // the data start at the trace's last append
};

// One intake step: the routes of the columns seen in it, and the traces it appended
// to. The project does not change during a step, so a column is resolved once.
class IntakeStep {
 public:
  IntakeStep(UiState& state, const Project& project, SheetId active_sheet)
      : state_(state),
        project_(project),
        active_sheet_(active_sheet),
        history_limit_(history_sample_limit(state.analysis.live_history_hours, state.sample_period)) {}

  void file(const TelemetryFrame& frame) {
    const double t = frame.time;
    // The traces stay in time order, which the window cut relies on: a frame before the
    // stream's newest time is dropped (the RTT monitor refuses these already).
    if (!std::isfinite(t) || (!frame.starts_stream && state_.run_traces && t < state_.latest_time)) return;
    state_.target_running = true;
    if (frame.starts_stream) discard_live_data(state_);
    if (!state_.run_traces) start_live_stream();
    state_.latest_time = t;
    state_.data_end = t;
    state_.data_start = std::max(t - state_.live_history, 0.0);
    if (state_.follow_live && state_.window_end < t) {
      const double width = state_.window_end - state_.window_start;
      state_.window_end = t;
      state_.window_start = t - width;
    }
    for (std::size_t column = 0; column < frame.values.size(); ++column) {
      const auto& [name, value] = frame.values[column];
      if (!std::isfinite(value)) continue;
      Route& route = route_of(column, name);
      switch (route.kind) {
        case Route::Kind::Dropped: break;
        case Route::Kind::Timing:
          if (!route.timing) route.timing = &state_.timing_values[name];
          *route.timing = value;
          break;
        case Route::Kind::Signal:
          if (!route.history) bind(route);
          route.history->push_back({t, value});
          if (route.history->size() > history_limit_) thin(*route.history);
          *route.latest = value;
          route.trace->push_back({t, value});
          *route.trace_cut = state_.data_start;
          break;
      }
    }
  }

  // Cuts every trace appended to in this step to its window. Once per step leaves what
  // a cut before every append would: the samples are in time order and the data start
  // only grows, so the last cut takes everything the earlier ones would have.
  void cut_traces() {
    bool cut = false;
    for (auto& [trace, data_start] : trace_cuts_) {
      const auto newest = std::prev(trace->end());  // an appended sample stays
      const auto kept = std::partition_point(trace->begin(), newest,
                                             [start = data_start](const TraceSample& s) { return s.time < start; });
      cut = cut || kept != trace->begin();
      trace->erase(trace->begin(), kept);
    }
    if (cut) ++state_.traces_revision;  // samples left the front: not a mere append
  }

 private:
  void thin(std::vector<TraceSample>& history) {
    thin_history(history, history_limit_);
    ++state_.traces_revision;
    if (state_.live_history_thinned) return;
    state_.live_history_thinned = true;
    state_.log("# Live history longer than " + format_positional(state_.analysis.live_history_hours) +
               " h: older samples thinned, peaks kept");
  }

  // The first frame after a Program or Restart: a new stream in the Signal Monitor.
  void start_live_stream() {
    routes_.clear();
    by_column_.clear();
    trace_cuts_.clear();
    state_.run_traces.emplace();
    state_.scope_traces.clear();
    ++state_.traces_revision;
    state_.show_analysis_console = true;
    state_.show_signal_monitor = true;
    state_.show_terminal = false;
    const StreamTiming timing = firmware_stream_timing(project_, state_.block_registry);
    state_.sample_period = timing.sample_period;
    history_limit_ = history_sample_limit(state_.analysis.live_history_hours, state_.sample_period);
    state_.live_history_thinned = false;
    state_.run_duration = timing.run_duration;
    state_.window_start = 0.0;
    state_.window_end = std::min(state_.run_duration, 10.0);
    state_.follow_live = true;
  }

  // Frames of one stream carry the same columns in the same order: a column is looked
  // up by position first, by name when the name there differs.
  Route& route_of(std::size_t column, const std::string& name) {
    if (column < by_column_.size() && by_column_[column].first == name) return *by_column_[column].second;
    auto [it, added] = routes_.try_emplace(name);
    if (added) it->second = resolve(name);
    if (column >= by_column_.size()) by_column_.resize(column + 1);
    by_column_[column] = {name, &it->second};
    return it->second;
  }

  Route resolve(std::string_view name) const {
    Route route;
    if (is_timing_key(name)) {
      route.kind = Route::Kind::Timing;
      return route;
    }
    const std::size_t dot = name.find('.');
    const std::string_view block_part = name.substr(0, dot);
    std::optional<ObjectId> block = resolve_block_ref(project_.sheet(active_sheet_).blocks, block_part);
    for (auto it = project_.sheets.begin(); !block && it != project_.sheets.end(); ++it)
      if (it->id != active_sheet_) block = resolve_block_ref(it->sheet.blocks, block_part);
    if (!block) return route;
    route.kind = Route::Kind::Signal;
    route.block = block->value;
    route.port = dot == std::string_view::npos ? "y0" : std::string(name.substr(dot + 1));
    return route;
  }

  void bind(Route& route) {
    route.latest = &state_.latest_values[route.block][route.port];
    route.history = &(*state_.run_traces)[route.block][route.port].pairs();
    route.trace = &state_.scope_traces[route.block][route.port].pairs();
    route.trace_cut = &trace_cuts_[route.trace];
  }

  UiState& state_;
  const Project& project_;
  SheetId active_sheet_;
  std::unordered_map<std::string, Route> routes_;  // by column name
  std::vector<std::pair<std::string, Route*>> by_column_;
  std::map<std::vector<TraceSample>*, double> trace_cuts_;
  std::size_t history_limit_;
};

}  // namespace

std::size_t history_sample_limit(double hours, double sample_period) {
  const double samples = hours * 3600.0 / sample_period;
  if (!(samples > static_cast<double>(k_min_history_samples))) return k_min_history_samples;
  return samples < 1e15 ? static_cast<std::size_t>(samples) : static_cast<std::size_t>(1e15);
}

bool thin_history(std::vector<TraceSample>& series, std::size_t limit) {
  limit = std::max(limit, std::size_t{8});
  if (series.size() <= limit) return false;
  const std::size_t old_end = series.size() - limit / 2;
  const std::size_t runs = limit / 8;
  const std::size_t run_length = (old_end + runs - 1) / runs;
  std::size_t out = 0;
  for (std::size_t begin = 0; begin < old_end; begin += run_length) {
    const std::size_t end = std::min(begin + run_length, old_end);
    const auto first = series.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = series.begin() + static_cast<std::ptrdiff_t>(end);
    const auto by_value = [](const TraceSample& a, const TraceSample& b) { return a.value < b.value; };
    const auto [low, high] = std::minmax_element(first, last, by_value);
    const TraceSample a = std::min(*low, *high, [](const TraceSample& x, const TraceSample& y) { return x.time < y.time; });
    const TraceSample b = a == *low ? *high : *low;
    series[out++] = a;
    if (!(b == a)) series[out++] = b;
  }
  series.erase(series.begin() + static_cast<std::ptrdiff_t>(out),
               series.begin() + static_cast<std::ptrdiff_t>(old_end));
  return true;
}

void discard_live_data(UiState& state) {
  state.run_traces.reset();
  state.scope_traces.clear();
  state.latest_values.clear();
  state.timing_values.clear();
  ++state.traces_revision;
}

std::optional<ObjectId> resolve_block_ref(std::span<const Block> blocks, std::string_view key) {
  if (const auto counter = counter_value(key)) {
    const ObjectId id = make_object_id(*counter);
    for (const Block& b : blocks)
      if (b.id == id) return id;
  }
  for (const Block& b : blocks) {
    const std::string* label = b.string_parameter("label");
    if (label && *label == key) return b.id;
    if (key.size() == 4 && format_object_id(b.id) == key) return b.id;
  }
  return std::nullopt;
}

void telemetry_intake(UiState& state, const Project& project, SheetId active_sheet) {
  IntakeStep step(state, project, active_sheet);
  for (;;) {
    auto received = state.telemetry_receiver.try_recv();
    const auto* frame = std::get_if<TelemetryFrame>(&received);
    if (!frame) break;  // none pending, or no sender left
    step.file(*frame);
  }
  step.cut_traces();
}

void take_telemetry(AppState& app) { telemetry_intake(app, app.project, app.active_sheet); }

}  // namespace qv
