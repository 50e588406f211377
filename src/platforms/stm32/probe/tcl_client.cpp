/*
 * Sends Tcl scripts over a loopback TCP socket and reads back the replies, one exchange at a time.
 * call() rests on evaluate(), which wraps the command, passes it through exchange() and receive(),
 * then splits and unescapes the reply. Bytes read beyond one reply stay in pending_ for the next.
 * A failed send or receive resets the socket, and exchange() refuses to work from then on. While
 * an AnswerWatch lives on the thread, receive() waits in short slices so that the watch can end
 * the wait early.
 */
#include "platforms/stm32/probe/tcl_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/platform.h"
#include "base/text.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// Characters a brace-quoted word may hold without changing meaning. Braces themselves
// are allowed when they balance.
bool brace_safe(std::string_view text) {
  int depth = 0;
  for (const char c : text) {
    // Even inside braces, Tcl joins a backslash with the line feed after it, and a backslash at
    // the end would escape the closing brace.
    if (c == '\\' || c == '\n' || c == '\r') return false;
    if (c == '{') ++depth;
    // The depth is checked at each closing brace, so "}{" fails although its counts match.
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

bool plain_char(char c) {
  // Bytes from 0x80 up pass bare, which keeps UTF-8 text intact; the cast is needed where char is
  // signed.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("/._-+:,=@%").find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

bool plain_word(std::string_view text) {
  for (const char c : text)
    if (!plain_char(c)) return false;
  // An empty text must not go bare, as the word would vanish from the command: tcl_word() then
  // gives "{}".
  return !text.empty();
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, since poll() takes a negative timeout as a wait without end.
  return left > 0 ? static_cast<int>(left) : 0;
}

// The innermost watch of this thread; the outer_ pointers link it to those made before it.
thread_local AnswerWatch* t_watch = nullptr;

}  // namespace

AnswerWatch::AnswerWatch(Watch watch) : watch_(std::move(watch)), outer_(t_watch) { t_watch = this; }

// Watches must end in the reverse order of their making, on the thread that made them, or t_watch
// would point to one already gone.
AnswerWatch::~AnswerWatch() { t_watch = outer_; }

bool AnswerWatch::watching() { return t_watch != nullptr; }

bool AnswerWatch::keep_waiting(const AnswerWait& wait) { return !t_watch || t_watch->watch_(wait); }

// For use inside a watch's own callback: t_watch still points to that watch there, so
// keep_waiting() would call it again.
bool AnswerWatch::keep_waiting_outside(const AnswerWait& wait) const { return !outer_ || outer_->watch_(wait); }

Result<std::string> tcl_word(std::string_view text) {
  if (text.find(k_tcl_terminator) != std::string_view::npos)
    return fail(debug_quoted(text) + " holds byte 0x1A, which openocd's Tcl connection takes for the end of a command");
  if (plain_word(text)) return std::string(text);
  if (brace_safe(text)) return "{" + std::string(text) + "}";
  // Reached by texts such as "a}b", which becomes "a\}b". A line feed is written as "\n", because
  // a backslash before a real one would turn into a space.
  std::string word;
  for (const char c : text) {
    if (c == '\n') {
      word += "\\n";
    } else if (c == '\r') {
      word += "\\r";
    } else {
      if (!plain_char(c)) word += '\\';
      word += c;
    }
  }
  return word;
}

Result<TclClient> TclClient::connect(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail("Cannot open a socket: " + platform::error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + platform::error_text(errno));
  // Commands are small and wait for their reply: send each at once.
  const int on = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return TclClient(std::move(socket));
}

// The command goes between the braces of `catch` unchecked, so its own braces must balance; words
// from tcl_word() keep to that.
std::string evaluation_script(std::string_view command) {
  std::string script(k_evaluation_head);
  script += command;
  script += k_evaluation_tail;
  return script;
}

Result<std::string> unescape_reply_text(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    // The index moves to the escaped character before it is read, so a backslash at the very end
    // fails here. Pairs are taken from the left: two backslashes and a "z" give one backslash and
    // a "z".
    if (++i == text.size() || (text[i] != '\\' && text[i] != 'z'))
      return fail("openocd sent an unexpected reply: " + debug_quoted(text.substr(0, 80)));
    plain += text[i] == 'z' ? k_tcl_terminator : '\\';
  }
  return plain;
}

Result<TclAnswer> TclClient::evaluate(std::string_view command, std::chrono::milliseconds timeout) {
  auto reply = exchange(evaluation_script(command), timeout);
  if (!reply) return fail(reply.error());
  // "{code} {escaped text}"
  const std::string_view text(*reply);
  // Only the first blank separates, as the text may hold more. "-4 " gives code -4 and an empty
  // text.
  const std::size_t blank = text.find(' ');
  TclAnswer answer;
  if (blank == std::string_view::npos ||
      std::from_chars(text.data(), text.data() + blank, answer.code).ptr != text.data() + blank)
    return fail("openocd sent an unexpected reply: " + std::string(text));
  auto plain = unescape_reply_text(text.substr(blank + 1));
  if (!plain) return fail(plain.error());
  answer.text = std::move(*plain);
  return answer;
}

Result<std::string> TclClient::call(std::string_view command, std::chrono::milliseconds timeout) {
  auto answer = evaluate(command, timeout);
  if (!answer) return fail(answer.error());
  if (answer->code != 0) return fail(std::move(answer->text));
  return std::move(answer->text);
}

// The timeout covers only the wait for the reply: its clock starts in receive(), once the whole
// frame is sent.
Result<std::string> TclClient::exchange(std::string_view script, std::chrono::milliseconds timeout) {
  if (!socket_) return fail("The connection to openocd was lost");
  // The server would take the rest for another command.
  if (script.find(k_tcl_terminator) != std::string_view::npos)
    return fail("A command holding byte 0x1A cannot be sent to openocd");
  frame_.assign(script);
  frame_ += k_tcl_terminator;
  std::string_view rest(frame_);
  while (!rest.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
    // ends the process. send() may take only part of the frame, hence the loop.
    const ssize_t n = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since closing the socket may change errno.
      const int error = errno;
      socket_.reset();
      return fail("Cannot send to openocd: " + platform::error_text(error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return receive(timeout);
}

Result<std::string> TclClient::receive(std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  const bool watched = AnswerWatch::watching();
  // Bytes before this index are known to hold no terminator, so a long reply arriving in pieces is
  // not searched again from its start.
  std::size_t searched = 0;
  for (;;) {
    if (const std::size_t end = pending_.find(k_tcl_terminator, searched); end != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return reply;
    }
    searched = pending_.size();
    pollfd waiting{socket_.get(), POLLIN, 0};
    const int left = remaining_ms(deadline);
    // With a watch and 120 ms to wait, the slices are about 50, 50 and 20 ms; the last equals the
    // time left, so its end counts as the timeout and the watch is not asked.
    const int slice = watched ? std::min(left, static_cast<int>(AnswerWatch::k_watch_interval.count())) : left;
    const int ready = ::poll(&waiting, 1, slice);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && slice < left) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (AnswerWatch::keep_waiting({waited, timeout})) continue;
      socket_.reset();
      timed_out_ = given_up_ = true;
      return fail("the wait for openocd's answer was given up after " + std::to_string(waited.count()) + " ms");
    }
    if (ready == 0) {
      socket_.reset();
      timed_out_ = true;
      return fail("openocd did not answer within " + std::to_string(timeout.count()) + " ms");
    }
    char buffer[16384];
    // A failed poll() skips recv() and leaves its errno in place, so both failures share the
    // handling below.
    const ssize_t n = ready < 0 ? -1 : ::recv(socket_.get(), buffer, sizeof buffer, 0);
    const int error = errno;
    if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) {
      socket_.reset();
      return fail(n == 0 ? "openocd closed the connection before its reply ended"
                         : "Cannot receive from openocd: " + platform::error_text(error));
    }
  }
}

}  // namespace qv
