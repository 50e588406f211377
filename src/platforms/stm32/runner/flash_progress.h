// Progress lines of the chip erase and the flash download: a bar with a percentage
// that ends in a carriage return, so the Terminal rewrites it in place while an
// operation runs, and a closing line when the operation is done.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/channel.h"
#include "platforms/stm32/probe/probe_backend.h"

namespace qv {

// The counts of one callback's operations, guarded by `mutex`.
struct FlashProgressState {
  struct Counts {
    std::optional<std::uint64_t> total;  // known once a bar is added with one
    std::uint64_t done = 0;
  };
  std::mutex mutex;
  std::array<Counts, 4> operations;  // by FlashOperation
};

// "# Erasing... [#####---------------] 25.0% \r": label, 22-character bar, percentage
// and a carriage return. A total of 0 shows a full bar and 100.0%.
std::string format_progress_line(FlashOperation operation, std::uint64_t done, std::uint64_t total);

// The two callbacks: progress lines of every operation; closing lines of Erase, Program
// and Verify for the download, of Erase alone for the chip erase. Failures are ignored.
void report_flash_progress(FlashProgressState& state, const Sender<std::string>& out, const FlashProgressEvent& event);
void report_erase_progress(FlashProgressState& state, const Sender<std::string>& out, const FlashProgressEvent& event);

// Callbacks for ProbeSession::flash and erase_chip, each with a state of its own and
// a clone of `out`.
FlashProgressCallback flash_progress_callback(const Sender<std::string>& out);
FlashProgressCallback erase_progress_callback(const Sender<std::string>& out);

}  // namespace qv
