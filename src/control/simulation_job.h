// A Simulate run on a worker thread, so that the window keeps drawing while it goes
// on: the steps done and the rows of the recording written, for the progress strip;
// Cancel; and the outcome handed to the interface thread once, when the run has ended.
// The job owns everything the run touches except the catalogue, which outlives it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "model/block_registry.h"
#include "simulation/scope_recording.h"
#include "simulation/simulation_run.h"

namespace qv {

// What the worker of a run is doing.
enum class RunPhase : std::uint8_t {
  Steps,      // stepping the simulation
  Recording,  // writing the CSV file beside its place
  Ending,     // done, before the worker lets go of the outcome
};

// A point where a run's worker waits until the hold is opened: a test acts there while
// the run stands still. Steps n: after step n (1 is the first); Recording n: once n or
// more rows of the recording are written; Ending: with the outcome ready. A run passes
// a point it never reaches.
class RunHold {
 public:
  RunHold(RunPhase phase, std::uint64_t count) : phase_(phase), count_(count) {}
  // The worker: waits while at the point and not opened.
  void pass(RunPhase phase, std::uint64_t count);
  // The test: whether the worker waits at the point now; open lets it go on.
  bool holding() const;
  void open();

 private:
  const RunPhase phase_;
  const std::uint64_t count_;
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool holding_ = false, open_ = false, passed_ = false;
};

struct SimulationOutcome {
  Simulation sim;  // its traces hold finite samples only
  RunResult run;
  std::optional<StagedRecording> recording;  // the CSV file, when the settings name one; not yet in place
  // A run that a phase program stopped: stopped_run_words, and the time of its last
  // sample; a run that diverged: diverged_run_words.
  std::optional<std::string> stop_words;
  std::optional<double> last_sample;
};

class SimulationJob {
 public:
  // Starts the run of `sim` at once, run_steps of the settings long. After the steps,
  // unless cancelled, the worker writes the traces as recorded (non-finite samples
  // included) beside the settings' CSV file in `recording_folder`, for the hand-over to
  // put in place, then keeps in each series its finite samples only (series that were
  // empty and blocks left without series go). `hold`: where a test holds the worker.
  // Throws std::system_error when no thread can be started.
  SimulationJob(Simulation sim, const SimulationSettings& settings, std::optional<double> snapshot_interval,
                const BlockRegistry& catalogue, std::filesystem::path recording_folder,
                std::shared_ptr<RunHold> hold = nullptr);
  // Cancels a run still going and waits for the worker; a recording not handed over
  // is removed.
  ~SimulationJob();
  SimulationJob(const SimulationJob&) = delete;
  SimulationJob& operator=(const SimulationJob&) = delete;

  const SimulationSettings& settings() const { return settings_; }
  bool pole_tracking() const { return pole_tracking_; }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t steps_done() const { return control_.steps_done.load(std::memory_order_relaxed); }
  RunPhase phase() const { return phase_.load(std::memory_order_acquire); }
  // The rows of the recording written so far, of how many (both 0 before it starts).
  std::uint64_t rows_done() const { return rows_done_.load(std::memory_order_relaxed); }
  std::uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
  // Asks the run to stop: the steps and the recording stop at their next look, and the
  // hand-over keeps nothing of a run cancelled before it.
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
  std::shared_ptr<RunHold> hold_;
  RunControl control_;
  std::atomic<RunPhase> phase_{RunPhase::Steps};
  std::atomic<std::uint64_t> rows_done_{0}, rows_{0};
  std::optional<SimulationOutcome> outcome_;
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace qv
