/*
 * Runs a command on a pseudo-terminal and forwards its output as text. run_pty_command does the
 * work for the other run functions: it opens the terminal, starts the child, and leaves reading to
 * a second thread while the calling thread polls for the exit in wait_for_child. The two threads
 * share a PtyActivity, whose byte count shows whether the child is silent and whose flag tells
 * that the reader is done. The reader works on its own duplicate of the master descriptor, so
 * either side can close its copy independently.
 */
#include "service/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/number_format.h"
#include "base/platform.h"
#include "base/text.h"

namespace qv {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Also bounds how late a cancellation or an exit is noticed.
constexpr milliseconds k_child_poll_interval{20};
constexpr seconds k_first_notice{10};   // silence before the first notice
constexpr seconds k_notice_interval{15};
constexpr seconds k_reader_grace{2};    // how long an ended child's reader may still take

// Requests that a program may send to its terminal, with the fixed replies given in place of a
// real one. The cursor is reported at row 1, column 1, whatever has been printed.
constexpr std::string_view k_cursor_position_request = "\x1b[6n";
constexpr std::string_view k_cursor_at_origin = "\x1b[1;1R";
constexpr std::string_view k_device_attributes_request = "\x1b[c";
constexpr std::string_view k_device_attributes = "\x1b[?1;0c";

class SteadyWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

Result<ChildExitStatus> run_in_pty(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& working_folder, const Sender<std::string>& out) {
  return run_pty_command({program, args, working_folder, {}}, out);
}

Result<ChildExitStatus> run_in_pty_with_env(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& working_folder,
                                            const std::map<std::string, std::string>& environment,
                                            const Sender<std::string>& out, std::function<bool()> cancelled) {
  return run_pty_command({program, args, working_folder, environment, std::move(cancelled)}, out);
}

Result<ChildExitStatus> run_pty_command(const PtyCommand& command, const Sender<std::string>& out, WaitClock& clock) {
  // Joined with plain blanks and no quoting, so this line is for reading and not for running
  // again. It is sent first and so precedes the output of the child.
  std::string display = command.program;
  for (const std::string& arg : command.args) display += " " + arg;
  out.send("> " + display + "\n");

  auto pair = open_pty({});
  if (!pair) return fail(pair.error());
  // The reader's own descriptor is taken before the child starts, so that no failure
  // leaves a child running without anyone to wait for it.
  UniqueFd reader_end(fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader_end) return fail("Cannot read the pseudo-terminal: " + platform::error_text(errno));
  auto child = spawn_on_pty(command, *pair);
  if (!child) return fail(child.error());
  // From here on a thread is running: wait_for_child has to join or detach it on every path, as
  // destroying a joinable std::thread ends the program.
  PtyReader reader = spawn_pty_reader(std::move(reader_end), out);
  return wait_for_child(*child, std::move(pair->master), std::move(reader), out, clock, command.cancelled);
}

void run_shell_command(Sender<std::string> out, std::string command, std::string working_folder) {
  // The exit status is dropped: a command that starts but fails is known only by its own output.
  const auto run = run_in_pty("sh", {"-c", std::move(command)}, working_folder, out);
  if (!run) out.send("Failed to execute 'sh': " + run.error() + "\n");
}

PtyReader spawn_pty_reader(UniqueFd master, Sender<std::string> out) {
  // Shared ownership lets a detached reader go on using the counters after the waiting side has
  // returned.
  auto activity = std::make_shared<PtyActivity>();
  std::thread thread([master = std::move(master), out = std::move(out), activity] {
    pty_reader_loop(master.get(), out, *activity);
    // Set after the last send, so whoever sees it true knows that all forwarded output has been
    // handed over.
    activity->reader_finished = true;
  });
  return {std::move(thread), std::move(activity)};
}

// Ends at end of file, at a read error other than EINTR, or when the receiver no longer takes
// output.
void pty_reader_loop(int master, const Sender<std::string>& out, PtyActivity& activity) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Linux reports EIO once every descriptor of the slave side is closed.
    if (n <= 0) return;
    // Counts raw bytes before they are converted or sent, so a slow receiver does not make the
    // child look silent.
    activity.bytes_read.fetch_add(static_cast<std::uint64_t>(n));
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    // A failed answer only leaves the asking tool to its own fallback.
    if (const std::string answers = terminal_query_answers(chunk); !answers.empty()) {
      [[maybe_unused]] const ssize_t written = ::write(master, answers.data(), answers.size());
    }
    if (!out.send(lossy_utf8(chunk))) return;
  }
}

std::string terminal_query_answers(std::string_view chunk) {
  std::string answers;
  if (chunk.find(k_cursor_position_request) != std::string_view::npos) answers += k_cursor_at_origin;
  if (chunk.find(k_device_attributes_request) != std::string_view::npos) answers += k_device_attributes;
  return answers;
}

// Polls until the child has exited, then gives the reader a short time to drain. Takes over
// `master` and the reader thread; the child stays the caller's.
Result<ChildExitStatus> wait_for_child(PtyChild& child, UniqueFd master, PtyReader reader,
                                       const Sender<std::string>& out, WaitClock& clock,
                                       const std::function<bool()>& cancelled) {
  bool killed = false;
  const PtyActivity& activity = *reader.activity;
  const auto start = clock.now();
  auto last_activity = start;
  auto next_notice = start + k_first_notice;
  std::uint64_t seen = activity.bytes_read;
  ChildExitStatus status;
  for (;;) {
    auto polled = child.try_wait();
    if (!polled) {
      // The child may still be running and keep the reader blocked, so a join here could hang.
      reader.thread.detach();
      return fail(polled.error());
    }
    if (*polled) {
      status = std::move(**polled);
      break;
    }
    // Checked only after try_wait found no exit, so a child already known to have ended is not
    // signalled. `killed` limits this to one round, and the loop then goes on until try_wait
    // delivers the status of the killed child.
    if (!killed && cancelled && cancelled()) {
      // The child leads a session of its own: its process group holds what it started.
      ::kill(-child.pid(), SIGKILL);
      ::kill(child.pid(), SIGKILL);
      killed = true;
    }
    const auto now = clock.now();
    // A child silent from the start gets notices at about 10, 25 and 40 s. If it prints at 12 s
    // and falls silent again, the next one comes at about 22 s.
    if (const std::uint64_t count = activity.bytes_read; count != seen) {
      seen = count;
      last_activity = now;
      next_notice = now + k_first_notice;
    } else if (now >= next_notice && now - last_activity >= k_first_notice) {
      // Measured from the start of the wait, not from the last output.
      const float elapsed = std::chrono::duration<float>(now - start).count();
      out.send("# ...still working (" + format_fixed(elapsed, 0) + "s)\n");
      next_notice = now + k_notice_interval;
    }
    clock.sleep_for(k_child_poll_interval);
  }

  // A descendant that still holds the slave side keeps the reader going; it then goes
  // on alone and ends at its next failed read or send.
  master.reset();
  // Output still in the terminal can be read after the close above, because the reader holds its
  // duplicate. This wait lets it arrive before the status is returned, for at most about 2 s.
  const auto closed = clock.now();
  while (!activity.reader_finished && clock.now() - closed < k_reader_grace) clock.sleep_for(k_child_poll_interval);
  // With the flag set the join waits only for the thread to return, so it cannot block on a read.
  if (activity.reader_finished)
    reader.thread.join();
  else
    reader.thread.detach();
  return status;
}

}  // namespace qv
