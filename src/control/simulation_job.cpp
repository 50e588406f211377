/*
 * Runs a simulation on a worker thread and leaves its outcome for the interface thread to collect.
 * The constructor fills outcome_ and starts work, which steps the simulation, writes the recording
 * if the settings name one, and then filters the traces. Until the worker is joined, outcome_
 * belongs to it; meanwhile other threads follow progress and request cancelling through atomics. A
 * RunHold can stop the worker at one chosen point.
 */
#include "control/simulation_job.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "simulation/scope_recording.h"

namespace qv {

namespace {

// Every series without its non-finite samples, in place: the panes draw finite
// samples only. A series that was empty goes, and so does a block left without series.
void keep_finite_samples(ScopeTraces& traces) {
  for (auto block = traces.begin(); block != traces.end();) {
    // Empty series go before the filter runs, so one that the filter empties stays: {NaN} is kept
    // with no samples.
    std::erase_if(block->second, [](const auto& series) { return series.second.empty(); });
    for (auto& [name, samples] : block->second)
      erase_if(samples, [](const TraceSample& s) { return !std::isfinite(s.value); });
    block = block->second.empty() ? traces.erase(block) : std::next(block);
  }
}

}  // namespace

void RunHold::pass(RunPhase phase, std::uint64_t count) {
  std::unique_lock lock(mutex_);
  // Counts need not hit the point exactly: with count_ 100, a call with 64 goes on and one with
  // 128 waits.
  if (passed_ || phase != phase_ || count < count_) return;
  passed_ = true;
  holding_ = true;
  // The wait lets go of the mutex, so holding and open can run meanwhile; if open came first, it
  // returns at once.
  opened_.wait(lock, [&] { return open_; });
  holding_ = false;
}

bool RunHold::holding() const {
  const std::lock_guard lock(mutex_);
  return holding_;
}

void RunHold::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

SimulationJob::SimulationJob(Simulation sim, const SimulationSettings& settings,
                             std::optional<double> snapshot_interval, const BlockRegistry& catalogue,
                             std::filesystem::path recording_folder, std::shared_ptr<RunHold> hold)
    : settings_(settings),
      recording_folder_(std::move(recording_folder)),
      pole_tracking_(snapshot_interval.has_value()),
      steps_(run_steps(settings.duration, settings.dt)),
      hold_(std::move(hold)) {
  outcome_.emplace(SimulationOutcome{std::move(sim), {}, std::nullopt, std::nullopt, std::nullopt});
  if (hold_) control_.after_step = [this](std::uint64_t done) { hold_->pass(RunPhase::Steps, done); };
  // Started last, since the worker uses outcome_ and after_step right away.
  worker_ = std::thread([this, snapshot_interval, &catalogue] { work(snapshot_interval, catalogue); });
}

SimulationJob::~SimulationJob() {
  cancel();
  // Opened after cancel, so that a held worker wakes to the request; left closed, it would keep
  // the join waiting forever.
  if (hold_) hold_->open();
  wait();
}

void SimulationJob::work(std::optional<double> snapshot_interval, const BlockRegistry& catalogue) {
  SimulationOutcome& out = *outcome_;
  out.run = run_simulation(out.sim, steps_, snapshot_interval, &control_);
  if (!out.run.cancelled && !cancelling()) {
    if (out.run.stopped) {
      out.stop_words = stopped_run_words(out.sim);
      out.last_sample = last_sample_time(out.sim.traces);
    } else if (out.run.divergence) {
      out.stop_words = diverged_run_words(out.sim);
    }
    if (settings_.csv_file_name) {
      phase_.store(RunPhase::Recording, std::memory_order_release);
      const RowProgress progress = [this](std::uint64_t done, std::uint64_t rows) {
        rows_.store(rows, std::memory_order_relaxed);
        rows_done_.store(done, std::memory_order_relaxed);
        if (hold_) hold_->pass(RunPhase::Recording, done);
        return !cancelling();
      };
      out.recording = StagedRecording::write(out.sim.traces, out.sim.sheet.blocks, catalogue,
                                             *settings_.csv_file_name, recording_folder_, progress);
    }
    if (!cancelling()) keep_finite_samples(out.sim.traces);
  }
  phase_.store(RunPhase::Ending, std::memory_order_release);
  if (hold_) hold_->pass(RunPhase::Ending, 0);
  // Stored last, with release: whoever reads true from finished also sees the outcome's writes.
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
