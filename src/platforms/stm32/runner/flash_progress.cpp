/*
 * Turns the probe's flash events into Terminal text. Each event goes through report(), which
 * updates the counts of its operation under the state's lock and sends either a redrawn bar or a
 * closing line. The download and the chip erase differ only in the function that picks their
 * closing lines. A bar needs a total, so the event that brings it has to come before the counts
 * can be shown.
 */
#include "platforms/stm32/runner/flash_progress.h"

#include <memory>
#include <string_view>

#include "base/number_format.h"

namespace qv {

namespace {

// Each cell stands for 5% of the total.
constexpr int k_bar_width = 20;

std::string_view label(FlashOperation operation) {
  switch (operation) {
    case FlashOperation::Fill: return "Filling...";
    case FlashOperation::Erase: return "Erasing...";
    case FlashOperation::Program: return "Flashing...";
    case FlashOperation::Verify: return "Verifying...";
  }
  return "";
}

// A closing line: its text, then `blanks` blanks that cover what is left of the
// progress line before it, then a line feed.
struct ClosingLine {
  std::string_view text;
  int blanks;
};
using ClosingLines = std::optional<ClosingLine> (*)(FlashOperation);

// Fill closes with nothing: its last bar ends in a carriage return, so the next line sent is
// written over it.
std::optional<ClosingLine> download_closing(FlashOperation operation) {
  switch (operation) {
    case FlashOperation::Fill: return std::nullopt;
    case FlashOperation::Erase: return ClosingLine{"# Erasing ... Done.", 10};
    case FlashOperation::Program: return ClosingLine{"# Flashing ... Done.", 9};
    case FlashOperation::Verify: return ClosingLine{"# Verification complete.", 6};
  }
  return std::nullopt;
}

std::optional<ClosingLine> erase_closing(FlashOperation operation) {
  if (operation == FlashOperation::Erase) return ClosingLine{"# Chip erased.", 19};
  return std::nullopt;
}

// Without a total there is no fraction to show, so nothing is sent, though the caller has still
// updated `done`.
void send_progress(const Sender<std::string>& out, FlashOperation operation, const FlashProgressState::Counts& c) {
  if (c.total) out.send(format_progress_line(operation, c.done, *c.total));
}

// A failed operation sends nothing: the caller reports the error itself.
void report(FlashProgressState& state, const Sender<std::string>& out, const FlashProgressEvent& event,
            ClosingLines closing) {
  using Event = FlashProgressEvent;
  // The enum value is the array index, so an operation added to the enum needs `operations`
  // enlarged.
  const auto counts = [&](FlashOperation operation) -> FlashProgressState::Counts& {
    return state.operations[static_cast<std::size_t>(operation)];
  };
  // Held across the sends too, so that lines leave in the order the counts changed.
  std::lock_guard lock(state.mutex);
  if (const auto* bar = std::get_if<Event::AddProgressBar>(&event.kind)) {
    // A bar announced without a total leaves an earlier total in place.
    if (bar->total) counts(bar->operation).total = bar->total;
  } else if (const auto* started = std::get_if<Event::Started>(&event.kind)) {
    auto& c = counts(started->operation);
    // Only `done` starts over; the total set by AddProgressBar stays.
    c.done = 0;
    send_progress(out, started->operation, c);
  } else if (const auto* progress = std::get_if<Event::Progress>(&event.kind)) {
    auto& c = counts(progress->operation);
    // `size` is an increment, not a position: two events of 1024 with a total of 4096 give 50.0%.
    c.done += progress->size;
    send_progress(out, progress->operation, c);
  } else if (const auto* finished = std::get_if<Event::Finished>(&event.kind)) {
    if (const auto line = closing(finished->operation))
      out.send(std::string(line->text) + std::string(static_cast<std::size_t>(line->blanks), ' ') + "\n");
  }
}

}  // namespace

std::string format_progress_line(FlashOperation operation, std::uint64_t done, std::uint64_t total) {
  // With a total of 0 the fraction is no number: the operation counts as complete.
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // Rounded down, so the bar fills only on completion: 99 of 100 gives 19 cells. The cap keeps the
  // count of dashes below from going negative when `done` passes `total`.
  const int filled = fraction >= 1.0 ? k_bar_width : static_cast<int>(fraction * k_bar_width);
  std::string line = "# ";
  line += label(operation);
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(k_bar_width - filled), '-');
  line += "] " + format_fixed(fraction * 100.0, 1) + "% \r";
  return line;
}

void report_flash_progress(FlashProgressState& state, const Sender<std::string>& out, const FlashProgressEvent& event) {
  report(state, out, event, download_closing);
}

void report_erase_progress(FlashProgressState& state, const Sender<std::string>& out, const FlashProgressEvent& event) {
  report(state, out, event, erase_closing);
}

// The state is shared because its mutex cannot be copied; copies of the callback go on counting
// together.
FlashProgressCallback flash_progress_callback(const Sender<std::string>& out) {
  auto state = std::make_shared<FlashProgressState>();
  return [state, out](const FlashProgressEvent& event) { report_flash_progress(*state, out, event); };
}

FlashProgressCallback erase_progress_callback(const Sender<std::string>& out) {
  auto state = std::make_shared<FlashProgressState>();
  return [state, out](const FlashProgressEvent& event) { report_erase_progress(*state, out, event); };
}

}  // namespace qv
