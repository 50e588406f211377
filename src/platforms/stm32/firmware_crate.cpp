#include "platforms/stm32/firmware_crate.h"

#include <cstdlib>
#include <filesystem>

#include "base/platform.h"
#include "base/text.h"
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

Result<ChildExitStatus> run_cargo(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& folder, const std::optional<CargoEnvironment>& environment,
                                  const Sender<std::string>& out) {
  if (environment) return run_in_pty_with_env(program, args, folder, *environment, out);
  return run_in_pty(program, args, folder, out);
}


// The first `count` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) next_code_point(text, end);
  return std::string(text.substr(0, end));
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

CargoEnvironment path_environment() {
  const char* path = std::getenv("PATH");
  if (!path || !is_valid_utf8(path)) return {};
  return {{"PATH", path}};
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

std::string crate_feature_chip(std::string_view chip) {
  std::string lower = to_lower(chip);
  if (lower.starts_with("stm32") && character_count(lower) > 11) return first_characters(lower, 11);
  return lower;
}

std::vector<std::string> hal_feature_list(std::string_view hal_features) {
  const auto is_bracket = [](char c) { return c == '[' || c == ']'; };
  while (!hal_features.empty() && is_bracket(hal_features.front())) hal_features.remove_prefix(1);
  while (!hal_features.empty() && is_bracket(hal_features.back())) hal_features.remove_suffix(1);
  const std::string unquoted = replace_all(hal_features, "\"", "");
  std::vector<std::string> features;
  for (std::string_view piece : split_trimmed(unquoted, ',')) features.emplace_back(piece);
  return features;
}

// stm32-metapac must be the release that rtic-monotonics itself depends on: the firmware
// links one peripheral access crate.
const std::array<FirmwareCrateVersion, 12> k_firmware_crate_versions{{
    {"cortex-m", "0.7.7"},
    {"cortex-m-rt", "0.7.3"},
    {"embedded-hal", "1.0.0"},
    {"rtic", "2.1.0"},
    {"panic-halt", "0.2.0"},
    {"rtt-target", "0.6.0"},
    {"micromath", "1.1"},
    {"libm", "0.2.8"},
    {"stm32-metapac", "16.0.0"},
    {"rtic-monotonics", "2.1.0"},
    {"stm32f4xx-hal", "0.23.0"},
    {"stm32g4xx-hal", "0.1.0"},
}};

std::optional<std::string> firmware_crate_version(std::string_view crate) {
  for (const FirmwareCrateVersion& row : k_firmware_crate_versions)
    if (row.crate == crate) return std::string(row.version);
  return std::nullopt;
}

std::vector<CargoDependency> firmware_dependencies(const ProgramRequest& request) {
  const std::string chip = crate_feature_chip(request.chip);
  const auto row = [](std::optional<std::string> line, std::string crate, std::vector<std::string> features = {}) {
    std::optional<std::string> version = firmware_crate_version(crate);
    return CargoDependency{std::move(line), std::move(crate), std::move(version), std::move(features)};
  };
  std::vector<CargoDependency> rows{
      row("# Checking dependencies...\n", "cortex-m"),
      row({}, "cortex-m-rt"),
      row({}, "embedded-hal"),
      row({}, "rtic", {"thumbv7-backend"}),
      row({}, "panic-halt"),
      row({}, "rtt-target"),
  };
  if (request.micromath)
    rows.push_back(row("# Adding Micromath dependency...\n", "micromath"));
  else if (request.uses_trig)
    rows.push_back(row("# Adding libm dependency (trig detected)...\n", "libm"));
  rows.push_back(row("# Adding rtic-monotonics for chip: " + chip + "\n", "stm32-metapac", {chip}));
  rows.push_back(row({}, "rtic-monotonics", {"stm32_" + to_lower(request.rtic_timer), chip}));
  rows.push_back(row({}, request.hal_crate, hal_feature_list(request.hal_features)));
  return rows;
}

std::string memory_x_text(const ProgramRequest& r) {
  return "MEMORY\n{\n  FLASH : ORIGIN = " + r.flash_origin + ", LENGTH = " + r.flash_length +
         "\n  RAM : ORIGIN = " + r.ram_origin + ", LENGTH = " + r.ram_length + "\n}\n";
}

std::string cargo_config_text(const ProgramRequest& r) {
  return "[build]\ntarget = \"" + r.target + "\"\n\n[target." + r.target + "]\nrunner = \"" +
         std::string(k_probe_runner) + " run --chip " + to_lower(r.chip) +
         "\"\nrustflags = [\"-C\", \"link-arg=-Tlink.x\", \"-C\", \"linker=rust-lld\"]\n";
}

std::string embed_toml_text(const ProgramRequest& r) {
  return "[default.probe]\nprotocol = \"Swd\"\nconnect_under_reset = true\n\n"
         "[default.flashing]\nenabled = true\nrestore_unwritten_bytes = false\n\n"
         "[default.reset]\nenabled = true\nhalt_afterwards = false\n\n"
         "[default.general]\nchip = \"" +
         to_lower(r.chip) + "\"\n";
}

std::optional<CargoEnvironment> resolve_cargo_command(ToolchainMode mode) {
  switch (mode) {
    case ToolchainMode::System: return path_environment();
    case ToolchainMode::Portable: return portable_toolchain_env();
    case ToolchainMode::Auto: break;
  }
  if (std::optional<CargoEnvironment> managed = portable_toolchain_env()) return managed;
  if (has_system_toolchain()) return path_environment();
  return std::nullopt;
}

std::string cargo_program(const std::optional<CargoEnvironment>& environment) {
  if (environment)
    if (const auto cargo = environment->find("CARGO"); cargo != environment->end()) return cargo->second;
  return "cargo";
}

void add_cargo_dependency(const std::string& program, const std::string& crate_dir, const Sender<std::string>& out,
                          const std::string& crate, const std::optional<std::string>& version,
                          const std::vector<std::string>& features,
                          const std::optional<CargoEnvironment>& environment) {
  std::vector<std::string> args{"add", version ? crate + "@" + *version : crate};
  for (const std::string& feature : features) {
    args.emplace_back("--features");
    args.push_back(feature);
  }
  const Result<ChildExitStatus> run = run_cargo(program, args, crate_dir, environment, out);
  if (!run) out.send("# Failed to execute cargo add: " + run.error() + "\n");
}

void write_firmware_project(const ProgramRequest& request, const Sender<std::string>& out) {
  const std::optional<CargoEnvironment> environment = resolve_cargo_command(request.toolchain_mode);
  const std::string cargo = cargo_program(environment);
  const std::string& dir = request.project_dir;
  if (!create_folder(dir, out)) return;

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
    out.send("> cargo init --bin --vcs none --name stm32_firmware " + dir + "\n");
    out.send("# Initializing Cargo project in " + dir + "...\n");
    // The exit status is not looked at: a failed init shows in cargo's own output,
    // and the build that follows reports it.
    const Result<ChildExitStatus> init =
        run_cargo(cargo, {"init", "--bin", "--vcs", "none", "--name", "stm32_firmware", dir}, ".", environment, out);
    if (!init) out.send("# Failed to execute cargo init: " + init.error() + "\n");
  }

  // `cargo init` makes the src folder.
  const std::string main_rs = dir + "/src/main.rs";
  write_crate_file(main_rs, request.main_source, "# Firmware code generated to " + main_rs + "\n",
                   "# Failed to write to " + main_rs + "\n", out);

  for (const CargoDependency& d : firmware_dependencies(request)) {
    if (d.line) out.send(*d.line);
    add_cargo_dependency(cargo, dir, out, d.crate, d.version, d.features, environment);
  }

  if (const Result<std::string> text = platform::read_file(manifest);
      text && text->find("[profile.release]") == std::string::npos)
    (void)platform::write_file_atomically(manifest, *text + std::string(k_firmware_profiles));
  out.send("# Project generation complete.\n");
}

}  // namespace qv
