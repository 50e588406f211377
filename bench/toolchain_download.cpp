// download_file of 100 MB from a loopback server (progress lines on a channel, the body
// streamed to disk) against copying a file of the same size on disk, which the kernel
// does without passing the bytes through the process.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "../tests/support/loopback_http_server.h"
#include "ratio.h"
#include "service/toolchain_install.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_size = 100u << 20;

const fs::path& folder() {
  static const fs::path f = [] {
    fs::path p = fs::temp_directory_path() / ("qv-bench-download-" + std::to_string(getpid()));
    fs::create_directories(p);
    std::ofstream(p / "source.bin", std::ios::binary) << std::string(k_size, 'x');
    return p;
  }();
  return f;
}
// Made before any timing starts.
const fs::path& k_folder = folder();
// The 100 MB source goes with the folder when the run ends.
struct RemovedAtExit {
  ~RemovedAtExit() {
    std::error_code ec;
    fs::remove_all(k_folder, ec);
  }
} const k_removed_at_exit;

void BM_CopyFile(benchmark::State& state) {
  for (auto _ : state) {
    fs::copy_file(k_folder / "source.bin", k_folder / "copy.bin", fs::copy_options::overwrite_existing);
    benchmark::ClobberMemory();
  }
  fs::remove(k_folder / "copy.bin");
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Apply(qv::bench::warm_runs);

void BM_DownloadFile(benchmark::State& state) {
  qv::test::LoopbackHttpServer server;
  server.set("/toolchain.tar.gz", {200, std::string(k_size, 'x')});
  auto [out, lines] = qv::make_channel<std::string>();
  for (auto _ : state) {
    const qv::Status s = qv::download_file(server.url("/toolchain.tar.gz"), k_folder / "download.bin", out);
    if (!s) state.SkipWithError(s.error().c_str());
    while (std::holds_alternative<std::string>(lines.try_recv())) {
    }
  }
  fs::remove(k_folder / "download.bin");
}
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->Apply(qv::bench::warm_runs);

// The aim is set by what a user notices: the network. The loopback server shares the
// process and its cores, and still the 100 MB land in about 0.2 s (3.2 to 3.7 times the
// copy on a shared host); at 5 times the copy it would still keep pace with a link of over
// two gigabits a second, so the wait a user sees stays the network's.
QV_RATIO(qv::bench::warm("BM_DownloadFile"), qv::bench::warm("BM_CopyFile"), 5.0);

}  // namespace

QV_BENCH_MAIN()
