// Whether a process, not necessarily a child of the test, still runs: for tests that
// must see something end or stay alive without waiting on it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace qv::test {

// False once the process has ended, whether or not its parent has reaped it yet.
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace qv::test
