// What Program says when the toolchain is not ready, for each kind of missing piece.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "control/toolchain_check.h"

namespace qv {
namespace {

// Builds a status for one case. The summary is fixed and does not follow the rows: even with all
// three components missing it names just the target, so the expected errors show that advice
// copies the summary and does not work it out from the components. system_shortfall and tool_words
// keep their defaults, and a test that needs them sets them afterwards.
ToolchainStatus status_of(bool system, std::vector<std::pair<const char*, bool>> rows, bool rustc, bool rustup) {
  ToolchainStatus status;
  // Just the name and the found flag differ between rows; the three empty fields and the final
  // true are the same for each component.
  for (const auto& [name, found] : rows) status.components.push_back({name, {}, {}, {}, found, true});
  status.system = system;
  status.rustc_on_path = rustc;
  status.rustup = rustup;
  // The three escaped bytes are a dash in UTF-8. The space after \x94 matters, because a hex
  // escape takes in every hex digit that follows it.
  status.summary = "Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.";
  return status;
}

// Each row pairs a mode and a status with the complete advice expected. With just the target
// missing from a system toolchain, rustup decides between adding the target and downloading the
// portable toolchain. In System mode the rows expect no question, but a second error line that
// tells the user what to install or which mode to choose.
TEST(ToolchainAdvice, SaysWhatIsMissingAndOffersWhatCanBeInstalled) {
  const char* rust = "Rust Compiler";
  const char* linker = "C Compiler / Linker";
  const char* target = "cortex-m Target";
  // Ends the message of every row that has a dialog, including the one that adds just the target.
  const std::string later =
      "Progress will show in the terminal, and programming will continue automatically once it finishes.";
  // Has no full stop because one row closes the sentence here and another goes on with ", and
  // there is no rustup to add it".
  const std::string no_target = "The system Rust toolchain has no cortex-m target (thumbv7em-none-eabihf)";
  const struct {
    const char* label;
    ToolchainMode mode;
    ToolchainStatus status;
    std::vector<std::string> errors;
    const char* title;  // null: no question
    std::string message;
    // Also selects the expected button label. It is not compared in rows without a dialog.
    bool target_only;
  } cases[] = {
      {"nothing anywhere", ToolchainMode::Auto,
       status_of(false, {{rust, false}, {linker, false}, {target, false}}, false, false),
       {"# Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.", "# Cannot program: no Rust toolchain available."},
       "Download compiler toolchain?",
       "No Rust compiler was found on this system, and no portable toolchain is installed.\n\nDownload the portable "
       "toolchain now? " + later, false},
      {"system Rust without a C compiler", ToolchainMode::Auto,
       status_of(false, {{rust, false}, {linker, false}, {target, false}}, true, false),
       {"# Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.", "# Cannot program: no Rust toolchain available."},
       "Download compiler toolchain?",
       "The Rust toolchain on this system is incomplete, and no portable toolchain is installed.\n\nDownload the "
       "portable toolchain now? " + later, false},
      {"system Rust without a C compiler, said", ToolchainMode::Auto, [] {
         // Same status as the row above except for system_shortfall, which the message then shows
         // in brackets after "incomplete". The lambda captures nothing, so it must spell out the
         // component names instead of using rust, linker and target.
         ToolchainStatus s = status_of(false, {{"Rust Compiler", false}, {"C Compiler / Linker", false}, {"cortex-m Target", false}}, true, false);
         s.system_shortfall = "missing: C Compiler / Linker (cc)";
         return s;
       }(),
       {"# Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.", "# Cannot program: no Rust toolchain available."},
       "Download compiler toolchain?",
       "The Rust toolchain on this system is incomplete (missing: C Compiler / Linker (cc)), and no portable "
       "toolchain is installed.\n\nDownload the portable toolchain now? " + later, false},
      {"system Rust without the target, rustup there", ToolchainMode::Auto,
       status_of(true, {{rust, true}, {linker, true}, {target, false}}, true, true),
       {"# Cannot program: the system Rust toolchain has no thumbv7em-none-eabihf target."}, "Add the firmware target?",
       no_target + ".\n\nAdd it with rustup now? " + later, true},
      {"system Rust without the target, no rustup", ToolchainMode::Auto,
       status_of(true, {{rust, true}, {linker, true}, {target, false}}, true, false),
       {"# Cannot program: the system Rust toolchain has no thumbv7em-none-eabihf target."},
       "Download compiler toolchain?",
       no_target + ", and there is no rustup to add it.\n\nDownload the portable toolchain now? It includes the "
                   "target. " + later, false},
      {"System mode without the target, no rustup", ToolchainMode::System,
       status_of(true, {{rust, true}, {linker, true}, {target, false}}, true, false),
       {"# Cannot program: the system Rust toolchain has no thumbv7em-none-eabihf target.",
        "# Install the thumbv7em-none-eabihf target for the system Rust, or choose the Auto or Portable toolchain mode "
        "in the settings."},
       nullptr, "", false},
      {"System mode without Rust", ToolchainMode::System,
       status_of(true, {{rust, false}, {linker, false}, {target, false}}, false, false),
       {"# Cannot program: Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.",
        "# Install Rust (rustc and cargo) and a C compiler on the system, or choose the Auto or Portable toolchain mode "
        "in the settings."},
       nullptr, "", false},
      {"portable toolchain half installed", ToolchainMode::Portable,
       status_of(false, {{rust, true}, {linker, false}, {target, false}}, true, true),
       {"# Toolchain incomplete \xE2\x80\x94 missing: cortex-m Target.", "# Cannot program: no Rust toolchain available."},
       "Download compiler toolchain?",
       "The portable toolchain is incomplete.\n\nDownload the portable toolchain now? " + later, false},
  };
  for (const auto& c : cases) {
    // Adds the row's label to any failure below, since all rows share the same checks.
    SCOPED_TRACE(c.label);
    const ToolchainAdvice advice = advise_missing_toolchain(c.mode, c.status);
    EXPECT_EQ(advice.errors, c.errors);
    // A mismatch here ends the whole test, so later rows are not run. Once it passes, a missing
    // dialog means the row's title is null.
    ASSERT_EQ(advice.dialog.has_value(), c.title != nullptr);
    // Keeps the null title out of the string comparison below.
    if (!advice.dialog) continue;
    EXPECT_EQ(advice.dialog->title, c.title);
    EXPECT_EQ(advice.dialog->message, c.message);
    // Gives null if the dialog's action is of another kind, hence the assertion before download is
    // read.
    const auto* download = std::get_if<DialogAction::DownloadToolchain>(&advice.dialog->action.kind);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->target_only, c.target_only);
    EXPECT_EQ(advice.dialog->confirm_label, c.target_only ? "Add Target" : "Download");
  }
}

// A system tool that failed is quoted in its own words, in the dialog and the Terminal,
// and the strip says first why Program did not start, then what the tool said.
TEST(ToolchainAdvice, AFailingToolIsQuotedAndTheStripSaysWhyProgramDidNotStart) {
  // rustc and rustup are both present, yet system is false, so the expected offer is still the
  // portable download and not the addition of a target.
  ToolchainStatus status = status_of(false, {{"Rust Compiler", false}, {"C Compiler / Linker", false}, {"cortex-m Target", false}},
                                     true, true);
  status.summary = "Toolchain incomplete \xE2\x80\x94 system toolchain failing: Rust Compiler (rustc: exit code 1, "
                   "cargo: exit code 1); no portable toolchain installed.";
  // Appears in brackets in the dialog message, while the longer summary goes to the errors and the
  // strip.
  status.system_shortfall = "failing: Rust Compiler (rustc: exit code 1, cargo: exit code 1)";
  const std::string said = "rustc says: error: no default is configured. help: run 'rustup default stable'.";
  status.tool_words = {said};
  const ToolchainAdvice advice = advise_missing_toolchain(ToolchainMode::Auto, status);
  // In Auto mode the summary comes first and the tool's words last, each line with its own "# "
  // prefix.
  EXPECT_EQ(advice.errors, (std::vector<std::string>{"# " + status.summary, "# Cannot program: no Rust toolchain available.",
                                                     "# " + said}));
  // Holds the same three lines as errors, but with the summary moved from first to last.
  EXPECT_EQ(advice.strip, (std::vector<std::string>{"# Cannot program: no Rust toolchain available.", "# " + said,
                                                    "# " + status.summary}));
  ASSERT_TRUE(advice.dialog);
  // The tool's words form a paragraph of their own between the explanation and the question,
  // without the "# " used in the terminal lines.
  EXPECT_EQ(advice.dialog->message,
            "The Rust toolchain on this system is incomplete (failing: Rust Compiler (rustc: exit code 1, cargo: exit "
            "code 1)), and no portable toolchain is installed.\n\n" + said +
                "\n\nDownload the portable toolchain now? Progress will show in the terminal, and programming will "
                "continue automatically once it finishes.");

  // The same status in System mode: the summary is now joined to "Cannot program" in one line, and
  // advice on installing replaces the line about no Rust toolchain being available.
  const ToolchainAdvice system = advise_missing_toolchain(ToolchainMode::System, status);
  EXPECT_EQ(system.errors, (std::vector<std::string>{
                               "# Cannot program: " + status.summary, "# " + said,
                               "# Install Rust (rustc and cargo) and a C compiler on the system, or choose the Auto or "
                               "Portable toolchain mode in the settings."}));
  // The System errors already begin with the reason, so the strip needs no other order.
  EXPECT_EQ(system.strip, system.errors);
}

}  // namespace
}  // namespace qv
