#include "platforms/stm32/firmware_crate.h"

#include <cstdlib>
#include <filesystem>

#include "base/platform.h"
#include "base/text.h"
#include "platforms/stm32/cargo_manifest.h"
#include "platforms/stm32/firmware_dependencies.h"
#include "service/process.h"
#include "service/toolchain.h"
#include "service/toolchain_install.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// The debug-probe tool that `cargo run` would flash and start the firmware with. The
// application flashes through its own probe layer and never runs this line.
constexpr std::string_view k_probe_runner = "probe-rs";

// Writes `path` whole and sends `done`, or `failed` when it cannot be written.
void write_crate_file(const std::string& path, std::string_view text, const std::string& done,
                      const std::string& failed, const Sender<std::string>& out) {
  out.send(platform::write_file_atomically(path, text) ? done : failed);
}

// Creates `folder` with its parents; reports a failure.
bool create_folder(const std::string& folder, const Sender<std::string>& out) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return true;
  out.send("# Failed to create directory " + folder + ": " + ec.message() + "\n");
  return false;
}

// Without an environment cargo inherits this process's.
Result<ChildExitStatus> run_cargo(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& folder, const std::optional<CargoEnvironment>& environment,
                                  const Sender<std::string>& out, const std::function<bool()>& cancelled) {
  return run_pty_command({program, args, folder, environment.value_or(CargoEnvironment{}), cancelled}, out);
}

CargoEnvironment path_environment() {
  const char* path = std::getenv("PATH");
  if (!path || !is_valid_utf8(path)) return {};
  return {{"PATH", path}};
}

// Writes the request's dependency table in place of the one in Cargo.toml, the Rust
// its crates need as the package's rust-version (an MSRV-aware cargo then resolves
// releases that build with it) and the build profiles it lacks, in one write; a
// manifest that cannot take the profiles gets the rest and a line saying why. A manifest
// that does not parse is left as it is, the parser's reason reported; without one
// (cargo init failed) there is nothing to write into.
void write_manifest(const std::string& manifest, const ProgramRequest& request, const Sender<std::string>& out) {
  const std::vector<FirmwareDependency> dependencies = firmware_dependencies(request);
  for (const FirmwareDependency& d : dependencies)
    if (d.line) out.send(*d.line);
  const auto refused = [&](const std::string& reason) {
    out.send("# Failed to write the dependencies to " + manifest + ": " + reason + "\n");
  };
  const Result<std::string> text = platform::read_file(manifest);
  if (!text) return refused(text.error());
  Result<std::string> updated = replace_dependency_table(*text, dependency_table_text(dependencies));
  if (updated) updated = set_package_rust_version(*updated, firmware_rust_minimum(request.hal_crate).version);
  if (!updated) return refused(updated.error());
  if (!has_release_profile(*text)) {
    if (Result<std::string> with_profiles = add_profiles(*updated, k_firmware_profiles))
      updated = std::move(with_profiles);
    else
      out.send("# Build profiles not added to " + manifest + ": " + with_profiles.error() + "\n");
  }
  if (const Status written = platform::write_file_atomically(manifest, *updated); !written) return refused(written.error());
  out.send("# Dependencies written to " + manifest + "\n");
}

}  // namespace

const std::string_view k_firmware_profiles =
    "\n[profile.release]\n"
    "codegen-units = 1 # better optimizations\n"
    "debug = true # symbols are nice and they don't increase the size on Flash\n"
    "lto = true # better optimizations\n"
    "panic = \"abort\"\n"
    "\n[profile.dev]\n"
    "panic = \"abort\"\n";

std::string memory_x_text(const ProgramRequest& r) {
  return "MEMORY\n{\n  FLASH : ORIGIN = " + r.flash_origin + ", LENGTH = " + r.flash_length +
         "\n  RAM : ORIGIN = " + r.ram_origin + ", LENGTH = " + r.ram_length + "\n}\n";
}

std::string cargo_config_text(const ProgramRequest& r) {
  // cargo 1.84 and later then resolve releases whose rust-version the package's allows
  // (cargo does so by itself only for the 2024 edition); older ones pass the key over,
  // which is why the toolchain check asks for 1.84 at least (firmware_rust_minimum).
  return "[build]\ntarget = \"" + r.target + "\"\n\n[target." + r.target + "]\nrunner = \"" +
         std::string(k_probe_runner) + " run --chip " + to_lower(r.chip) +
         "\"\nrustflags = [\"-C\", \"link-arg=-Tlink.x\", \"-C\", \"linker=rust-lld\"]\n"
         "\n[resolver]\nincompatible-rust-versions = \"fallback\"\n";
}

std::string embed_toml_text(const ProgramRequest& r) {
  return "[default.probe]\nprotocol = \"Swd\"\nconnect_under_reset = true\n\n"
         "[default.flashing]\nenabled = true\nrestore_unwritten_bytes = false\n\n"
         "[default.reset]\nenabled = true\nhalt_afterwards = false\n\n"
         "[default.general]\nchip = \"" +
         to_lower(r.chip) + "\"\n";
}

std::optional<CargoEnvironment> resolve_cargo_command(ToolchainMode mode, const RustMinimum& minimum,
                                                      const std::function<bool()>& cancelled) {
  switch (mode) {
    case ToolchainMode::System: return path_environment();
    case ToolchainMode::Portable: return portable_toolchain_env();
    case ToolchainMode::Auto: break;
  }
  // As ensure_toolchain settles Auto when there is nothing to install: the check's choice.
  if (check_toolchain(ToolchainMode::Auto, minimum, cancelled).system) return path_environment();
  return portable_toolchain_env();
}

std::string cargo_program(const std::optional<CargoEnvironment>& environment) {
  if (environment)
    if (const auto cargo = environment->find("CARGO"); cargo != environment->end()) return cargo->second;
  return "cargo";
}

void write_firmware_project(const ProgramRequest& request, const std::optional<CargoEnvironment>& environment,
                            const Sender<std::string>& out, const std::function<bool()>& cancelled) {
  const auto called_off = [&] { return cancelled && cancelled(); };
  const std::string cargo = cargo_program(environment);
  const std::string& dir = request.project_dir;
  if (!create_folder(dir, out)) return;
  if (request.unsaved_project)
    out.send("# Project not saved: its own firmware crate is " + dir +
             " (once saved, stm32_firmware beside the project file).\n");

  const std::string memory_x = dir + "/memory.x";
  write_crate_file(memory_x, memory_x_text(request),
                   "# Generated memory.x with FLASH: " + request.flash_origin + " " + request.flash_length +
                       ", RAM: " + request.ram_origin + " " + request.ram_length + "\n",
                   "# Failed to create " + memory_x + "\n", out);
  if (const std::string config_dir = dir + "/.cargo"; create_folder(config_dir, out))
    write_crate_file(config_dir + "/config.toml", cargo_config_text(request),
                     "# Generated .cargo/config.toml for target " + request.target + "\n",
                     "# Failed to generate .cargo/config.toml\n", out);
  write_crate_file(dir + "/Embed.toml", embed_toml_text(request),
                   "# Generated Embed.toml with connect_under_reset=true\n", "# Failed to generate Embed.toml\n", out);

  const std::string manifest = dir + "/Cargo.toml";
  std::error_code ec;
  if (fs::exists(manifest, ec)) {
    out.send("# Checking if Cargo project exists... Yes (" + manifest + ")\n");
    out.send("# Skipping 'cargo init' (Project already initialized).\n");
  } else {
    // The runner echoes the command as it runs it.
    out.send("# Initializing Cargo project in " + dir + "...\n");
    // The exit status is not looked at: a failed init shows in cargo's own output,
    // and the build that follows reports it.
    if (called_off()) return;
    const Result<ChildExitStatus> init = run_cargo(
        cargo, {"init", "--bin", "--vcs", "none", "--name", "stm32_firmware", dir}, ".", environment, out, cancelled);
    if (called_off()) return;
    if (!init) out.send("# Failed to execute cargo init: " + init.error() + "\n");
  }

  // `cargo init` makes the src folder.
  const std::string main_rs = dir + "/src/main.rs";
  write_crate_file(main_rs, request.main_source, "# Firmware code generated to " + main_rs + "\n",
                   "# Failed to write to " + main_rs + "\n", out);

  write_manifest(manifest, request, out);
  out.send("# Project generation complete.\n");
}

}  // namespace qv
