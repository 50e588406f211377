/*
 * Runs check_toolchain against toolchains faked in a temporary folder and compares the report,
 * mostly its summary text, with exact expected strings. The fixture replaces PATH, HOME and
 * XDG_DATA_HOME, so system tools are shell scripts in bin() and the managed toolchain is whatever
 * a test puts under tools(). Table tests rebuild these folders for each row, put the default stubs
 * in first and then replace or remove some, because a later stub overwrites an earlier one of the
 * same name. Two tests also reach for the tools on the PATH saved in old_path_.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "service/toolchain.h"
#include "support/rustup_without_default.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Spelled as bytes so that the expected summaries do not depend on how the compiler reads the
// encoding of this source.
constexpr const char* k_dash = "\xE2\x80\x94";
// What the check is asked for: the F4 and G4 firmware's oldest Rust.
const RustMinimum k_f4{"1.81.0", "time 0.3.44, through stm32f4xx-hal 0.23.0"};
// Lower than k_f4 on purpose of use below: rustc 1.80.1 is refused against 1.81.0 and accepted
// against 1.75.0, which shows that the check goes by the minimum it is given.
const RustMinimum k_g4{"1.75.0", "embedded-hal-async 1.0.0 (through rtic-time 2.0.0), through rtic-monotonics 2.1.0"};

// Stub tools on a PATH of their own, and HOME and XDG_DATA_HOME in a fresh folder, so
// the check sees only what each test puts there.
class ToolchainCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the name, so whatever an earlier one left is removed first.
    root_ = fs::temp_directory_path() / ("qv-toolchain-check-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(bin());
    fs::create_directories(root_ / "home");
    // Copied into a string before setenv replaces the variable, since the pointer from getenv need
    // not stay valid after that. An unset PATH is kept as an empty string.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // With bin() as the whole PATH, a stub script can use only shell builtins such as echo, printf
    // and read, or absolute paths such as /bin/sleep.
    setenv("PATH", bin().c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path bin() const { return root_ / "bin"; }
  // Lies under the XDG_DATA_HOME that SetUp sets. SetUp does not create it, so a test that puts
  // nothing here has no managed toolchain at all.
  fs::path tools() const { return root_ / "data/com.velmorrow.quorvane/tools"; }

  // A shell script answering `case` patterns of its arguments; anything else fails.
  void stub(const std::string& name, const std::string& cases) {
    const fs::path p = bin() / name;
    // "$*" joins the arguments with spaces, so a pattern of two words such as '--print sysroot'
    // matches two separate arguments. The first matching pattern wins, so a stub whose own pattern
    // is * never reaches the final exit 1. The temporary stream closes at the end of the
    // statement, so the script is complete before anything runs it.
    std::ofstream(p) << "#!/bin/sh\ncase \"$*\" in\n" << cases << "\n*) exit 1;;\nesac\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // Puts in a rustc, cargo and which that answer, and a rustup that lists the firmware target.
  // Without rustup the target can only be found through the sysroot, which this rustc gives as
  // /opt/rust.
  void stub_rust(bool with_rustup = true) {
    // The host line ends in a space before its line end, so the test of rustc_host_info also shows
    // that the value is trimmed.
    stub("rustc", "--version) echo 'rustc 1.90.0 (1159e78c4 2025-09-14)';;\n"
                  "-vV) printf 'rustc 1.90.0\\nbinary: rustc\\nhost: x86_64-unknown-linux-gnu \\n';;\n"
                  "'--print sysroot') echo /opt/rust;;");
    stub("cargo", "--version) echo 'cargo 1.90.0';;");
    if (with_rustup) stub("rustup", "'target list --installed') printf 'x86_64-unknown-linux-gnu\\nthumbv7em-none-eabihf\\n';;");
    // Answers from bin() alone: it prints the path of an executable stub and fails for the rest,
    // so removing a stub also hides it from which.
    stub("which", "*) if [ -x \"" + bin().string() + "/$1\" ]; then echo \"" + bin().string() +
                      "/$1\"; else exit 1; fi;;");
  }
  void stub_cc() { stub("cc", "--version) printf 'cc (Debian 12.2.0-14) 12.2.0\\nCopyright\\n';;"); }
  // A managed toolchain: its rust (rustc and cargo) and zig programs, its target and
  // its stamp, each where asked.
  void make_portable(bool rust, bool zig, bool target, const std::string& stamp) {
    // Folders come before files because ofstream does not create a missing folder. The programs
    // are plain files without the execute permission, which is enough for the managed rows: the
    // tests below expect them to be found.
    if (rust) fs::create_directories(tools() / "rust/bin");
    if (zig) fs::create_directories(tools() / "zig");
    for (const char* program : {"rust/bin/rustc", "rust/bin/cargo"})
      if (rust) std::ofstream(tools() / program) << "#!/bin/sh\n";
    if (zig) std::ofstream(tools() / "zig/zig") << "#!/bin/sh\n";
    if (target) fs::create_directories(tools() / "rust/lib/rustlib/thumbv7em-none-eabihf");
    // Needed when rust, zig and target are all false, so that the stamp still has a folder to go
    // in. An empty stamp writes no version.txt.
    fs::create_directories(tools());
    if (!stamp.empty()) std::ofstream(tools() / "version.txt") << stamp;
  }

  fs::path root_;
  std::string old_path_;
};

// Gives the names in the order of the components, so the tests compare order as well as content.
std::vector<std::string> missing_rows(const ToolchainStatus& s) {
  std::vector<std::string> names;
  for (const auto& c : s.components)
    if (!c.found) names.push_back(c.name);
  return names;
}

// With cc missing and no managed toolchain, neither side can build. The rows then describe the
// managed toolchain, as the hint of row 0 shows, while the system's gap is kept in
// system_shortfall and quoted in the summary. Nothing managed is on disk, so no row may carry a
// version or a location.
TEST_F(ToolchainCheck, AutoWithoutCcChecksThePortableRows) {
  stub_rust();
  const ToolchainStatus s = check_toolchain(ToolchainMode::Auto, k_f4);
  EXPECT_EQ(s.summary, std::string("Toolchain incomplete ") + k_dash +
                           " system toolchain missing: C Compiler / Linker (cc); no portable toolchain installed.");
  EXPECT_EQ(s.system_shortfall, "missing: C Compiler / Linker (cc)");
  EXPECT_FALSE(s.ready);
  ASSERT_EQ(s.components.size(), 3u);
  EXPECT_EQ(*s.components[0].hint, "Managed rustc + cargo (includes rust-lld for the firmware target).");
  EXPECT_FALSE(s.location);
  for (const auto& c : s.components) EXPECT_FALSE(c.version || c.location) << c.name;
}

TEST_F(ToolchainCheck, SystemWithNothingInstalled) {
  const ToolchainStatus s = check_toolchain(ToolchainMode::System, k_f4);
  EXPECT_EQ(s.location, "Global PATH");
  // The target row counts as not found, yet the summary below leaves it out: with neither rustc
  // nor rustup answering, nobody could look for it, and its problem text says so.
  EXPECT_EQ(missing_rows(s), (std::vector<std::string>{"Rust Compiler", "C Compiler / Linker", "cortex-m Target"}));
  EXPECT_EQ(s.summary, std::string("Toolchain incomplete ") + k_dash +
                           " missing: Rust Compiler (rustc, cargo), C Compiler / Linker (cc).");
  EXPECT_EQ(s.components[0].problem, "rustc missing; cargo missing");
  EXPECT_EQ(s.components[2].problem, "not checked: neither rustc nor rustup answers");
  EXPECT_FALSE(s.ready);
}

TEST_F(ToolchainCheck, CompleteSystemToolchain) {
  stub_rust();
  stub_cc();
  const ToolchainStatus s = check_toolchain(ToolchainMode::Auto, k_f4);
  EXPECT_EQ(s.summary, "Toolchain ready.");
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.location, bin().string());
  ASSERT_EQ(s.components.size(), 3u);
  EXPECT_EQ(s.components[0].version, "rustc 1.90.0 (1159e78c4 2025-09-14)");
  EXPECT_EQ(s.components[0].location, bin().string());
  // The cc stub prints two lines and only the first is the version.
  EXPECT_EQ(s.components[1].version, "cc (Debian 12.2.0-14) 12.2.0");
  EXPECT_EQ(s.components[1].location, bin().string());
  EXPECT_EQ(*s.components[1].hint, "The host linker your system rustc requires (MSVC link.exe or MinGW gcc).");
  EXPECT_EQ(s.components[2].version, "rustc 1.90.0 (1159e78c4 2025-09-14)");
  // The sysroot printed by the rustc stub, /opt/rust, with lib/rustlib added. The version of this
  // row is that of rustc, as the target has none of its own.
  EXPECT_EQ(s.components[2].location, "/opt/rust/lib/rustlib");
  // The same tools give a different summary under System than under Auto, although both are
  // complete.
  EXPECT_EQ(check_toolchain(ToolchainMode::System, k_f4).summary, "Using System Toolchain.");
  EXPECT_EQ(rustc_host_info(), "x86_64-unknown-linux-gnu");
}

TEST_F(ToolchainCheck, NoRustupAndNoTargetInTheSysroot) {
  stub_rust(/*with_rustup=*/false);
  stub_cc();
  const ToolchainStatus s = check_toolchain(ToolchainMode::System, k_f4);
  // Here rustc answers, so the sysroot could be searched. The target is therefore really missing
  // and does appear in the summary, unlike in the test with nothing installed.
  EXPECT_EQ(missing_rows(s), (std::vector<std::string>{"cortex-m Target"}));
  EXPECT_FALSE(s.components[2].version || s.components[2].location);
  EXPECT_EQ(s.summary, std::string("Toolchain incomplete ") + k_dash + " missing: cortex-m Target.");
}

// Each report names exactly the tools that are missing, too old or not answering.
TEST_F(ToolchainCheck, ReportsNameTheTools) {
  const std::string incomplete = std::string("Toolchain incomplete ") + k_dash + " ";
  const std::string rustc_163 = "--version) echo 'rustc 1.63.0 (4b91a6ea7 2022-08-08)';;";
  const std::string rustc_180 = "--version) echo 'rustc 1.80.1 (3f5fd8dd4 2024-08-06)';;";
  // A rustc that notes each call and never answers.
  const fs::path calls = root_ / "hanging-calls";
  // The call is logged before the sleep, so it counts even if the script is stopped. The sleep
  // must outlast the time limit of the check, or the tool would end normally and not be reported
  // as not answering.
  const std::string hangs = "*) echo \"$*\" >> '" + calls.string() + "'; /bin/sleep 30;;";
  // Each row starts from the full set of default stubs and names only what differs. Under Auto a
  // missing or hanging tool is reported as a gap of the system toolchain next to the absent
  // portable one, while a rustc that is too old is named directly. The limit is inclusive: 1.80.1
  // fails against 1.81.0 and 1.81.0 itself passes.
  const struct {
    const char* label;
    ToolchainMode mode;
    std::vector<std::pair<std::string, std::string>> tools;  // name, `case` lines; rustc, cargo, cc default
    std::vector<std::string> absent;
    bool target_in_sysroot;
    std::string summary;
    bool ready;
    // Rows that leave this out get the F4 minimum. The row with {} passes an empty RustMinimum,
    // and rustc 1.63.0 is then accepted.
    RustMinimum minimum = k_f4;
  } cases[] = {
      {"rustc and cc, no cargo", ToolchainMode::System, {}, {"cargo"}, false,
       incomplete + "missing: Rust Compiler (cargo).", false},
      {"rustc and cargo, no cc", ToolchainMode::Auto, {}, {"cc"}, false,
       incomplete + "system toolchain missing: C Compiler / Linker (cc); no portable toolchain installed.", false},
      {"the target in the sysroot, no rustup", ToolchainMode::System, {}, {"rustup"}, true, "Using System Toolchain.",
       true},
      {"a rustc that hangs", ToolchainMode::System, {{"rustc", hangs}}, {}, false,
       incomplete + "not answering: Rust Compiler (rustc).", false},
      {"a rustc that hangs, Auto", ToolchainMode::Auto, {{"rustc", hangs}}, {}, false,
       incomplete + "system toolchain not answering: Rust Compiler (rustc); no portable toolchain installed.", false},
      {"rustc 1.63", ToolchainMode::Auto, {{"rustc", rustc_163}}, {}, false,
       incomplete + "too old: Rust Compiler (rustc 1.63.0; 1.81.0 or newer needed by " + k_f4.needed_by + ").", false},
      {"rustc 1.80 for an F4", ToolchainMode::System, {{"rustc", rustc_180}}, {}, false,
       incomplete + "too old: Rust Compiler (rustc 1.80.1; 1.81.0 or newer needed by " + k_f4.needed_by + ").", false},
      {"rustc 1.80 for a G4", ToolchainMode::System, {{"rustc", rustc_180}}, {}, false, "Using System Toolchain.", true,
       k_g4},
      {"rustc 1.81", ToolchainMode::Auto, {{"rustc", "--version) echo 'rustc 1.81.0 (eeb90cda1 2024-09-04)';;"}}, {},
       false, "Toolchain ready.", true},
      {"no minimum asked", ToolchainMode::Auto, {{"rustc", rustc_163}}, {}, false, "Toolchain ready.", true, {}},
      {"a cc that fails", ToolchainMode::System, {{"cc", "*) exit 3;;"}}, {}, false,
       incomplete + "failing: C Compiler / Linker (cc: exit code 3).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from an empty folder, so that a stub replaced or removed for one row does not carry
    // over to the next.
    fs::remove_all(bin());
    fs::remove_all(root_ / "sysroot");
    fs::create_directories(bin());
    stub_rust();
    stub_cc();
    if (c.target_in_sysroot) {
      fs::create_directories(root_ / "sysroot/lib/rustlib/thumbv7em-none-eabihf");
      // Replaces the rustc of stub_rust, whose sysroot is /opt/rust, by one that points into the
      // test's folder, where the target has just been made. This has to follow stub_rust, which
      // would overwrite it.
      stub("rustc", "--version) echo 'rustc 1.90.0 (1159e78c4 2025-09-14)';;\n"
                    "'--print sysroot') echo '" + (root_ / "sysroot").string() + "';;");
    }
    // Replacements come after the defaults, and removals last, so that a tool named in absent is
    // gone whatever was written before.
    for (const auto& [name, cases_text] : c.tools) stub(name, cases_text);
    for (const std::string& name : c.absent) fs::remove(bin() / name);
    // The log lies in root_, outside bin(), so clearing bin() does not clear it.
    fs::remove(calls);
    const ToolchainStatus s = check_toolchain(c.mode, c.minimum);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.ready, c.ready);
    // A tool that does not answer is asked once: it costs its time limit once.
    if (c.tools.size() == 1 && c.tools[0].second == hangs) {
      // The stub adds one line for each call, so a single "--version" shows that the check did not
      // go on to ask the same rustc for its host or sysroot after it had failed to answer.
      std::ifstream in(calls);
      std::vector<std::string> asked;
      for (std::string line; std::getline(in, line);) asked.push_back(line);
      EXPECT_EQ(asked, std::vector<std::string>{"--version"});
    }
  }
}

// Auto with the system's rustc, cargo and cc but no firmware target: the system rows
// say what is missing, unless a complete managed toolchain is there to build with.
TEST_F(ToolchainCheck, AutoWithoutTheTarget) {
  // In the result columns, system tells whether the report is about the system toolchain. It stays
  // true when only the target is missing and nothing managed can take over, and turns false when
  // the complete managed toolchain is chosen.
  const struct {
    const char* label;
    bool rustup, managed;
    bool system, ready;
  } cases[] = {
      {"rustup can add it", true, false, true, false},
      {"no rustup", false, false, true, false},
      {"a complete managed toolchain", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(bin());
    fs::remove_all(tools());
    fs::create_directories(bin());
    stub_rust(/*with_rustup=*/false);
    stub_cc();
    // This rustup lists only the host's target, so it answers properly and the firmware target is
    // still missing.
    if (c.rustup) stub("rustup", "--version) echo 'rustup 1.28.2';;\n'target list --installed') echo x86_64-unknown-linux-gnu;;");
    if (c.managed) {
      make_portable(true, true, true, "rust-1.93.1_zig-0.15.2");
      // Empties the three programs. They could not print a version if they were run, and the row
      // still expects a ready toolchain, so their presence and the stamp must be enough.
      for (const char* program : {"rust/bin/rustc", "rust/bin/cargo", "zig/zig"}) std::ofstream(tools() / program) << "";
    }
    const ToolchainStatus s = check_toolchain(ToolchainMode::Auto, k_f4);
    EXPECT_EQ(s.system, c.system);
    EXPECT_EQ(s.ready, c.ready);
    // What is known of the system's rustup and rustc is reported even when the managed toolchain
    // is the one chosen, as in the last row.
    EXPECT_EQ(s.rustup, c.rustup);
    EXPECT_TRUE(s.rustc_on_path);
    EXPECT_EQ(s.summary, c.ready ? "Toolchain ready." : std::string("Toolchain incomplete ") + k_dash + " missing: cortex-m Target.");
  }
}

// A managed toolchain cut short is named by the check as Program names it, and Auto
// never takes one for the build: only a complete one (its programs and its stamp).
TEST_F(ToolchainCheck, AManagedToolchainCutShortIsNamedAndNotUsed) {
  const std::string stamp = "rust-1.93.1_zig-0.15.2";
  const struct {
    const char* label;
    ToolchainMode mode;
    bool system_target;  // the system's rustup lists the firmware target
    // Files are created with their parent folders, while folders are left empty. This lets a row
    // have a zig folder without the zig program, which must still count as lacking.
    std::vector<std::string> files, folders;
    std::string stamp;
    bool system, ready;
    // The parts are named in a fixed order: rustc, cargo, zig, target, stamp. The first row has
    // only cargo and an empty zig folder, so the other four are listed. No value stands for two
    // cases: a complete managed toolchain, and none at all, where there is nothing to call
    // incomplete.
    std::optional<std::string> lacking;  // as the check names it
  } cases[] = {
      {"Auto: a cargo and an empty zig folder beside a complete system toolchain", ToolchainMode::Auto, true,
       {"rust/bin/cargo"}, {"zig"}, "", true, true,
       "rust/bin/rustc, zig/zig, rust/lib/rustlib/thumbv7em-none-eabihf, the version stamp rust-1.93.1_zig-0.15.2"},
      {"Auto: the folders and the stamp without the programs, the system without the target", ToolchainMode::Auto,
       false, {}, {"rust/bin", "zig", "rust/lib/rustlib/thumbv7em-none-eabihf"}, stamp, true, false,
       "rust/bin/rustc, rust/bin/cargo, zig/zig"},
      {"Portable: only zig", ToolchainMode::Portable, true, {"zig/zig"}, {}, stamp, false, false,
       "rust/bin/rustc, rust/bin/cargo, rust/lib/rustlib/thumbv7em-none-eabihf"},
      {"Auto: a complete managed toolchain, the system without the target", ToolchainMode::Auto, false,
       {"rust/bin/rustc", "rust/bin/cargo", "zig/zig"}, {"rust/lib/rustlib/thumbv7em-none-eabihf"}, stamp, false,
       true, std::nullopt},
      {"Auto: none", ToolchainMode::Auto, true, {}, {}, "", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(bin());
    fs::remove_all(tools());
    fs::create_directories(bin());
    stub_rust(/*with_rustup=*/false);
    stub_cc();
    // Overrides the missing rustup of stub_rust with one that lists either the firmware target or
    // only the host, which decides whether the system toolchain is complete.
    stub("rustup", std::string("--version) echo 'rustup 1.28.2';;\n'target list --installed') echo ") +
                       (c.system_target ? "thumbv7em-none-eabihf" : "x86_64-unknown-linux-gnu") + ";;");
    for (const std::string& folder : c.folders) fs::create_directories(tools() / folder);
    for (const std::string& file : c.files) {
      fs::create_directories((tools() / file).parent_path());
      std::ofstream(tools() / file) << "#!/bin/sh\n";
    }
    if (!c.stamp.empty()) std::ofstream(tools() / "version.txt") << c.stamp;
    const ToolchainStatus s = check_toolchain(c.mode, k_f4);
    EXPECT_EQ(s.system, c.system);
    // A managed toolchain cut short does not spoil a complete system one: the first row is ready
    // and still carries the note on what the managed folder lacks.
    EXPECT_EQ(s.ready, c.ready) << s.summary;
    if (c.lacking)
      EXPECT_EQ(s.incomplete_portable,
                "Portable toolchain in " + tools().string() + " is incomplete (lacking: " + *c.lacking + "): not used.");
    else
      EXPECT_EQ(s.incomplete_portable, std::nullopt);
  }
}

// A managed folder that lacks one of its programs (an unpacking cut short, a file
// removed by hand) is no toolchain to build with, in Portable as in Auto: both name it
// by what it lacks, with the one text Program uses, and its row says which program is
// missing and shows no version.
TEST_F(ToolchainCheck, AManagedFolderLackingAProgramIsNamedByPortableAsByAuto) {
  const std::string incomplete = std::string("Toolchain incomplete ") + k_dash + " ";
  // This test writes no stubs, so bin() stays empty and the system side lacks rustc, cargo and cc.
  // The target is not named, as no tool is there to look for it.
  const std::string no_system = "system toolchain missing: Rust Compiler (rustc, cargo), C Compiler / Linker (cc); ";
  const struct {
    const char* label;
    ToolchainMode mode;
    std::string lacking;  // taken out of a complete, stamped managed toolchain
    // Row 0 is the Rust compiler, which stands for both rustc and cargo, row 1 the linker, for
    // which the managed toolchain uses zig, and row 2 the target.
    std::size_t row;      // the row that names it
    std::string problem;
    std::string summary;
  } cases[] = {
      {"Portable, no rustc", ToolchainMode::Portable, "rust/bin/rustc", 0, "rustc missing",
       incomplete + "missing: Rust Compiler (rustc)."},
      {"Portable, no cargo", ToolchainMode::Portable, "rust/bin/cargo", 0, "cargo missing",
       incomplete + "missing: Rust Compiler (cargo)."},
      {"Portable, no zig", ToolchainMode::Portable, "zig/zig", 1, "zig missing",
       incomplete + "missing: C Compiler / Linker (zig)."},
      {"Auto without a system toolchain, no rustc", ToolchainMode::Auto, "rust/bin/rustc", 0, "rustc missing",
       incomplete + no_system + "portable toolchain missing: Rust Compiler (rustc)."},
      {"Auto without a system toolchain, no cargo", ToolchainMode::Auto, "rust/bin/cargo", 0, "cargo missing",
       incomplete + no_system + "portable toolchain missing: Rust Compiler (cargo)."},
      {"Auto without a system toolchain, no zig", ToolchainMode::Auto, "zig/zig", 1, "zig missing",
       incomplete + no_system + "portable toolchain missing: C Compiler / Linker (zig)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(tools());
    make_portable(true, true, true, "rust-1.93.1_zig-0.15.2");
    // remove returns false if there was no such file, so a path in the table that make_portable
    // does not create stops the test here instead of checking a complete toolchain.
    ASSERT_TRUE(fs::remove(tools() / c.lacking));
    const ToolchainStatus s = check_toolchain(c.mode, k_f4);
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.system);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.incomplete_portable,
              "Portable toolchain in " + tools().string() + " is incomplete (lacking: " + c.lacking + "): not used.");
    ASSERT_EQ(s.components.size(), 3u);
    // The other two rows must stay found, with a version and no problem, so one lacking program is
    // blamed on its own row only.
    for (std::size_t row = 0; row < 3; ++row) {
      const ToolchainComponent& component = s.components[row];
      EXPECT_EQ(component.found, row != c.row) << component.name;
      EXPECT_EQ(component.problem, row == c.row ? std::optional(c.problem) : std::nullopt) << component.name;
      EXPECT_EQ(component.version.has_value(), row != c.row) << component.name;
    }
  }
}

TEST_F(ToolchainCheck, PortableTable) {
  // A stamp that differs, 1.93.0 against 1.93.1, leaves the toolchain ready, and a line end after
  // the stamp is no difference. Without a stamp the mismatch text is shown even though the target
  // is missing too, but ready is false. In the last row there is no rust folder at all, and the
  // summary names the row without listing rustc and cargo.
  const struct {
    const char* label;
    bool rust, zig, target;
    std::string stamp;
    std::string summary;
    bool ready;
    bool location;
  } cases[] = {
      {"older stamp", true, true, true, "rust-1.93.0_zig-0.15.2",
       "Portable Toolchain version mismatch (will auto-update).", true, true},
      {"stamp with a line end", true, true, true, "rust-1.93.1_zig-0.15.2\n", "Portable Toolchain ready.", true, true},
      {"no stamp, target missing", true, true, false, "", "Portable Toolchain version mismatch (will auto-update).",
       false, true},
      {"only zig", false, true, false, "rust-1.93.1_zig-0.15.2",
       std::string("Toolchain incomplete ") + k_dash + " missing: Rust Compiler, cortex-m Target.", false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(tools());
    make_portable(c.rust, c.zig, c.target, c.stamp);
    const ToolchainStatus s = check_toolchain(ToolchainMode::Portable, k_f4);
    EXPECT_EQ(s.summary, c.summary) << c.label;
    EXPECT_EQ(s.ready, c.ready) << c.label;
    EXPECT_EQ(s.location.has_value(), c.location) << c.label;
  }
  // The folder of the last row, only zig, is still on disk. The zig file there prints nothing, so
  // 0.15.2 can only come from the stamp, from the part after "zig-".
  const ToolchainStatus s = check_toolchain(ToolchainMode::Portable, k_f4);
  EXPECT_EQ(s.components[1].version, "0.15.2");
  EXPECT_EQ(s.components[1].location, (tools() / "zig").string());

  // Portable asks no system tool, so one that hangs holds nothing up.
  fs::remove_all(tools());
  make_portable(true, true, true, "rust-1.93.1_zig-0.15.2");
  // Each stub creates this file before it sleeps. A call that the check gave up on would leave
  // ready unchanged, and the file would still show it.
  const fs::path asked = root_ / "asked";
  for (const char* tool : {"rustc", "cargo", "cc", "rustup"})
    stub(tool, "*) : > '" + asked.string() + "'; /bin/sleep 30;;");
  EXPECT_TRUE(check_toolchain(ToolchainMode::Portable, k_f4).ready);
  EXPECT_FALSE(fs::exists(asked)) << "a system tool was asked";
}

TEST_F(ToolchainCheck, ProbesCaptureBothOutputsAndTheExitCode) {
  // read fails only when standard input is at its end, so the line "stdin at end" shows that the
  // child gets an empty input and cannot wait for someone to type.
  stub("noisy", "go) echo out; echo err >&2; read line || echo 'stdin at end'; exit 3;;");
  const auto run = platform::run_capturing_output({"noisy", "go"});
  ASSERT_TRUE(run);
  // An exit code other than zero is still a result with its output. The empty result is for a
  // program that could not be started, as with no-such-tool below.
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->output, "out\nstdin at end\n");
  EXPECT_EQ(run->errors, "err\n");
  EXPECT_FALSE(platform::run_capturing_output({"no-such-tool"}));
  EXPECT_FALSE(tool_answers("no-such-tool"));
}

// The firmware's crate sets cargo's resolver, which a cargo older than 1.84 passes
// over: that cargo is refused, beside a new enough rustc, with the reason in the
// summary the Program log shows. The stand-ins answer as cargo and rustc 1.95 do.
TEST_F(ToolchainCheck, ACargoOlderThanTheResolverIsRefused) {
  // The third and fourth values are the minimum for cargo and its reason. k_f4 gives neither, so
  // the last row accepts the same cargo 1.83.0 that the first row refuses.
  const RustMinimum minimum{"1.81.0", "time 0.3.44, through stm32f4xx-hal 0.23.0", "1.84.0",
                            "the firmware's resolver setting"};
  const std::string rustc_195 = "--version) echo 'rustc 1.95.0 (59807616e 2026-04-14)';;";
  const struct {
    const char* label;
    std::string cargo;
    RustMinimum minimum;
    std::string summary;
    bool ready;
  } cases[] = {
      {"cargo 1.83 beside rustc 1.95", "--version) echo 'cargo 1.83.0 (5ffbef321 2024-10-29)';;", minimum,
       std::string("Toolchain incomplete ") + k_dash +
           " too old: Rust Compiler (cargo 1.83.0; 1.84.0 or newer needed by the firmware's resolver setting).",
       false},
      {"cargo 1.84", "--version) echo 'cargo 1.84.0 (66221abde 2024-11-19)';;", minimum, "Using System Toolchain.",
       true},
      {"no cargo minimum asked", "--version) echo 'cargo 1.83.0 (5ffbef321 2024-10-29)';;", k_f4,
       "Using System Toolchain.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(bin());
    fs::create_directories(bin());
    stub_rust();
    stub_cc();
    // stub replaces the whole script, so the sysroot answer has to be given again beside the new
    // version.
    stub("rustc", rustc_195 + "\n'--print sysroot') echo /opt/rust;;");
    stub("cargo", c.cargo);
    const ToolchainStatus s = check_toolchain(ToolchainMode::System, c.minimum);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.ready, c.ready);
    // The version shown is that of rustc even when cargo is the tool that is refused.
    EXPECT_EQ(s.components[0].version, "rustc 1.95.0 (59807616e 2026-04-14)");
    if (!c.ready) {
      EXPECT_EQ(s.components[0].problem,
                "too old (cargo 1.83.0; 1.84.0 or newer needed by the firmware's resolver setting)");
    }
  }
}

// A tool that prints no version cannot show that it is new enough: where a minimum
// applies it is refused, named with what it printed. The real rustc and cargo of this
// machine, where present, answer so that the check reads their versions.
TEST_F(ToolchainCheck, AToolThatPrintsNoVersionIsRefused) {
  const RustMinimum minimum{"1.81.0", "time 0.3.44, through stm32f4xx-hal 0.23.0", "1.84.0",
                            "the firmware's resolver setting"};
  // The tool on the PATH the test began with.
  const auto real = [&](const char* tool) -> std::string {
    // Goes through the saved PATH, since the current one holds only stubs. For "/usr/bin:/bin" the
    // first colon is at 8, so "/usr/bin" is tried and "/bin" is left. Then no colon is found, the
    // whole rest is tried, and the rest becomes empty, which ends the loop.
    std::string_view rest = old_path_;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const fs::path p = fs::path(rest.substr(0, colon)) / tool;
      // An empty PATH entry means the current folder. It gives a path without a parent and is
      // skipped, so a file that happens to lie there is not taken for the tool.
      if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return {};
  };
  // Taken from the user database because HOME already points into the test's folder.
  const passwd* user = ::getpwuid(::getuid());
  const std::string home = user && user->pw_dir ? user->pw_dir : "/";
  const std::string rustc_195 = "--version) echo 'rustc 1.95.0 (59807616e 2026-04-14)';;";
  const std::string cargo_195 = "--version) echo 'cargo 1.95.0 (f2d3ce0bd 2026-03-21)';;";
  const std::string failing = std::string("Toolchain incomplete ") + k_dash + " failing: Rust Compiler (";
  // A tool that exits with 0 but prints no version is listed as failing, with its output in
  // quotes, and not as too old. Without a minimum for that tool the same silence is accepted.
  const struct {
    const char* label;
    std::string rustc, cargo;
    RustMinimum minimum;
    std::string summary;  // empty: ready
  } cases[] = {
      {"cargo prints nothing", rustc_195, "--version) ;;", minimum,
       failing + "cargo: its --version printed no version (\"\"); 1.84.0 or newer needed by the firmware's resolver "
                 "setting)."},
      {"cargo prints a name", rustc_195, "--version) echo 'cargo (nightly)';;", minimum,
       failing + "cargo: its --version printed no version (\"cargo (nightly)\"); 1.84.0 or newer needed by the "
                 "firmware's resolver setting)."},
      {"no cargo minimum asked", rustc_195, "--version) ;;", k_f4, ""},
      {"rustc prints a name", "--version) echo 'rustc';;", cargo_195, minimum,
       failing + "rustc: its --version printed no version (\"rustc\"); 1.81.0 or newer needed by time 0.3.44, through "
                 "stm32f4xx-hal 0.23.0)."},
      // The rustup proxies find their toolchain through the user's home.
      {"the real rustc and cargo", "--version) HOME=" + home + " exec " + real("rustc") + " --version;;",
       "--version) HOME=" + home + " exec " + real("cargo") + " --version;;", minimum, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the row with the real tools ends this way, as the others end in a quote or an empty
    // answer. If either tool is not on this machine its path is empty and the script would have
    // nothing to run, so the row is left out.
    if (c.rustc.ends_with(" --version;;") && (real("rustc").empty() || real("cargo").empty())) continue;
    fs::remove_all(bin());
    fs::create_directories(bin());
    stub_rust();
    stub_cc();
    // The sysroot stays a fixed answer even for the real rustc, so that row tests only how its
    // version is read. The target comes from the rustup stub.
    stub("rustc", c.rustc + "\n'--print sysroot') echo /opt/rust;;");
    stub("cargo", c.cargo);
    const ToolchainStatus s = check_toolchain(ToolchainMode::System, c.minimum);
    EXPECT_EQ(s.summary, c.summary.empty() ? "Using System Toolchain." : c.summary);
    EXPECT_EQ(s.ready, c.summary.empty());
  }
}

// rustup installed but no toolchain chosen: rustc and cargo fail, and the check passes
// on rustup's own words, which name the fix: once (cargo says the same as rustc), as one
// line, without the backtrace that follows them. The target, which nothing can list,
// is not called missing.
TEST_F(ToolchainCheck, AFailingToolIsQuotedInItsOwnWords) {
  // Gets the saved PATH, as the fixture has already replaced the current one.
  const test::RustupWithoutDefault rustup(old_path_);
  stub_cc();
  // The folder with rustc and cargo goes first, and bin() adds only cc. stub_rust is not called,
  // as its working tools are not wanted here. TearDown puts the old PATH back.
  setenv("PATH", (rustup.bin().string() + ":" + bin().string()).c_str(), 1);
  for (const ToolchainMode mode : {ToolchainMode::Auto, ToolchainMode::System}) {
    SCOPED_TRACE(mode == ToolchainMode::Auto ? "Auto" : "System");
    const ToolchainStatus status = check_toolchain(mode, k_f4);
    EXPECT_FALSE(status.ready);
    // The target cannot be looked for: not called missing.
    EXPECT_EQ(status.system_shortfall, "failing: Rust Compiler (rustc: exit code 1, cargo: exit code 1)");
    // Both rustc and cargo fail, but one entry is expected, since they say the same. The size has
    // to be certain before front() is used below.
    ASSERT_EQ(status.tool_words.size(), 1u) << ::testing::PrintToString(status.tool_words);
    const std::string& words = status.tool_words.front();
    EXPECT_TRUE(words.starts_with("rustc says: error: rustup could not choose a version of rustc to run")) << words;
    EXPECT_NE(words.find("no default is configured"), std::string::npos) << words;
    EXPECT_NE(words.find("run 'rustup default stable'"), std::string::npos) << words;
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
    EXPECT_EQ(words.find("backtrace"), std::string::npos) << words;
    // The exact text can be compared only when the message is the one kept in the test support. A
    // real rustup may word the rest differently, so for it the checks above look for parts of the
    // message.
    if (!rustup.real()) {
      std::string message = test::RustupWithoutDefault::k_rustc_message;
      // Turns the first line end into a space, as the check joins the lines. The message must
      // contain a line end, or find would give no valid index.
      message[message.find('\n')] = ' ';
      EXPECT_EQ(words, "rustc says: " + message);
    }
  }
}

}  // namespace
}  // namespace qv
