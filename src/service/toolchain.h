// The compiler toolchain that builds the firmware: the check of what is there (the
// system's Rust on PATH or the managed toolchain in the tools folder) and the small
// probes of system tools it and the installation share.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "service/app_settings.h"  // ToolchainMode
#include "service/http.h"          // TransferCancelled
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
// Where tools_dir() is, without creating it: for what only looks.
Result<std::filesystem::path> tools_path();
// Whether `tools`/version.txt, trimmed, is the stamp of the managed versions.
bool read_toolchain_stamp(const std::filesystem::path& tools);

// What the tools folder holds of the managed toolchain. A download or an unpacking cut
// short leaves part of it, which no build may use: only a complete one is used.
struct PortableToolchainState {
  std::filesystem::path folder;  // the tools folder; empty when there is none
  bool present = false;          // rust or zig is there
  // What a complete one has and this one lacks, in this order: "rust/bin/rustc",
  // "rust/bin/cargo", "zig/zig", "rust/lib/rustlib/{firmware target}", "the version
  // stamp rust-1.93.1_zig-0.15.2".
  std::vector<std::string> lacking;
  bool complete() const { return present && lacking.empty(); }
  // "Portable toolchain in {folder} is incomplete (lacking: {…}): not used."
  std::string incomplete_text() const;
};
// Looks only: creates no folder.
PortableToolchainState portable_toolchain_state();

// ---- The check ----
// What keeps a toolchain from building, item by item: a row's name, with the tools in
// parentheses where the row stands for tools ("C Compiler / Linker (cc)").
struct ToolchainShortfall {
  std::vector<std::string> missing, too_old, silent, failing;
  bool empty() const { return missing.empty() && too_old.empty() && silent.empty() && failing.empty(); }
  // "missing: A, B; too old: C; not answering: D; failing: E", each clause after `subject`.
  std::string text(std::string_view subject = {}) const;
};

// The rows of one of the two toolchains, before the summary is decided.
struct ComponentRows {
  std::vector<ToolchainComponent> components;
  std::optional<std::string> location;
  std::optional<std::string> summary_override;
  ToolchainShortfall shortfall;
};

// (major, minor, patch) of "rustc 1.63.0 (4b91a6ea7 2022-08-08)", "cargo 1.83.0 (…)" or "1.75.0"; none for
// anything else.
std::optional<std::array<int, 3>> parse_rust_version(std::string_view text);

// Which toolchain `mode` uses, its rows, a summary and whether a firmware that needs
// `minimum` can be built. Auto takes the system toolchain when its tools answer, unless
// it lacks a piece (the target, a rustc or cargo new enough for `minimum`) that a
// complete managed toolchain has. The summary names exactly the tools that are missing,
// too old for `minimum` or not answering. Runs child processes (Portable none), each
// tool asked once and given a few seconds, all at once: never call it on the main
// thread in the frame. With `cancelled` (a job's check) the tools are asked one after
// the other, and once it answers true the probe in hand is killed, none further
// starts and the status is "Cancelled". This is the one choice of toolchain: the
// installation and every cargo run follow it.
ToolchainStatus check_toolchain(ToolchainMode mode, const RustMinimum& minimum, const TransferCancelled& cancelled = {});
ComponentRows check_system_toolchain(const RustMinimum& minimum);
// The managed toolchain's rows, as portable_toolchain_state finds the folder: a row is
// found only with all its programs ("rustc missing" where the folder lacks one).
ComponentRows check_portable_toolchain();
// The body of the background check: one check_toolchain, its status sent.
void toolchain_check_thread(ToolchainMode mode, RustMinimum minimum, Sender<ToolchainStatus> sender);

// What the check says of the system's rustc and cargo where one is older than
// `minimum` asks: "too old: Rust Compiler (rustc 1.63.0; 1.81.0 or newer needed by …)";
// none when both are new enough, do not answer, or no minimum is asked.
std::optional<std::string> system_rust_too_old(const RustMinimum& minimum, const TransferCancelled& cancelled = {});

// ---- Probes (standard input closed, output captured) ----
// Those of a job take its `cancelled`: once it answers true the probe in hand is
// killed, none further starts, and the answer is false.
// rustc, cargo and cc all answer --version, asked in this order.
bool has_system_toolchain(const TransferCancelled& cancelled = {});
// `tool --version` starts and exits with 0.
bool tool_answers(const std::string& tool, const TransferCancelled& cancelled = {});
// `rustup target list --installed` names `target`.
bool rustup_target_installed(std::string_view target, const TransferCancelled& cancelled = {});
// The folder of the rustc that `which` finds.
std::optional<std::string> which_tool();
// The host triple that `rustc -vV` reports.
std::optional<std::string> rustc_host_info();

}  // namespace qv
