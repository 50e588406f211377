// A client of openocd's Tcl RPC server: a command goes out followed by byte 0x1A, and
// the reply runs up to the next 0x1A. Commands are evaluated inside `catch`, so an
// error comes back as openocd's own text and code instead of ending the exchange; the
// text comes back escaped (0x1A as "\z", "\" as "\\"), so that a result holding 0x1A
// cannot end the reply early and shift every later reply by one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/pty.h"

namespace qv {

inline constexpr char k_tcl_terminator = '\x1A';

// `text` as one Tcl word that no substitution changes: in braces when that is safe,
// else with a backslash before every character that Tcl treats specially. Byte 0x1A
// cannot be sent at all (it ends a command on the connection): a text holding it fails.
Result<std::string> tcl_word(std::string_view text);

// What openocd's interpreter gave for one command: `catch`'s code and the command's
// result or message. 0 is success, 1 a Tcl error with its message; a command whose
// handler failed gives openocd's own negative error code, usually without text (the
// reason goes to openocd's log).
struct TclAnswer {
  int code = 0;
  std::string text;
};

// How evaluate() sends a command: `catch` gives the code and the result or message,
// `string map` escapes the text.
inline constexpr std::string_view k_evaluation_head = "format \"%d %s\" [catch {";
inline constexpr std::string_view k_evaluation_tail =
    "} qv_result] [string map {\\x1a \\\\z \\\\ \\\\\\\\} $qv_result]";
std::string evaluation_script(std::string_view command);
// The text of an evaluation reply with its escapes undone; a failure for a stray "\".
Result<std::string> unescape_reply_text(std::string_view text);

// A wait for openocd: for how long it has waited so far, and for how long it waits at
// most before it gives up by itself.
struct AnswerWait {
  std::chrono::milliseconds waited;
  std::chrono::milliseconds limit;
};

// What waits for openocd on this thread look at while they wait: from its making until
// its end, an exchange that waits for a reply (and a start of openocd that waits for its
// port) calls it about every k_watch_interval, and gives the wait up, as one timed out,
// once it answers false (openocd stuck, the probe gone, the application closing, the
// child that was to answer ended). The latest watch made on a thread is the one asked;
// it may ask the one before it (keep_waiting_outside).
class AnswerWatch {
 public:
  using Watch = std::function<bool(const AnswerWait&)>;
  static constexpr std::chrono::milliseconds k_watch_interval{50};
  explicit AnswerWatch(Watch watch);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;
  // Whether this thread watches its waits at all.
  static bool watching();
  // The latest watch's answer; true without one.
  static bool keep_waiting(const AnswerWait& wait);
  // The answer of the watch made before this one; true without one.
  bool keep_waiting_outside(const AnswerWait& wait) const;

 private:
  Watch watch_;
  AnswerWatch* outer_;
};

class TclClient {
 public:
  // Connects to the server on 127.0.0.1:`port`; fails with the system's reason.
  static Result<TclClient> connect(std::uint16_t port);

  // Evaluates `command` (a Tcl script of words made with tcl_word). Fails only when
  // the exchange does: no answer within `timeout`, or a connection closed before the
  // reply ends; that leaves the client unusable, since a late reply would be taken for
  // the next command's.
  Result<TclAnswer> evaluate(std::string_view command, std::chrono::milliseconds timeout);
  // evaluate(); the result of code 0, anything else fails with the answer's text.
  Result<std::string> call(std::string_view command, std::chrono::milliseconds timeout);
  // Sends `script` as it is and returns the raw reply, without the 0x1A. A script
  // holding 0x1A is refused unsent.
  Result<std::string> exchange(std::string_view script, std::chrono::milliseconds timeout);
  // False once an exchange has failed: the client cannot be used again.
  bool connected() const { return static_cast<bool>(socket_); }
  // The last failed exchange waited its whole time for the reply, or its wait was
  // given up by an AnswerWatch (given_up() then too): openocd may still run.
  bool timed_out() const { return timed_out_; }
  bool given_up() const { return given_up_; }

 private:
  explicit TclClient(UniqueFd socket) : socket_(std::move(socket)) {}
  Result<std::string> receive(std::chrono::milliseconds timeout);

  UniqueFd socket_;
  std::string pending_;  // bytes received after the last reply's 0x1A
  std::string frame_;    // the outgoing command, kept to reuse its memory
  bool timed_out_ = false;
  bool given_up_ = false;
};

}  // namespace qv
