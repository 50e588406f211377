// The analyses of the Poles and Bode panes at one snapshot, on a worker thread, so that
// the window keeps drawing while a stiff loop's root locus takes seconds. The job owns
// the kept Simulation while it computes (the analyses mutate and restore it) and a copy
// of the snapshot, and sends over a channel each result as it is ready (the poles, the
// frequency response, the root locus, in that order), then the Simulation itself: the
// interface thread takes those it still wants and keeps the Simulation for the next job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "base/channel.h"
#include "base/result.h"
#include "control/simulation_job.h"  // RunHold

namespace qv {

// What one job computes, and the inputs its results hold for: a result whose inputs the
// panes no longer ask for is dropped when it arrives.
struct AnalysisRequest {
  std::size_t snapshot = 0;  // index into the run's snapshots
  bool poles = false;
  bool root_locus = false;  // after the poles; not when they fail
  bool bode = false;
  // The pole set's inputs (the root locus shares them).
  bool lock_logic_memory = true;
  bool filter_fast_poles = true;
  double perturbation_delta = 0.01;
  double fast_pole_threshold = -100.0;
  // The root locus's own.
  std::optional<std::uint64_t> gain_probe;
  unsigned root_locus_steps = 25;
  // The frequency response's own.
  std::optional<std::uint64_t> frequency_probe;
  std::optional<FrequencyRange> range;
  unsigned points_per_decade = 40;
  bool negative_feedback = true;
};

// One message of a job: a result, or, last, the Simulation handed back.
using AnalysisMessage = std::variant<Result<PoleSet>, Result<BodeResponse>, Result<RootLocus>, Simulation>;

class AnalysisJob {
 public:
  // Starts the work at once. `hold`: where a test holds the worker, at RunPhase::Ending
  // count 0: with the first result ready, before anything is sent; count 1: with the
  // results before the root locus sent, before the sweep begins. Throws
  // std::system_error when no thread can be started.
  AnalysisJob(Simulation sim, SimulationSnapshot snapshot, AnalysisRequest request,
              std::shared_ptr<RunHold> hold = nullptr);
  // Waits for the worker: an analysis cannot be broken off, only the parts after it and
  // the root locus's gains.
  ~AnalysisJob();
  AnalysisJob(const AnalysisJob&) = delete;
  AnalysisJob& operator=(const AnalysisJob&) = delete;

  const AnalysisRequest& request() const { return request_; }
  // The float states and the memories its discrete step may carry, of the Simulation it holds.
  std::size_t states() const { return states_; }
  // The next message, when one has arrived.
  std::optional<AnalysisMessage> poll();
  // Asks the worker to skip the parts it has not begun, and to break off a root locus
  // between its gains; the Simulation still comes back.
  void cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool cancelling() const { return cancel_.load(std::memory_order_relaxed); }
  // A test holds the worker where it waits for the hold to open.
  bool held() const { return hold_ && hold_->holding(); }
  // The worker has sent its last message.
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits until the worker has ended; its messages stay to be polled.
  void wait();

 private:
  void work(Simulation sim, SimulationSnapshot snapshot, Sender<AnalysisMessage> sender);

  const AnalysisRequest request_;
  const std::size_t states_;
  std::shared_ptr<RunHold> hold_;
  Receiver<AnalysisMessage> receiver_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace qv
