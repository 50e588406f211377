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
// the same attempt. While the service attaches, the E-STOP waits for that attach and
// halts through its session, or attaches anew when it failed. Without any session it
// attaches to the chip the application names and halts it; when no probe is found it
// says that no board was halted. Attaching anew goes to the probe of the board the
// window chose or the service worked on last, and to no other: when that probe is not
// connected, the line says in red that the board could not be reached and may still be
// running. Without such a board and with several probes connected, it says so and
// halts the board of each probe that no other Quorvane window holds, naming each. A
// board it halts is held for the window (ProbeClaims) until the window starts it again
// or closes, and a board another window holds is not touched: that window's E-STOP is
// its own. A halt
// not done k_unhalted_notice after the press (openocd starting, busy or stuck) is said
// in red not to have happened yet, with what the user can do, while the tries go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "platforms/stm32/probe/probe_claims.h"
#include "platforms/stm32/runner/hardware_command.h"

namespace qv {

class EmergencyStop {
 public:
  // Status lines go to `out`, one StopOutcome per halt tried to `outcomes`. The boards
  // it halts are claimed in `claims`, where it also finds those other windows hold.
  EmergencyStop(std::shared_ptr<ProbeBackend> backend, Sender<std::string> out, Sender<StopOutcome> outcomes,
                std::shared_ptr<ProbeClaims> claims = nullptr);
  // Finishes the E-STOP in hand, if any, and ends the thread.
  ~EmergencyStop();
  EmergencyStop(const EmergencyStop&) = delete;
  EmergencyStop& operator=(const EmergencyStop&) = delete;

  // Any thread: one more E-STOP. Returns at once. `chip`: the part the board is taken to
  // be, attached to when there is no session (empty: none known).
  void trigger(std::string chip = {});
  // The number of E-STOPs triggered so far.
  std::uint64_t count() const;
  // Blocks until every E-STOP triggered so far has been carried out, or `give_up`
  // answers true (asked every few milliseconds).
  void wait_until_done(const std::function<bool()>& give_up = {});

  // The service: the emergency halt of the session it now holds and the chip it is
  // attached to, or null once it holds none. Ends an attach announced before.
  void publish_session(std::shared_ptr<EmergencyHalt> halt, std::string chip);
  // The service: an attach to `chip` begins; attach_ended() when it gave up without a
  // session.
  void attaching(std::string chip);
  void attach_ended();
  // The service, or the window that chose it: the probe of the board it works on, kept
  // once the session closes. Until there is one, attaching anew takes the only probe
  // listed, naming it, or the board of every probe no other window holds.
  void board(ProbeInfo probe);
  // The service: whether it streams the board's telemetry (an E-STOP then says it was
  // requested before it reports the halt, as the stream ends).
  void set_streaming(bool streaming);
  // The service: held across each read and write of the target's memory together with
  // the check that no E-STOP came, so that the halt is sent only once the access in hand
  // has been answered and none follows it. The halt waits for it k_access_wait at most
  // (an openocd that does not answer is dealt with by the halt itself).
  std::mutex& target_access() { return target_access_; }
  static constexpr std::chrono::milliseconds k_access_wait{250};
  // How long a press waits for its halt before it is said not to have happened yet.
  static constexpr std::chrono::milliseconds k_unhalted_notice{600};

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  // The thread that says a halt is late.
  void watch();
  void carry_out(const std::string& chip_named);
  // Until the service's target access in hand has ended, k_access_wait at most.
  void wait_for_target_access();
  // Waits while the service attaches: whether it attached (a session to halt); none
  // when the E-STOP ends meanwhile.
  std::optional<bool> wait_for_attach();
  // Attaches anew to `chip` under reset and halts it: the board's, the only one, or
  // each one no other window holds.
  void attach_and_halt(const std::string& chip);
  // Claims the board of `probe`, attaches to `chip` on it and halts it; why not, when
  // it was not halted.
  std::optional<std::string> halt_board(const ProbeInfo& probe, const std::string& chip);
  // Holds the board of the session's probe for the window as halted.
  void hold_halted();
  void confirmed();
  void not_confirmed(const std::string& chip, const std::string& reason);
  // The attempt's outcome, `lines` first: after it no notice says it is late.
  void settle(bool halted, std::initializer_list<std::string> lines);
  void send(const std::string& line) const;

  std::shared_ptr<ProbeBackend> backend_;
  Sender<std::string> out_;
  Sender<StopOutcome> outcomes_;
  std::shared_ptr<ProbeClaims> claims_;

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_, attach_done_;
  std::uint64_t triggered_ = 0, carried_out_ = 0;
  bool quitting_ = false;
  bool announce_ = false;  // an E-STOP came while streaming and has not said so yet
  std::shared_ptr<EmergencyHalt> halt_;  // of the service's session
  std::mutex target_access_;
  std::string chip_;                     // its chip
  std::optional<std::string> attaching_;  // the chip the service attaches to now
  std::optional<ProbeInfo> board_;        // the probe of the service's board
  bool streaming_ = false;
  std::string named_chip_;  // of the latest trigger
  // Thread only: the chip of a halt that was not confirmed, for attaching anew.
  std::optional<std::string> unconfirmed_chip_;
  // The first press no attempt has taken up yet; the first press of the attempt in
  // hand, until it settles; and whether that attempt was said to be late.
  std::optional<Clock::time_point> pressed_, attempt_pressed_;
  std::uint64_t attempts_ = 0;
  bool late_said_ = false;
  std::condition_variable watch_wake_;
  std::thread thread_, watcher_;
};

}  // namespace qv
