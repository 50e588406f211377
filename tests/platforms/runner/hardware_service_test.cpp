/*
 * Runs the hardware service against a simulated target and judges it by what it logs, which calls
 * the target saw and what arrives on the answer, frame and stop channels. A test arranges the
 * image, faults and probe list first, because work handed to start begins at once on the service's
 * side, beside the test's own thread. It then waits for a log line, sends the next command and
 * waits again; a wait takes the lines it returns, so the next one sees what was said afterwards.
 * Joining the run lets the loop finish the queued commands and end, after which connection counts
 * and drained channels are final. The toolchain tests also replace PATH entries and XDG_DATA_HOME,
 * state shared by the whole process.
 */
#include "platforms/stm32/runner/hardware_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platforms/runner/service_fixture.h"
#include "platforms/runner/stop_outcomes.h"
#include "base/platform.h"
#include "base/text.h"
#include "platforms/stm32/firmware_dependencies.h"
#include "platforms/stm32/program_request.h"
#include "service/toolchain.h"
#include "support/path_first.h"
#include "support/stub_cargo.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using test::has_in_order;
using test::ServiceRun;
using Kind = HardwareCommand::Kind;
namespace fs = std::filesystem;

// Last line of a service whose command sender is gone. It has no newline because lines_until is
// given its marker without one, while the lines it returns carry it; exact comparisons therefore
// append "\n".
constexpr const char* k_stopping = "# Hardware Service stopping (Channel Disconnected).";

// Program from the probe on, for the fixture's image.
void program_board(HardwareService& service, const ServiceRun& run) {
  // Skips the crate, toolchain and build steps, so the image must already lie at run.image()
  // unless the test wants a failure. A missing image shows up only after the attach, which is why
  // the probe failure tests need not write one.
  service.program_board({"STM32F411CE", run.image()});
}

// Two Programs of the fixture's image queued at start; returns once the first streams,
// with the calls the target saw so far forgotten.
void stream_first_of_two_programs(ServiceRun& run) {
  test::write_firmware_image(run.crate);
  // The first call blocks while it streams, so the second Program starts only when a command has
  // ended that stream. Tests use the gap to change the probe list or send commands before the
  // second one looks at the target.
  run.start([&](HardwareService& service) {
    program_board(service, run);
    program_board(service, run);
  });
  run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // Forgetting the first Program's calls lets a later count of zero for "open " or "attach " speak
  // of the second Program alone.
  run.target.clear_calls();
}

// Index of the first matching call, or calls.size() when there is none. Comparing it with
// calls.size() is thus a test of presence. An order check "a before b" also passes when b is
// missing, since b then sits at the end, so tests pair it with a presence check for b.
std::size_t position(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// Takes one Program from probe search to streaming, reads the decoded frames, then stops the
// board. The waits follow the order of the log, since lines taken by one wait are gone for the
// next.
TEST(HardwareService, ProgramsTheBoardAndStreamsUntilEStop) {
  ServiceRun run;
  test::write_firmware_image(run.crate);
  run.start([&](HardwareService& service) { program_board(service, run); });
  const auto lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // The order check allows other lines in between: the "# ELF Modified" line checked below falls
  // between the attach and the erase. The decimal region address 536871936 is 0x20000400, the same
  // address the simulated target's call list shows in hexadecimal.
  EXPECT_TRUE(has_in_order(lines, {
                                      "# Checking for connected probes...",
                                      "# Found Probe: STLink V2-1 (SN: 066DFF485550755187121723)",
                                      "# Attached to target (Under Reset): STM32F411CE",
                                      "# Initializing Flash Erase...",
                                      "# Loading ELF into Flash Loader...",
                                      "# Flashing Successful.",
                                      "# Target running. Waiting for RTT...",
                                      "# Starting RTT Attach Loop...",
                                      "# Attempting RTT Attach (Region: Exact(536871936))...",
                                      "# RTT connected (Opt: Exact(536871936)). Waiting for handshake...",
                                  }));
  // Index 3 follows the probe check, the found probe and the attach, at 0 to 2. Just the beginning
  // is compared, as the rest of the time depends on when the image was written.
  EXPECT_TRUE(lines[3].starts_with("# ELF Modified: 20")) << lines[3];

  // Frames reach the telemetry channel while streaming.
  run.lines_until("# [Binary Mode Active] Dt=0.001000, Cols=1");
  std::vector<TelemetryFrame> frames;
  // Frames arrive in portions, so each step moves whatever is there into one list and sleeps 10 ms
  // instead of spinning.
  test::step_until(
      [&] {
        for (TelemetryFrame& f : test::drain(run.frames)) frames.push_back(std::move(f));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      },
      [&] { return frames.size() >= 5; });
  // The loop above ends at five or more, so equality also says that no surplus frame came. It must
  // be an ASSERT because the next lines index frames[4].
  ASSERT_EQ(frames.size(), 5u);
  // With Dt = 0.001 the fifth frame, index 4, is at 5 x 0.001 = 0.005: the first frame is one step
  // in, not at zero.
  EXPECT_EQ(frames[4].time, 0.005);
  ASSERT_EQ(frames[4].values.size(), 1u);
  EXPECT_EQ(frames[4].values[0].first, "speed");
  // Compared at float precision, so rounding below that of a float does not fail the test.
  EXPECT_FLOAT_EQ(static_cast<float>(frames[4].values[0].second), 0.5f);

  // E-STOP while streaming: the monitor hands Stop back and the loop carries it out.
  run.send(Kind::Stop);
  // Whole-list equality, unlike the ordered check above: nothing else may be logged between the
  // binary mode line and the halt, nor may one of the three lines be repeated.
  EXPECT_EQ(run.lines_until("# Target HALTED (E-STOP)."),
            (std::vector<std::string>{"# E-STOP requested!\n", "# Attempting Emergency Reset & Halt...\n",
                                      "# Target HALTED (E-STOP).\n"}));
  // Connections are counted after the join, when the loop has ended and can no longer hold one
  // open.
  run.join();
  EXPECT_EQ(run.target.open_connections(), 0);
  const auto calls = run.target.calls();
  // A presence check: position gives calls.size() if the emergency halt did not reach the target.
  EXPECT_LT(position(calls, "emergency halt 100 ms"), calls.size());
}

// The E-STOP button while streaming: the halt goes out at once, and the lines say it
// was requested before they say what came of it (the stream ending says nothing more).
TEST(HardwareService, AnEStopWhileStreamingIsSaidBeforeItsOutcome) {
  ServiceRun run;
  test::write_firmware_image(run.crate);
  run.start([&](HardwareService& service) { program_board(service, run); });
  run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // Unlike a Stop sent as a command, the button path is given the chip name, and its result is
  // read below from the stops channel.
  run.press_estop("STM32F411CE");
  const auto lines = run.lines_until("# Target HALTED (E-STOP).");
  EXPECT_TRUE(has_in_order(lines, {"# E-STOP requested!", "# Attempting Emergency Reset & Halt...",
                                   "# Target HALTED (E-STOP)."}));
  // The ordered check above would let a repeated line through, so the count makes sure that the
  // button and the ending stream do not both announce the request.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "# E-STOP requested!\n"), 1);
  const std::optional<StopOutcome> outcome = test::next_settled(run.stops);
  // Ends the test if no outcome settled; dereferencing an empty optional on the next line would be
  // undefined.
  ASSERT_TRUE(outcome) << "no stop outcome came";
  EXPECT_EQ(*outcome, StopOutcome{true});
}

// Auto with a complete system toolchain beside a managed one cut short (a cargo in
// rust/bin, an empty zig, no target, no stamp): the check, cargo init and the build all
// take the system's, and the managed folder is named as incomplete and never run.
TEST(HardwareService, AutoBuildsWithTheToolchainItsCheckApproves) {
  const test::StubCargo cargo(test::write_elf32({}));
  // The process id keeps test processes running side by side out of each other's folder, and
  // remove_all clears what an earlier process with the same id may have left.
  const fs::path data = fs::temp_directory_path() / ("qv-half-portable-" + std::to_string(getpid()));
  fs::remove_all(data);
  // The value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. The optional keeps "not set" apart from "set to empty", so the environment can be
  // put back exactly.
  const std::optional<std::string> saved_data =
      std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The managed toolchain is looked for below XDG_DATA_HOME, so redirecting that variable makes
  // this folder the one the service finds and leaves the user's own data folder alone.
  const fs::path tools = data / "com.velmorrow.quorvane/tools";
  // Marker written by the managed cargo below. Its mere existence proves that the incomplete
  // toolchain was run.
  const fs::path ran = data / "portable-cargo-ran";
  fs::create_directories(tools / "rust/bin");
  fs::create_directories(tools / "zig");
  // The script notes its arguments in the marker file and fails with 101, so a run of it is both
  // recorded and unable to produce an image. The stream is a temporary, closed at the end of the
  // statement, so the content is on disk before the permissions change and before anything could
  // execute it.
  std::ofstream(tools / "rust/bin/cargo") << "#!/bin/sh\necho \"$@\" >> '" << ran.string()
                                          << "'\necho 'error[E0463]: cannot find crate for core'\nexit 101\n";
  fs::permissions(tools / "rust/bin/cargo", fs::perms::owner_all);

  // Asked directly, outside the service, to get the verdict the Program below has to agree with.
  const ToolchainStatus status = check_toolchain(ToolchainMode::Auto, {});
  EXPECT_EQ(status.summary, "Toolchain ready.");
  EXPECT_TRUE(status.system);

  std::vector<std::string> lines;
  {
    // The inner block destroys the run before the environment is restored and the folder removed,
    // so the service is not working with either while they change.
    ServiceRun run;
    auto request = std::make_shared<ProgramRequest>();
    request->project_dir = run.crate.string();
    request->main_source = "fn main() {}\n";
    request->toolchain_mode = ToolchainMode::Auto;
    // Started without a callback: the Program goes through the command channel with a full
    // request, so it includes the project, toolchain and build steps that program_board leaves
    // out.
    run.start();
    run.commands.send({Kind::Program, request});
    lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
    // Plain "cargo" in the command lines is the one found on PATH; a managed one would appear with
    // its full path, as in the next test. The incomplete folder is named with each missing piece,
    // the stamp included.
    EXPECT_TRUE(has_in_order(lines, {
                                        "# Toolchain Mode: Auto",
                                        "# System toolchain detected \u2014 using system Rust.",
                                        "# Portable toolchain in " + tools.string() +
                                            " is incomplete (lacking: rust/bin/rustc, zig/zig, "
                                            "rust/lib/rustlib/thumbv7em-none-eabihf, the version stamp "
                                            "rust-1.93.1_zig-0.15.2): not used.",
                                        "> cargo init --bin --vcs none --name stm32_firmware " + run.crate.string(),
                                        "# Using cargo: cargo",
                                        "> cargo build --release",
                                        "# Compilation Successful.",
                                    }));
  }
  // The streamed message is evaluated only when the expectation fails, that is when the file
  // exists, so the dereference reads a file that is there.
  EXPECT_FALSE(fs::exists(ran)) << *platform::read_file(ran);
  // One mention of the managed folder is expected, from the line that rejects it. A second would
  // mean that a command or message used a path inside it.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(tools.string()) != std::string::npos; }),
            1)
      << "only the line that names it as incomplete";

  // Restores the variable for later tests in this process. If it was not set before it is removed,
  // since an empty value is a different state from no value.
  if (saved_data)
    setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  fs::remove_all(data);
}

// Auto with a system rustc older than the firmware needs, beside a complete managed
// toolchain: the check approves the managed one, and cargo init and the build run it;
// the system's cargo never runs.
TEST(HardwareService, AutoBuildsWithTheManagedToolchainWhenTheSystemRustIsTooOld) {
  // Supplies the cargo program that is copied into the managed toolchain below, and is kept alive
  // for the whole test.
  const test::StubCargo cargo(test::write_elf32({}));
  const fs::path root = fs::temp_directory_path() / ("qv-old-system-" + std::to_string(getpid()));
  fs::remove_all(root);
  // Both toolchains and the marker live under one root, so a single remove_all clears everything.
  // The marker lies outside the two toolchain folders and does not alter what the check finds in
  // them.
  const fs::path data = root / "data", system = root / "system";
  const fs::path system_ran = root / "system-cargo-ran";
  fs::create_directories(system);
  // The system's rustc is 1.63.0; its cargo answers --version and fails anything else.
  std::ofstream(system / "rustc") << "#!/bin/sh\necho 'rustc 1.63.0 (4b91a6ea7 2022-08-08)'\n";
  // Answering --version lets this cargo look usable to the check. A call for anything else leaves
  // its arguments in the marker file and fails with 101.
  std::ofstream(system / "cargo") << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'cargo 1.90.0 (840b83a10 "
                                     "2025-07-30)'; exit 0; fi\necho \"$@\" >> '"
                                  << system_ran.string() << "'\nexit 101\n";
  for (const char* tool : {"rustc", "cargo"}) fs::permissions(system / tool, fs::perms::owner_all);
  // Puts the old tools ahead on PATH. The scripts are written and made executable first, so a
  // lookup finds them complete.
  const test::PathFirst path(system);
  const std::optional<std::string> saved_data =
      std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // A complete managed toolchain; its cargo is the stub's.
  const fs::path tools = data / "com.velmorrow.quorvane/tools";
  // These folders, the three programs and the version stamp are the pieces the previous test sees
  // reported as lacking. Leave one out and the managed toolchain counts as incomplete, and Auto
  // has nothing to approve.
  fs::create_directories(tools / "rust/bin");
  fs::create_directories(tools / "rust/lib/rustlib/thumbv7em-none-eabihf");
  fs::create_directories(tools / "zig");
  // copy_file also copies the permissions, so this cargo needs no separate chmod, unlike the two
  // scripts written below.
  fs::copy_file(cargo.program(), tools / "rust/bin/cargo");
  // These two have to exist and be executable; the build itself is acted out by the copied cargo,
  // so a script that just succeeds is enough.
  for (const char* file : {"rust/bin/rustc", "zig/zig"}) {
    std::ofstream(tools / file) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tools / file, fs::perms::owner_all);
  }
  // The stamp must match the version the service expects. Without it the service reports a version
  // mismatch and starts an installation, as the next test shows.
  std::ofstream(tools / "version.txt") << "rust-1.93.1_zig-0.15.2";
  // The full path is what the log must show for a managed cargo, in contrast to the bare "cargo"
  // of the system's.
  const std::string managed_cargo = (tools / "rust/bin/cargo").string();

  ProgramRequest request;
  // The minimum is taken from the HAL crate of the very request sent below, so the check and the
  // Program judge the system's 1.63.0 against the same version.
  const ToolchainStatus status = check_toolchain(ToolchainMode::Auto, firmware_rust_minimum(request.hal_crate));
  EXPECT_EQ(status.summary, "Toolchain ready.");
  EXPECT_FALSE(status.system);

  {
    ServiceRun run;
    request.project_dir = run.crate.string();
    request.main_source = "fn main() {}\n";
    request.toolchain_mode = ToolchainMode::Auto;
    run.start();
    // Sends a copy held by a shared pointer, so the service does not depend on the local request's
    // lifetime.
    run.commands.send({Kind::Program, std::make_shared<ProgramRequest>(request)});
    // Waiting ends with the build, because the choice of toolchain is settled by then; flashing is
    // covered by other tests.
    const auto lines = run.lines_until("# Compilation Successful.");
    EXPECT_TRUE(has_in_order(lines, {
                                        "# Toolchain Mode: Auto",
                                        "# Portable toolchain location: " + tools.string(),
                                        "> " + managed_cargo + " init --bin --vcs none --name stm32_firmware " +
                                            run.crate.string(),
                                        "# Using cargo: " + managed_cargo,
                                        "> " + managed_cargo + " build --release",
                                        "# Compilation Successful.",
                                    }));
  }
  // The marker exists only if the system cargo was called with something other than --version. Its
  // content, the arguments of those calls, is the failure message.
  EXPECT_FALSE(fs::exists(system_ran)) << *platform::read_file(system_ran);

  if (saved_data)
    setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

// Auto with a system rustc too old for the firmware beside a managed toolchain that
// cannot be completed (cut short without its stamp, or stamped without its programs)
// because its download fails: no toolchain is approved, so no cargo starts and nothing
// is flashed; Program says why and what to do. Every start of a tool is logged.
TEST(HardwareService, AutoWithNoApprovedToolchainStartsNoCargo) {
  const std::string stamp = "rust-1.93.1_zig-0.15.2";
  // The two ways a managed toolchain can fall short take different paths. Without a stamp it is
  // treated as a version mismatch and upgraded; with the right stamp but no rustc it is found
  // incomplete and installed again. The said field tells which path was taken.
  const struct {
    const char* label;
    std::vector<std::string> folders, programs;  // of the managed toolchain
    bool stamped;
    std::string said;  // what the installation says of it
  } cases[] = {
      {"cut short, without its stamp", {"rust/bin", "zig"}, {"rust/bin/cargo"}, false,
       "# Toolchain version mismatch \u2014 upgrading..."},
      {"stamped, without rustc", {"rust/bin", "rust/lib/rustlib/thumbv7em-none-eabihf", "zig"},
       {"rust/bin/cargo", "zig/zig"}, true, "is incomplete (lacking: rust/bin/rustc): installing it again..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both cases use the same folder name, so it is cleared at the start and at the end of a
    // round; otherwise tool starts logged in the first case would be counted in the second.
    const fs::path root = fs::temp_directory_path() / ("qv-unapproved-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path data = root / "data", system = root / "system", started = root / "started";
    const fs::path tools = data / "com.velmorrow.quorvane/tools";
    fs::create_directories(system);
    // Common head of every script here: it appends the tool's file name and arguments, so a
    // version query is logged as "cargo --version". The folder is not recorded, so the system's
    // and the managed cargo look alike and the check at the end covers both.
    const std::string log = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + started.string() + "'\n";
    // Writes the script and makes it executable. The temporary stream is closed before the
    // permissions are set, so the file is complete when it can first be run.
    const auto tool = [&](const fs::path& path, const std::string& body) {
      std::ofstream(path) << log << body;
      fs::permissions(path, fs::perms::owner_all);
    };
    // The system's rustc is 1.63.0; its cargo answers --version and fails anything else.
    tool(system / "rustc", "echo 'rustc 1.63.0 (4b91a6ea7 2022-08-08)'\n");
    // The && chain reaches exit 0 only when the first argument is --version; otherwise the script
    // falls through to exit 101.
    tool(system / "cargo", "[ \"$1\" = --version ] && echo 'cargo 1.90.0 (840b83a10 2025-07-30)' && exit 0\nexit 101\n");
    // The C compiler and the rustup target list answer as on a complete system, which leaves the
    // age of rustc as the reason the log has to give.
    tool(system / "cc", "echo 'cc (Debian 12.2.0-14) 12.2.0'\n");
    tool(system / "rustup", "echo thumbv7em-none-eabihf\n");
    for (const std::string& folder : c.folders) fs::create_directories(tools / folder);
    // Managed programs log their start and then fail, so one that is run by mistake leaves a trace
    // and cannot build anything.
    for (const std::string& program : c.programs) tool(tools / program, "exit 101\n");
    if (c.stamped) std::ofstream(tools / "version.txt") << stamp;
    const test::PathFirst path(system);
    const std::optional<std::string> saved_data =
        std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    std::vector<std::string> lines;
    ProgramRequest request;
    // Needed after the run as well, since the advice the Program prints names this version.
    const RustMinimum minimum = firmware_rust_minimum(request.hal_crate);
    {
      ServiceRun run;
      request.project_dir = run.crate.string();
      request.main_source = "fn main() {}\n";
      request.toolchain_mode = ToolchainMode::Auto;
      test::write_firmware_image(run.crate);  // what an earlier build left: not to be flashed
      run.start();
      run.commands.send({Kind::Program, std::make_shared<ProgramRequest>(request)});
      run.send(Kind::FixProbeDriver);  // carried out once the Program has ended
      // A Program that gives up has no streaming line to wait for, so the answer to the command
      // queued behind it serves as the end mark. By then the collected lines hold everything the
      // Program said.
      lines = run.lines_until("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig).");
      // An empty call list is stronger than "nothing flashed": the probes were not even listed,
      // although an image from an earlier build was there to take.
      EXPECT_EQ(run.target.calls(), std::vector<std::string>{}) << "the board was not touched";
    }
    const auto error = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("# Toolchain Error: "); });
    // Must end the test when no error line came, because the next statement dereferences the
    // iterator.
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    // Cuts out the bare reason: the prefix "# Toolchain Error: " has 19 characters and the line
    // ends in one newline, so 20 are dropped in total. A line of 50 characters gives a reason of
    // 30.
    const std::string why = error->substr(19, error->size() - 20);
    // The closing message must repeat the same reason the error line gave, followed by both ways
    // out: completing the managed toolchain or installing a new enough system one.
    EXPECT_TRUE(has_in_order(
        lines, {"# Toolchain Mode: Auto", "# Portable toolchain location: " + tools.string(),
                "# Program stopped: no toolchain is approved to build this firmware (" + why +
                    "), so nothing was built or flashed.",
                "# To build it: mend what stopped the portable toolchain and press Program again to install it, or "
                "install a system Rust of " +
                    minimum.version +
                    " or newer with cargo, a C compiler and the thumbv7em-none-eabihf target (rustup update; rustup "
                    "target add thumbv7em-none-eabihf)."}));
    // Compares the start only, up to the rustc version; what follows the semicolon is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("# System toolchain not used (too old: Rust Compiler (rustc 1.63.0; ");
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(c.said) != std::string::npos; }))
        << ::testing::PrintToString(lines);
    // None of these beginnings may occur: they would show a command echoed, a compile started, a
    // cargo chosen or the probes searched although no toolchain was approved.
    for (const std::string& line : lines) {
      EXPECT_FALSE(line.starts_with("> ") || line.starts_with("# Compiling") || line.starts_with("# Using cargo") ||
                   line.starts_with("# Checking for connected probes") || line.starts_with("# WARNING: No toolchain") ||
                   line.find("incomplete after installation") != std::string::npos)
          << line;
    }
    // The check asked cargo for its version; no cargo ran for anything else.
    const Result<std::string> logged = platform::read_file(started);
    // If the log file is missing this becomes an empty string, and the next expectation reports it
    // instead of an access to a failed result.
    const std::string starts = logged ? *logged : std::string();
    // Proves that the logging scripts were really found and run. Without it the loop below would
    // pass on an empty log.
    EXPECT_NE(starts.find("cargo --version"), std::string::npos) << starts;
    // Trimming drops the last newline so the split yields no empty tail. A start of another tool
    // passes, as does exactly "cargo --version"; "cargo init --bin" would fail.
    for (const std::string_view start : split_on(trim(starts), "\n"))
      EXPECT_TRUE(!start.starts_with("cargo ") || start == "cargo --version") << start;

    if (saved_data)
      setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }
}

// The whole first Program: crate, toolchain, a failed build with its clean retry, then
// the board. The stub cargo fails its first build.
TEST(HardwareService, FirstProgramBuildsWithOneCleanRetryAndStreams) {
  const test::StubCargo cargo(test::write_elf32({}));
  ServiceRun run;
  auto request = std::make_shared<ProgramRequest>();
  request->project_dir = run.crate.string();
  request->main_source = "fn main() {}\n";
  // System mode takes the managed toolchain out of the picture, so the result depends on the cargo
  // on PATH alone.
  request->toolchain_mode = ToolchainMode::System;
  run.start();
  run.commands.send({Kind::Program, request});
  const auto lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // Checks the very first line in full, which the ordered check below could not do, since it
  // tolerates lines in front of its first entry.
  EXPECT_EQ(lines.front(), "## Starting Program Sequence. Mode: Binary\n");
  // The order shows the recovery: a failed build, cargo clean, then the same build command again,
  // and the probe search only after the build has succeeded.
  EXPECT_TRUE(has_in_order(lines, {
                                      "# Checking Toolchain...",
                                      "# Toolchain Mode: System",
                                      "# Updating Firmware Source Code...",
                                      "# Project generation complete.",
                                      "# Using cargo: cargo",
                                      "# Compiling Firmware (Release)....",
                                      "> cargo build --release",
                                      "# Compilation Failed (Exit Code: Exited with code 101).",
                                      "# Build failed; clearing build cache and retrying (1/1)...",
                                      "> cargo clean",
                                      "> cargo build --release",
                                      "# Compilation Successful.",
                                      "# Checking for connected probes...",
                                      "# Attached to target (Under Reset): STM32F411CE",
                                      "# Flashing Successful.",
                                      "# Target running. Waiting for RTT...",
                                      "# Starting RTT Attach Loop...",
                                  }));
  // Exactly one failure: a second such line would mean that the clean retry failed too, which the
  // ordered check would let pass.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("# Compilation Failed"); }),
            1);
}

// The fault covers the attach under reset alone, so the fallback to a normal attach succeeds and
// the Program goes on to flash. It is set before start because the Program begins there.
TEST(HardwareService, AttachRetriesNormallyAfterResetFails) {
  ServiceRun run;
  test::write_firmware_image(run.crate);
  run.target.set_fault(ProbeFault::AttachUnderReset, "target did not respond to the reset sequence");
  run.start([&](HardwareService& service) { program_board(service, run); });
  const auto lines = run.lines_until("# Flashing Successful.");
  EXPECT_TRUE(has_in_order(lines, {"# Attach under reset failed: target did not respond to the reset sequence. "
                                   "Retrying with normal attach...",
                                   "# Attached to target (Normal): STM32F411CE"}));
}

TEST(HardwareService, ProbeFailuresEndTheSequence) {
  // The script prepares the target before the service starts, and last_lines is the exact end of
  // the log before the stopping line.
  const struct {
    const char* label;
    std::function<void(SimulatedTarget&)> script;
    std::vector<std::string> last_lines;
  } cases[] = {
      {"no probe", [](SimulatedTarget& t) { t.set_probes({}); }, {"# No probe found."}},
      {"probe cannot be opened",
       [](SimulatedTarget& t) { t.set_fault(ProbeFault::Open, "LIBUSB_ERROR_BUSY"); },
       {"# Failed to open probe: LIBUSB_ERROR_BUSY",
        "# Hint: The probe was detected but could not be opened. Make sure no other",
        "#   program (STM32CubeProgrammer, another OpenOCD or debugger session) is",
        "#   holding the probe, then reconnect and try again."}},
      {"both attaches fail",
       [](SimulatedTarget& t) {
         // Both faults are needed: with the first alone the normal attach would succeed, as the
         // test above shows.
         t.set_fault(ProbeFault::AttachUnderReset, "timeout");
         t.set_fault(ProbeFault::Attach, "no target");
       },
       {"# Attach under reset failed: timeout. Retrying with normal attach...",
        "# Failed to attach to target: no target"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRun run;
    c.script(run.target);
    run.start([&](HardwareService& service) {
      program_board(service, run);
      // Checked inside the callback, right after program_board gave up and before another command
      // could change the state.
      EXPECT_FALSE(service.state().session);
    });
    run.join();
    auto lines = run.lines_until(k_stopping);
    // Removes the stopping line, which the wait guarantees to be last, so that the end of the list
    // is what the Program said.
    lines.pop_back();
    // Guards the iterator arithmetic below, which would step before the beginning if fewer lines
    // had come.
    ASSERT_GE(lines.size(), c.last_lines.size());
    // Looks at just as many lines as are expected, so finding them in order means that they are
    // the whole tail. For the double attach failure these are the last two lines, and nothing may
    // follow them.
    EXPECT_TRUE(has_in_order({lines.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), lines.end()},
                             c.last_lines));
    EXPECT_EQ(run.target.open_connections(), 0);
  }
}

TEST(HardwareService, FailuresAfterAttachKeepTheSession) {
  // Unlike the failures before the attach, these leave the session open. The last_line field is a
  // prefix, as some messages end in a path or a detail that is not compared.
  const struct {
    const char* label;
    std::function<void(ServiceRun&)> script;
    std::string last_line;
  } cases[] = {
      {"image missing", [](ServiceRun&) {}, "# ELF not found: "},
      {"erase fails",
       [](ServiceRun& r) {
         test::write_firmware_image(r.crate);
         r.target.set_fault(ProbeFault::Erase, "flash locked");
       },
       "# Erase Failed: flash locked"},
      {"image is no ELF",
       [](ServiceRun& r) {
         // The build folder does not exist yet, as no build or image writer has made it. The file
         // is found but cannot be read as an ELF, which is a different failure from the missing
         // image.
         std::filesystem::create_directories(r.image().parent_path());
         std::ofstream(r.image()) << "not an image";
       },
       "# Failed to load ELF: "},
      {"programming fails",
       [](ServiceRun& r) {
         test::write_firmware_image(r.crate);
         r.target.set_fault(ProbeFault::Flash, "verify mismatch");
       },
       "# Flashing Failed: verify mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRun run;
    c.script(run);
    run.start([&](HardwareService& service) {
      program_board(service, run);
      // The session has to outlive the failed Program; the Stop sent below depends on it, since it
      // halts through this session.
      EXPECT_TRUE(service.state().session);
    });
    run.send(Kind::Stop);  // the kept session is there to halt
    auto lines = run.lines_until("# Target HALTED (E-STOP).");
    ASSERT_GE(lines.size(), 3u);
    // Nothing is streaming, so Stop adds two lines, the attempt and the halt, and the third from
    // the end is the Program's last word. The size check before it keeps the unsigned subtraction
    // from wrapping.
    EXPECT_TRUE(lines[lines.size() - 3].starts_with(c.last_line)) << lines[lines.size() - 3];
  }
}

TEST(HardwareService, SecondProgramReusesTheSessionAndClearsTheOldControlBlock) {
  ServiceRun run;
  stream_first_of_two_programs(run);
  // Sent first on purpose: it is answered without ending the stream, so the IdentifyChip after it
  // still meets a running one.
  run.send(Kind::FixProbeDriver);  // streaming goes on
  run.send(Kind::IdentifyChip);    // ends the first stream
  const auto lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // No probe search may be announced, because the second Program works through the session the
  // first one opened.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "# Checking for connected probes...\n"), 0);
  EXPECT_TRUE(has_in_order(lines, {"# Probe is connected; driver fix not needed while running.",
                                   "# Reading Chip ID requested. Stopping RTT...", "# Initializing Flash Erase...",
                                   "# Attempting RTT Attach (Region: Exact(536871936))..."}));
  const auto calls = run.target.calls();
  // The probes are listed, to know the session's probe still comes first; nothing attaches.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("open ") || c.starts_with("attach "); }),
            0);
  // The four bytes at 0x20000400 are the start of the old RTT control block, at the address later
  // attached to. They are overwritten before the erase so that the attach loop cannot take the
  // previous firmware's block for the new one.
  EXPECT_LT(position(calls, "write 0x20000400 4"), position(calls, "erase_chip"));
  // Completes the order check above, which would also pass if no erase had taken place.
  EXPECT_LT(position(calls, "erase_chip"), calls.size());
}

// A session serves the chip and the probe it was attached for: a Program for another
// chip, or once its probe is gone and another is connected, closes it and attaches anew.
TEST(HardwareService, AProgramForAnotherTargetAttachesAnew) {
  const ProbeInfo other{"STLink V3", 0x0483, 0x374F, "0042", "ST-LINK"};
  // One case changes the chip and keeps the probe, the other keeps the chip and swaps the probe,
  // so each reason for closing the session is seen alone.
  const struct {
    const char* label;
    std::string chip;
    std::vector<ProbeInfo> probes;  // connected before the second Program; none: unchanged
    std::string said;               // before it attaches anew
    std::string attach;             // the probe and target attached to
  } cases[] = {
      {"another chip", "STM32G431CB", {}, "# Target changed (STM32F411CE to STM32G431CB): closing the session to attach anew.",
       "attach STM32G431CB under reset"},
      {"another probe in place of the session's", "STM32F411CE", {other},
       "# Probe changed (STLink V2-1 (VID:PID 0483:374B, SN: 066DFF485550755187121723, ST-LINK) is no longer "
       "connected): closing the session to attach anew.",
       "attach STM32F411CE under reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRun run;
    test::write_firmware_image(run.crate);
    run.start([&](HardwareService& service) {
      // The first Program opens the session for the default chip; the second, with the case's
      // chip, is the one that must notice the difference.
      program_board(service, run);
      service.program_board({c.chip, run.image()});
    });
    run.lines_until("# Found RTT Channel 0. Streaming logs...");
    run.target.clear_calls();
    // Swapped while the first Program streams: earlier, the first would attach to the new probe;
    // after the stream has ended, the second might already have looked at the list.
    if (!c.probes.empty()) run.target.set_probes(c.probes);
    run.send(Kind::IdentifyChip);  // ends the first stream
    const auto lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
    // An empty probe list in the case means that the default probe stays, so its name and serial
    // number are expected; otherwise those of the replacement.
    EXPECT_TRUE(has_in_order(lines, {c.said, "# Checking for connected probes...",
                                     "# Found Probe: " + (c.probes.empty() ? std::string("STLink V2-1") : other.identifier) +
                                         " (SN: " + (c.probes.empty() ? std::string("066DFF485550755187121723") : "0042") + ")",
                                     "# Attached to target (Under Reset): " + c.chip, "# Flashing Successful."}));
    const auto calls = run.target.calls();
    EXPECT_LT(position(calls, "close"), position(calls, c.attach));  // the old session first
    // With the presence check on the next line this fixes the full order: close the old session,
    // attach anew, then erase. An erase before the attach would have gone to the old board.
    EXPECT_LT(position(calls, c.attach), position(calls, "erase_chip"));
    EXPECT_LT(position(calls, "erase_chip"), calls.size());
    run.send(Kind::Stop);
    run.lines_until("# Target HALTED (E-STOP).");
    run.join();
    // Covers both sessions: the one closed on the change and the one opened in its place.
    EXPECT_EQ(run.target.open_connections(), 0);
  }
}

TEST(HardwareService, RttAttachRegionAndTimeout) {
  ServiceRun without_symbol;
  // Without symbols in the image there is no address for the control block, so the attach searches
  // the Ram region instead of an exact address.
  test::write_firmware_image(without_symbol.crate, {.symbols = {}});
  without_symbol.start([&](HardwareService& service) { program_board(service, without_symbol); });
  EXPECT_TRUE(has_in_order(without_symbol.lines_until("# Found RTT Channel 0. Streaming logs..."),
                           {"# Attempting RTT Attach (Region: Ram)...",
                            "# RTT connected (Opt: Ram). Waiting for handshake..."}));

  ServiceRun silent;
  silent.target.on_run({});  // firmware without RTT
  test::write_firmware_image(silent.crate);
  silent.start([&](HardwareService& service) {
    program_board(service, silent);
    // A timeout of the RTT attach ends the Program but not the session.
    EXPECT_TRUE(service.state().session);
  });
  const auto lines = silent.lines_until("# Failed to attach RTT (Timeout).");
  // The tries in a region are said once, then counted: each reads the block's header once.
  const auto calls = silent.target.calls();
  // The number of tries depends on timing, so it is taken from the 24-byte header reads and
  // compared with the number in the log. The reads are counted after the timeout line, when the
  // attach loop is over.
  const auto tries = std::count(calls.begin(), calls.end(), "read 0x20000400 24");
  // More than two shows that the loop really repeats; with a single try the check for one "#
  // Attempting" line would prove nothing.
  EXPECT_GT(tries, 2);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("# Attempting"); }),
      1);
  EXPECT_TRUE(has_in_order(lines, {"# Attempting RTT Attach (Region: Exact(536871936))...",
                                   "# RTT Attach (Region: Exact(536871936)) failed " + std::to_string(tries) +
                                       " times: no RTT control block at 0x20000400",
                                   "# Failed to attach RTT (Timeout)."}));
}

// A Stop with no session and no chip to attach to says plainly that nothing was halted.
TEST(HardwareService, StopAndRestartWithoutSession) {
  ServiceRun run;
  run.start();
  run.send(Kind::Stop);
  run.send(Kind::Restart);
  run.send(Kind::FixProbeDriver);
  // The three commands are already queued, so the loop carries them out in order before it ends.
  // This makes the complete log below predictable.
  run.join();
  const auto outcome = run.stops.recv_timeout(test::k_answer_limit);
  // The receive returns a variant that holds something else when no outcome comes in time, so its
  // type is checked before the value.
  EXPECT_TRUE(std::holds_alternative<StopOutcome>(outcome)) << "no stop outcome came";
  if (const auto* stop = std::get_if<StopOutcome>(&outcome)) {
    // False stands for a board that was not halted; a successful E-STOP gives true in the
    // streaming test above.
    EXPECT_EQ(*stop, StopOutcome{false});
  }
  // The full log of the run: Restart reports the missing session in its own words, and the service
  // ends without another message.
  EXPECT_EQ(run.lines_until(k_stopping),
            (std::vector<std::string>{"# Attempting Emergency Reset & Halt...\n",
                                      "# WARNING: No active session and no known chip to attach to: no board was "
                                      "halted.\n",
                                      "# Restarting Target...\n", "# No active session to Restart.\n",
                                      "# Fix probe driver is a Windows-only action (WinUSB binding via Zadig).\n",
                                      std::string(k_stopping) + "\n"}));
}

TEST(HardwareService, RestartWhileStreamingRunsAtOnceAndRestartAfterStopHasNoSession) {
  ServiceRun run;
  test::write_firmware_image(run.crate);
  run.start([&](HardwareService& service) { program_board(service, run); });
  run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // Sent while the monitor is reading: the stream is stopped, the target restarted and RTT
  // attached again over the session that is already open.
  run.send(Kind::Restart);
  EXPECT_TRUE(has_in_order(run.lines_until("# Found RTT Channel 0. Streaming logs..."),
                           {"# Restart requested. Stopping RTT...", "# Restarting Target...",
                            "# Target Restarted. Waiting for RTT...",
                            "# RTT connected (Opt: Exact(536871936)). Waiting for handshake..."}));
  run.send(Kind::Stop);
  run.lines_until("# Target HALTED (E-STOP).");
  // Stop gives the session up after the halt, so this Restart finds none, whereas the same command
  // worked a moment ago.
  run.send(Kind::Restart);
  EXPECT_EQ(run.lines_until("# No active session to Restart."),
            (std::vector<std::string>{"# Restarting Target...\n", "# No active session to Restart.\n"}));
}

TEST(HardwareService, IdentificationAnswersOnItsOwnChannel) {
  ServiceRun run;
  run.start();
  run.send(Kind::IdentifyChip);
  run.lines_until("# Detected chip: STM32F411CE");
  // Changed only after the first chip was reported; earlier, the first reading might already find
  // no probe.
  run.target.set_probes({});
  run.send(Kind::IdentifyChip);
  run.lines_until("# CHIP_ID_ERROR");
  run.join();
  const auto answers = test::drain(run.answers);
  // Both answers are in the channel once the run is joined. A failed reading answers as well, with
  // no chip, so a receiver is not left waiting.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].chip, "STM32F411CE");
  EXPECT_EQ(answers[1].chip, std::nullopt);
}

TEST(HardwareService, DroppingTheSenderEndsTheThread) {
  ServiceRun run;
  run.start();
  run.join();  // returns only once the loop has ended
  // Equality with this single line also shows that an idle service logs nothing of its own.
  EXPECT_EQ(run.lines_until(k_stopping), std::vector<std::string>{std::string(k_stopping) + "\n"});
}

// A session belongs to its probe wherever the list puts it: another probe plugged in
// and listed first leaves the session and its board in place, and the other probe is
// not opened. Only once the session's probe is gone is the session closed, and with no
// probe at all that is said as a disconnection.
TEST(HardwareService, TheSessionStaysWithItsProbe) {
  // Describes the simulated target's default probe, as its name and serial number in the log lines
  // show. It has to match, or the list set below would look like a change of probe.
  const ProbeInfo session_probe{"STLink V2-1", 0x0483, 0x374B, "066DFF485550755187121723", "ST-LINK"};
  const ProbeInfo other{"STLink V3", 0x0483, 0x374F, "0042", "ST-LINK"};
  {
    SCOPED_TRACE("another probe listed first");
    ServiceRun run;
    stream_first_of_two_programs(run);
    // Puts the other probe in front while the first Program streams. Simply taking the first entry
    // would now pick the wrong board.
    run.target.set_probes({other, session_probe});
    run.send(Kind::IdentifyChip);  // ends the first stream
    const auto lines = run.lines_until("# Found RTT Channel 0. Streaming logs...");
    EXPECT_TRUE(has_in_order(lines, {"# Initializing Flash Erase...", "# Flashing Successful."}));
    // "# Probe" would begin a message of a changed or missing probe, "# Checking" a new search;
    // neither may appear while the session's own probe is still listed.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("# Probe") || l.starts_with("# Checking"); }),
              0)
        << ::testing::PrintToString(lines);
    const auto calls = run.target.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) {
                              return c.starts_with("open ") || c.starts_with("attach") || c == "close";
                            }),
              0)
        << ::testing::PrintToString(calls);
    // The zero counts above would also hold if the second Program had done nothing, so the erase
    // shows that it really ran.
    EXPECT_LT(position(calls, "erase_chip"), calls.size());
    EXPECT_EQ(run.target.open_connections(), 1);
    run.send(Kind::Stop);
    run.lines_until("# Target HALTED (E-STOP).");
  }
  {
    SCOPED_TRACE("no probe connected");
    ServiceRun run;
    test::write_firmware_image(run.crate);
    run.start([&](HardwareService& service) {
      program_board(service, run);
      program_board(service, run);
      // Reached only after the second Program has given up: the old session is closed and no new
      // one was opened.
      EXPECT_FALSE(service.state().session);
    });
    run.lines_until("# Found RTT Channel 0. Streaming logs...");
    run.target.set_probes({});
    run.send(Kind::IdentifyChip);
    // An empty list is worded as a disconnection, while a replaced probe is worded as a change,
    // though the session is closed for both.
    EXPECT_TRUE(has_in_order(run.lines_until("# No probe found."),
                             {"# Probe disconnected (STLink V2-1 (VID:PID 0483:374B, SN: 066DFF485550755187121723, "
                              "ST-LINK)): closing the session to attach anew.",
                              "# Checking for connected probes...", "# No probe found."}));
    run.join();
    EXPECT_EQ(run.target.open_connections(), 0);
  }
}

// Read Chip ID while a session holds the probe reads through that session: the probe
// is not opened a second time, and the session stays for the next Restart.
TEST(HardwareService, ReadChipIdThroughTheOpenSession) {
  ServiceRun run;
  test::write_firmware_image(run.crate);
  run.start([&](HardwareService& service) { program_board(service, run); });
  run.lines_until("# Found RTT Channel 0. Streaming logs...");
  // Clears the calls of the Program's own attach, so the counts below concern the chip reading
  // alone.
  run.target.clear_calls();
  run.send(Kind::IdentifyChip);
  // The stream it ended is said to have stopped, with how to resume it.
  const std::string stopped = "# Telemetry stopped to read the chip ID. Restart resumes it (the board starts again "
                              "from reset).";
  const auto lines = run.lines_until(stopped);
  // The device id is the low 12 bits of the register: 0x10006431 gives 0x431, the STM32F411
  // family. The flash size of 512 KB then settles the full name, STM32F411CE.
  EXPECT_TRUE(has_in_order(lines, {"# Reading Chip ID requested. Stopping RTT...", "# Reading Chip ID...",
                                   "# Through the open session on STLink V2-1 (VID:PID 0483:374B, SN: "
                                   "066DFF485550755187121723, ST-LINK)",
                                   "# Identifying chip via DBGMCU IDCODE...",
                                   "#   DBGMCU_IDCODE = 0x10006431 \u2192 device_id 0x431 \u2192 STM32F411",
                                   "#   Flash size = 512 KB \u2192 STM32F411CE", "# Detected chip: STM32F411CE",
                                   stopped}));
  const auto answer = run.answers.recv_timeout(test::k_answer_limit);
  ASSERT_TRUE(std::holds_alternative<ChipIdentification>(answer)) << "no identification came";
  EXPECT_EQ(std::get<ChipIdentification>(answer).chip, "STM32F411CE");
  const auto calls = run.target.calls();
  // None of the calls that would set up or close a connection may appear. A close is included
  // because the session must survive the reading.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) {
                            return c.starts_with("open ") || c.starts_with("attach") || c.starts_with("memory_ap") ||
                                   c == "close";
                          }),
            0)
      << ::testing::PrintToString(calls);
  // Shows that the identification register was really read from the target, so the name does not
  // merely repeat the chip the session was attached for.
  EXPECT_LT(position(calls, "read32 0xE0042000"), calls.size());
  EXPECT_EQ(run.target.open_connections(), 1);

  // Proves that the session is usable and not just open: the Restart runs through it and streaming
  // resumes.
  run.send(Kind::Restart);
  EXPECT_TRUE(has_in_order(run.lines_until("# Found RTT Channel 0. Streaming logs..."),
                           {"# Restarting Target...", "# Target Restarted. Waiting for RTT..."}));
  run.send(Kind::Stop);
  run.lines_until("# Target HALTED (E-STOP).");
}

// Probes openocd cannot tell apart: without a serial number (or with an empty one) it
// opens any probe of the type. Program and Read Chip ID then name them all and open
// none; a probe that can be named is taken as before. A probe without a serial number
// has one name in every line.
TEST(HardwareService, ProbesThatCannotBeToldApartAreNamedAndNoneIsOpened) {
  const ProbeInfo bare{"ST-LINK", 0x0483, 0x3748, std::nullopt, "ST-LINK"};
  // Has an empty serial number where the probe above has none; both must be treated alike and
  // shown as Unknown.
  const ProbeInfo empty{"ST-LINK", 0x0483, 0x3748, "", "ST-LINK"};
  const ProbeInfo named{"ST-LINK", 0x0483, 0x374B, "066DFF", "ST-LINK"};
  // Of another type, so an ST-LINK without a serial number beside it is still unambiguous.
  const ProbeInfo dap{"CMSIS-DAP", 0xC251, 0xF001, "A1B2", "CMSIS-DAP"};
  const std::string bare_line = "ST-LINK (VID:PID 0483:3748, SN: Unknown, ST-LINK)";
  // What counts is the probe listed first: with a serial number it is taken whatever stands beside
  // it, and without one it is refused when another of its type is connected. The product id does
  // not help: 3748 and 374B together count as two ST-LINK probes.
  const struct {
    const char* label;
    std::vector<ProbeInfo> probes;
    std::vector<std::string> named_lines;  // the probes the refusal names; none: taken
  } cases[] = {
      {"two without serial numbers", {bare, bare}, {"#   [0] " + bare_line, "#   [1] " + bare_line}},
      {"one without, one with an empty serial number", {bare, empty}, {"#   [0] " + bare_line, "#   [1] " + bare_line}},
      {"the first without, another of its type with one",
       {empty, named},
       {"#   [0] " + bare_line, "#   [1] ST-LINK (VID:PID 0483:374B, SN: 066DFF, ST-LINK)"}},
      {"the first with a serial number, another without", {named, bare}, {}},
      {"without a serial number, beside a probe of another type", {bare, dap}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRun run;
    test::write_firmware_image(run.crate);
    run.target.set_probes(c.probes);
    // An empty list of names marks the cases in which a probe is taken, which are finished early
    // by the continue below.
    const bool refused = !c.named_lines.empty();
    run.start([&](HardwareService& service) { program_board(service, run); });
    if (!refused) {
      EXPECT_TRUE(has_in_order(run.lines_until("# Found RTT Channel 0. Streaming logs..."),
                               {"# Found Probe: " + probe_name(c.probes.front()), "# Flashing Successful."}));
      run.send(Kind::Stop);
      run.lines_until("# Target HALTED (E-STOP).");
      continue;
    }
    const std::string nothing =
        "# Nothing was flashed: leave only the probe of the board to program plugged in, then press Program again.";
    // Built as heading, the named probes, then the closing advice; with two probes that makes four
    // lines. The chip reading below reuses the same list.
    std::vector<std::string> said{"# Cannot tell which board to program: ST-LINK (SN: Unknown) has no serial number, "
                                  "so openocd may open any of these 2 ST-LINK probes:"};
    said.insert(said.end(), c.named_lines.begin(), c.named_lines.end());
    said.push_back(nothing);
    const auto program_lines = run.lines_until(nothing);
    EXPECT_TRUE(has_in_order(program_lines, said));
    EXPECT_EQ(std::count_if(program_lines.begin(), program_lines.end(),
                            [](const std::string& l) { return l.starts_with("# Found Probe"); }),
              0);

    run.send(Kind::IdentifyChip);
    // Reading the chip names the same probes under a different heading, so just the first and last
    // entries are replaced. The last must be replaced before the error mark is appended, or the
    // mark would be overwritten instead.
    said.front() = "# Error: cannot tell which board to read: ST-LINK (SN: Unknown) has no serial number, so openocd "
                   "may open any of these 2 ST-LINK probes:";
    said.back() = "# Hint: Leave only the probe of the board to program plugged in, then press Program again.";
    said.push_back("# CHIP_ID_ERROR");
    EXPECT_TRUE(has_in_order(run.lines_until("# CHIP_ID_ERROR"), said));
    const auto answer = run.answers.recv_timeout(test::k_answer_limit);
    ASSERT_TRUE(std::holds_alternative<ChipIdentification>(answer)) << "no identification came";
    // A refused reading still sends an answer, equal to an empty identification, so whoever asked
    // gets a reply.
    EXPECT_EQ(std::get<ChipIdentification>(answer), ChipIdentification{});

    // Taken after both requests, so the zero count of opens covers the refused Program and the
    // refused reading together.
    const auto calls = run.target.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("open "); }),
              0)
        << ::testing::PrintToString(calls);
  }
}

}  // namespace
}  // namespace qv
