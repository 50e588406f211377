// The application ended as the executable ends it while a toolchain check, a toolchain
// installation, an update check and a shell command still run on their threads. Each
// thread owns what it uses: what they do after the application object is gone (answer,
// print, give up) touches nothing of it. The ending runs in a child process, which the
// sanitizer builds stop at their first report, so a report fails the test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "control/action_handler/run_actions.h"
#include "control/terminal_output.h"
#include "control/toolchain_check.h"
#include "view/screen.h"
#include "service/update_check.h"
#include "support/loopback_http_server.h"
#include "support/path_first.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Tools that answer after a second: a version for --version, nothing else, success.
void write_slow_tools(const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  for (const char* tool : {"cargo", "rustc", "rustup", "cc"}) {
    std::ofstream(bin / tool) << "#!/bin/sh\nsleep 1\n[ \"$1\" = --version ] && echo \"$(basename \"$0\") 1.90.0\"\n"
                                 "exit 0\n";
    std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
  }
}

[[noreturn]] void end_while_threads_run() {
  test::LoopbackHttpServer server;
  server.set("/latest.json", {.status = 200, .body = "{", .send_length = false, .stall = true});
  set_update_manifest_url(server.url("/latest.json"));
  // Of this process: suites running side by side would rewrite each other's tools.
  const std::filesystem::path bin =
      std::filesystem::temp_directory_path() / ("qv-slow-tools-" + std::to_string(getpid()));
  write_slow_tools(bin);
  const test::PathFirst slow_tools(bin);
  {
    test::Screen s;  // the application asks for updates as it starts
    if (!s.app) std::exit(2);
    App& app = *s.app;
    app.settings.toolchain_mode = ToolchainMode::System;
    spawn_toolchain_check(app, RustMinimum{"1.75", "the test"});
    if (!start_toolchain_install(app, ToolchainMode::System, app.terminal.output_sender)) std::exit(3);
    app.terminal.input = "sleep 1; echo done";
    if (!submit_terminal_input(app.terminal)) std::exit(4);
    s.frames(2);
  }  // the application and its window are gone; the threads go on
  std::this_thread::sleep_for(3s);  // the tools answer, the command ends
  std::error_code ignored;
  std::filesystem::remove_all(bin, ignored);
  std::fflush(nullptr);
  std::quick_exit(0);
}

TEST(AppExit, ThreadsStillRunningOutliveTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child stops at a sanitizer's first report instead of at its exit, which
  // quick_exit passes over.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* options : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* set = std::getenv(options);
    saved.emplace_back(options, set ? std::optional<std::string>(set) : std::nullopt);
    setenv(options, (std::string(set ? set : "") + " halt_on_error=1").c_str(), 1);
  }
  EXPECT_EXIT(end_while_threads_run(), ::testing::ExitedWithCode(0), "");
  for (const auto& [name, value] : saved) value ? (void)setenv(name, value->c_str(), 1) : (void)unsetenv(name);
}

}  // namespace
}  // namespace qv
