/*
 * Carries messages to the user through the log, the file notice strip and the standard streams,
 * and builds the state they live in. The strip holds one notice at a time, so show_notice,
 * show_warning and show_refusal each replace what it showed. A refusal also leaves marks and its
 * text behind, which clear_refusal takes back before the next attempt. load_startup_state gathers
 * the warnings of both catalogues before it shows them.
 */
#include "control/ui_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/embedded_store.h"
#include "base/local_time.h"
#include "base/text.h"

namespace qv {

void UiState::log(std::string_view text, bool force_error) {
  LogEntry entry = make_log_entry(text, force_error, format_local_time("%H:%M:%S"));
  if (entry.is_error) show_terminal = true;
  log_entries.push_back(std::move(entry));
}

void UiState::report_problem(std::string_view line, bool error) {
  // The view need not end in a null, hence the explicit length below. "# Chip found" is printed as
  // "Chip found", while the log gets the line whole.
  const std::string_view shown = line.starts_with('#') ? trim(line.substr(1)) : line;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(shown.size()), shown.data());
  std::fflush(stderr);
  log(line, error);
}

void UiState::report_file(const platform::FileReport& report) {
  std::FILE* stream = report.failed ? stderr : stdout;
  std::fprintf(stream, "%s\n", report.line.c_str());
  std::fflush(stream);
  show_notice(report);
}

void UiState::show_notice(const platform::FileReport& report) {
  // The strip needs valid UTF-8, so the converted text serves both it and the log; report_file
  // prints the line unconverted.
  platform::FileReport shown{lossy_utf8(report.line), report.failed};
  log(shown.line, shown.failed);
  file_notice = FileNotice{std::move(shown), report.failed ? std::nullopt
                                                           : std::optional(std::chrono::steady_clock::now() +
                                                                           k_file_notice_time)};
}

void UiState::show_warning(std::string_view line) {
  log(line);
  file_notice = FileNotice{{lossy_utf8(line), true}, std::nullopt};
}

void UiState::show_refusal(std::vector<BlockMark> marks, const std::vector<std::string>& lines) {
  refusal_marks = std::move(marks);
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < k_refusal_notice_lines; ++i) {
    // The log's "# " of hardware lines says nothing in the strip.
    std::string_view line = lines[i];
    if (line.starts_with("# ")) line.remove_prefix(2);
    text += (text.empty() ? "" : "\n") + std::string(line);
  }
  // With five lines the loop takes two, and " (3 more in the Terminal)" follows the second.
  if (lines.size() > k_refusal_notice_lines)
    text += " (" + std::to_string(lines.size() - k_refusal_notice_lines) + " more in the Terminal)";
  // Kept equal to the notice's line, because clear_refusal recognises its own strip by comparing
  // the two.
  refusal_notice_text = lossy_utf8(text);
  file_notice = FileNotice{{refusal_notice_text, true}, std::nullopt};
}

void UiState::clear_refusal() {
  refusal_marks.clear();
  // A later notice with another text stays. The comparison must come before refusal_notice_text is
  // emptied.
  if (file_notice && file_notice->report.line == refusal_notice_text) file_notice.reset();
  refusal_notice_text.clear();
}

void UiState::push_action(Action action) {
  if (action.is_none()) return;
  action_queue.push_back(std::move(action));
}

void UiState::clear_selection() { selection = Selection{}; }

void UiState::flash_highlight(ObjectId id) {
  usage_highlights = {id};
  highlight_expiry = std::chrono::steady_clock::now() + k_highlight_flash;
}

bool debug_switch_from(const char* value) {
  // The null test comes first because strlen needs a string to read.
  return value != nullptr && is_valid_utf8(std::string_view(value, std::strlen(value)));
}

namespace {

// `relative` under the working folder, absolute, so that a warning names the whole path.
std::filesystem::path in_working_folder(const char* relative) {
  // This overload reports a failure through `ec` instead of throwing; the relative path then
  // stands in.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(relative, ec);
  return ec ? std::filesystem::path(relative) : absolute;
}

}  // namespace

UiState load_startup_state() {
  UiState state;
  // Start-up warnings go to the standard error stream and into the window.
  std::vector<std::string> warnings;
  state.block_registry =
      load_block_registry(embedded_store_catalog(), in_working_folder("resources/block_types"), &warnings);
  // The embedded definitions come first, since those of the working folder are laid over them. If
  // that fails, start-up goes on with a warning.
  state.hardware = HardwareRegistry::from_embedded();
  if (auto overlaid = load_hardware_definitions(state.hardware, in_working_folder("resources/hardware_definitions"));
      !overlaid) {
    warnings.push_back("Warning: Failed to load hardware definitions: " + overlaid.error());
    std::fprintf(stderr, "%s\n", warnings.back().c_str());
  }
  // One notice names every file that was skipped, a line each.
  if (!warnings.empty()) {
    std::string lines;
    // Joined into one text because a show_notice call per warning would leave only the last in the
    // strip.
    for (const std::string& line : warnings) lines += (lines.empty() ? "" : "\n") + line;
    state.show_notice({lines, true});
  }
  state.debug_mode = debug_switch_from(std::getenv("QV_DEBUG"));
  state.settings = load_settings();
  auto [telemetry_sender, telemetry_receiver] = make_channel<TelemetryFrame>();
  state.telemetry_sender = std::move(telemetry_sender);
  state.telemetry_receiver = std::move(telemetry_receiver);
  return state;
}

}  // namespace qv
