// A small HTTP/1.1 server on a loopback port for tests and benchmarks: answers GETs
// from a table of paths, one connection at a time, each closed after its answer.
// Unknown paths get 404.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::test {

struct HttpRoute {
  int status = 200;
  std::string body;
  bool send_length = true;                   // else the body ends when the connection closes
  std::size_t cut_after = std::string::npos;  // close after this many body bytes
  // After the body sent so far, hold the connection without sending more until the
  // client closes it or the server stops: a download that stalls.
  bool stall = false;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void set(const std::string& path, HttpRoute route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::make_shared<const HttpRoute>(std::move(route));
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // The request lines received so far ("GET /path HTTP/1.1").
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Whether a stalled answer is held open now: its client is still waiting for it.
  bool holding() const { return holding_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      std::shared_ptr<const HttpRoute> route;
      {
        std::lock_guard lock(mutex_);
        requested_.push_back(request.substr(0, request.find("\r\n")));
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
      }
      if (!route) route = std::make_shared<const HttpRoute>(HttpRoute{404, "Not Found"});
      std::string head = "HTTP/1.1 " + std::to_string(route->status) + " X\r\nConnection: close\r\n";
      if (route->send_length) head += "Content-Length: " + std::to_string(route->body.size()) + "\r\n";
      head += "\r\n";
      if (send_all(client, head) &&
          send_all(client, std::string_view(route->body).substr(0, std::min(route->cut_after, route->body.size()))) &&
          route->stall)
        wait_for_close(client);
      close(client);
    }
  }
  void wait_for_close(int client) {
    holding_ = true;
    char byte;
    while (!stopping_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && recv(client, &byte, 1, MSG_DONTWAIT) <= 0) break;
    }
    holding_ = false;
  }
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const HttpRoute>> routes_;
  std::vector<std::string> requested_;
};

}  // namespace qv::test
