// Memory reads through the openocd session and its Tcl client, against a fake Tcl
// server on loopback, as a ratio to the same bytes echoed over a raw loopback socket.
// The RTT monitor reads up to 1 KB every 10 ms, so each read must cost little more
// than the round trip itself.
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "../tests/support/fake_tcl_server.h"
#include "ratio.h"

namespace {

using std::chrono::milliseconds;
constexpr std::size_t k_block = 1024;
constexpr int k_reads = 1000;
constexpr std::uint64_t k_address = 0x2000'0000;

// The reply openocd gives for a read of the block: a Tcl list of hexadecimal bytes.
std::string memory_reply() {
  std::string reply;
  for (std::size_t i = 0; i < k_block; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%s0x%02x", i ? " " : "", static_cast<unsigned>(i * 7 & 0xFF));
    reply += byte;
  }
  return reply;
}

void BM_SessionReads(benchmark::State& state) {
  const std::string reply = memory_reply();
  qv::test::FakeTclServer server([&](std::string_view) { return qv::test::TclReply{{}, reply}; });
  auto client = qv::TclClient::connect(server.port());
  if (!client) return state.SkipWithError(client.error().c_str());
  auto session = qv::make_openocd_session(std::make_unique<qv::test::ClientConnection>(std::move(*client), server.port()),
                                           "STM32F411CE");
  qv::Core* core = *session->core(0);
  std::uint8_t block[k_block];
  for (auto _ : state) {
    for (int i = 0; i < k_reads; ++i)
      if (!core->read(k_address, block)) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_SessionReads)->Unit(benchmark::kMillisecond);

// The reference: 1 KB sent and echoed back over a plain socket, ended by 0x1A.
void BM_RawEcho(benchmark::State& state) {
  qv::test::FakeTclServer server(
      [](std::string_view bytes) { return qv::test::TclReply{qv::test::TclReply::Kind::Raw, std::string(bytes)}; });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return state.SkipWithError("cannot connect");
  }
  std::string payload(k_block, 'q');
  payload += qv::k_tcl_terminator;
  char reply[k_block + 1];
  for (auto _ : state) {
    for (int i = 0; i < k_reads; ++i) {
      send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
      for (std::size_t got = 0; got == 0 || reply[got - 1] != qv::k_tcl_terminator;) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) {
          close(fd);
          return state.SkipWithError("echo failed");
        }
        got += static_cast<std::size_t>(n);
      }
    }
  }
  close(fd);
}
BENCHMARK(BM_RawEcho)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_SessionReads", "BM_RawEcho", 2.0);

}  // namespace

QV_BENCH_MAIN()
