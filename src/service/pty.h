// Pseudo-terminals and the children that run on them: the small layer the process
// runner stands on, over the C library's terminal and process calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// ---- Terminals ----
struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t columns = 80;
};

// Both sides of one pseudo-terminal; neither is inherited by programs this process runs.
struct PtyPair {
  UniqueFd master;
  UniqueFd slave;
};
Result<PtyPair> open_pty(PtySize size);

// ---- Children ----
// A program (searched on the child's PATH unless it holds a "/"), its arguments, the
// folder it runs in (empty: this process's) and the variables that replace or add to
// the inherited environment.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::string working_folder;
  std::map<std::string, std::string> environment;
  // Asked while the child runs: once it answers true, the child's whole session is
  // killed (SIGKILL). Empty: never.
  std::function<bool()> cancelled = {};
};

// How a child ended: its exit code, or the name of the signal that ended it ("SIGKILL").
struct ChildExitStatus {
  std::uint32_t exit_code = 0;
  std::optional<std::string> signal;
  bool success() const { return !signal && exit_code == 0; }
  friend bool operator==(const ChildExitStatus&, const ChildExitStatus&) = default;
};
// The status of a child from the status word waitpid reports for it.
ChildExitStatus child_exit_status(int wait_status);
// "Terminated by SIGKILL" or "Exited with code 101".
std::string exit_status_text(const ChildExitStatus& status);

class PtyChild {
 public:
  explicit PtyChild(int pid) : pid_(pid) {}
  int pid() const { return pid_; }
  // Without waiting: nothing while the child runs, its status once it has ended.
  Result<std::optional<ChildExitStatus>> try_wait();

 private:
  int pid_;
};

// Starts `command` in a session of its own with the slave side as its controlling
// terminal and standard streams, then closes the slave side here, so that the master
// sees the end of output once the child and its descendants have let go of it. Fails,
// leaving nothing running, when the folder cannot be entered or the program not run.
Result<PtyChild> spawn_on_pty(const PtyCommand& command, PtyPair& pair);

}  // namespace qv
