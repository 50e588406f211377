#include "service/toolchain.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A probe that does not answer in this time counts as failed: the check must end.
constexpr std::chrono::milliseconds k_probe_timeout{5'000};

// A probe's output when it started and exited with 0.
std::optional<std::string> probe_output(const std::vector<std::string>& argv) {
  auto run = platform::run_capturing_output(argv, k_probe_timeout);
  if (!run || run->exit_code != 0) return std::nullopt;
  return std::move(run->output);
}

std::string first_line(std::string_view text) { return std::string(trim(text.substr(0, text.find('\n')))); }

// The folder of the first line that `which tool` prints.
std::optional<std::string> which_folder(const std::string& tool) {
  const auto out = probe_output({"which", tool});
  if (!out) return std::nullopt;
  const std::string path = first_line(trim(lossy_utf8(*out)));
  if (path.empty()) return std::nullopt;
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

// `rustc --version`, trimmed, when it starts and prints valid UTF-8, whatever its code.
std::optional<std::string> rustc_version() {
  auto run = platform::run_capturing_output({"rustc", "--version"}, k_probe_timeout);
  if (!run || !is_valid_utf8(run->output)) return std::nullopt;
  return std::string(trim(run->output));
}

std::optional<std::string> cc_version() {
  const auto out = probe_output({"cc", "--version"});
  if (!out) return std::nullopt;
  const std::string text = lossy_utf8(*out);
  if (text.empty()) return std::nullopt;
  return first_line(text);
}

std::optional<std::string> cc_folder() {
  for (const char* tool : {"cc", "clang", "gcc"})
    if (auto folder = which_folder(tool)) return folder;
  return std::nullopt;
}

std::optional<std::string> rustlib_folder() {
  const auto out = probe_output({"rustc", "--print", "sysroot"});
  if (!out) return std::nullopt;
  const std::string sysroot(trim(lossy_utf8(*out)));
  if (sysroot.empty()) return std::nullopt;
  return sysroot + "/lib/rustlib";
}


bool complete(const ComponentRows& rows) {
  return !rows.components.empty() && std::all_of(rows.components.begin(), rows.components.end(),
                                                 [](const ToolchainComponent& c) { return c.found || !c.required; });
}

}  // namespace

Result<fs::path> tools_dir() {
  const fs::path data = platform::data_home();
  if (data.empty() || !data.is_absolute()) return fail("Could not determine the user's data folder");
  const fs::path dir = data / "com.velmorrow.quorvane" / "tools";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

bool read_toolchain_stamp(const fs::path& tools) {
  const auto text = platform::read_file(tools / "version.txt");
  return text && is_valid_utf8(*text) && trim(*text) == k_toolchain_stamp;
}

bool tool_answers(const std::string& tool) { return probe_output({tool, "--version"}).has_value(); }

bool has_system_toolchain() { return tool_answers("rustc") && tool_answers("cargo") && tool_answers("cc"); }

bool rustup_target_installed(std::string_view target) {
  const auto out = probe_output({"rustup", "target", "list", "--installed"});
  return out && lossy_utf8(*out).find(target) != std::string::npos;
}

std::optional<std::string> which_tool() { return which_folder("rustc"); }

std::optional<std::string> rustc_host_info() {
  const auto out = probe_output({"rustc", "-vV"});
  if (!out) return std::nullopt;
  const std::string text = lossy_utf8(*out);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with("host: ")) return std::string(trim(line.substr(6)));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return std::nullopt;
}

ComponentRows check_system_toolchain() {
  const bool rustc_answers = tool_answers("rustc");
  const bool complete = has_system_toolchain();
  const bool target_installed = rustup_target_installed(k_firmware_target);
  ComponentRows rows;
  rows.location = which_tool().value_or("Global PATH");

  ToolchainComponent rust{"Rust Compiler", std::nullopt, which_tool(), "System rustc + cargo on PATH.", rustc_answers};
  if (rustc_answers) rust.version = rustc_version();
  ToolchainComponent cc{"C Compiler / Linker", cc_version(), cc_folder(),
                        "The host linker your system rustc requires (MSVC link.exe or MinGW gcc).", complete};
  ToolchainComponent target{"cortex-m Target", std::nullopt, std::nullopt,
                            "The thumbv7em-none-eabihf cross-compile target (rustup target add).", target_installed};
  if (target_installed) {
    target.version = rustc_version();
    target.location = rustlib_folder();
  }
  rows.components = {std::move(rust), std::move(cc), std::move(target)};
  return rows;
}

ComponentRows check_portable_toolchain() {
  ComponentRows rows;
  const auto tools = tools_dir();
  if (!tools) {
    rows.summary_override = "Could not determine tools directory.";
    return rows;
  }
  const fs::path& t = *tools;
  std::error_code ec;
  const bool rust = fs::exists(t / "rust", ec);
  const bool zig = fs::exists(t / "zig", ec);
  const bool target = fs::exists(t / "rust/lib/rustlib" / k_firmware_target, ec);
  auto row = [](const char* name, bool found, std::string_view version, const fs::path& location, const char* hint) {
    ToolchainComponent c{name, std::nullopt, std::nullopt, hint, found};
    if (found) {
      c.version = std::string(version);
      c.location = platform::path_text(location);
    }
    return c;
  };
  rows.components = {
      row("Rust Compiler", rust, k_managed_rust_version, t / "rust",
          "Managed rustc + cargo (includes rust-lld for the firmware target)."),
      row("C Compiler / Linker", zig, k_managed_zig_version, t / "zig",
          "Zig: compiles C in dependencies and links the firmware target."),
      row("cortex-m Target", target, k_managed_rust_version, t / "rust/lib/rustlib",
          "The thumbv7em-none-eabihf cross-compile std for STM32."),
  };
  if (rust && zig) {
    rows.location = platform::path_text(t);
    if (!read_toolchain_stamp(t)) rows.summary_override = "Portable Toolchain version mismatch (will auto-update).";
  }
  return rows;
}

ToolchainStatus check_toolchain(ToolchainMode mode) {
  const bool rustc = tool_answers("rustc");
  const bool system_tools = rustc && tool_answers("cargo") && tool_answers("cc");
  bool system = mode == ToolchainMode::System || (mode == ToolchainMode::Auto && system_tools);
  ComponentRows rows = system ? check_system_toolchain() : check_portable_toolchain();
  // Auto: the system toolchain lacking a piece (the firmware target, say) gives way to
  // a complete managed one, which the build then uses.
  if (mode == ToolchainMode::Auto && system && !complete(rows)) {
    if (ComponentRows managed = check_portable_toolchain(); complete(managed)) {
      rows = std::move(managed);
      system = false;
    }
  }
  std::string missing;
  for (const ToolchainComponent& c : rows.components)
    if (c.required && !c.found) missing += (missing.empty() ? "" : ", ") + c.name;
  ToolchainStatus status;
  if (rows.components.empty()) {
    status.summary = rows.summary_override.value_or("No toolchain available.");
  } else if (!missing.empty()) {
    status.summary = rows.summary_override.value_or("Toolchain incomplete \xE2\x80\x94 missing: " + missing + ".");
  } else {
    const char* ready_text = mode == ToolchainMode::Auto     ? "Toolchain ready."
                             : mode == ToolchainMode::System ? "Using System Toolchain."
                                                             : "Portable Toolchain ready.";
    status.summary = rows.summary_override.value_or(ready_text);
    status.ready = true;
  }
  status.components = std::move(rows.components);
  status.location = std::move(rows.location);
  status.system = system;
  status.rustc_on_path = rustc;
  status.rustup = tool_answers("rustup");
  return status;
}

void toolchain_check_thread(ToolchainMode mode, Sender<ToolchainStatus> sender) {
  sender.send(check_toolchain(mode));
}

}  // namespace qv
