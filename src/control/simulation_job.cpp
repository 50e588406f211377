#include "control/simulation_job.h"

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "simulation/scope_recording.h"

namespace qv {

namespace {

// Every series without its non-finite samples, in place: the panes draw finite
// samples only. A series that was empty goes, and so does a block left without series.
void keep_finite_samples(ScopeTraces& traces) {
  for (auto block = traces.begin(); block != traces.end();) {
    std::erase_if(block->second, [](const auto& series) { return series.second.empty(); });
    for (auto& [name, samples] : block->second)
      erase_if(samples, [](const TraceSample& s) { return !std::isfinite(s.value); });
    block = block->second.empty() ? traces.erase(block) : std::next(block);
  }
}

}  // namespace

SimulationJob::SimulationJob(Simulation sim, const SimulationSettings& settings,
                             std::optional<double> snapshot_interval, const BlockRegistry& catalogue,
                             std::filesystem::path recording_folder)
    : settings_(settings),
      recording_folder_(std::move(recording_folder)),
      pole_tracking_(snapshot_interval.has_value()),
      steps_(run_steps(settings.duration, settings.dt)) {
  outcome_.emplace(SimulationOutcome{std::move(sim), {}, std::nullopt, std::nullopt, std::nullopt});
  worker_ = std::thread([this, snapshot_interval, &catalogue] { work(snapshot_interval, catalogue); });
}

SimulationJob::~SimulationJob() {
  cancel();
  wait();
}

void SimulationJob::work(std::optional<double> snapshot_interval, const BlockRegistry& catalogue) {
  SimulationOutcome& out = *outcome_;
  out.run = run_simulation(out.sim, steps_, snapshot_interval, &control_);
  if (!out.run.cancelled) {
    if (out.run.stopped) {
      out.stop_words = stopped_run_words(out.sim);
      out.last_sample = last_sample_time(out.sim.traces);
    }
    const std::string saved = out.stop_words ? *out.stop_words + " saved to " : "Results saved to ";
    if (settings_.csv_file_name)
      out.recording = record_scope_data(out.sim.traces, out.sim.sheet.blocks, catalogue, *settings_.csv_file_name,
                                        recording_folder_, saved);
    keep_finite_samples(out.sim.traces);
  }
  finished_.store(true, std::memory_order_release);
}

void SimulationJob::wait() {
  if (worker_.joinable()) worker_.join();
}

SimulationOutcome SimulationJob::take() {
  wait();
  SimulationOutcome out = std::move(*outcome_);
  outcome_.reset();
  return out;
}

}  // namespace qv
