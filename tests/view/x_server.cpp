// Compiled on its own (tests/CMakeLists.txt keeps it out of the unity batches): the X11
// headers' macros stay in this file.
#include "view/x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qv::test {

namespace {

constexpr int k_start_limit_ms = 15000;

}  // namespace

// Forks an Xvfb that picks a free display number itself and writes it to the pipe, then waits for
// that number before setting DISPLAY. A failure leaves a text in error_, name_ empty and DISPLAY
// untouched.
OwnXServer::OwnXServer() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "no pipe for Xvfb's display number";
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "Xvfb could not be started";
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers and stdio flushing inherited
    // from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies gives end of file: read returns 0 and
  // the loop ends at once instead of running to the deadline.
  close(fds[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_start_limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb gave no display number (is the xvfb package installed?)";
    return;
  }
  name_ = ":" + number;
  if (const char* before = std::getenv("DISPLAY")) {
    had_display_ = true;
    display_before_ = before;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

OwnXServer::~OwnXServer() {
  // name_ is set just before DISPLAY is replaced, so an empty one means there is nothing to
  // restore.
  if (!name_.empty()) {
    if (had_display_)
      setenv("DISPLAY", display_before_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  // pid_ is still -1 when pipe or fork failed, and kill(-1) would signal every process this user
  // may signal. waitpid reaps the child, so no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

struct XTestInput::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

XTestInput::XTestInput(const std::string& name) : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(name.c_str());
  if (!connection_->display) {
    error_ = "no display " + name;
    return;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection_->display, &event_base, &error_base, &major, &minor))
    error_ = "the display " + name + " has no X Test extension";
}

// Defaulted here because the unique_ptr needs Connection complete to delete it, and the header
// only declares it.
XTestInput::~XTestInput() = default;

void XTestInput::key(const std::string& keysym, bool down) {
  Display* d = connection_->display;
  if (!d) return;
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  // Xlib buffers requests; XSync sends them and waits until the server has handled them. False
  // keeps events already queued.
  XSync(d, False);
}

void XTestInput::tap(const std::string& keysym, int gap_ms) {
  key(keysym, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  key(keysym, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
}

void XTestInput::type(const std::string& text, int gap_ms) {
  // Blocks for 2 * gap_ms per character: four characters at the default 15 take about 120 ms.
  for (char c : text) tap(std::string(1, c), gap_ms);
}

void XTestInput::move(int x, int y) {
  Display* d = connection_->display;
  if (!d) return;
  XTestFakeMotionEvent(d, 0, x, y, CurrentTime);
  XSync(d, False);
}

void XTestInput::button(int button, bool down) {
  Display* d = connection_->display;
  if (!d) return;
  XTestFakeButtonEvent(d, static_cast<unsigned int>(button), down ? True : False, CurrentTime);
  XSync(d, False);
}

}  // namespace qv::test
