// The firmware crate: the Cargo binary package stm32_firmware that a program request
// becomes before every build (memory map, target and probe configuration, main source,
// dependency table, build profiles), and the environment every cargo run of the
// application gets. Everything is reported as "# " status lines on the output channel;
// cargo's own output reaches the same channel through the process runner.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "platforms/stm32/program_request.h"
#include "service/app_settings.h"  // ToolchainMode
#include "service/toolchain_status.h"  // RustMinimum

namespace qv {

using CargoEnvironment = std::map<std::string, std::string>;

// ---- The crate ----
// Writes memory.x, .cargo/config.toml, Embed.toml and src/main.rs into the request's
// project_dir, runs `cargo init` when there is no Cargo.toml yet, writes the dependency
// table of the request in place of the one there (firmware_dependencies.h) and appends
// the build profiles unless a release profile is there. The crate folder of an unsaved
// project is named first. A failure is reported and the rest goes on, except a project
// folder that cannot be created, which ends it at once. Once `cancelled` answers true,
// `cargo init` is killed and nothing more is done or said. cargo runs in `environment`,
// the one the build then uses (resolve_cargo_command of the toolchain ensure_toolchain
// settled on).
void write_firmware_project(const ProgramRequest& request, const std::optional<CargoEnvironment>& environment,
                            const Sender<std::string>& out, const std::function<bool()>& cancelled = {});

// ---- cargo ----
// The environment of cargo runs on the toolchain of `mode`. System: PATH. Portable: the
// managed toolchain's when it is complete, else none. Auto, as ensure_toolchain settles
// it when nothing is to be installed: the toolchain check_toolchain chooses for a
// firmware that needs `minimum`, PATH for the system's, else the complete managed
// toolchain's, else none. The PATH map is empty when PATH is unset or not UTF-8. None:
// cargo runs with this process's environment. The check's probes are called off by
// `cancelled`.
std::optional<CargoEnvironment> resolve_cargo_command(ToolchainMode mode, const RustMinimum& minimum,
                                                      const std::function<bool()>& cancelled = {});
// The environment's CARGO, else "cargo".
std::string cargo_program(const std::optional<CargoEnvironment>& environment);

// ---- Pieces ----
// The file texts of the crate. The cargo configuration asks cargo to resolve releases
// that build with the package's rust-version.
std::string memory_x_text(const ProgramRequest& request);
std::string cargo_config_text(const ProgramRequest& request);
std::string embed_toml_text(const ProgramRequest& request);
// The build profiles, each added to Cargo.toml while it lacks it (begins with a line feed).
extern const std::string_view k_firmware_profiles;

}  // namespace qv
