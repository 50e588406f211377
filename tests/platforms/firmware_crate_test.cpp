// The firmware crate: its file texts, the dependency rows, the cargo environment, and
// whole runs of write_firmware_project against a stub cargo that records its calls
// (and, where the machine has one, against the real cargo, offline).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/drain.h"
#include "support/run_program.h"
#include "base/text.h"
#include "platforms/stm32/firmware_crate.h"
#include "platforms/stm32/hardware_registry.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::drain;
using test::read_text;

// ---- Pieces ------------------------------------------------------------------------

TEST(FirmwareCrate, CrateFeatureChip) {
  const struct {
    const char* chip;
    const char* feature;
  } cases[] = {
      {"STM32F411CE", "stm32f411ce"},  {"STM32G474RET6", "stm32g474re"}, {"STM32F411CEU6", "stm32f411ce"},
      {"stm32f4", "stm32f4"},          {"ABCDEFGHIJKLMN", "abcdefghijklmn"},
  };
  for (const auto& c : cases) EXPECT_EQ(crate_feature_chip(c.chip), c.feature) << c.chip;
}

TEST(FirmwareCrate, HalFeatureList) {
  using Features = std::vector<std::string>;
  const struct {
    const char* text;
    Features features;
  } cases[] = {
      {"[\"stm32f411\"]", {"stm32f411"}},
      {"stm32f411", {"stm32f411"}},
      {"", {}},
      {"[\"stm32f411\", \"rt\"]", {"stm32f411", "rt"}},
      {"[[\"a\",,  b ]]]", {"a", "b"}},
      {"][\"a\"[]", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hal_feature_list(c.text), c.features) << c.text;
}

std::vector<std::string> crates(const std::vector<CargoDependency>& rows) {
  std::vector<std::string> names;
  for (const CargoDependency& d : rows) names.push_back(d.crate);
  return names;
}

TEST(FirmwareCrate, DependencyRows) {
  const ProgramRequest defaults;
  const std::vector<CargoDependency> rows = firmware_dependencies(defaults);
  EXPECT_EQ(crates(rows), (std::vector<std::string>{"cortex-m", "cortex-m-rt", "embedded-hal", "rtic", "panic-halt",
                                                    "rtt-target", "stm32-metapac", "rtic-monotonics", "stm32f4xx-hal"}));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[7], (CargoDependency{{}, "rtic-monotonics", "2.1.0", {"stm32_tim2", "stm32f411ce"}}));
  EXPECT_EQ(rows[8], (CargoDependency{{}, "stm32f4xx-hal", "0.23.0", {"stm32f411"}}));
  for (const CargoDependency& d : rows) EXPECT_TRUE(d.version) << d.crate << " is added without a version";
  EXPECT_EQ(rows[0].line, "# Checking dependencies...\n");
  EXPECT_EQ(rows[6].line, "# Adding rtic-monotonics for chip: stm32f411ce\n");

  ProgramRequest trig;
  trig.uses_trig = true;
  EXPECT_EQ(firmware_dependencies(trig)[6],
            (CargoDependency{"# Adding libm dependency (trig detected)...\n", "libm", "0.2.8", {}}));
  trig.micromath = true;
  const std::vector<CargoDependency> micromath = firmware_dependencies(trig);
  EXPECT_EQ(micromath[6], (CargoDependency{"# Adding Micromath dependency...\n", "micromath", "1.1", {}}));
  const std::vector<std::string> names = crates(micromath);
  EXPECT_EQ(std::find(names.begin(), names.end(), "libm"), names.end());

  ProgramRequest g4;
  g4.chip = "STM32G474RET6";
  g4.rtic_timer = "TIM5";
  g4.hal_features = "";
  const std::vector<CargoDependency> g4_rows = firmware_dependencies(g4);
  EXPECT_EQ(g4_rows[6].features, std::vector<std::string>{"stm32g474re"});
  EXPECT_EQ(g4_rows[7].features, (std::vector<std::string>{"stm32_tim5", "stm32g474re"}));
  EXPECT_TRUE(g4_rows[8].features.empty());
}

// Every HAL crate a hardware definition names has its version in the table.
TEST(FirmwareCrate, EveryHalCrateHasAVersion) {
  const auto& families = global_hardware_registry().families;
  ASSERT_FALSE(families.empty());
  for (const auto& [name, family] : families)
    EXPECT_TRUE(family.metadata.hal_crate && firmware_crate_version(*family.metadata.hal_crate)) << name;
  EXPECT_EQ(firmware_crate_version("serde"), std::nullopt);
}

TEST(FirmwareCrate, FileTexts) {
  ProgramRequest r;
  r.chip = "STM32G474RET6";
  r.flash_length = "1024K";
  EXPECT_EQ(memory_x_text(r),
            "MEMORY\n{\n  FLASH : ORIGIN = 0x08000000, LENGTH = 1024K\n  RAM : ORIGIN = 0x20000000, LENGTH = 128K\n}\n");
  EXPECT_EQ(cargo_config_text(r),
            "[build]\ntarget = \"thumbv7em-none-eabihf\"\n\n[target.thumbv7em-none-eabihf]\n"
            "runner = \"probe-rs run --chip stm32g474ret6\"\n"
            "rustflags = [\"-C\", \"link-arg=-Tlink.x\", \"-C\", \"linker=rust-lld\"]\n");
  const std::string embed = embed_toml_text(r);
  EXPECT_EQ(std::count(embed.begin(), embed.end(), '\n'), 14);
  EXPECT_TRUE(embed.starts_with("[default.probe]\nprotocol = \"Swd\"\nconnect_under_reset = true\n\n"));
  EXPECT_TRUE(embed.ends_with("[default.general]\nchip = \"stm32g474ret6\"\n"));
  EXPECT_EQ(k_firmware_profiles.size(), 215u);
}

// ---- Runs --------------------------------------------------------------------------

// A scratch folder with a stub cargo first on PATH and an empty data folder, so that no
// managed toolchain is found unless the test makes one. Restores both variables.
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
    write_firmware_project(request_, tx);
    return drain(rx);
  }

  // The lines of a run after the init part, cargo named `cargo`.
  static std::vector<std::string> dependency_lines(const std::string& cargo) {
    return {"# Checking dependencies...\n",
            "> " + cargo + " add cortex-m@0.7.7\n",
            "> " + cargo + " add cortex-m-rt@0.7.3\n",
            "> " + cargo + " add embedded-hal@1.0.0\n",
            "> " + cargo + " add rtic@2.1.0 --features thumbv7-backend\n",
            "> " + cargo + " add panic-halt@0.2.0\n",
            "> " + cargo + " add rtt-target@0.6.0\n",
            "# Adding rtic-monotonics for chip: stm32f411ce\n",
            "> " + cargo + " add stm32-metapac@16.0.0 --features stm32f411ce\n",
            "> " + cargo + " add rtic-monotonics@2.1.0 --features stm32_tim2 --features stm32f411ce\n",
            "> " + cargo + " add stm32f4xx-hal@0.23.0 --features stm32f411\n",
            "# Project generation complete.\n"};
  }

  std::vector<std::string> file_lines() const {
    return {"# Generated memory.x with FLASH: 0x08000000 512K, RAM: 0x20000000 128K\n",
            "# Generated .cargo/config.toml for target thumbv7em-none-eabihf\n",
            "# Generated Embed.toml with connect_under_reset=true\n"};
  }

  std::vector<std::string> first_run_lines(const std::string& cargo) const {
    std::vector<std::string> lines = file_lines();
    const std::string init = "init --bin --vcs none --name stm32_firmware " + dir() + "\n";
    lines.insert(lines.end(), {"> cargo " + init, "# Initializing Cargo project in " + dir() + "...\n",
                               "> " + cargo + " " + init, "# Firmware code generated to " + dir() + "/src/main.rs\n"});
    for (std::string& l : dependency_lines(cargo)) lines.push_back(std::move(l));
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

TEST_F(CrateRun, FirstAndSecondProgram) {
  request_.toolchain_mode = ToolchainMode::Portable;  // no managed toolchain: the inherited PATH
  EXPECT_EQ(run(), first_run_lines("cargo"));
  const std::string crate = fs::canonical(dir()).string() + "|add ";
  const std::vector<std::string> expected_calls{
      fs::canonical(fs::current_path()).string() + "|init --bin --vcs none --name stm32_firmware " + dir(),
      crate + "cortex-m@0.7.7",
      crate + "cortex-m-rt@0.7.3",
      crate + "embedded-hal@1.0.0",
      crate + "rtic@2.1.0 --features thumbv7-backend",
      crate + "panic-halt@0.2.0",
      crate + "rtt-target@0.6.0",
      crate + "stm32-metapac@16.0.0 --features stm32f411ce",
      crate + "rtic-monotonics@2.1.0 --features stm32_tim2 --features stm32f411ce",
      crate + "stm32f4xx-hal@0.23.0 --features stm32f411",
  };
  EXPECT_EQ(calls(), expected_calls);
  EXPECT_EQ(read_text(dir() + "/memory.x"), memory_x_text(request_));
  EXPECT_EQ(read_text(dir() + "/.cargo/config.toml"), cargo_config_text(request_));
  EXPECT_EQ(read_text(dir() + "/Embed.toml"), embed_toml_text(request_));
  EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() {}\n");
  EXPECT_EQ(read_text(dir() + "/Cargo.toml"),
            "[package]\nname = \"stm32_firmware\"\n" + std::string(k_firmware_profiles));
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
  for (std::string& l : dependency_lines("cargo")) second.push_back(std::move(l));
  EXPECT_EQ(run(), second);
  EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() { loop {} }\n");
  EXPECT_EQ(occurrences(read_text(dir() + "/Cargo.toml"), "[profile.release]"), 1u);
}

TEST_F(CrateRun, HandWrittenReleaseProfileIsLeftAlone) {
  fs::create_directories(dir() + "/src");
  const std::string manifest = "[package]\nname = \"stm32_firmware\"\n\n[profile.release]\nopt-level = \"s\"\n";
  std::ofstream(dir() + "/Cargo.toml") << manifest;
  run();
  EXPECT_EQ(read_text(dir() + "/Cargo.toml"), manifest);
}

TEST_F(CrateRun, AutoPrefersTheManagedToolchain) {
  const fs::path tools = root_ / "data/com.velmorrow.quorvane/tools";
  fs::create_directories(tools / "rust/bin");
  fs::create_directories(tools / "zig");
  const fs::path managed_cargo = tools / "rust/bin/cargo";
  write_stub(managed_cargo);
  request_.toolchain_mode = ToolchainMode::Auto;
  EXPECT_EQ(run(), first_run_lines(managed_cargo.string()));

  const std::optional<CargoEnvironment> env = resolve_cargo_command(ToolchainMode::Auto);
  ASSERT_TRUE(env);
  EXPECT_EQ(cargo_program(env), managed_cargo.string());
  EXPECT_TRUE(env->at("PATH").starts_with((tools / "rust/bin").string() + ":"));
}

TEST_F(CrateRun, EnvironmentOfEachMode) {
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::Portable), std::nullopt) << "no managed toolchain";
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System), (CargoEnvironment{{"PATH", std::getenv("PATH")}}));
  unsetenv("PATH");
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System), CargoEnvironment{});
  EXPECT_EQ(cargo_program(CargoEnvironment{}), "cargo");
  EXPECT_EQ(cargo_program(std::nullopt), "cargo");
  setenv("PATH", "/usr/bin:\xff", 1);
  EXPECT_EQ(resolve_cargo_command(ToolchainMode::System), CargoEnvironment{}) << "not UTF-8";
}

TEST_F(CrateRun, FailuresAreReportedAndTheRestGoesOn) {
  setenv("PATH", (root_ / "data").c_str(), 1);  // no cargo anywhere
  request_.toolchain_mode = ToolchainMode::Portable;
  const std::vector<std::string> lines = run();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_TRUE(lines[6].starts_with("# Failed to execute cargo init: ")) << lines[6];
  EXPECT_EQ(lines[7], "# Failed to write to " + dir() + "/src/main.rs\n");
  std::size_t failed_adds = 0;
  for (const std::string& l : lines) failed_adds += l.starts_with("# Failed to execute cargo add: ");
  EXPECT_EQ(failed_adds, 9u);
  EXPECT_EQ(lines.back(), "# Project generation complete.\n");
  EXPECT_FALSE(fs::exists(dir() + "/Cargo.toml"));
}

TEST_F(CrateRun, FolderThatCannotBeMadeEndsAtOnce) {
  std::ofstream(root_ / "file") << "x";
  request_.project_dir = (root_ / "file/crate").string();
  request_.toolchain_mode = ToolchainMode::Portable;  // Auto would ask the stub for its version
  const std::vector<std::string> lines = run();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("# Failed to create directory " + request_.project_dir + ": ")) << lines[0];
  EXPECT_FALSE(fs::exists(log())) << "cargo was run";
}

TEST_F(CrateRun, RealCargoInitOffline) {
  restore("PATH", saved_path_);
  const std::optional<fs::path> cargo = test::find_on_path("cargo");
  if (!cargo) GTEST_SKIP() << "no cargo on PATH: the real cargo init is not checked";
  setenv("CARGO_NET_OFFLINE", "true", 1);
  request_.toolchain_mode = ToolchainMode::System;
  const std::vector<std::string> lines = run();
  unsetenv("CARGO_NET_OFFLINE");
  EXPECT_EQ(lines.back(), "# Project generation complete.\n");
  const std::string manifest = read_text(dir() + "/Cargo.toml");
  EXPECT_NE(manifest.find("name = \"stm32_firmware\""), std::string::npos) << manifest;
  EXPECT_EQ(occurrences(manifest, "[profile.release]"), 1u);
  EXPECT_EQ(read_text(dir() + "/src/main.rs"), "fn main() {}\n");
}

// A crates.io stand-in on disk (a local registry: the index alone, enough for `cargo
// add`) where every firmware dependency has its pinned release and a newer, breaking
// one with the features the firmware asks for.
void write_stand_in_registry(const fs::path& registry) {
  const auto index_path = [](const std::string& name) {
    if (name.size() <= 2) return std::to_string(name.size()) + "/" + name;
    if (name.size() == 3) return "3/" + name.substr(0, 1) + "/" + name;
    return name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name;
  };
  for (const FirmwareCrateVersion& row : k_firmware_crate_versions) {
    std::vector<int> parts;
    for (std::string_view part : split_on(row.version, ".")) parts.push_back(std::stoi(std::string(part)));
    parts.resize(3, 0);
    const std::string pinned = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
    const std::string newer = parts[0] == 0 ? "0." + std::to_string(parts[1] + 1) + ".0" : std::to_string(parts[0] + 1) + ".0.0";
    const fs::path file = registry / "index" / index_path(std::string(row.crate));
    fs::create_directories(file.parent_path());
    std::ofstream index(file);
    for (const std::string& version : {pinned, newer})
      index << R"({"name":")" << row.crate << R"(","vers":")" << version
            << R"(","deps":[],"cksum":")" << std::string(64, '0')
            << R"(","features":{"thumbv7-backend":[],"stm32f411ce":[],"stm32_tim2":[],"stm32f411":[]},"yanked":false})"
            << "\n";
  }
}

// The Cargo.toml that the real cargo makes of the dependency rows names each crate with
// its pinned version, though a newer release is there to be taken.
TEST_F(CrateRun, RealCargoPinsEveryDependency) {
  restore("PATH", saved_path_);
  const std::optional<fs::path> cargo = test::find_on_path("cargo");
  if (!cargo) GTEST_SKIP() << "no cargo on PATH: the real cargo add is not checked";
  write_stand_in_registry(root_ / "registry");
  fs::create_directories(root_ / ".cargo");  // read by cargo runs in the crate below it
  std::ofstream(root_ / ".cargo/config.toml") << "[source.crates-io]\nreplace-with = \"stand-in\"\n"
                                                 "[source.stand-in]\nlocal-registry = \""
                                              << (root_ / "registry").string() << "\"\n";
  setenv("CARGO_NET_OFFLINE", "true", 1);
  request_.toolchain_mode = ToolchainMode::System;
  request_.uses_trig = true;
  const std::vector<std::string> lines = run();
  unsetenv("CARGO_NET_OFFLINE");
  EXPECT_EQ(lines.back(), "# Project generation complete.\n");

  const std::string manifest = read_text(dir() + "/Cargo.toml");
  const std::vector<CargoDependency> rows = firmware_dependencies(request_);
  ASSERT_EQ(rows.size(), 10u);
  for (const CargoDependency& d : rows) {
    ASSERT_TRUE(d.version) << d.crate;
    const std::string plain = "\n" + d.crate + " = \"" + *d.version + "\"\n";
    const std::string with_features = "\n" + d.crate + " = { version = \"" + *d.version + "\", features = [";
    EXPECT_TRUE(manifest.find(plain) != std::string::npos || manifest.find(with_features) != std::string::npos)
        << d.crate << " " << *d.version << " in\n"
        << manifest;
  }
}

}  // namespace
}  // namespace qv
