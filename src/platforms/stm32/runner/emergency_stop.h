// E-STOP, ahead of every queued job. The application triggers it on the UI thread; a
// thread of its own halts the target at once through the emergency halt of the session
// the hardware service holds, a path that does not wait for whatever the service is
// doing (a build, an erase, a flash, an attach loop, a Restart). The service sees the
// count of E-STOPs change, abandons its job and drops the Program and Restart commands
// sent before.
//
// Each E-STOP reports its outcome: the halt confirmed, or why not. A halt that was not
// confirmed is tried again by the next E-STOP, which attaches anew when the session is
// gone; an openocd that cannot be reached is given up and the probe attached anew in
// the same attempt.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/runner/hardware_command.h"

namespace qv {

class EmergencyStop {
 public:
  // Status lines go to `out`, one StopOutcome per halt tried to `outcomes`.
  EmergencyStop(std::shared_ptr<ProbeBackend> backend, Sender<std::string> out, Sender<StopOutcome> outcomes);
  // Finishes the E-STOP in hand, if any, and ends the thread.
  ~EmergencyStop();
  EmergencyStop(const EmergencyStop&) = delete;
  EmergencyStop& operator=(const EmergencyStop&) = delete;

  // Any thread: one more E-STOP. Returns at once.
  void trigger();
  // The number of E-STOPs triggered so far.
  std::uint64_t count() const;
  // Blocks until every E-STOP triggered so far has been carried out.
  void wait_until_done();

  // The service: the emergency halt of the session it now holds and the chip it is
  // attached to, or null once it holds none.
  void publish_session(std::shared_ptr<EmergencyHalt> halt, std::string chip);

 private:
  void run();
  void carry_out();
  // Attaches anew to `chip` under reset and halts it.
  void attach_and_halt(const std::string& chip);
  void confirmed();
  void not_confirmed(const std::string& chip, const std::string& reason);
  void send(const std::string& line) const;

  std::shared_ptr<ProbeBackend> backend_;
  Sender<std::string> out_;
  Sender<StopOutcome> outcomes_;

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t triggered_ = 0, carried_out_ = 0;
  bool quitting_ = false;
  std::shared_ptr<EmergencyHalt> halt_;  // of the service's session
  std::string chip_;                     // its chip
  // Thread only: the chip of a halt that was not confirmed, for attaching anew.
  std::optional<std::string> unconfirmed_chip_;
  std::thread thread_;
};

}  // namespace qv
