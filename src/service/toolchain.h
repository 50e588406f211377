// The compiler toolchain that builds the firmware: the check of what is there (the
// system's Rust on PATH or the managed toolchain in the tools folder) and the small
// probes of system tools it and the installation share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "service/app_settings.h"  // ToolchainMode
#include "service/toolchain_status.h"

namespace qv {

// ---- The managed toolchain ----
inline constexpr std::string_view k_firmware_target = "thumbv7em-none-eabihf";
inline constexpr std::string_view k_managed_rust_version = "1.93.1";
inline constexpr std::string_view k_managed_zig_version = "0.15.2";
inline constexpr std::string_view k_toolchain_stamp = "rust-1.93.1_zig-0.15.2";

// "tools" in $XDG_DATA_HOME/com.velmorrow.quorvane (default ~/.local/share/…), created
// when missing. Never empty and never "/", so it can be deleted recursively.
Result<std::filesystem::path> tools_dir();
// Whether `tools`/version.txt, trimmed, is the stamp of the managed versions.
bool read_toolchain_stamp(const std::filesystem::path& tools);

// ---- The check ----
// The rows of one of the two toolchains, before the summary is decided.
struct ComponentRows {
  std::vector<ToolchainComponent> components;
  std::optional<std::string> location;
  std::optional<std::string> summary_override;
};

// Which toolchain `mode` uses, its rows, a summary and whether a firmware can be
// built. Auto takes the system toolchain when its tools answer, unless it lacks a piece
// that a complete managed toolchain has. Runs child processes, each given a few
// seconds: never call it on the main thread in the frame.
ToolchainStatus check_toolchain(ToolchainMode mode);
ComponentRows check_system_toolchain();
ComponentRows check_portable_toolchain();
// The body of the background check: one check_toolchain, its status sent.
void toolchain_check_thread(ToolchainMode mode, Sender<ToolchainStatus> sender);

// ---- Probes (standard input closed, output captured) ----
// rustc, cargo and cc all answer --version, asked in this order.
bool has_system_toolchain();
// `tool --version` starts and exits with 0.
bool tool_answers(const std::string& tool);
// `rustup target list --installed` names `target`.
bool rustup_target_installed(std::string_view target);
// The folder of the rustc that `which` finds.
std::optional<std::string> which_tool();
// The host triple that `rustc -vV` reports.
std::optional<std::string> rustc_host_info();

}  // namespace qv
