// Runs a piece of a test in a forked child, for what must not touch the test process:
// resource limits, umask, user ids, a write that the kernel may end by a signal.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qv::test {

// What the child's `body` returned, and whether the child ended normally.
struct ChildAnswer {
  std::string text;
  bool exited = false;
  int signal = 0;  // the signal that ended it, when it did not exit
};

inline ChildAnswer in_child(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {"pipe failed"};
  const pid_t child = ::fork();
  if (child < 0) return {"fork failed"};
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe_ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  ChildAnswer answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    answer.text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  answer.exited = WIFEXITED(status);
  answer.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return answer;
}

}  // namespace qv::test
