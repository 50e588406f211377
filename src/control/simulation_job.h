// A Simulate run on a worker thread, so that the window keeps drawing while it goes
// on: the steps done for the progress strip, Cancel, and the outcome handed to the
// interface thread once, when the run has ended. The job owns everything the run
// touches except the catalogue, which outlives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/platform.h"
#include "model/block_registry.h"
#include "simulation/simulation_run.h"

namespace qv {

struct SimulationOutcome {
  Simulation sim;  // its traces hold finite samples only
  RunResult run;
  std::optional<platform::FileReport> recording;  // the CSV file, when the settings name one
  // A run that a phase program stopped: stopped_run_words, and the time of its last sample.
  std::optional<std::string> stop_words;
  std::optional<double> last_sample;
};

class SimulationJob {
 public:
  // Starts the run of `sim` at once, run_steps of the settings long. After a run that
  // was not cancelled, the worker records the traces, as recorded (non-finite samples
  // included), into the settings' CSV file in `recording_folder` (a run a stop ended
  // says so: "Run stopped at t = 0.61 s; results up to 0.60 s saved to {path}"), then
  // keeps in each series its finite samples only (series that were empty and blocks
  // left without series go). Throws std::system_error when no thread can be started.
  SimulationJob(Simulation sim, const SimulationSettings& settings, std::optional<double> snapshot_interval,
                const BlockRegistry& catalogue, std::filesystem::path recording_folder);
  // Cancels a run still going and waits for the worker.
  ~SimulationJob();
  SimulationJob(const SimulationJob&) = delete;
  SimulationJob& operator=(const SimulationJob&) = delete;

  const SimulationSettings& settings() const { return settings_; }
  bool pole_tracking() const { return pole_tracking_; }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t steps_done() const { return control_.steps_done.load(std::memory_order_relaxed); }
  // Asks the run to stop before its next step; its outcome says cancelled.
  void cancel() { control_.cancel.store(true, std::memory_order_relaxed); }
  bool cancelling() const { return control_.cancel.load(std::memory_order_relaxed); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits until the worker has ended.
  void wait();
  // Waits for the worker and hands over its outcome; once only.
  SimulationOutcome take();

 private:
  void work(std::optional<double> snapshot_interval, const BlockRegistry& catalogue);

  SimulationSettings settings_;
  std::filesystem::path recording_folder_;
  bool pole_tracking_;
  std::uint64_t steps_;
  RunControl control_;
  std::optional<SimulationOutcome> outcome_;
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace qv
