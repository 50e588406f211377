// The firmware crate: the Cargo binary package stm32_firmware that a program request
// becomes before every build (memory map, target and probe configuration, main source,
// dependencies, build profiles), and the environment every cargo run of the
// application gets. Everything is reported as "# " status lines on the output channel;
// cargo's own output reaches the same channel through the process runner.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "platforms/stm32/program_request.h"
#include "service/app_settings.h"  // ToolchainMode

namespace qv {

using CargoEnvironment = std::map<std::string, std::string>;

// ---- The crate ----
// Writes memory.x, .cargo/config.toml, Embed.toml and src/main.rs into the request's
// project_dir, runs `cargo init` when there is no Cargo.toml yet, `cargo add`s every
// dependency and appends the build profiles unless a release profile is there. A
// failure is reported and the rest goes on, except a project folder that cannot be
// created, which ends it at once.
void write_firmware_project(const ProgramRequest& request, const Sender<std::string>& out);

// ---- cargo ----
// The environment of cargo runs in `mode`. Auto: the managed toolchain's when it is
// installed, else PATH when the system has a toolchain, else none. System: PATH.
// Portable: the managed toolchain's, or none. The PATH map is empty when PATH is unset
// or not UTF-8. None: cargo runs with this process's environment.
std::optional<CargoEnvironment> resolve_cargo_command(ToolchainMode mode);
// The environment's CARGO, else "cargo".
std::string cargo_program(const std::optional<CargoEnvironment>& environment);
// `program add crate[@version] --features f…` in the crate folder; a run that cannot
// start is reported.
void add_cargo_dependency(const std::string& program, const std::string& crate_dir, const Sender<std::string>& out,
                          const std::string& crate, const std::optional<std::string>& version,
                          const std::vector<std::string>& features, const std::optional<CargoEnvironment>& environment);

// ---- Pieces ----
// The chip in lower case; a name beginning with "stm32" cut to 11 characters, the chip
// feature of the metapac and the monotonics ("STM32G474RET6" → "stm32g474re").
std::string crate_feature_chip(std::string_view chip);
// The features of a HAL feature text: brackets at both ends and double quotes removed,
// split at ",", pieces trimmed, empty ones dropped ("[\"stm32f411\"]" → stm32f411).
std::vector<std::string> hal_feature_list(std::string_view hal_features);

// The version of every crate the firmware may depend on, as `cargo add` takes it: the
// release the generated code is written for, as a caret requirement (fixes of that
// release line come in, a breaking release does not). The HAL crates of all families
// are listed.
struct FirmwareCrateVersion {
  std::string_view crate;
  std::string_view version;
};
extern const std::array<FirmwareCrateVersion, 12> k_firmware_crate_versions;
// The version of `crate` in that table; none for a crate it does not list.
std::optional<std::string> firmware_crate_version(std::string_view crate);

// One `cargo add` of the firmware, with the status line sent before it, if any.
struct CargoDependency {
  std::optional<std::string> line;
  std::string crate;
  std::optional<std::string> version;
  std::vector<std::string> features;
  friend bool operator==(const CargoDependency&, const CargoDependency&) = default;
};
// The firmware's dependencies in the order they are added.
std::vector<CargoDependency> firmware_dependencies(const ProgramRequest& request);

// The file texts of the crate.
std::string memory_x_text(const ProgramRequest& request);
std::string cargo_config_text(const ProgramRequest& request);
std::string embed_toml_text(const ProgramRequest& request);
// Appended once to Cargo.toml (begins with a line feed).
extern const std::string_view k_firmware_profiles;

}  // namespace qv
