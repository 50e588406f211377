// A stand-in for openocd's Tcl server on a loopback port, for tests and benchmarks:
// takes commands ended by 0x1A, one connection at a time, records them and answers
// from a script. Commands the client wraps in `catch` are unwrapped, and their answer
// wrapped back, the way openocd's interpreter would run them. ClientConnection hands
// it to an openocd session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platforms/stm32/probe/openocd_backend.h"

namespace qv::test {

struct TclReply {
  enum class Kind : std::uint8_t {
    Result,          // the command's result
    Error,           // an error with `text` as its message
    Raw,             // `text` exactly, not wrapped
    Silent,          // no answer at all
    CloseMidReply,   // half of the answer, then the connection closes
  };
  Kind kind = Kind::Result;
  std::string text;
};

class FakeTclServer {
 public:
  using Script = std::function<TclReply(std::string_view command)>;

  explicit FakeTclServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeTclServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  FakeTclServer(const FakeTclServer&) = delete;
  FakeTclServer& operator=(const FakeTclServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The commands received so far, unwrapped from their `catch`.
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  // The command inside TclClient's evaluation script, or none.
  static std::optional<std::string_view> unwrap(std::string_view script) {
    const std::string_view head = k_evaluation_head, tail = k_evaluation_tail;
    if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
    return script.substr(head.size(), script.size() - head.size() - tail.size());
  }
  // A result or message as the evaluation script sends it back.
  static std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '\\') out += "\\\\";
      else if (c == '\x1A') out += "\\z";
      else out += c;
    }
    return out;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int on = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      {
        // The destructor may have looked for a connection between accept and here:
        // seeing stopping_ under the lock leaves no window in which one stays open.
        std::lock_guard lock(mutex_);
        if (stopping_) {
          close(client);
          return;
        }
        client_ = client;
      }
      converse(client);
      {
        std::lock_guard lock(mutex_);
        client_ = -1;
      }
      close(client);
    }
  }

  void converse(int client) {
    std::string pending;
    char buffer[16384];
    for (;;) {
      const std::size_t end = pending.find('\x1A');
      if (end == std::string::npos) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const std::string script = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto command = unwrap(script);
      const std::string_view seen = command ? *command : std::string_view(script);
      {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(seen);
      }
      const TclReply reply = script_(seen);
      std::string answer;
      switch (reply.kind) {
        case TclReply::Kind::Silent:
          continue;
        case TclReply::Kind::Raw:
          answer = reply.text;
          break;
        case TclReply::Kind::Error:
          answer = command ? "1 " + escaped(reply.text) : reply.text;
          break;
        case TclReply::Kind::Result:
        case TclReply::Kind::CloseMidReply:
          answer = command ? "0 " + escaped(reply.text) : reply.text;
          break;
      }
      if (reply.kind == TclReply::Kind::CloseMidReply) {
        send_all(client, std::string_view(answer).substr(0, answer.size() / 2));
        return;
      }
      answer += '\x1A';
      if (!send_all(client, answer)) return;
    }
  }

  static bool send_all(int client, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Script script_;
  int fd_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A session's connection straight to a Tcl server on `port`, with no openocd behind it.
class ClientConnection final : public OpenocdConnection {
 public:
  ClientConnection(TclClient client, std::uint16_t port) : client_(std::move(client)), port_(port) {}
  Result<std::string> call(std::string_view command, std::chrono::milliseconds timeout) override {
    return client_.call(command, timeout);
  }
  bool lost() const override { return !client_.connected(); }
  Result<std::unique_ptr<OpenocdConnection>> connect_again(std::chrono::milliseconds) override {
    auto client = TclClient::connect(port_);
    if (!client) return fail(client.error());
    return std::unique_ptr<OpenocdConnection>(std::make_unique<ClientConnection>(std::move(*client), port_));
  }
  void kill() override {}

 private:
  TclClient client_;
  std::uint16_t port_;
};

}  // namespace qv::test
