// Which Quorvane window holds which probe, across the windows (processes) of this
// user: a window holds a probe while its session is open on it, while it reads the
// chip through it, and once its E-STOP halted the board behind it, until the window
// starts that board again or closes. Another window refuses to open a probe so held.
//
// A claim is one file per probe in a private folder of the user's, locked (an open file
// description's lock, which goes with the file as flock's does) by the process that
// holds the probe for as long as it does, and naming the holder
// inside. The lock goes with the process: the file of a window that ended, however it
// ended, blocks nobody, whatever it says. Files are never removed (a removal races the
// lock another process takes on the old file): an unlocked file is a free probe.
// Safe to use from several threads of a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platforms/stm32/probe/probe_backend.h"
#include "service/pty.h"  // UniqueFd

namespace qv {

class ProbeClaims {
 public:
  enum class Hold : std::uint8_t {
    Session,  // attached: programming, streaming
    Reading,  // reading the chip ID
    Halted,   // its E-STOP halted the board
  };
  // The window that holds a probe, as its claim names it.
  struct Holder {
    int pid = 0;          // 0: the claim did not say
    std::string window;   // the window's title when it claimed
    Hold hold = Hold::Session;
  };

  // Claims kept in `folder` (a private folder: see platform::private_user_folder) for
  // the window named `window`.
  ProbeClaims(std::filesystem::path folder, std::string window);
  // Claims kept where every window of this user keeps them; null, with the reason,
  // when there is no such folder.
  static Result<std::shared_ptr<ProbeClaims>> for_this_user(std::string window);

  // The window's name in the claims it makes from now on, and in those it holds.
  void rename(std::string window);
  // Claims `probe` for this window with `hold`, or gives a claim it holds that hold;
  // the holder when another window holds it. A claim that cannot be kept here (the
  // file cannot be made) is no refusal: failure() says why.
  std::optional<Holder> claim(const ProbeInfo& probe, Hold hold);
  // The other window that holds `probe`; none when it is free or this window's.
  std::optional<Holder> held_elsewhere(const ProbeInfo& probe) const;
  // How this window holds `probe`; none when it does not.
  std::optional<Hold> hold(const ProbeInfo& probe) const;
  // Lets `probe` go; only when this window holds it with `hold`, when one is given.
  void release(const ProbeInfo& probe, std::optional<Hold> hold = std::nullopt);
  // Why the last claim could not be kept; empty when it could.
  std::string failure() const;

 private:
  struct Held {
    UniqueFd file;
    Hold hold;
  };
  std::filesystem::path file_of(const ProbeInfo& probe) const;
  void write(int file, Hold hold) const;
  static std::optional<Holder> read_holder(int file);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::string window_;
  std::map<std::string, Held> held_;  // by file name
  std::string failure_;
};

// "the Quorvane window "Quorvane - motor.qvp" (process 4242)"; a holder that did not say
// is "another Quorvane window".
std::string holder_name(const ProbeClaims::Holder& holder);
// What the holder did: "has its session open on it", "reads its chip", "halted its
// board with its E-STOP".
std::string_view hold_text(ProbeClaims::Hold hold);

}  // namespace qv
