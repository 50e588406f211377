// Downloads for the toolchain installation.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/number_format.h"
#include "base/platform.h"
#include "service/http.h"
#include "service/toolchain_install.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds k_download_timeout{600'000};
constexpr std::size_t k_piece = 8192;
constexpr std::uint64_t k_progress_step = 102'400;

// Divides by 1024 twice and keeps one decimal, so 1,572,864 bytes read as "1.5".
std::string megabytes(std::uint64_t bytes) { return format_fixed(static_cast<double>(bytes) / 1024 / 1024, 1); }

// A short write moves data and size on by what was taken and tries again. EINTR is retried too; a
// zero return counts as failure, so the loop cannot spin without progress. An empty piece succeeds
// at once.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Status download_file(const std::string& url, const fs::path& destination, const Sender<std::string>& out,
                     const TransferCancelled& cancelled) {
  out.send("> Downloading " + url + "\n");
  long status = 0;
  int fd = -1;
  int create_error = 0;
  bool write_failed = false;
  std::uint64_t total = 0;  // 0: not announced
  std::uint64_t received = 0;
  std::uint64_t reported_step = 0;
  HttpStreamHandlers handlers{
      [&](long s, std::optional<std::uint64_t> length) {
        status = s;
        // Refused before the file is opened, so an error page never replaces what is at the
        // destination.
        if (s < 200 || s > 299) return false;
        if (length && *length > 0) {
          total = *length;
          out.send("# File size: " + megabytes(total) + " MB\n");
        }
        fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) create_error = errno;
        return fd >= 0;
      },
      [&](std::string_view data) {
        if (!write_all(fd, data.data(), data.size())) {
          write_failed = true;
          return false;
        }
        // Progress is counted in pieces of at most 8 KiB, one line per 100 KiB step.
        for (std::size_t done = 0; done < data.size();) {
          const std::size_t n = std::min(data.size() - done, k_piece);
          done += n;
          received += n;
          // With full pieces the first line comes after 13 of them: 106,496 / 102,400 is 1, above
          // the 0 reported so far. The line ends in a carriage return so that the next one
          // overwrites it.
          if (received / k_progress_step > reported_step) {
            reported_step = received / k_progress_step;
            out.send(total > 0 ? "# Downloading... " + megabytes(received) + "/" + megabytes(total) + " MB (" +
                                     format_fixed(static_cast<double>(received) / static_cast<double>(total) * 100, 0) +
                                     "%)\r"
                               : "# Downloading... " + megabytes(received) + " MB\r");
          }
        }
        return true;
      }};
  const HttpStreamResult r = http_get_stream(url, k_download_timeout, handlers, cancelled);
  auto discard = [&] {
    if (fd >= 0) close(fd);
    std::error_code ec;
    fs::remove(destination, ec);
  };
  if (r.end == HttpStreamEnd::Cancelled) {
    discard();
    return fail("Cancelled");
  }
  if (!r.response_started) return fail("Failed to download file: " + r.error);
  // This test and the next come before the one on r.end, so that the precise cause is reported and
  // not a general stream error. Both return with fd still -1, so there is nothing to close.
  if (status < 200 || status > 299) return fail("Download failed with status: " + std::to_string(status));
  if (fd < 0) return fail("Failed to create download file: " + platform::error_text(create_error));
  if (write_failed) {
    discard();
    return fail("Failed to write to file");
  }
  if (r.end != HttpStreamEnd::Complete) {
    discard();
    return fail("Failed to read from stream: " + r.error);
  }
  // A file system may report a delayed write error only at close, so the result counts. Setting fd
  // to -1 keeps discard from closing the same number twice, which by then could belong to another
  // thread's file.
  if (close(fd) != 0) {
    fd = -1;
    discard();
    return fail("Failed to write to file");
  }
  // The trailing blanks cover what is left of the longer progress line.
  out.send("# Download complete (" + megabytes(received) + " MB).          \n");
  return ok_status();
}

}  // namespace qv
