#include "platforms/stm32/runner/emergency_stop.h"

#include <chrono>
#include <utility>

#include "platforms/stm32/probe/tcl_client.h"  // AnswerWatch
#include "service/terminal_state.h"             // send_line

namespace qv {

namespace {

constexpr std::chrono::milliseconds k_halt_timeout{100};
// A line in red stays out of the status lines' colour, so it is no "# " line.
constexpr const char* k_red = "\x1b[31m";
constexpr const char* k_colour_end = "\x1b[0m";

}  // namespace

EmergencyStop::EmergencyStop(std::shared_ptr<ProbeBackend> backend, Sender<std::string> out,
                             Sender<StopOutcome> outcomes, std::shared_ptr<ProbeClaims> claims)
    : backend_(std::move(backend)), out_(std::move(out)), outcomes_(std::move(outcomes)), claims_(std::move(claims)) {
  thread_ = std::thread([this] { run(); });
  watcher_ = std::thread([this] { watch(); });
}

EmergencyStop::~EmergencyStop() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  attach_done_.notify_all();
  watch_wake_.notify_all();
  thread_.join();
  watcher_.join();
}

void EmergencyStop::trigger(std::string chip) {
  {
    std::lock_guard lock(mutex_);
    ++triggered_;
    named_chip_ = std::move(chip);
    if (!pressed_) pressed_ = Clock::now();
    // Read now: the stream ends as soon as the service sees the count change, which may
    // be before this thread wakes.
    if (streaming_) announce_ = true;
  }
  wake_.notify_all();
}

std::uint64_t EmergencyStop::count() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

void EmergencyStop::wait_until_done(const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = triggered_;
  while (!done_.wait_for(lock, std::chrono::milliseconds(50), [&] { return carried_out_ >= target || quitting_; }))
    if (give_up && give_up()) return;
}

void EmergencyStop::publish_session(std::shared_ptr<EmergencyHalt> halt, std::string chip) {
  {
    std::lock_guard lock(mutex_);
    std::swap(halt_, halt);
    chip_ = std::move(chip);
    attaching_.reset();
  }
  attach_done_.notify_all();
  halt.reset();  // the last hold on a debugger may end it, which takes a while: not under the lock
}

void EmergencyStop::attaching(std::string chip) {
  std::lock_guard lock(mutex_);
  attaching_ = std::move(chip);
}

void EmergencyStop::attach_ended() {
  {
    std::lock_guard lock(mutex_);
    attaching_.reset();
  }
  attach_done_.notify_all();
}

void EmergencyStop::board(ProbeInfo probe) {
  std::lock_guard lock(mutex_);
  board_ = std::move(probe);
}

void EmergencyStop::set_streaming(bool streaming) {
  std::lock_guard lock(mutex_);
  streaming_ = streaming;
}

void EmergencyStop::send(const std::string& line) const { send_line(out_, line); }

void EmergencyStop::run() {
  // Going, the E-STOP gives up every wait on a debugger at once.
  const AnswerWatch quit_watch([this](const AnswerWait&) {
    std::lock_guard lock(mutex_);
    return !quitting_;
  });
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quitting_ || carried_out_ < triggered_; });
    if (carried_out_ == triggered_) return;  // quitting with nothing left to do
    // E-STOPs pressed while one is carried out make one more attempt, not one each.
    const std::uint64_t target = triggered_;
    const std::string named = named_chip_;
    const bool announce = std::exchange(announce_, false);
    attempt_pressed_ = std::exchange(pressed_, std::nullopt).value_or(Clock::now());
    ++attempts_;
    late_said_ = false;
    watch_wake_.notify_all();
    lock.unlock();
    if (announce) send("# E-STOP requested!");
    carry_out(named);
    lock.lock();
    attempt_pressed_.reset();
    carried_out_ = target;
    done_.notify_all();
  }
}

void EmergencyStop::watch() {
  std::unique_lock lock(mutex_);
  for (;;) {
    watch_wake_.wait(lock, [&] { return quitting_ || (attempt_pressed_ && !late_said_); });
    if (quitting_) return;
    const std::uint64_t attempt = attempts_;
    const bool settled = watch_wake_.wait_until(lock, *attempt_pressed_ + k_unhalted_notice, [&] {
      return quitting_ || attempts_ != attempt || !attempt_pressed_;
    });
    if (quitting_) return;
    if (settled) continue;
    // Said under the lock, so that it never follows the attempt's outcome.
    late_said_ = true;
    send(std::string(k_red) +
         "E-STOP: not halted yet: openocd does not answer; cut the board's power if it must stop now. Still "
         "trying..." +
         k_colour_end);
    outcomes_.send({false, false});
  }
}

void EmergencyStop::settle(bool halted, std::initializer_list<std::string> lines) {
  {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines) send(line);
    outcomes_.send({halted});
    attempt_pressed_.reset();
  }
  watch_wake_.notify_all();
}

std::optional<bool> EmergencyStop::wait_for_attach() {
  std::unique_lock lock(mutex_);
  attach_done_.wait(lock, [&] { return !attaching_ || quitting_; });
  if (quitting_) return std::nullopt;
  return halt_ != nullptr;
}

void EmergencyStop::wait_for_target_access() {
  // Polled rather than a timed lock: the thread sanitizer does not see timed locks taken.
  const auto until = std::chrono::steady_clock::now() + k_access_wait;
  while (!target_access_.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  target_access_.unlock();
}

void EmergencyStop::carry_out(const std::string& chip_named) {
  send("# Attempting Emergency Reset & Halt...");
  std::shared_ptr<EmergencyHalt> halt;
  std::string chip;
  std::optional<std::string> attaching;
  {
    std::lock_guard lock(mutex_);
    halt = halt_;
    chip = chip_;
    attaching = attaching_;
  }
  if (!halt && attaching) {
    // The probe is the attach's until it ends: halt through the session it makes, or
    // attach anew once it has failed.
    send("# E-STOP: attaching to " + *attaching + " is under way; halting it once attached...");
    const std::optional<bool> attached = wait_for_attach();
    if (!attached) return;  // the application ends
    if (!*attached) {
      send("# E-STOP: the attach failed. Attaching anew to halt " + *attaching + "...");
      return attach_and_halt(*attaching);
    }
    std::lock_guard lock(mutex_);
    halt = halt_;
    chip = chip_;
  }
  if (halt) {
    hold_halted();
    // A memory access of the job's in hand is answered before the halt goes out; the
    // job checks for the E-STOP before its next one.
    wait_for_target_access();
    const auto failure = halt->reset_and_halt(k_halt_timeout);
    if (!failure) return confirmed();
    if (!failure->link_lost) return not_confirmed(chip, failure->reason);
    // The session cannot reach the target any more: give its link up, which frees the
    // probe, and attach anew.
    halt->abandon();
    {
      std::lock_guard lock(mutex_);
      if (halt_ == halt) halt_ = nullptr;  // `halt` still holds it: released outside the lock
    }
    send("# E-STOP: " + failure->reason + ". Attaching anew to halt " + chip + "...");
    return attach_and_halt(chip);
  }
  if (unconfirmed_chip_) {
    send("# No active session; attaching anew to halt " + *unconfirmed_chip_ + "...");
    return attach_and_halt(*unconfirmed_chip_);
  }
  // No session: the board may still run the firmware it had (programmed before, or by
  // a Program still building).
  if (!chip_named.empty()) {
    send("# No active session; attaching to halt " + chip_named + "...");
    return attach_and_halt(chip_named);
  }
  settle(false, {"# WARNING: No active session and no known chip to attach to: no board was halted."});
}

void EmergencyStop::hold_halted() {
  std::optional<ProbeInfo> board;
  {
    std::lock_guard lock(mutex_);
    board = board_;
  }
  if (claims_ && board) (void)claims_->claim(*board, ProbeClaims::Hold::Halted);
}

void EmergencyStop::attach_and_halt(const std::string& chip) {
  std::optional<ProbeInfo> board;
  {
    std::lock_guard lock(mutex_);
    board = board_;
  }
  const std::vector<ProbeInfo> probes = backend_->list_probes();
  if (board) {
    // Another probe listed in its place has another board behind it, which must not be
    // reset and halted in its stead.
    const ProbeInfo* probe = find_probe(probes, *board);
    if (!probe) {
      unconfirmed_chip_ = chip;
      return settle(false, {std::string(k_red) + "E-STOP could not reach the board: probe " + probe_name(*board) +
                            " is not connected; the board may still be running" + k_colour_end});
    }
    if (const auto failure = halt_board(*probe, chip)) return not_confirmed(chip, *failure);
    return confirmed();
  }
  if (probes.empty()) {
    unconfirmed_chip_ = chip;
    return settle(false, {"# WARNING: No probe found: no board was halted."});
  }
  // No board known yet: the probe taken is named, and with several, each of them.
  if (probes.size() == 1) {
    send("# Found Probe: " + probe_name(probes.front()));
    if (const auto failure = halt_board(probes.front(), chip)) return not_confirmed(chip, *failure);
    return confirmed();
  }
  send("# WARNING: " + std::to_string(probes.size()) + " probes are connected and this window has no board of its "
       "own: halting the board of each that no other Quorvane window holds.");
  std::vector<std::string> not_halted;
  std::size_t left_alone = 0;
  for (const ProbeInfo& probe : probes) {
    if (const auto holder = claims_ ? claims_->held_elsewhere(probe) : std::nullopt) {
      send("# E-STOP: not touching the board on probe " + probe_name(probe) + ": " + holder_name(*holder) + " holds it (it " +
           std::string(hold_text(holder->hold)) + "); its own E-STOP halts it.");
      ++left_alone;
      continue;
    }
    send("# Halting the board on probe " + probe_name(probe) + "...");
    if (const auto failure = halt_board(probe, chip)) {
      send("# E-STOP FAILED on probe " + probe_name(probe) + ": " + *failure);
      not_halted.push_back(probe_name(probe));
    } else {
      send("# Board on probe " + probe_name(probe) + " HALTED.");
    }
  }
  // The halt is said only of boards it reached: with every board another window's, none.
  if (left_alone == probes.size())
    return settle(false, {"# WARNING: No board was halted: every connected board is held by another Quorvane window, "
                          "whose own E-STOP halts it."});
  if (not_halted.empty()) return confirmed();
  unconfirmed_chip_ = chip;
  std::string boards;
  for (const std::string& name : not_halted) boards += (boards.empty() ? "" : ", ") + name;
  settle(false, {"# WARNING: The boards on probes " + boards + " are not known to be halted and may still be running."});
}

std::optional<std::string> EmergencyStop::halt_board(const ProbeInfo& probe, const std::string& chip) {
  // Held as halted from now on, whatever comes of the halt: the window's user wants it
  // stopped, and no other window may start it meanwhile.
  if (claims_)
    if (const auto holder = claims_->claim(probe, ProbeClaims::Hold::Halted))
      return "the board on probe " + probe_name(probe) + " is held by " + holder_name(*holder) + " (it " +
             std::string(hold_text(holder->hold)) + "); press E-STOP in that window";
  auto opened = backend_->open(probe);
  if (!opened) return "Failed to open probe: " + opened.error();
  const auto say_note = [this](const std::string& note) { send("# " + note); };
  (*opened)->tell_notes_to(say_note);
  auto session = (*opened)->attach(chip, AttachMode::UnderReset);
  if (!session) {
    // A board without a reset line still halts over a normal attach; a debugger that
    // never answered would keep the user waiting as long again.
    const std::string under_reset = session.error();
    if (!(*opened)->debugger_answered()) return "Attach under reset failed: " + under_reset;
    opened->reset();
    auto reopened = backend_->open(probe);
    if (!reopened) return "Attach under reset failed: " + under_reset;
    (*reopened)->tell_notes_to(say_note);
    session = (*reopened)->attach(chip, AttachMode::Normal);
    if (!session) return "Attach under reset failed: " + under_reset + "; attach failed: " + session.error();
  }
  auto core = (*session)->core(0);
  if (!core) return core.error();
  if (Status halted = (*core)->reset_and_halt(k_halt_timeout); !halted) return halted.error();
  return std::nullopt;
}  // the session closes here

void EmergencyStop::confirmed() {
  unconfirmed_chip_.reset();
  settle(true, {"# Target HALTED (E-STOP)."});
}

void EmergencyStop::not_confirmed(const std::string& chip, const std::string& reason) {
  if (!chip.empty()) unconfirmed_chip_ = chip;
  settle(false, {"# E-STOP FAILED: " + reason, "# WARNING: The target is not known to be halted and may still be running."});
}

}  // namespace qv
