// The application ended as the executable ends it while a toolchain check, a toolchain
// installation, an update check and a shell command still run on their threads. Each
// thread owns what it uses: what they do after the application object is gone (answer,
// print, give up) touches nothing of it. Stand-ins hold the jobs, each seen started
// before the close and still running after it; released, the jobs end before the
// process does. The ending runs in a child process, which the sanitizer builds stop at
// their first report, so a report fails the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "control/action_handler/run_actions.h"
#include "control/terminal_output.h"
#include "control/toolchain_check.h"
#include "service/update_check.h"
#include "support/loopback_http_server.h"
#include "support/path_first.h"
#include "support/process_state.h"
#include "support/wait_until.h"
#include "view/screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in for the system's tools and for the shell command. It holds the steps
// that have no time limit, the installation's "rustup target add" and the command's
// "hold", and once `hold-probes` exists also the version probes (which give up after
// five seconds, so that the check is started last, just before the close). A held run
// notes "{pid} {tool} {arguments}" in `started` and holds until `release` exists. Then,
// or at once, it answers as the tool asked for its version does.
void write_holding_tools(const fs::path& folder) {
  const std::string f = folder.string();
  const std::string script = "#!/bin/sh\n"
                             "case \"$*\" in\n"
                             "  'target add '*|the-command) held=1 ;;\n"
                             "  --version) [ -e '" + f + "/hold-probes' ] && held=1 ;;\n"
                             "esac\n"
                             "if [ -n \"$held\" ]; then\n"
                             "  echo \"$$ $(basename \"$0\") $*\" >> '" + f + "/started'\n"
                             "  while [ ! -e '" + f + "/release' ]; do sleep 0.02; done\n"
                             "fi\n"
                             "[ \"$1\" = --version ] && echo \"$(basename \"$0\") 1.90.0\"\n"
                             "exit 0\n";
  fs::create_directories(folder / "bin");
  for (const char* tool : {"cargo", "rustc", "rustup", "cc", "hold"}) {
    std::ofstream(folder / "bin" / tool) << script;
    fs::permissions(folder / "bin" / tool, fs::perms::owner_all);
  }
}

// A held run, by job.
struct Held {
  pid_t pid = 0;
  std::string job;
};

std::vector<Held> started(const fs::path& folder) {
  std::vector<Held> held;
  std::ifstream in(folder / "started");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    pid_t pid = 0;
    std::string tool, first;
    if (!(words >> pid >> tool >> first)) continue;
    held.push_back({pid, first == "--version" ? "the toolchain check"
                         : tool == "hold"     ? "the shell command"
                                              : "the installation"});
  }
  return held;
}

std::size_t count(const std::vector<Held>& held, const std::string& job) {
  return static_cast<std::size_t>(std::count_if(held.begin(), held.end(), [&](const Held& h) { return h.job == job; }));
}

std::set<std::string> threads() {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) ids.insert(entry.path().filename());
  return ids;
}

void a_moment() { std::this_thread::sleep_for(10ms); }

// The stand-ins' folder of this process, once they are written.
fs::path g_tools;

// Lets every held stand-in go and sees each end, killing one still there after a few
// seconds: one left holding would keep the death test's pipe open, and the test would
// wait for it instead of failing with its reason.
void release_held() {
  if (g_tools.empty()) return;
  std::ofstream(g_tools / "release") << "go";
  for (const Held& h : started(g_tools))
    if (!test::step_until(a_moment, [&] { return !test::process_running(h.pid); }, 5s)) ::kill(h.pid, SIGKILL);
}

[[noreturn]] void fail(const std::string& why) {
  release_held();
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(nullptr);
  std::quick_exit(1);
}

void wait_for(const char* what, const std::function<bool()>& done) {
  if (!test::step_until(a_moment, done)) fail(std::string(what) + " did not start");
}

// One ending: the jobs started and held, the application closed, the jobs released and
// ended. None when every job still ran at the close, else the one that had ended: the
// update check and the toolchain check's probes give up after five seconds, which a
// slow machine may spend before the close. The others have no time limit.
std::optional<std::string> end_once(test::LoopbackHttpServer& server, const fs::path& folder) {
  std::error_code ignored;
  for (const char* left : {"started", "hold-probes", "release"}) fs::remove(folder / left, ignored);
  // The start's own update check finds nothing at once; the one asked for just before
  // the close stalls until it gives up.
  set_update_manifest_url(server.url("/none"));
  std::set<std::string> job_threads;
  std::optional<std::string> ended_early;
  {
    test::Screen s;
    if (!s.app) fail("no window");
    App& app = *s.app;
    s.frames(2);
    const std::set<std::string> before = threads();
    app.settings.toolchain_mode = ToolchainMode::System;
    if (!start_toolchain_install(app, ToolchainMode::System, app.terminal.output_sender))
      fail("the installation did not start");
    app.terminal.input = "hold the-command; echo done";
    if (!submit_terminal_input(app.terminal)) fail("the shell command was not taken");
    s.frames(2);  // the frames look at the running jobs
    wait_for("the installation", [&] { return count(started(folder), "the installation") == 1; });
    wait_for("the shell command", [&] { return count(started(folder), "the shell command") == 1; });

    // The jobs with time limits last, the shorter window last.
    std::ofstream(folder / "hold-probes") << "hold";
    app.show_settings = true;  // else no check starts
    spawn_toolchain_check(app, RustMinimum{"1.75", "the test"});
    wait_for("the toolchain check", [&] { return count(started(folder), "the toolchain check") == 4; });
    set_update_manifest_url(server.url("/latest.json"));
    app.update_receiver = start_update_check();  // as the application asks at its start
    wait_for("the update check", [&] { return server.holding(); });
    std::ranges::set_difference(threads(), before, std::inserter(job_threads, job_threads.end()));

    s.app.reset();  // the application is gone; the threads go on
    const bool update_ended = !server.holding();
    bool check_ended = false;
    const std::vector<Held> held = started(folder);
    for (const Held& h : held) {
      if (test::process_running(h.pid)) continue;
      if (h.job != "the toolchain check") fail(h.job + " ended before the close");
      check_ended = true;
    }
    if (held.size() != 6) fail("a job went on before the close");
    if (update_ended || check_ended)
      ended_early = std::string(update_ended && check_ended ? "the update check and the toolchain check"
                                : update_ended                ? "the update check"
                                                              : "the toolchain check") +
                    " ended before the close";
  }  // and so is its window

  std::ofstream(folder / "release") << "go";  // the tools answer, the command ends
  if (!test::step_until(a_moment, [&] {
        const std::set<std::string> now = threads();
        return std::ranges::none_of(job_threads, [&](const std::string& id) { return now.contains(id); });
      }))
    fail("the jobs did not end once released");
  return ended_early;
}

[[noreturn]] void end_while_threads_run() {
  test::LoopbackHttpServer server;
  server.set("/latest.json", {.status = 200, .body = "{", .send_length = false, .stall = true});
  // Of this process: suites running side by side would rewrite each other's tools.
  const fs::path folder = fs::temp_directory_path() / ("qv-exit-jobs-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  write_holding_tools(folder);
  g_tools = folder;
  const test::PathFirst holding_tools(folder / "bin");
  // A machine too slow to close within the time limits tries again, within the usual
  // limit for waits.
  const auto deadline = std::chrono::steady_clock::now() + test::k_answer_limit;
  while (const auto ended_early = end_once(server, folder))
    if (std::chrono::steady_clock::now() >= deadline) fail(*ended_early);
  fs::remove_all(folder, ignored);
  std::fflush(nullptr);
  std::quick_exit(0);
}

// The test's child, started by the test below with this variable set.
constexpr const char* k_child_variable = "QV_APP_EXIT_CHILD";

TEST(AppExit, ThreadsStillRunningOutliveTheApplication) {
  if (std::getenv(k_child_variable)) end_while_threads_run();
  // The ending runs in a child of its own, which stops at a sanitizer's first report
  // instead of at its exit, which quick_exit passes over. Its environment is made apart
  // from this process's, which threads of earlier tests (a toolchain check starting its
  // probes) may still be reading: setenv here would race them.
  std::vector<std::string> variables{std::string(k_child_variable) + "=1"};
  for (char** v = environ; *v; ++v) {
    const std::string_view entry(*v);
    if (entry.starts_with(k_child_variable)) continue;
    variables.emplace_back(entry);
  }
  for (const char* options : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const std::string prefix = std::string(options) + "=";
    const auto set = std::find_if(variables.begin(), variables.end(),
                                  [&](const std::string& v) { return v.starts_with(prefix); });
    if (set == variables.end())
      variables.push_back(prefix + "halt_on_error=1");
    else
      *set += " halt_on_error=1";
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string(),
              filter = "--gtest_filter=AppExit.ThreadsStillRunningOutliveTheApplication";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the ending in the child: " << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                           : "signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace
}  // namespace qv
