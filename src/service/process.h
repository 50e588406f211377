// The process runner: one program in a pseudo-terminal, everything it prints sent as
// it arrives to an output channel (normally the terminal's), the two terminal queries
// that tools send answered, long silences reported, and its exit status returned.
// A run blocks the calling thread until the child has ended; run it on a background
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "service/pty.h"

namespace qv {

// ---- Runs ----
// Sends "> program args…\n", runs the program in a 24×80 pseudo-terminal in
// `working_folder` (empty: this process's) with this process's environment, and
// returns how it ended. Errors (no terminal, the program or folder unusable) carry
// the reason; the echo has been sent by then, nothing else.
Result<ChildExitStatus> run_in_pty(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& working_folder, const Sender<std::string>& out);

// run_in_pty with `environment` replacing or adding to the inherited variables; a
// child whose run `cancelled` calls off is killed (see PtyCommand).
Result<ChildExitStatus> run_in_pty_with_env(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& working_folder,
                                            const std::map<std::string, std::string>& environment,
                                            const Sender<std::string>& out,
                                            std::function<bool()> cancelled = {});

// Where the wait loop reads the time and sleeps; tests give their own.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
WaitClock& steady_wait_clock();

// run_in_pty for a command with environment entries of its own, on `clock`.
Result<ChildExitStatus> run_pty_command(const PtyCommand& command, const Sender<std::string>& out,
                                        WaitClock& clock = steady_wait_clock());

// The thread body of a command typed into the terminal: `sh -c command` in the folder;
// when it cannot run, "Failed to execute 'sh': {reason}\n" follows the echo.
void run_shell_command(Sender<std::string> out, std::string command, std::string working_folder);

// ---- Pieces of a run ----
// What the reader thread and the wait loop share: the bytes read so far (the wait loop
// only looks whether the count moved) and whether the reader has ended.
struct PtyActivity {
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<bool> reader_finished{false};
};

struct PtyReader {
  std::thread thread;
  std::shared_ptr<PtyActivity> activity;
};

// Starts pty_reader_loop on a thread of its own, which owns `master` (its own
// descriptor of the master side) and `out`.
PtyReader spawn_pty_reader(UniqueFd master, Sender<std::string> out);
// Reads up to 4096 bytes at a time, answers the terminal queries of each chunk, and
// sends the chunk as text (invalid UTF-8 replaced by U+FFFD). Ends at end of output,
// on a read error or when the send fails.
void pty_reader_loop(int master, const Sender<std::string>& out, PtyActivity& activity);
// What to write back for the queries inside one chunk: ESC[6n gets ESC[1;1R, ESC[c
// gets ESC[?1;0c, the cursor report first. A query cut across chunks goes unanswered.
std::string terminal_query_answers(std::string_view chunk);
// Polls the child every 20 ms; after 10 s without output sends "# ...still working
// ({total}s)\n", then every 15 s of further silence. Kills the child's session once
// `cancelled` answers true. Once the child has ended, closes the master side and gives
// the reader 2 s to finish before leaving it running.
Result<ChildExitStatus> wait_for_child(PtyChild& child, UniqueFd master, PtyReader reader,
                                       const Sender<std::string>& out, WaitClock& clock,
                                       const std::function<bool()>& cancelled = {});

}  // namespace qv
