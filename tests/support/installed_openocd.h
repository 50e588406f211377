// The openocd installed on this machine (Debian's), for tests that run it, and the ports
// the openocd tests start openocd on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "platforms/stm32/probe/openocd_backend.h"

namespace qv::test {

inline constexpr const char* k_openocd_scripts = "/usr/share/openocd/scripts";

// Tests that need it skip without it: scripts/setup installs it.
inline bool openocd_installed() { return platform::run_capturing_output({"openocd", "--version"}).ok(); }

// The machine's openocd, past the stand-ins tests put first on PATH (in the temporary
// folder); empty without one.
inline std::string system_openocd() {
  namespace fs = std::filesystem;
  const std::string temporary = fs::temp_directory_path().string();
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty() || dir.starts_with(temporary)) continue;
    std::error_code ec;
    const std::string openocd = dir + "/openocd";
    if (fs::is_regular_file(openocd, ec) && ::access(openocd.c_str(), X_OK) == 0) return openocd;
  }
  return {};
}

// Another openocd listening on a port, as another test's openocd takes a port on a busy
// machine: the machine's own on its dummy adapter, with a token of its own. The latest
// one stays until the next is started or the tests end.
class PortTaker {
 public:
  static PortTaker& instance() {
    static PortTaker taker;
    return taker;
  }
  ~PortTaker() { end(); }
  // Whether another openocd now listens on `port`.
  bool take(std::uint16_t port) {
    const std::lock_guard lock(mutex_);
    end();
    const std::string openocd = system_openocd();
    if (openocd.empty()) return false;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto pid = platform::spawn_with_output(
        {openocd, "-c", "adapter driver dummy", "-c", "transport select jtag", "-c",
         "set qv_start_token " + new_openocd_token(), "-c", "bindto 127.0.0.1", "-c", "tcl_port " + std::to_string(port),
         "-c", "gdb_port disabled", "-c", "telnet_port disabled"},
        quiet, quiet);
    ::close(quiet);
    if (!pid) return false;
    pid_ = *pid;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
      if (TclClient::connect(port).ok()) return true;
    return false;
  }

 private:
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::mutex mutex_;
  pid_t pid_ = 0;
};

// The ports the openocd tests start openocd on: free ones, as a session takes them.
// With QV_TEST_PORT_COLLISIONS set, every other port is first taken by another openocd
// (PortTaker): each start of openocd meets a taken port, and its start again a free one.
inline Result<std::uint16_t> test_port() {
  static std::atomic<unsigned> offered{0};
  const auto port = free_loopback_port();
  if (!port || !std::getenv("QV_TEST_PORT_COLLISIONS") || offered++ % 2 != 0) return port;
  if (!PortTaker::instance().take(*port)) return fail("no other openocd could take port " + std::to_string(*port));
  return port;
}

// A free port (test_port) and a new token, as a session's start of openocd takes them.
inline Result<OpenocdServer> new_server() {
  const auto port = test_port();
  if (!port) return fail(port.error());
  return OpenocdServer{*port, new_openocd_token()};
}

// Whether `line` (with or without its line feed) says that another program held the
// port given to openocd, which was started again on another: another test's openocd on a
// busy machine, or one that test_port put there.
inline bool taken_port_note(const std::string& line) { return line.starts_with("# Another program holds 127.0.0.1:"); }

// `lines` without those notes.
inline std::vector<std::string> without_taken_port_notes(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), taken_port_note), lines.end());
  return lines;
}

// openocd run with `args` and the server arguments on a port from test_port(), started
// again on another where that port was taken first, as the backend starts it.
inline Result<std::shared_ptr<OpenocdProcess>> start_openocd(
    const std::vector<std::string>& args,
    std::chrono::milliseconds startup_timeout = std::chrono::milliseconds(10'000),
    std::chrono::milliseconds answer_timeout = std::chrono::milliseconds(10'000)) {
  return OpenocdProcess::start_on_free_port(
      test_port,
      [&](const OpenocdServer& server) -> Result<std::vector<std::string>> {
        std::vector<std::string> all = openocd_server_arguments(server);
        all.insert(all.end(), args.begin(), args.end());
        return all;
      },
      startup_timeout, answer_timeout, {});
}

}  // namespace qv::test
