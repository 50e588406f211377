// Whether a process, not necessarily a child of the test, still runs: for tests that
// must see something end or stay alive without waiting on it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace qv::test {

// The process's state as /proc tells it ('R', 'S', 'T' stopped, 'Z'...); 'X' once there
// is none.
inline char process_state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 'X';
  // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 'X';
  return line[close + 2];
}

// False once the process has ended, whether or not its parent has reaped it yet.
inline bool process_running(pid_t pid) {
  const char state = process_state_of(pid);
  return state != 'Z' && state != 'X';
}

// Whether the process is stopped by a signal (SIGSTOP).
inline bool process_stopped(pid_t pid) { return process_state_of(pid) == 'T'; }

}  // namespace qv::test
