// A display of the test's own and input sent through it as a user's keyboard and mouse
// send theirs: an Xvfb server that only the test's window is on, so that the keyboard
// focus and the pointer are that window's, and the X Test extension (as `xdotool` uses
// it), whose events the server delivers like a real device's. No X11 header is
// included here: its macros (Status, None, Bool) would clash with the project's names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qv::test {

// An Xvfb server started for the test, set as $DISPLAY while it lives (the one before
// comes back after). Windows opened meanwhile are on it.
class OwnXServer {
 public:
  OwnXServer();
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
  std::string display_before_;
  bool had_display_ = false;
};

// Fake input through the X Test extension of the display `name`: each call reaches the
// server before it returns, so the events wait in the window's connection for its next
// poll, in order, as a device's would on a machine whose frame takes longer.
class XTestInput {
 public:
  explicit XTestInput(const std::string& name);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  // Empty when the display and the extension are there; else why not.
  const std::string& error() const { return error_; }

  // The key of the X keysym `keysym` ("End", "BackSpace", "a", "4", "Control_L",
  // "Return") going down or up.
  void key(const std::string& keysym, bool down);
  // Down and up `gap_ms` apart, then `gap_ms` more: one stroke of `xdotool key --delay`
  // with twice `gap_ms`.
  void tap(const std::string& keysym, int gap_ms = 15);
  // Each character of `text` (letters and digits) tapped in turn.
  void type(const std::string& text, int gap_ms = 15);
  // The pointer to (x, y) of the screen; button 1 (primary) to 3 down or up.
  void move(int x, int y);
  void button(int button, bool down);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::string error_;
};

// The test's own X server with the X Test extension on it, as xdotool types.
struct XServerInput {
  OwnXServer server;
  std::optional<XTestInput> input;
  XServerInput() {
    if (server.error().empty()) input.emplace(server.name());
  }
  // Empty when both are there; else why not.
  std::string error() const { return !server.error().empty() ? server.error() : input ? input->error() : ""; }
};

}  // namespace qv::test
