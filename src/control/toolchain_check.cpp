/*
 * Checks the Rust toolchain on background threads and words what to do when it falls short. Two
 * checks run independently, each with its own receiver: one keeps the status in the settings
 * fresh, the other answers a Program request. Both start a detached thread and return at once; a
 * later call polls the channel and stores the status. The advice functions at the end only turn a
 * status into log lines, strip lines and perhaps a dialog.
 */
#include "control/toolchain_check.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "service/toolchain.h"

namespace qv {

// Meant to be called again and again while the settings are shown: a call first collects a
// finished check, then starts a new one if none is running and the last status is old enough. With
// the settings closed it does nothing, so an answer waits in the channel until they are shown
// again.
void spawn_toolchain_check(UiState& app, const RustMinimum& minimum) {
  if (!app.show_settings) return;
  if (app.toolchain_check_receiver) {
    auto r = app.toolchain_check_receiver->try_recv();
    if (auto* status = std::get_if<ToolchainStatus>(&r)) {
      app.toolchain_status = std::move(*status);
      app.toolchain_check_running = false;
      app.toolchain_check_receiver.reset();
      // The pause before the next check counts from when the status is collected, not from when
      // its check began.
      app.last_toolchain_check = std::chrono::steady_clock::now();
      return;
    }
    if (std::get<RecvError>(r) == RecvError::Empty && app.toolchain_check_running) return;
    // The check ended without a status: start over.
    app.toolchain_check_running = false;
    app.toolchain_check_receiver.reset();
  }
  if (app.toolchain_check_running) return;
  // With a status collected at 10.0 s, a call at 12.9 s returns here and one at 13.0 s starts a
  // check.
  if (app.last_toolchain_check && std::chrono::steady_clock::now() - *app.last_toolchain_check < std::chrono::seconds(3))
    return;
  auto [sender, receiver] = make_channel<ToolchainStatus>();
  try {
    std::thread(toolchain_check_thread, app.settings.toolchain_mode, minimum, std::move(sender)).detach();
  } catch (const std::system_error&) {
    return;  // no thread now; the next frame tries again
  }
  // Stored only once the thread runs, so a failed start leaves no receiver that would never get an
  // answer.
  app.toolchain_check_receiver = std::move(receiver);
  app.toolchain_check_running = true;
}

void reset_toolchain_check(UiState& app, const RustMinimum& minimum) {
  app.toolchain_status.reset();
  app.last_toolchain_check.reset();
  app.toolchain_check_running = false;
  // Dropping the receiver discards the answer of a check still under way, which may have used the
  // former settings; clearing the time above lets the new check skip the three-second pause.
  app.toolchain_check_receiver.reset();
  spawn_toolchain_check(app, minimum);
}

void start_program_toolchain_check(UiState& app, ToolchainCheckFunction check, const RustMinimum& minimum,
                                   bool after_install) {
  // A request made while a check is pending joins it instead of starting another. The install flag
  // is sticky: once either request set it, it stays set until the answer is collected.
  if (app.program_check_receiver) {
    app.program_check_after_install = app.program_check_after_install || after_install;
    return;
  }
  auto [sender, receiver] = make_channel<ToolchainStatus>();
  try {
    // Everything is captured by value, because the detached thread can outlive this call and the
    // caller's minimum.
    std::thread([check = std::move(check), mode = app.settings.toolchain_mode, minimum, sender = std::move(sender)] {
      sender.send(check(mode, minimum));
    }).detach();
  } catch (const std::system_error& e) {
    app.log("# Toolchain check failed: " + std::string(e.what()), true);
    return;
  }
  app.program_check_receiver = std::move(receiver);
  app.program_check_after_install = after_install;
  app.log("# Checking toolchain\u2026");
}

void collect_program_toolchain_check(UiState& app) {
  if (!app.program_check_receiver) return;
  auto received = app.program_check_receiver->try_recv();
  // Only an empty channel means the check is still going. A status or a closed channel ends the
  // request, and the receiver is dropped so that the next request starts a check of its own.
  if (std::holds_alternative<RecvError>(received) && std::get<RecvError>(received) == RecvError::Empty) return;
  app.program_check_receiver.reset();
  // Cleared as it is read, so that it cannot carry over to the next check.
  const bool after_install = std::exchange(app.program_check_after_install, false);
  auto* status = std::get_if<ToolchainStatus>(&received);
  if (!status) {
    app.log("# Toolchain check ended without an answer.", true);
    return;
  }
  // Only a check that follows an install is judged here: if still not ready, it ends without a
  // Program action. Otherwise the status is handed on, ready or not.
  if (after_install) {
    if (!status->ready) {
      app.log("# Toolchain install did not complete successfully; aborting Program.", true);
      return;
    }
    app.log("# Toolchain ready \u2014 resuming Program...");
  }
  // Stored before the action is pushed, so that the status is in place when Program is handled.
  app.program_toolchain_status = std::move(*status);
  app.push_action({HardwareAction{HardwareAction::Program{}}});
}

namespace {

// The advice's lines for the strip: the refusal first, then the tools' own words.
std::vector<std::string> strip_lines(const std::vector<std::string>& errors) {
  std::vector<std::string> strip = errors;
  const auto rank = [](const std::string& line) {
    // These texts are matched against lines built in advise_toolchain; rewording the refusal there
    // must be followed here, or it loses its place at the front.
    if (line.starts_with("# Cannot program")) return 0;
    return line.find(" says: ") != std::string::npos ? 1 : 2;
  };
  // The sort is stable, so lines of equal rank keep their order: a summary, the refusal and a
  // "says: " line come out as refusal, "says: " line, summary.
  std::stable_sort(strip.begin(), strip.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return strip;
}

// Tells three cases apart: a system toolchain that lacks nothing but the firmware target, any
// other shortfall in System mode, which gets lines without a dialog, and the rest, which offer the
// portable download.
ToolchainAdvice advise_toolchain(ToolchainMode mode, const ToolchainStatus& status) {
  const std::string target(k_firmware_target);
  const std::string later =
      "Progress will show in the terminal, and programming will continue automatically once it finishes.";
  std::vector<std::string> missing;
  bool any_found = false;
  for (const ToolchainComponent& c : status.components) {
    // Optional components never count as missing, yet one that is present does set any_found.
    if (c.required && !c.found) missing.push_back(c.name);
    any_found = any_found || c.found;
  }
  ToolchainAdvice advice;
  // The whole list is compared, so a second missing component leads to the general advice below.
  // The name must match the component's exactly.
  if (status.system && missing == std::vector<std::string>{"cortex-m Target"}) {
    const std::string lacks = "The system Rust toolchain has no cortex-m target (" + target + ")";
    advice.errors.push_back("# Cannot program: the system Rust toolchain has no " + target + " target.");
    // With rustup present the target is offered in every mode; without it, only Auto offers the
    // portable download and other modes get a line of instructions.
    if (status.rustup)
      advice.dialog = ConfirmationDialog{"Add the firmware target?", lacks + ".\n\nAdd it with rustup now? " + later,
                                         "Add Target", {DialogAction::DownloadToolchain{true}}};
    else if (mode == ToolchainMode::Auto)
      advice.dialog = ConfirmationDialog{
          "Download compiler toolchain?",
          lacks + ", and there is no rustup to add it.\n\nDownload the portable toolchain now? It includes the target. " +
              later,
          "Download",
          {DialogAction::DownloadToolchain{}}};
    else
      advice.errors.push_back("# Install the " + target +
                              " target for the system Rust, or choose the Auto or Portable toolchain mode in the "
                              "settings.");
    return advice;
  }
  // What a failing tool said itself, after what is wrong.
  std::string words;
  // Joined by line feeds for the dialog; the log lines take the same words one by one, each behind
  // "# ".
  for (const std::string& said : status.tool_words) words += (words.empty() ? "" : "\n") + said;
  if (mode == ToolchainMode::System) {
    advice.errors = {"# Cannot program: " + status.summary};
    for (const std::string& said : status.tool_words) advice.errors.push_back("# " + said);
    advice.errors.push_back(
        "# Install Rust (rustc and cargo) and a C compiler on the system, or choose the Auto or Portable toolchain mode "
        "in the settings.");
    return advice;
  }
  // What is wrong first, then what it means for Program.
  if (!status.summary.empty()) advice.errors.push_back("# " + status.summary);
  advice.errors.push_back("# Cannot program: no Rust toolchain available.");
  for (const std::string& said : status.tool_words) advice.errors.push_back("# " + said);
  std::string found;
  if (mode == ToolchainMode::Portable) {
    found = any_found ? "The portable toolchain is incomplete." : "No portable toolchain is installed.";
  } else {
    std::string system = status.rustc_on_path ? "The Rust toolchain on this system is incomplete"
                                              : "No Rust compiler was found on this system";
    if (status.rustc_on_path && status.system_shortfall) system += " (" + *status.system_shortfall + ")";
    // Found components are put down to the portable toolchain only when the status is not the
    // system's. With rustc absent and one such component found, the text reads "No Rust compiler
    // was found on this system, and the portable toolchain is incomplete."
    const bool portable_found = !status.system && any_found;
    found = system + (portable_found ? ", and the portable toolchain is incomplete."
                                     : ", and no portable toolchain is installed.");
  }
  advice.dialog = ConfirmationDialog{"Download compiler toolchain?",
                                     found + (words.empty() ? "" : "\n\n" + words) +
                                         "\n\nDownload the portable toolchain now? " + later,
                                     "Download",
                                     {DialogAction::DownloadToolchain{}}};
  return advice;
}

}  // namespace

ToolchainAdvice advise_missing_toolchain(ToolchainMode mode, const ToolchainStatus& status) {
  ToolchainAdvice advice = advise_toolchain(mode, status);
  // The strip gets a reordered copy; errors keeps the order in which the advice was built.
  advice.strip = strip_lines(advice.errors);
  return advice;
}

}  // namespace qv
