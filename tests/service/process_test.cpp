// The process runner with real children in real pseudo-terminals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "service/process.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Everything sent so far.
std::vector<std::string> take_all(Receiver<std::string>& rx) {
  // Takes only what is already in the channel and never waits. Output that a reader thread sends
  // later is not included.
  std::vector<std::string> out;
  for (;;) {
    auto m = rx.try_recv();
    if (auto* text = std::get_if<std::string>(&m))
      out.push_back(std::move(*text));
    else
      return out;
  }
}

// Skips the first message, the echoed command, by default. The rest is joined because a terminal
// read may cut the output at any point, so tests must not rely on the message borders.
std::string joined(const std::vector<std::string>& messages, std::size_t from = 1) {
  std::string out;
  for (std::size_t i = from; i < messages.size(); ++i) out += messages[i];
  return out;
}

// Linux lists one entry per thread of the process in /proc/self/task.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

class ScratchFolder {
 public:
  // The path depends on the process id alone, so only one of these may be alive at a time: the
  // first to go would delete the folder of the other.
  ScratchFolder() : path_(fs::temp_directory_path() / ("qv-process-" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ProcessRunner, EchoesTheCommandThenStreamsItsOutput) {
  ScratchFolder folder;
  std::ofstream(folder.path() / "marker.txt") << "x";
  auto [tx, rx] = make_channel<std::string>();
  const auto status = run_in_pty("sh", {"-c", "ls"}, folder.path(), tx);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->success());
  const auto messages = take_all(rx);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "> sh -c ls\n");
  EXPECT_NE(joined(messages).find("marker.txt"), std::string::npos);

  ASSERT_TRUE(run_in_pty("true", {}, "", tx).ok());
  EXPECT_EQ(take_all(rx), std::vector<std::string>{"> true\n"}) << "a program alone has no trailing blank";
}

TEST(ProcessRunner, ExitStatuses) {
  // A child ended by a signal reports 128 plus the signal number, as shells do: 137 for SIGKILL
  // and 143 for SIGTERM. In the scripts $$ is the shell's own process id, so it is the direct
  // child that dies.
  const struct {
    const char* label;
    const char* script;
    ChildExitStatus status;
  } cases[] = {
      {"success", "exit 0", {0, std::nullopt}},
      {"exit code", "exit 3", {3, std::nullopt}},
      {"killed", "kill -9 $$", {128 + 9, "SIGKILL"}},
      {"terminated", "kill -TERM $$", {128 + 15, "SIGTERM"}},
  };
  auto [tx, rx] = make_channel<std::string>();
  for (const auto& c : cases) {
    const auto status = run_in_pty("sh", {"-c", c.script}, "", tx);
    ASSERT_TRUE(status.ok()) << c.label << ": " << status.error();
    EXPECT_EQ(*status, c.status) << c.label;
    EXPECT_EQ(status->success(), !c.status.signal && c.status.exit_code == 0) << c.label;
  }
}

TEST(ProcessRunner, FailuresToStartComeAfterTheEchoWithoutAReader) {
  const struct {
    const char* label;
    const char* program;
    const char* folder;
    const char* error;
  } cases[] = {
      {"missing program", "qv-no-such-program", "", "Cannot run qv-no-such-program: No such file or directory"},
      {"missing folder", "true", "/nonexistent/qv", "Cannot enter the folder /nonexistent/qv: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_channel<std::string>();
    // Counted before the run, so that a reader thread left over from a failed start would show as
    // a difference afterwards.
    const std::size_t threads = thread_count();
    const auto status = run_in_pty(c.program, {}, c.folder, tx);
    ASSERT_FALSE(status.ok()) << c.label;
    EXPECT_EQ(status.error(), c.error) << c.label;
    EXPECT_EQ(take_all(rx), std::vector<std::string>{"> " + std::string(c.program) + "\n"}) << c.label;
    EXPECT_EQ(thread_count(), threads) << c.label;
  }
}

TEST(ProcessRunner, QueryAnswers) {
  // Answers depend on the one chunk passed in, with no memory between calls, so a query cut in two
  // gets no answer from either half. The position reported is 1;1 even after the text "ab", and
  // the cursor report comes first whatever the order of the queries.
  const struct {
    const char* label;
    std::string chunk;
    std::string answers;
  } cases[] = {
      {"cursor position", "ab\x1b[6ncd", "\x1b[1;1R"},
      {"device attributes alone", "\x1b[c", "\x1b[?1;0c"},
      {"both, cursor report first", "\x1b[c..\x1b[6n", "\x1b[1;1R\x1b[?1;0c"},
      {"first half of a split query", "text\x1b[", ""},
      {"second half of a split query", "6n", ""},
      {"other sequences", "\x1b[31m\x1b[2K", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_query_answers(c.chunk), c.answers) << c.label;
}

TEST(ProcessRunner, ChildReceivesTheCursorReport) {
  // The script switches the terminal out of line mode, because the report has no newline and head
  // would otherwise wait for one. Echo is off so that the report does not appear twice. The report
  // is ESC [ 1 ; 1 R, six bytes, hence head -c 6, and od prints ESC as octal 033.
  auto [tx, rx] = make_channel<std::string>();
  const auto status =
      run_in_pty("sh", {"-c", "stty -icanon -echo; printf '\\033[6n'; head -c 6 | od -An -c"}, "", tx);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(joined(take_all(rx)).find("033   [   1   ;   1   R"), std::string::npos);
}

TEST(ProcessRunner, EnvironmentEntriesReplaceInheritedOnes) {
  auto [tx, rx] = make_channel<std::string>();
  // ${PATH:+path} expands to "path" only if PATH is set and not empty. It shows that variables not
  // named in the list are still inherited, while HOME is replaced.
  const auto status = run_in_pty_with_env("sh", {"-c", "echo \"$QV_PROBE|$HOME|${PATH:+path}\""}, "",
                                          {{"QV_PROBE", "set"}, {"HOME", "/elsewhere"}}, tx);
  ASSERT_TRUE(status.ok()) << status.error();
  const auto messages = take_all(rx);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "> sh -c echo \"$QV_PROBE|$HOME|${PATH:+path}\"\n");
  // The script writes a plain newline; the terminal turns it into CR LF on output.
  EXPECT_EQ(joined(messages), "set|/elsewhere|path\r\n");
}

// Virtual time: each sleep advances it by the time asked for, at no cost, until the
// end mark; then the child is told to end (a file appears) and sleeps become real.
class FakeClock final : public WaitClock {
 public:
  FakeClock(std::chrono::milliseconds end, fs::path end_file) : end_(end), end_file_(std::move(end_file)) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(virtual_); }
  void sleep_for(std::chrono::milliseconds d) override {
    // From the end mark on, the child needs real time to notice the file and exit, so the sleeps
    // can no longer be skipped.
    if (virtual_ >= end_) std::this_thread::sleep_for(d);
    virtual_ += d;
    // The file is made once, by the sleep that reaches the end mark.
    if (virtual_ >= end_ && !fs::exists(end_file_)) std::ofstream(end_file_) << "end";
  }

 private:
  std::chrono::nanoseconds virtual_{0};
  std::chrono::milliseconds end_;
  fs::path end_file_;
};

TEST(ProcessRunner, SilenceNoticesShowTheTotalTime) {
  ScratchFolder folder;
  // 41 seconds is just past the third notice. Notices come at 10 seconds and then every 15, so the
  // next would be due at 55, which leaves the child 14 seconds to end.
  FakeClock clock(41s, folder.path() / "end");
  auto [tx, rx] = make_channel<std::string>();
  const auto status =
      run_pty_command({"sh", {"-c", "while [ ! -e end ]; do sleep 0.02; done"}, folder.path(), {}}, tx, clock);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(take_all(rx), (std::vector<std::string>{"> sh -c while [ ! -e end ]; do sleep 0.02; done\n",
                                                    "# ...still working (10s)\n", "# ...still working (25s)\n",
                                                    "# ...still working (40s)\n"}));
}

TEST(ProcessRunner, DescendantHoldingTheTerminalDelaysTheReturnByTwoSeconds) {
  auto [tx, rx] = make_channel<std::string>();
  const auto start = std::chrono::steady_clock::now();
  // The descendant ignores the hang-up that the exit of its session leader sends. It
  // holds the terminal and speaks only as it ends, six seconds on: a return that waited
  // for it would find its words already sent. So the order tells the two apart, not
  // the clock.
  const auto status = run_in_pty("sh", {"-c", "trap '' HUP; (sleep 6; echo late) & exit 0"}, "", tx);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.ok()) << status.error();
  // The bound lies a little under the two seconds of grace to allow for timer tolerance. There is
  // no upper bound, since a loaded machine may take longer.
  EXPECT_GE(took, 1900ms);
  EXPECT_EQ(joined(take_all(rx)).find("late"), std::string::npos) << "the return waited for the descendant";
  std::string later;
  // The reader goes on after the return, so the word must still arrive. It is gathered piece by
  // piece because it may come in several messages.
  while (later.find("late") == std::string::npos) {
    auto m = rx.recv_timeout(test::k_answer_limit);
    auto* text = std::get_if<std::string>(&m);
    ASSERT_TRUE(text) << "the abandoned reader still forwards output";
    later += *text;
  }
}

// The two bytes of "é" read apart arrive as two replacement characters. The child writes
// the second byte only once the first has come through the reader, whenever that is.
TEST(ProcessRunner, SplitCharacterArrivesAsReplacementCharacters) {
  ScratchFolder folder;
  auto [tx, rx] = make_channel<std::string>();
  std::optional<Result<ChildExitStatus>> status;
  // run_in_pty returns only when the child has ended, and the child waits for a file that this
  // test writes later, so the call needs its own thread. The sender is copied by name because a
  // structured binding cannot be captured directly before C++20.
  std::thread run([&, tx = tx] {
    status.emplace(run_in_pty(
        "sh", {"-c", "printf '\\303'; while [ ! -e second ]; do sleep 0.01; done; printf '\\251'"}, folder.path(), tx));
  });
  std::vector<std::string> messages;
  while (messages.size() < 2) {  // the echo, then the first byte
    auto m = rx.recv_timeout(test::k_answer_limit);
    auto* text = std::get_if<std::string>(&m);
    // Leaves the loop instead of the test: returning with the thread still joinable would end the
    // whole process.
    if (!text) break;
    messages.push_back(std::move(*text));
  }
  // Written even if the first byte never came, since the child ends only once it sees the file and
  // join() waits for that.
  std::ofstream(folder.path() / "second") << "go";
  run.join();
  ASSERT_EQ(messages.size(), 2u) << "the first byte came through";
  ASSERT_TRUE(status && status->ok()) << (status ? status->error() : "no run");
  for (std::string& later : take_all(rx)) messages.push_back(std::move(later));
  // Octal 303 and 251 are the bytes C3 and A9. Neither is valid UTF-8 alone, so each becomes
  // U+FFFD, which is EF BF BD.
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()),
            (std::vector<std::string>{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace qv
