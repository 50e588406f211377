// Start-up: the time from starting a process to its first rendered frame, for
// Quorvane (window, application construction, first frame) against a bare GLFW +
// ImGui program (window, first frame) on the same machine. Each iteration starts this
// executable anew in a child mode; the child reports over a pipe when its first frame
// is on screen. Needs a display (run under xvfb-run).
#include <GL/gl.h>
#include <fcntl.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ratio.h"
#include "service/update_check.h"
#include "view/app.h"
#include "view/app_icon.h"
#include "view/run_loop.h"

extern char** environ;

namespace {

constexpr const char* k_child_flag = "--startup-child";

// Tells the parent, over the pipe on `fd`, that the first frame is rendered.
void report_first_frame(int fd) {
  glFinish();
  const char done = '1';
  [[maybe_unused]] auto written = write(fd, &done, 1);
}

int run_quorvane_child(int fd) {
  // No request may leave the machine: the update check gets a closed loopback port.
  qv::set_update_manifest_url("http://127.0.0.1:9/latest.json");
  qv::NativeOptions options;
  options.window.title = "Quorvane";
  options.icon = qv::load_window_icon();
  options.persist_gui_state = false;
  options.max_frames = 1;
  options.after_frame = [fd](int) { report_first_frame(fd); };
  auto ran = qv::run_native("Quorvane", options, [](qv::CreationContext& c) { return std::make_unique<qv::App>(*c.gui); });
  return ran ? 0 : 1;
}

int run_empty_child(int fd) {
  auto opened = qv::Window::open({.title = "Empty"});
  if (!opened) return 1;
  std::unique_ptr<qv::Window> window(*opened);
  ImGui::GetIO().IniFilename = nullptr;
  window->begin_frame();
  window->end_frame();
  report_first_frame(fd);
  return 0;
}

// Starts this executable in child mode `mode` and returns the seconds until it
// reported its first frame, or a negative value when it failed.
double time_child(const char* mode) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string fd_text = std::to_string(fds[1]);
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(k_child_flag), const_cast<char*>(mode),
                  const_cast<char*>(fd_text.c_str()), nullptr};
  // The child's start-up warnings (no catalogue on disk and the like) are not ours to show.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  double seconds = -1;
  char byte = 0;
  if (spawned == 0 && read(fds[0], &byte, 1) == 1)
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fds[0]);
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) seconds = -1;
  }
  return seconds;
}

void run_child_benchmark(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    const double seconds = time_child(mode);
    if (seconds < 0) {
      state.SkipWithError("the child found no display or failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_EmptyFirstFrame(benchmark::State& state) { run_child_benchmark(state, "empty"); }
void BM_QuorvaneFirstFrame(benchmark::State& state) { run_child_benchmark(state, "quorvane"); }
BENCHMARK(BM_EmptyFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorvaneFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The aim is what a user would notice. On a quiet machine the bare program shows its
// first frame in about 0.1 s, so 4 puts Quorvane's first frame near 0.4 s, inside the
// half second after which a start feels slow. Today's figure is 2.3 to 3.5 (0.37 s),
// depending on how busy the machine is.
QV_RATIO("BM_QuorvaneFirstFrame/iterations:20/manual_time", "BM_EmptyFirstFrame/iterations:20/manual_time", 4.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], k_child_flag) == 0) {
    const int fd = std::atoi(argv[3]);
    return std::strcmp(argv[2], "quorvane") == 0 ? run_quorvane_child(fd) : run_empty_child(fd);
  }
  return qv::bench::run_with_ratios(argc, argv);
}
