// Installing the managed toolchain (Rust and Zig) into the tools folder, and the
// environment that points cargo at it. Every step is reported as a "# " status line on
// the output channel; the Terminal window shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/result.h"
#include "service/app_settings.h"  // ToolchainMode
#include "service/http.h"          // TransferCancelled
#include "service/toolchain_status.h"  // RustMinimum

namespace qv {

// ---- Download sources ----
// The Rust distribution folder and the Zig download index. Tests and benchmarks point
// them at loopback before an installation starts.
inline constexpr std::string_view k_rust_dist_url = "https://static.rust-lang.org/dist";
inline constexpr std::string_view k_zig_index_url = "https://ziglang.org/download/index.json";
std::string rust_dist_url();
std::string zig_index_url();
void set_toolchain_sources(std::string rust_dist, std::string zig_index);

// The host the managed toolchain is downloaded for.
inline constexpr std::string_view k_host_triple = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view k_zig_platform = "x86_64-linux";

// ---- Installation ----
// Makes sure a toolchain for `target` is there. System uses the system's rustc, cargo
// and cc, adding a missing `target` with `rustup target add` (without rustup it only
// warns). Auto follows check_toolchain with the firmware's `minimum`: the system's
// toolchain when the check approves it, or when it lacks only `target` and rustup adds
// it; else the managed one (a system rustc too old for `minimum` included). Otherwise it
// installs what the tools folder lacks, each archive checked against its published
// SHA-256, and writes the version stamp once the toolchain is complete. One
// installation at a time per process. Once `cancelled` answers true, what runs stops
// (rustup is killed, a download or an unpacking ends) and nothing further starts; the
// result is then the failure "Cancelled". On success, the toolchain the build is to use,
// the one this settled on: System (cargo from PATH) or Portable (portable_toolchain_env);
// never Auto. Auto settling on the system's names a managed toolchain cut short beside
// it as not used.
Result<ToolchainMode> ensure_toolchain(std::string_view target, ToolchainMode mode, const RustMinimum& minimum,
                                       Sender<std::string> out, const TransferCancelled& cancelled = {});

// The body of the installation thread: ensure_toolchain for the firmware target and
// its `minimum`, then "# Toolchain installation complete.\n" when the toolchain check
// finds the toolchain ready for it, else "# Toolchain installation failed: {}\n" on
// `out`, then one signal on `completion`.
void toolchain_install_thread(ToolchainMode mode, RustMinimum minimum, Sender<std::string> out,
                              Sender<Unit> completion);

// ---- Pieces ----
// GETs `url` into `destination` with progress lines; the file is created only after a
// 2xx status and removed when the body fails part way or the download is cancelled.
Status download_file(const std::string& url, const std::filesystem::path& destination, const Sender<std::string>& out,
                     const TransferCancelled& cancelled = {});
// What one archive may unpack: the sizes of its files, holes included.
inline constexpr std::uint64_t k_unpack_limit = std::uint64_t{4} << 30;
// Unpacks a .tar.gz, .tar.xz or .zip archive (format found from its content) below
// `destination`: regular files, folders and links; devices, FIFOs and sockets are
// skipped. Refused: an entry with "..", an absolute path or a path through a symbolic
// link; a symbolic link that resolves outside `destination`; a file whose data ends
// before its declared size; more than k_unpack_limit in all. The archive is unpacked
// into a folder of its own first and then merged in (folders merge, anything else is
// replaced), so a refused one leaves `destination` as it was, and so does one whose
// unpacking `cancelled` calls off (checked between entries and pieces of data).
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const TransferCancelled& cancelled = {});
// Copies the content of `source` into `destination` (created when missing), files with
// their permission bits and holes, existing files overwritten, symbolic links as
// links; anything else is skipped. A link that leads out of `source` fails the copy; a
// link in the destination where a file or folder goes is replaced, never followed.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);
// PATH, RUSTC, CARGO, CC, CXX, AR and the CMake compilers for a cargo run on the managed
// toolchain; none unless it is complete (portable_toolchain_state).
std::optional<std::map<std::string, std::string>> portable_toolchain_env();

}  // namespace qv
