#include "control/analysis_job.h"

#include <utility>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "base/parallel.h"

namespace qv {

AnalysisJob::AnalysisJob(Simulation sim, SimulationSnapshot snapshot, AnalysisRequest request,
                         std::shared_ptr<RunHold> hold)
    : request_(std::move(request)),
      states_(carried_value_bound(sim)),
      hold_(std::move(hold)) {
  auto [sender, receiver] = make_channel<AnalysisMessage>();
  receiver_ = std::move(receiver);
  worker_ = std::thread([this, sim = std::move(sim), snapshot = std::move(snapshot),
                         sender = std::move(sender)]() mutable {
    work(std::move(sim), std::move(snapshot), std::move(sender));
  });
}

AnalysisJob::~AnalysisJob() {
  cancel();
  if (hold_) hold_->open();
  wait();
}

void AnalysisJob::wait() {
  if (worker_.joinable()) worker_.join();
}

std::optional<AnalysisMessage> AnalysisJob::poll() {
  std::variant<AnalysisMessage, RecvError> next = receiver_.try_recv();
  if (AnalysisMessage* message = std::get_if<AnalysisMessage>(&next)) return std::move(*message);
  return std::nullopt;
}

void AnalysisJob::work(Simulation sim, SimulationSnapshot snapshot, Sender<AnalysisMessage> sender) {
  // A stiff loop's root locus keeps every core but one busy for seconds; the window's
  // frames come first.
  yield_to_interface();
  const AnalysisRequest& r = request_;
  bool first = true;
  const auto send = [&](AnalysisMessage message) {
    if (std::exchange(first, false) && hold_) hold_->pass(RunPhase::Ending, 0);
    sender.send(std::move(message));
  };
  bool poles_found = !r.poles;
  if (r.poles && !cancelling()) {
    // Every pole, the fast ones among them, meets the simulation's own loop before the
    // filter hides any.
    Result<PoleSet> poles =
        poles_at_snapshot(sim, snapshot, r.lock_logic_memory, false, r.perturbation_delta, r.fast_pole_threshold);
    if (poles) {
      if (const Result<SimulatedLoop> simulated =
              simulated_loop(sim, snapshot, poles->poles, r.lock_logic_memory, r.perturbation_delta))
        poles->simulation_note = simulated->note;
      if (r.filter_fast_poles) hide_fast_poles(*poles, r.fast_pole_threshold);
    }
    poles_found = poles.ok();
    send(std::move(poles));
  }
  if (r.bode && !cancelling())
    send(compute_frequency_response(sim, snapshot, r.frequency_probe, r.range, r.points_per_decade,
                                    r.lock_logic_memory, r.negative_feedback, r.perturbation_delta));
  // Without poles the sweep would fail the same way at its first gain.
  if (r.root_locus && poles_found && !cancelling()) {
    // The poles are on their way while the sweep, which takes longer, goes on.
    if (hold_) hold_->pass(RunPhase::Ending, 1);
    Result<RootLocus> locus =
        compute_root_locus(sim, snapshot, r.gain_probe, r.root_locus_steps, r.lock_logic_memory, r.filter_fast_poles,
                           r.perturbation_delta, r.fast_pole_threshold, &cancel_);
    // A sweep broken off is nobody's result.
    if (locus || locus.error() != kRootLocusStopped) send(std::move(locus));
  }
  send(std::move(sim));
  finished_.store(true, std::memory_order_release);
}

}  // namespace qv
