/*
 * Opens pseudo-terminals, starts programs on their slave side and turns a child's wait status into
 * an exit code or signal name. spawn_on_pty builds the argument and environment arrays, forks,
 * then reads a close-on-exec pipe: end of file means the exec went through, a StartFailure record
 * that the child gave up before it. The pair must be opened first, and spawning uses up its slave
 * side. try_wait reaps the child, so it must not be called again once it has returned a status.
 */
#include "service/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/platform.h"

extern char** environ;

namespace qv {

void UniqueFd::reset(int fd) {
  // The old descriptor is closed first, so `fd` must not be the one already held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<PtyPair> open_pty(PtySize size) {
  const auto failure = [](int err) { return fail("Cannot open a pseudo-terminal: " + platform::error_text(err)); };
  PtyPair pair;
  pair.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return failure(errno);
  char slave_name[PATH_MAX];
  // The slave side can be opened only after it has been granted and unlocked.
  if (grantpt(pair.master.get()) != 0 || unlockpt(pair.master.get()) != 0) return failure(errno);
  if (const int err = ptsname_r(pair.master.get(), slave_name, sizeof slave_name); err != 0) return failure(err);
  pair.slave = UniqueFd(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) return failure(errno);
  winsize window{};
  window.ws_row = size.rows;
  window.ws_col = size.columns;
  if (ioctl(pair.master.get(), TIOCSWINSZ, &window) != 0) return failure(errno);
  return pair;
}

std::string exit_status_text(const ChildExitStatus& status) {
  return status.signal ? "Terminated by " + *status.signal : "Exited with code " + std::to_string(status.exit_code);
}

ChildExitStatus child_exit_status(int wait_status) {
  // try_wait asks waitpid for ended children only, so a status without a signal holds an exit
  // code.
  if (!WIFSIGNALED(wait_status)) return {static_cast<std::uint32_t>(WEXITSTATUS(wait_status)), std::nullopt};
  const int number = WTERMSIG(wait_status);
  // Signal 9 gives "KILL", and so code 137 with "SIGKILL"; a number without an abbreviation, such
  // as a real-time signal, reads "signal 34".
  const char* abbreviation = sigabbrev_np(number);
  // A shell reports such a child with 128 + the signal number.
  return {static_cast<std::uint32_t>(128 + number),
          abbreviation ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(number)};
}

Result<std::optional<ChildExitStatus>> PtyChild::try_wait() {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ChildExitStatus>();
    if (r == pid_) return std::optional<ChildExitStatus>(child_exit_status(status));
    if (errno != EINTR) return fail("Cannot query the child process: " + platform::error_text(errno));
  }
}

namespace {

// What a child that could not start tells its parent over the report pipe.
struct StartFailure {
  enum Step : int { Folder, Program } step;
  int error;
};

[[noreturn]] void give_up(int report, StartFailure::Step step) {
  // errno is saved before write can change it; _exit then skips the exit handlers and buffered
  // output copied from the parent.
  const StartFailure failure{step, errno};
  [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
  _exit(127);
}

// The child's side of spawn_on_pty. A fork of a threaded process may only make
// async-signal-safe calls until exec: everything it needs was prepared beforehand.
[[noreturn]] void start_child(int slave, const char* folder, char* const* argv, char** envp, int report) {
  // The program starts with default signal handling, whatever this process ignores
  // or blocks.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  // Only a session leader without a controlling terminal can take one, so setsid comes before
  // TIOCSCTTY.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  for (int stream = 0; stream < 3; ++stream) dup2(slave, stream);
  // Entered before exec, so a relative program path counts from the new folder.
  if (*folder && chdir(folder) != 0) give_up(report, StartFailure::Folder);
  // execvp searches the PATH found in environ, so the child's variables must be in place first.
  if (envp) environ = envp;
  execvp(argv[0], argv);
  give_up(report, StartFailure::Program);
}

// This process's environment with the entries of `overrides` replacing or added to it.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!overrides.contains(std::string(text.substr(0, text.find('='))))) merged.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) merged.push_back(name + "=" + value);
  return merged;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec; the null ends
// the array as execvp expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<PtyChild> spawn_on_pty(const PtyCommand& command, PtyPair& pair) {
  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!command.environment.empty()) {
    env_texts = merged_environment(command.environment);
    envp = pointers_to(env_texts);
  }

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail("Cannot start " + command.program + ": " + platform::error_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);
  const pid_t pid = fork();
  if (pid == 0)
    start_child(pair.slave.get(), command.working_folder.c_str(), argv.data(), envp.empty() ? nullptr : envp.data(),
                report[1]);
  // Saved before the closes below can overwrite it.
  const int fork_error = errno;
  pair.slave.reset();
  // If this process kept its write end, the read below would never reach end of file after a
  // successful exec.
  report_write.reset();
  if (pid < 0) return fail("Cannot start " + command.program + ": " + platform::error_text(fork_error));

  // The report pipe closes on a successful exec; anything read from it is a failure.
  StartFailure failure{};
  ssize_t n;
  do n = ::read(report_read.get(), &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) return PtyChild(pid);
  // The failed child is reaped here, since no PtyChild is returned to do it.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (failure.step == StartFailure::Folder)
    return fail("Cannot enter the folder " + command.working_folder + ": " + platform::error_text(failure.error));
  return fail("Cannot run " + command.program + ": " + platform::error_text(failure.error));
}

}  // namespace qv
