// The firmware crate: its file texts, the cargo environment, and whole runs of
// write_firmware_project against a stub cargo that records its calls, and, where the
// machine has one, against the real cargo, offline.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/drain.h"
#include "support/run_program.h"
#include "support/stub_cargo.h"
#include "base/json.h"
#include "base/text.h"
#include "platforms/stm32/cargo_manifest.h"
#include "platforms/stm32/firmware_crate.h"
#include "platforms/stm32/firmware_dependencies.h"
#include "service/toolchain.h"  // parse_rust_version

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::drain;
using test::read_text;

// ---- Pieces ------------------------------------------------------------------------

TEST(FirmwareCrate, FileTexts) {
  ProgramRequest r;
  r.chip = "STM32G474RET6";
  r.flash_length = "1024K";
  EXPECT_EQ(memory_x_text(r),
            "MEMORY\n{\n  FLASH : ORIGIN = 0x08000000, LENGTH = 1024K\n  RAM : ORIGIN = 0x20000000, LENGTH = 128K\n}\n");
  EXPECT_EQ(cargo_config_text(r),
            "[build]\ntarget = \"thumbv7em-none-eabihf\"\n\n[target.thumbv7em-none-eabihf]\n"
            "runner = \"probe-rs run --chip stm32g474ret6\"\n"
            "rustflags = [\"-C\", \"link-arg=-Tlink.x\", \"-C\", \"linker=rust-lld\"]\n"
            "\n[resolver]\nincompatible-rust-versions = \"fallback\"\n");
  const std::string embed = embed_toml_text(r);
  EXPECT_EQ(std::count(embed.begin(), embed.end(), '\n'), 14);
  EXPECT_TRUE(embed.starts_with("[default.probe]\nprotocol = \"Swd\"\nconnect_under_reset = true\n\n"));
  EXPECT_TRUE(embed.ends_with("[default.general]\nchip = \"stm32g474ret6\"\n"));
  EXPECT_EQ(k_firmware_profiles.size(), 215u);
}

// ---- Runs --------------------------------------------------------------------------

// A scratch folder with a stub cargo first on PATH and an empty data folder, so that no
// managed toolchain is found unless the test makes one. Stand-ins for rustc, cc and
// rustup come first as well: the checks never ask the machine's own toolchain.
// Restores both variables.
class CrateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-crate-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "data");
    save("PATH", saved_path_);
    save("XDG_DATA_HOME", saved_data_);
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    write_stub(root_ / "bin/cargo");
    test::write_answering_tools(root_ / "bin");
    request_.project_dir = (root_ / "crate").string();
    request_.main_source = "fn main() {}\n";
  }
  void TearDown() override {
    restore("PATH", saved_path_);
    restore("XDG_DATA_HOME", saved_data_);
    fs::remove_all(root_);
  }

  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* value = std::getenv(name)) into = value;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  // Records "folder|arguments" of every call; `init` makes Cargo.toml and src/.
  void write_stub(const fs::path& at) const {
    std::ofstream(at) << "#!/bin/sh\n"
                         "printf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '"
                      << log().string()
                      << "'\n"
                         "if [ \"$1\" = init ]; then\n"
                         "  for last; do :; done\n"
                         "  mkdir -p \"$last/src\"\n"
                         "  printf '[package]\\nname = \"stm32_firmware\"\\n' > \"$last/Cargo.toml\"\n"
                         "fi\n";
    fs::permissions(at, fs::perms::owner_all);
  }

  fs::path log() const { return root_ / "calls.log"; }
  std::string dir() const { return request_.project_dir; }
  std::vector<std::string> calls() const {
    const std::string text = read_text(log());
    std::vector<std::string> lines;
    for (std::string_view line : split_on(text, "\n")) lines.emplace_back(line);
    return lines;
  }

  std::vector<std::string> run() {
    auto [tx, rx] = make_channel<std::string>();
    write_firmware_project(request_, resolve_cargo_command(request_.toolchain_mode, {}), tx);
    return drain(rx);
  }

  std::string manifest() const { return read_text(dir() + "/Cargo.toml"); }

  std::vector<std::string> file_lines() const {
    return {"# Generated memory.x with FLASH: 0x08000000 512K, RAM: 0x20000000 128K\n",
            "# Generated .cargo/config.toml for target thumbv7em-none-eabihf\n",
            "# Generated Embed.toml with connect_under_reset=true\n"};
  }

  // The lines of a run after the main source, for the default request.
  std::vector<std::string> dependency_lines() const {
    return {"# Checking dependencies...\n", "# Adding rtic-monotonics for chip: stm32f411ce\n",
            "# Dependencies written to " + dir() + "/Cargo.toml\n", "# Project generation complete.\n"};
  }

  std::vector<std::string> first_run_lines(const std::string& cargo) const {
    std::vector<std::string> lines = file_lines();
    const std::string init = "init --bin --vcs none --name stm32_firmware " + dir() + "\n";
    lines.insert(lines.end(), {"# Initializing Cargo project in " + dir() + "...\n", "> " + cargo + " " + init,
                               "# Firmware code generated to " + dir() + "/src/main.rs\n"});
    for (std::string& l : dependency_lines()) lines.push_back(std::move(l));
    return lines;
  }

  fs::path root_;
  std::optional<std::string> saved_path_, saved_data_;
  ProgramRequest request_;
};

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The Cargo.toml of the stub's `cargo init` once the request's dependencies and the Rust
// they need are in.
std::string stub_manifest(const ProgramRequest& request) {
  return "[package]\nname = \"stm32_firmware\"\nrust-version = \"" + firmware_rust_minimum(request.hal_crate).version +
         "\"\n\n" + dependency_table_text(firmware_dependencies(request)) + std::string(k_firmware_profiles);
}

TEST_F(CrateRun, FirstAndSecondProgram) {
  request_.toolchain_mode = ToolchainMode::Portable;  // no managed toolchain: the inherited PATH
  EXPECT_EQ(run(), first_run_lines("cargo"));
  EXPECT_EQ(calls(), std::vector<std::string>{fs::canonical(fs::current_path()).string() +
                                              "|init --bin --vcs none --name stm32_firmware " + dir()});
  EXPECT_EQ(read_text(dir() + "/memory.x"), memory_x_text(request_));
  EXPECT_EQ(read_text(dir() + "/.cargo/config.toml"), cargo_config_text(request_));
  EXPECT_EQ(read_text(dir() + "/Embed.toml"), embed_toml_text(request_));
  EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() {}\n");
  EXPECT_EQ(manifest(), stub_manifest(request_));
  struct stat info {};
  ASSERT_EQ(::stat((dir() + "/memory.x").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  request_.toolchain_mode = ToolchainMode::System;
  request_.main_source = "fn main() { loop {} }\n";
  std::vector<std::string> second = file_lines();
  second.push_back("# Checking if Cargo project exists... Yes (" + dir() + "/Cargo.toml)\n");
  second.push_back("# Skipping 'cargo init' (Project already initialized).\n");
  second.push_back("# Firmware code generated to " + dir() + "/src/main.rs\n");
  for (std::string& l : dependency_lines()) second.push_back(std::move(l));
  EXPECT_EQ(run(), second);
  EXPECT_EQ(calls().size(), 1u) << "cargo ran again";
  EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() { loop {} }\n");
  EXPECT_EQ(manifest(), stub_manifest(request_)) << "the profiles once, the dependencies once";
}

// Each Program leaves exactly the dependencies and chip features of its own request,
// also in a crate folder that another chip and another math library used before.
TEST_F(CrateRun, ChangingTheChipReplacesTheFeatures) {
  request_.toolchain_mode = ToolchainMode::Portable;
  request_.micromath = true;
  run();
  request_.micromath = false;
  request_.chip = "STM32F405RG";
  request_.hal_features = "[\"stm32f405\"]";
  run();
  EXPECT_EQ(manifest(), stub_manifest(request_));
  EXPECT_EQ(occurrences(manifest(), "micromath"), 0u);

  request_.chip = "STM32G431CB";
  request_.hal_crate = "stm32g4xx-hal";
  request_.hal_features = "[\"stm32g431\"]";
  run();
  EXPECT_EQ(manifest(),
            "[package]\nname = \"stm32_firmware\"\nrust-version = \"1.84.0\"\n\n"
            "[dependencies]\n"
            "cortex-m = \"=0.7.7\"\n"
            "cortex-m-rt = \"=0.7.5\"\n"
            "embedded-hal = \"=1.0.0\"\n"
            "rtic = { version = \"=2.1.0\", features = [\"thumbv7-backend\"] }\n"
            "panic-halt = \"=0.2.0\"\n"
            "rtt-target = \"=0.6.0\"\n"
            "stm32-metapac = { version = \"=15.0.0\", features = [\"stm32g431cb\"] }\n"
            "rtic-monotonics = { version = \"=2.1.0\", features = [\"stm32_tim2\", \"stm32g431cb\"] }\n"
            "stm32g4xx-hal = { git = \"https://github.com/stm32-rs/stm32g4xx-hal\", "
            "rev = \"f756ca4cdaa171547952a57ad2ef5a016a4c62a6\", features = [\"stm32g431\"] }\n" +
                std::string(k_firmware_profiles));
  EXPECT_EQ(calls().size(), 1u) << "only the first Program runs cargo init";
}

TEST_F(CrateRun, HandWrittenReleaseProfileIsLeftAlone) {
  fs::create_directories(dir() + "/src");
  const std::string hand_written = "[package]\nname = \"stm32_firmware\"\nedition = \"2024\"\n\n[profile.release]\nopt-level = \"s\"\n";
  std::ofstream(dir() + "/Cargo.toml") << hand_written;
  run();
  EXPECT_EQ(manifest(), "[package]\nname = \"stm32_firmware\"\nedition = \"2024\"\nrust-version = \"1.85.0\"\n\n"
                        "[profile.release]\nopt-level = \"s\"\n\n" +
                            dependency_table_text(firmware_dependencies(request_)))
      << "the edition's first release, later than the crates' 1.84.0";
}

// A Cargo.toml that does not parse is left as it is, the parser's reason reported.
TEST_F(CrateRun, AManifestThatDoesNotParseIsLeftAlone) {
  fs::create_directories(dir() + "/src");
  const std::string broken = "[package]\nname = \"stm32_firmware\"\n[dependencies]\na = \"1\"\n[dependencies]\n";
  std::ofstream(dir() + "/Cargo.toml") << broken;
  const std::vector<std::string> lines = run();
  const std::string refusal = "# Failed to write the dependencies to " + dir() + "/Cargo.toml: Cargo.toml does not parse: ";
  const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(refusal); });
  ASSERT_NE(said, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(said->find("cannot redefine existing table 'dependencies'"), std::string::npos) << *said;
  EXPECT_TRUE(said->ends_with("(line 5, column 1)\n")) << *said;
  EXPECT_EQ(manifest(), broken);
}

// Manifests that once took the TOML parser to undefined behaviour: refused with a line,
// left byte for byte.
TEST_F(CrateRun, ManifestsThatBreakTheParserAreLeftAlone) {
  fs::create_directories(dir() + "/src");
  for (const std::string hostile : {"[\xCC\xA4", "[\xC3\xA9]\n", "[%ack/dge]\nna"}) {
    SCOPED_TRACE(hostile);
    std::ofstream(dir() + "/Cargo.toml", std::ios::binary) << hostile;
    const std::vector<std::string> lines = run();
    const std::string refusal = "# Failed to write the dependencies to " + dir() + "/Cargo.toml: Cargo.toml does not parse: ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(refusal); }))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(manifest(), hostile);
  }
}

// A hand-written manifest still parses after a Program, for our parser and, where the
// machine has one, for cargo: the profiles it lacks are added, one it declares is not
// declared again, and the next Program changes nothing.
TEST_F(CrateRun, HandWrittenProfilesAreNotDeclaredTwice) {
  restore("PATH", saved_path_);
  const std::optional<fs::path> cargo = test::find_on_path("cargo");
  fs::create_directories(dir() + "/src");
  const std::string rust_version = "rust-version = \"" + firmware_rust_minimum(request_.hal_crate).version + "\"";
  const struct {
    const char* label;
    const char* manifest;
    const char* said;  // a line of the run, if any
  } cases[] = {
      {"[profile.dev]", "[package]\nname = \"stm32_firmware\"\n\n[profile.dev]\nopt-level = 1\n", nullptr},
      {"an inline profile table", "profile = {}\n[package]\nname = \"stm32_firmware\"\n",
       "Cargo.toml: Cannot add the build profiles: profile is an inline table, which headers cannot add to\n"},
      {"a byte-order mark, an old rust-version", "\xEF\xBB\xBF[package]\nname = \"stm32_firmware\"\nrust-version = \"1.60\"\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(dir() + "/Cargo.toml") << c.manifest;
    const std::vector<std::string> lines = run();
    const std::string text = manifest();
    EXPECT_TRUE(set_package_rust_version(text, "1.0.0")) << "does not parse:\n" << text;
    EXPECT_EQ(occurrences(text, dependency_table_text(firmware_dependencies(request_))), 1u) << text;
    EXPECT_EQ(occurrences(text, rust_version), 1u) << text;
    if (cargo) {
      const int rc = test::run_program({cargo->string(), "metadata", "--no-deps", "--offline", "--format-version", "1",
                                        "--manifest-path", dir() + "/Cargo.toml"},
                                       root_ / "out.txt", root_ / "err.txt");
      EXPECT_EQ(rc, 0) << read_text(root_ / "err.txt");
    }
    if (c.said) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "# Build profiles not added to " + dir() + "/" + c.said), lines.end())
          << ::testing::PrintToString(lines);
    }
    run();
    EXPECT_EQ(manifest(), text);
  }
}

TEST_F(CrateRun, UnsavedProjectNamesItsFolder) {
  request_.toolchain_mode = ToolchainMode::Portable;
  request_.unsaved_project = true;
  const std::vector<std::string> lines = run();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "# Project not saved: its own firmware crate is " + dir() +
                          " (once saved, stm32_firmware beside the project file).\n");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), first_run_lines("cargo"));
}

// The managed toolchain's cargo runs only when the toolchain is complete; cut short
// (here: without its stamp) it gives no environment. Auto takes the system's first, as
// ensure_toolchain does.
TEST_F(CrateRun, TheManagedToolchainOnlyWhenComplete) {
  const fs::path tools = root_ / "data/com.velmorrow.quorvane/tools";
  fs::create_directories(tools / "rust/bin");
  fs::create_directories(tools / "rust/lib/rustlib/thumbv7em-none-eabihf");
  fs::create_directories(tools / "zig");
  const fs::path managed_cargo = tools / "rust/bin/cargo";
  write_stub(managed_cargo);
  std::ofstream(tools / "rust/bin/rustc") << "";
  std::ofstream(tools / "zig/zig") << "";
  std::ofstream(tools / "version.txt") << "rust-1.93.1_zig-0.15.2";
  request_.toolchain_mode = ToolchainMode::Portable;
  EXPECT_EQ(run(), first_run_lines(managed_cargo.string()));

  const std::optional<CargoEnvironment> env = resolve_cargo_command(ToolchainMode::Portable, {});
  ASSERT_TRUE(env);
  EXPECT_EQ(cargo_program(env), managed_cargo.string());
  EXPECT_TRUE(env->at("PATH").starts_with((tools / "rust/bin").string() + ":"));
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::Auto, {}), (CargoEnvironment{{"PATH", std::getenv("PATH")}}));

  fs::remove(tools / "version.txt");
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::Portable, {}), std::nullopt);
}

TEST_F(CrateRun, EnvironmentOfEachMode) {
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::Portable, {}), std::nullopt) << "no managed toolchain";
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System, {}), (CargoEnvironment{{"PATH", std::getenv("PATH")}}));
  unsetenv("PATH");
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System, {}), CargoEnvironment{});
  EXPECT_EQ(cargo_program(CargoEnvironment{}), "cargo");
  EXPECT_EQ(cargo_program(std::nullopt), "cargo");
  setenv("PATH", "/usr/bin:\xff", 1);
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System, {}), CargoEnvironment{}) << "not UTF-8";
}

TEST_F(CrateRun, FailuresAreReportedAndTheRestGoesOn) {
  setenv("PATH", (root_ / "data").c_str(), 1);  // no cargo anywhere
  request_.toolchain_mode = ToolchainMode::Portable;
  const std::vector<std::string> lines = run();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_TRUE(lines[5].starts_with("# Failed to execute cargo init: ")) << lines[5];
  EXPECT_EQ(lines[6], "# Failed to write to " + dir() + "/src/main.rs\n");
  EXPECT_EQ(lines[7], "# Checking dependencies...\n");
  EXPECT_TRUE(lines[9].starts_with("# Failed to write the dependencies to " + dir() + "/Cargo.toml: ")) << lines[9];
  EXPECT_EQ(lines.back(), "# Project generation complete.\n");
  EXPECT_FALSE(fs::exists(dir() + "/Cargo.toml"));
}

TEST_F(CrateRun, FolderThatCannotBeMadeEndsAtOnce) {
  std::ofstream(root_ / "file") << "x";
  request_.project_dir = (root_ / "file/crate").string();
  request_.toolchain_mode = ToolchainMode::Portable;  // Auto would ask the stub for its version
  request_.unsaved_project = true;
  const std::vector<std::string> lines = run();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("# Failed to create directory " + request_.project_dir + ": ")) << lines[0];
  EXPECT_FALSE(fs::exists(log())) << "cargo was run";
}

// ---- The real cargo, offline -------------------------------------------------------

// The "major.minor.patch" parts of a release.
std::vector<int> release_parts(std::string_view version) {
  std::vector<int> parts;
  for (std::string_view part : split_on(version, ".")) parts.push_back(std::stoi(std::string(part)));
  return parts;
}

// The next breaking release after `version`.
std::string newer_release(std::string_view version) {
  const std::vector<int> p = release_parts(version);
  return p[0] == 0 ? "0." + std::to_string(p[1] + 1) + ".0" : std::to_string(p[0] + 1) + ".0.0";
}

// The release a row requires that raises the Rust it needs, when the row names one
// alone ("time 0.3.44"): {name, version}.
std::optional<std::pair<std::string, std::string>> raising_release(const FirmwareCrate& row) {
  const std::vector<std::string_view> words = split_on(row.raised_by, " ");
  if (words.size() != 2) return std::nullopt;
  return std::pair{std::string(words[0]), std::string(words[1])};
}

// A stand-in crate without dependencies that says which Rust it needs.
void write_leaf_stand_in(const fs::path& vendor, const std::string& name, const std::string& version,
                         std::string_view rust_version) {
  const fs::path dir = vendor / (name + "-" + version);
  fs::create_directories(dir / "src");
  std::ofstream(dir / "src/lib.rs") << "#![no_std]\n";
  std::ofstream(dir / ".cargo-checksum.json") << R"({"files":{},"package":null})";
  std::ofstream(dir / "Cargo.toml") << "[package]\nname = \"" << name << "\"\nversion = \"" << version
                                    << "\"\nedition = \"2021\"\nrust-version = \"" << rust_version << "\"\n";
}

// crates.io stand-ins on disk, a directory source of path crates: every crate of the
// table that comes from crates.io at its release and at a newer, breaking one, each
// declaring `features`. rtic-monotonics depends on stm32-metapac as its row says its
// own Cargo.toml does (the newer one on the newer metapac) and hands the chip features
// on to it, as the real crate does. A release that raises a row's Rust (time 0.3.44
// under stm32f4xx-hal) is required by it and offered twice: at that release with the
// Rust its row records, and at a later patch release that needs a Rust no toolchain has.
void write_stand_in_crates(const fs::path& vendor, const std::vector<std::string>& features,
                           const std::vector<std::string>& chip_features) {
  for (const FirmwareCrate& row : k_firmware_crates) {
    if (row.version.empty()) continue;
    const auto raising = raising_release(row);
    if (raising) {
      write_leaf_stand_in(vendor, raising->first, raising->second, row.raised_to);
      const std::vector<int> p = release_parts(raising->second);
      write_leaf_stand_in(vendor, raising->first,
                          std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2] + 3), "1.200.0");
    }
    for (const bool newer : {false, true}) {
      const std::string version = newer ? newer_release(row.version) : std::string(row.version);
      const fs::path dir = vendor / (std::string(row.name) + "-" + version);
      fs::create_directories(dir / "src");
      std::ofstream(dir / "src/lib.rs") << "#![no_std]\n";
      std::ofstream(dir / ".cargo-checksum.json") << R"({"files":{},"package":null})";
      std::ofstream manifest(dir / "Cargo.toml");
      manifest << "[package]\nname = \"" << row.name << "\"\nversion = \"" << version << "\"\nedition = \"2021\"\n";
      std::string dependencies;
      if (!row.shares.empty()) {
        const std::string shared = newer ? newer_release(row.shares_version) : std::string(row.shares_version);
        dependencies += std::string(row.shares) + " = \"" + shared + "\"\n";
      }
      if (raising) dependencies += raising->first + " = \"" + raising->second + "\"\n";
      if (!dependencies.empty()) manifest << "\n[dependencies]\n" << dependencies;
      manifest << "\n[features]\n";
      for (const std::string& f : features) {
        const bool handed_on = !row.shares.empty() &&
                               std::find(chip_features.begin(), chip_features.end(), f) != chip_features.end();
        manifest << f << " = [" << (handed_on ? "\"" + std::string(row.shares) + "/" + f + "\"" : "") << "]\n";
      }
    }
  }
}

// The versions of each package of a Cargo.lock.
std::map<std::string, std::vector<std::string>> locked_versions(const std::string& lock) {
  std::map<std::string, std::vector<std::string>> versions;
  std::string name;
  for (std::string_view line : split_on(lock, "\n")) {
    if (line.starts_with("name = \"")) name = std::string(line.substr(8, line.size() - 9));
    if (line.starts_with("version = \"") && !name.empty())
      versions[name].push_back(std::string(line.substr(11, line.size() - 12)));
  }
  return versions;
}

// The real cargo makes the crate and reads the Cargo.toml written for F411, then F405,
// then G431 in the same folder: exact requirements, the G4 HAL at its commit, exactly
// the current chip's features, and the rust-version its crates need (or its edition,
// when later). Between the Programs a comment and a string with """ stand under
// [package], which once made each Program add a table of its own. For the F4 chips it
// resolves the dependencies against stand-ins that offer newer releases, with the
// crate's own cargo configuration: each crate is locked at its release, one
// stm32-metapac serves the firmware and rtic-monotonics, and of the time releases the
// HAL accepts the one that builds with the package's rust-version. (The G4 HAL comes
// from its git repository, which cannot be fetched offline, so the G431 crate is read,
// not resolved.) Resolved again without the setting, the later release comes in.
TEST_F(CrateRun, RealCargoOffline) {
  restore("PATH", saved_path_);
  const std::optional<fs::path> cargo = test::find_on_path("cargo");
  if (!cargo) GTEST_SKIP() << "no cargo on PATH: the real cargo is not checked";
  request_.toolchain_mode = ToolchainMode::System;

  ProgramRequest f411 = request_;
  f411.uses_trig = true;
  ProgramRequest f405 = request_;
  f405.chip = "STM32F405RG";
  f405.hal_features = "[\"stm32f405\"]";
  f405.micromath = true;
  ProgramRequest g431 = request_;
  g431.chip = "STM32G431CB";
  g431.hal_crate = "stm32g4xx-hal";
  g431.hal_features = "[\"stm32g431\"]";
  const std::vector<ProgramRequest> steps{f411, f405, g431};

  std::vector<std::string> features, chip_features;
  for (const ProgramRequest& r : steps)
    for (const FirmwareDependency& d : firmware_dependencies(r))
      for (const std::string& f : d.features) {
        if (std::find(features.begin(), features.end(), f) == features.end()) features.push_back(f);
        if (d.crate == "stm32-metapac") chip_features.push_back(f);
      }
  const fs::path vendor = root_ / "vendor";
  write_stand_in_crates(vendor, features, chip_features);
  const std::vector<std::string> stand_ins{"--config", "source.crates-io.replace-with=\"stand-ins\"", "--config",
                                           "source.stand-ins.directory=\"" + vendor.string() + "\""};
  const std::string manifest_path = dir() + "/Cargo.toml";
  const auto cargo_run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), cargo->string());
    const int rc = test::run_program(args, root_ / "out.txt", root_ / "err.txt");
    EXPECT_EQ(rc, 0) << args[1] << ": " << read_text(root_ / "err.txt");
    return read_text(root_ / "out.txt");
  };

  for (const ProgramRequest& step : steps) {
    SCOPED_TRACE(step.chip);
    request_ = step;
    EXPECT_EQ(run().back(), "# Project generation complete.\n");
    if (step.chip == f411.chip) {
      const std::string text = manifest();
      const std::size_t package = text.find("[package]\n");
      ASSERT_NE(package, std::string::npos) << text;
      std::ofstream(manifest_path) << text.substr(0, package + 10) << "# docs may use \"\"\" strings\n"
                                   << "description = 'say \"\"\" here'\n" << text.substr(package + 10);
    }
    const std::string text = manifest();
    const std::vector<FirmwareDependency> rows = firmware_dependencies(step);
    EXPECT_EQ(occurrences(text, dependency_table_text(rows)), 1u) << text;
    EXPECT_EQ(occurrences(text, "dependencies"), 1u) << text;
    EXPECT_EQ(occurrences(text, "[profile.release]"), 1u) << text;
    EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() {}\n");

    // What cargo reads of it.
    Result<json::Value> metadata = json::parse(cargo_run(
        {"metadata", "--no-deps", "--offline", "--format-version", "1", "--manifest-path", manifest_path}));
    ASSERT_TRUE(metadata) << metadata.error();
    const json::Value& package = (*metadata)["packages"][0];
    const std::map<std::string, std::string> edition_first{
        {"2015", "1.0.0"}, {"2018", "1.31.0"}, {"2021", "1.56.0"}, {"2024", "1.85.0"}};
    const std::string needed = firmware_rust_minimum(step.hal_crate).version;
    const std::string edition = edition_first.at(package["edition"].get<std::string>());
    EXPECT_EQ(package["rust_version"], *parse_rust_version(edition) > *parse_rust_version(needed) ? edition : needed);
    const json::Value& read = package["dependencies"];
    ASSERT_EQ(read.size(), rows.size()) << read.dump();
    for (const FirmwareDependency& d : rows) {
      const auto entry =
          std::find_if(read.begin(), read.end(), [&](const json::Value& e) { return e["name"] == d.crate; });
      ASSERT_NE(entry, read.end()) << d.crate;
      const FirmwareCrate* row = find_firmware_crate(d.crate);
      ASSERT_NE(row, nullptr) << d.crate;
      if (row->git.empty()) {
        EXPECT_EQ((*entry)["req"], "=" + std::string(row->version)) << d.crate;
      } else {
        EXPECT_EQ((*entry)["source"], "git+" + std::string(row->git) + "?rev=" + std::string(row->rev)) << d.crate;
      }
      EXPECT_EQ((*entry)["features"].get<std::vector<std::string>>(), d.features) << d.crate;
    }
    if (step.hal_crate != "stm32f4xx-hal") continue;

    // What it resolves it to.
    std::vector<std::string> lock_args{"generate-lockfile", "--offline", "--manifest-path", manifest_path,
                                       "--config", dir() + "/.cargo/config.toml"};
    lock_args.insert(lock_args.end(), stand_ins.begin(), stand_ins.end());
    cargo_run(lock_args);
    const std::map<std::string, std::vector<std::string>> locked = locked_versions(read_text(dir() + "/Cargo.lock"));
    for (const FirmwareDependency& d : rows) {
      const auto versions = locked.find(d.crate);
      ASSERT_NE(versions, locked.end()) << d.crate << " not locked";
      EXPECT_EQ(versions->second, std::vector<std::string>{std::string(find_firmware_crate(d.crate)->version)})
          << d.crate;
    }
    const auto raising = raising_release(*find_firmware_crate(step.hal_crate));
    ASSERT_TRUE(raising);
    EXPECT_EQ(locked.at(raising->first), std::vector<std::string>{raising->second});

    // Without the setting, as a cargo before 1.84 resolves, the later release is taken.
    lock_args.insert(lock_args.end(), {"--config", "resolver.incompatible-rust-versions=\"allow\""});
    cargo_run(lock_args);
    const std::vector<std::string> unheld = locked_versions(read_text(dir() + "/Cargo.lock")).at(raising->first);
    ASSERT_EQ(unheld.size(), 1u);
    EXPECT_NE(unheld[0], raising->second) << "the setting made no difference to what cargo resolves";
  }
}

}  // namespace
}  // namespace qv
