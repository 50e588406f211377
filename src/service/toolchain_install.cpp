/*
 * Decides which Rust toolchain builds the firmware, the system's or a managed one in the tools
 * folder, and installs what is lacking. ensure_toolchain picks by mode and either returns System,
 * adding the target with rustup if need be, or falls through to ensure_portable_toolchain. That
 * one works under a lock: it drops stale folders, fetches Zig, Rust and the target's library,
 * checks the result and writes the version stamp last. Archives are checked against a published
 * SHA-256 before they are unpacked. Progress goes out as text lines, and portable_toolchain_env
 * turns a complete installation into environment variables for a build.
 */
#include "service/toolchain_install.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "base/text.h"
#include "service/http.h"
#include "service/process.h"
#include "service/toolchain.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Used for the Zig index and for the small Rust digest files; the archives themselves run under
// the timeout in download_file.
constexpr std::chrono::milliseconds k_index_timeout{30'000};
// 16 shifted left by 20 bits is 16,777,216 bytes, the most that is accepted for the index, which
// is held in memory as a whole.
constexpr std::size_t k_index_limit = std::size_t{16} << 20;
constexpr std::size_t k_digest_file_limit = 4096;

// Guards the two addresses below. The accessors return copies, so the lock is never held during a
// network request.
std::mutex g_sources_mutex;
std::string g_rust_dist(k_rust_dist_url);
std::string g_zig_index(k_zig_index_url);

// Two installations on one tools folder would share archive and temporary names; the
// installation thread and a build's toolchain step may well run together.
std::mutex g_portable_mutex;


// Uses the error_code form so that a failing check does not throw; it counts as absent. Links are
// followed, so a dangling link is absent too.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Takes a file or a whole folder. A missing path is no error and other errors are dropped, which
// suits clean-up where an earlier result is the one to report.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// A SHA-256 digest is 32 bytes, hence exactly 64 hex digits. Capitals pass here because
// verify_archive lowers the expected digest before it compares.
bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Removes the archive when its digest is not `expected`.
Status verify_archive(const fs::path& archive, std::string_view expected) {
  const auto actual = sha256_file_hex(archive);
  // An archive that cannot be read for hashing ends like one with the wrong digest: removed and
  // reported as a mismatch.
  if (actual && *actual == to_lower_ascii(expected)) return ok_status();
  remove_quietly(archive);
  return fail("Checksum mismatch for " + archive.filename().string());
}

// The digest published beside a Rust archive, "{file}.sha256": the hex digest, then
// the file name.
Result<std::string> published_rust_digest(const std::string& url, const std::string& file,
                                          const TransferCancelled& cancelled) {
  const auto response = http_get(url + ".sha256", k_index_timeout, k_digest_file_limit, cancelled);
  if (!response) return fail("Failed to fetch checksum for " + file + ": " + response.error());
  if (response->status < 200 || response->status > 299)
    return fail("Checksum for " + file + " returned status: " + std::to_string(response->status));
  const auto words = split_whitespace(response->body);
  // Only the first word counts and the file name after it is not compared. An empty body, or a
  // page of text sent with a 2xx status, stops here.
  if (words.empty() || !is_sha256_hex(words.front())) return fail("Malformed checksum for " + file);
  return std::string(words.front());
}

// Downloads one Rust archive into the tools folder and checks it.
Result<fs::path> fetch_rust_archive(const fs::path& tools, const std::string& file, const Sender<std::string>& out,
                                    const TransferCancelled& cancelled) {
  const std::string url = rust_dist_url() + "/" + file;
  // The digest is fetched first, so that no large archive is downloaded when there is nothing to
  // check it against.
  auto digest = published_rust_digest(url, file, cancelled);
  if (!digest) return fail(digest.error());
  const fs::path archive = tools / file;
  if (Status s = download_file(url, archive, out, cancelled); !s) return fail(s.error());
  if (Status s = verify_archive(archive, *digest); !s) return fail(s.error());
  // From here the caller owns the archive and has to remove it; on a mismatch verify_archive has
  // already done so.
  return archive;
}

// Unpacks `archive` into a fresh `temp` folder.
Status extract_fresh(const fs::path& archive, const fs::path& temp, const TransferCancelled& cancelled) {
  std::error_code ec;
  // A folder left by an interrupted run would mix its files with the new ones, so it has to go
  // first; if it cannot be removed, nothing is unpacked.
  if (fs::exists(temp, ec)) {
    fs::remove_all(temp, ec);
    if (ec) return fail(ec.message());
  }
  fs::create_directories(temp, ec);
  if (ec) return fail(ec.message());
  return extract_archive(archive, temp, cancelled);
}

// "{file} without .tar.gz"/`component_folder` of an extracted Rust archive.
fs::path component_source(const fs::path& temp, const std::string& file, const std::string& component_folder) {
  // Needs a name that ends in ".tar.gz", as those 7 characters are cut unseen: "cargo-1-h.tar.gz"
  // has 16, so 9 stay and the result is temp/"cargo-1-h"/component_folder.
  return temp / file.substr(0, file.size() - std::string_view(".tar.gz").size()) / component_folder;
}

// Looks up version and platform in the downloaded index, takes the archive address and digest from
// that entry, then downloads, checks and unpacks into the tools folder itself. The unpacked folder
// carries a longer name and is renamed to "zig" at the end.
Status install_zig(const fs::path& tools, const Sender<std::string>& out, const TransferCancelled& cancelled) {
  const std::string version(k_managed_zig_version);
  const std::string platform(k_zig_platform);
  out.send("# Installing Zig Linker...\n");
  out.send("# Querying Zig download registry for " + platform + " v" + version + "...\n");
  const std::string index_url = zig_index_url();
  const auto response = http_get(index_url, k_index_timeout, k_index_limit, cancelled);
  // A called-off request also comes back as an error, so the cancel state decides which message
  // the user sees.
  if (!response) return fail(cancelled && cancelled() ? "Cancelled" : "Failed to fetch Zig download index: " + response.error());
  if (response->status < 200 || response->status > 299)
    return fail("Registry index returned status: " + std::to_string(response->status));
  const auto index = json::parse(response->body);
  if (!index) return fail("Failed to parse Zig index JSON");
  // The index is nested as version, then platform, then entry. Each level is tested for being an
  // object before it is indexed. The pointers look into `index`, which must outlive them.
  const json::Value* release = index->is_object() && index->contains(version) ? &(*index)[version] : nullptr;
  if (!release) return fail("Version " + version + " not found in Zig registry");
  const json::Value* entry = release->is_object() && release->contains(platform) ? &(*release)[platform] : nullptr;
  if (!entry) return fail("Target " + platform + " not available for Zig v" + version);
  if (!entry->is_object() || !entry->contains("tarball") || !(*entry)["tarball"].is_string())
    return fail("tarball URL missing in registry entry");
  const std::string tarball = (*entry)["tarball"].get<std::string>();
  // The digest is mandatory: an entry without a well-formed one is refused before anything is
  // downloaded.
  if (!entry->contains("shasum") || !(*entry)["shasum"].is_string() ||
      !is_sha256_hex((*entry)["shasum"].get<std::string>()))
    return fail("shasum missing in registry entry");
  const std::string digest = (*entry)["shasum"].get<std::string>();
  // The index is downloaded too: it may only send us to its own site.
  const auto index_origin = url_origin(index_url);
  // The test for an empty index_origin is needed because two empty optionals compare equal: two
  // addresses without an origin would otherwise pass as the same site.
  if (!index_origin || url_origin(tarball) != index_origin)
    return fail("Zig archive address is not on the download site: " + tarball);
  const std::size_t slash = tarball.rfind('/');
  const std::string name = slash == std::string::npos ? "zig-archive" : tarball.substr(slash + 1);
  // The name comes from the index and becomes a path under tools. Being the part after the last
  // slash it holds no slash itself, but an empty name or a dot name would mean the folder or its
  // parent, and a NUL would cut the path short in system calls.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return fail("Invalid Zig archive name: " + tarball);

  const fs::path archive = tools / name;
  if (Status s = download_file(tarball, archive, out, cancelled); !s) return s;
  if (Status s = verify_archive(archive, digest); !s) return s;
  // Hashing may take a while, so the call-off is asked for again before unpacking. download_file
  // has finished by now, so the archive has to be removed here.
  if (cancelled && cancelled()) {
    remove_quietly(archive);
    return fail("Cancelled");
  }
  out.send("# Extracting Zig...\n");
  if (name.ends_with(".zip") || name.ends_with(".tar.xz")) {
    Status extracted = extract_archive(archive, tools, cancelled);
    if (!extracted) {
      remove_quietly(archive);
      return extracted;
    }
  }
  remove_quietly(archive);

  std::error_code ec;
  // Finds the unpacked folder by its prefix. The final "zig" folder does not match, as it lacks
  // the dash, so an installed one is never taken for a new one.
  for (const fs::directory_entry& e : fs::directory_iterator(tools, ec)) {
    const std::string folder = e.path().filename().string();
    if (!e.is_directory(ec) || !is_valid_utf8(folder) || !folder.starts_with("zig-")) continue;
    const fs::path zig = tools / "zig";
    // A rename onto a folder that is not empty fails, so the old one is removed first.
    if (path_exists(zig)) {
      fs::remove_all(zig, ec);
      if (ec) return fail(ec.message());
    }
    fs::rename(e.path(), zig, ec);
    if (ec) return fail(ec.message());
    // Stops at the first match, so the folder is not read any further after its entries have
    // changed.
    break;
  }
  // An error here is dropped: if no folder was found, check_installed reports zig/zig as missing
  // later.
  fs::permissions(tools / "zig/zig", static_cast<fs::perms>(0755), ec);
  return ok_status();
}

// Downloads `file`, unpacks it into `temp` and merges its `component_folder` into
// tools/rust. Returns false (nothing installed) when the folder is not in the archive.
Result<bool> install_rust_archive(const fs::path& tools, const std::string& file, const std::string& component_folder,
                                  const fs::path& temp, const Sender<std::string>& out, const std::string& extracting,
                                  const TransferCancelled& cancelled) {
  // On failure there is nothing to clean up here, since the temp folder has not been made yet.
  auto archive = fetch_rust_archive(tools, file, out, cancelled);
  if (!archive) return fail(archive.error());
  if (cancelled && cancelled()) {
    remove_quietly(*archive);
    return fail("Cancelled");
  }
  out.send(extracting);
  Status extracted = extract_fresh(*archive, temp, cancelled);
  bool installed = false;
  // `extracted` carries the status of both steps, unpacking and copying, so that the clean-up
  // below runs once for each outcome and the first error is still there to return.
  if (extracted) {
    const fs::path source = component_source(temp, file, component_folder);
    if (path_exists(source)) {
      // Copies into the shared tools/rust folder, where rustc, cargo and the libraries come
      // together as one installation.
      extracted = copy_dir_recursive(source, tools / "rust");
      installed = true;
    }
  }
  remove_quietly(*archive);
  remove_quietly(temp);
  // Tested before `installed` is returned, because that flag is set even when the copy failed.
  if (!extracted) return fail(extracted.error());
  return installed;
}

Status install_rust(const fs::path& tools, const Sender<std::string>& out, const TransferCancelled& cancelled) {
  out.send("# Installing Rust Compiler...\n");
  const std::string host(k_host_triple);
  for (const std::string component : {"rustc", "cargo", "rust-std"}) {
    const std::string file = component + "-" + std::string(k_managed_rust_version) + "-" + host + ".tar.gz";
    // The library's folder inside its archive carries the triple, the others do not: for host
    // "x86_64-unknown-linux-gnu" it is "rust-std-x86_64-unknown-linux-gnu", while cargo's is plain
    // "cargo".
    const std::string folder = component == "rust-std" ? "rust-std-" + host : component;
    // All three rounds can share one temp folder, because each round empties it before unpacking
    // and removes it afterwards.
    auto installed = install_rust_archive(tools, file, folder, tools / "temp_extract", out,
                                          "# Extracting " + component + "...\n", cancelled);
    if (!installed) return fail(installed.error());
    if (!*installed) out.send("# Warning: Unexpected layout for " + component + ", trying heuristic...\n");
  }
  return ok_status();
}

// Adds the library for the firmware's target to the Rust already in tools/rust. An archive without
// the expected folder is not an error here; check_installed then finds rust/lib/rustlib/{target}
// missing.
Status install_target_std(const fs::path& tools, const std::string& target, const Sender<std::string>& out,
                          const TransferCancelled& cancelled) {
  out.send("# Installing Standard Library for " + target + "...\n");
  const std::string file = "rust-std-" + std::string(k_managed_rust_version) + "-" + target + ".tar.gz";
  auto installed = install_rust_archive(tools, file, "rust-std-" + target, tools / "temp_std_extract", out,
                                        "# Extracting Standard Library for " + target + "...\n", cancelled);
  if (!installed) return fail(installed.error());
  return ok_status();
}

// What a build needs of the managed toolchain; a missing piece keeps the stamp away,
// so the next run installs again.
Status check_installed(const fs::path& tools, const std::string& target) {
  // Gathers all the gaps before it fails, so that one message names them together, such as
  // "missing rust/bin/cargo, zig/zig".
  std::string missing;
  for (const std::string& part : {std::string("rust/bin/rustc"), std::string("rust/bin/cargo"),
                                  std::string("zig/zig"), "rust/lib/rustlib/" + target})
    if (!path_exists(tools / part)) missing += (missing.empty() ? "" : ", ") + part;
  if (!missing.empty()) return fail("Toolchain incomplete after installation: missing " + missing);
  return ok_status();
}

// A system toolchain whose rows are all found but the firmware target's.
bool lacks_only_target(const ToolchainStatus& status) {
  // For the target's row the right side is false, so it must be not found; for other rows it is
  // true, so they must be found. A target that is present therefore gives false. The text has to
  // match the row name that check_toolchain uses.
  return std::all_of(status.components.begin(), status.components.end(),
                     [](const ToolchainComponent& c) { return c.found == (c.name != "cortex-m Target"); });
}

// `rustup target add`, its output in the terminal.
Status add_target_with_rustup(const std::string& target, const Sender<std::string>& out,
                              const TransferCancelled& cancelled) {
  out.send("# Target '" + target + "' not installed. Adding it with rustup...\n");
  const auto run = run_pty_command({"rustup", {"target", "add", target}, "", {}, cancelled}, out);
  // Asked first, because a run ended by the call-off would otherwise be reported as a rustup
  // failure.
  if (cancelled && cancelled()) return fail("Cancelled");
  if (!run) return fail("Cannot run rustup: " + run.error());
  if (!run->success()) return fail("rustup target add " + target + " failed (" + exit_status_text(*run) + ")");
  return ok_status();
}

Status ensure_portable_toolchain(const std::string& target, const Sender<std::string>& out,
                                 const TransferCancelled& cancelled) {
  // Held for the whole installation, downloads included. A second caller waits, then finds the
  // folders in place and has little or nothing left to do.
  std::lock_guard lock(g_portable_mutex);
  const auto tools_result = tools_dir();
  if (!tools_result) return fail(tools_result.error());
  const fs::path& tools = *tools_result;
  out.send("# Portable toolchain location: " + platform::path_text(tools) + "\n");
  // The stamp is written last, so folders without a valid one come from another version or from a
  // first installation that was cut short. Both are removed, which makes the folder tests further
  // down install them anew.
  if ((path_exists(tools / "zig") || path_exists(tools / "rust")) && !read_toolchain_stamp(tools)) {
    out.send("# Toolchain version mismatch \xE2\x80\x94 upgrading...\n");
    remove_quietly(tools / "zig");
    remove_quietly(tools / "rust");
  } else {
    // A stamped folder that lost its programs (removed by hand, a cleaner) is installed
    // again; only a folder that is missing would be otherwise.
    std::vector<std::string> lacking;
    // Looks only into folders that exist; a folder that is absent altogether is picked up by the
    // tests below.
    for (const auto& [folder, program] : {std::pair{"rust", "rust/bin/rustc"}, std::pair{"rust", "rust/bin/cargo"},
                                          std::pair{"zig", "zig/zig"}})
      if (path_exists(tools / folder) && !path_exists(tools / program)) lacking.push_back(program);
    if (!lacking.empty()) {
      std::string lacked;
      for (const std::string& program : lacking) lacked += (lacked.empty() ? "" : ", ") + program;
      out.send("# Portable toolchain in " + platform::path_text(tools) + " is incomplete (lacking: " + lacked +
               "): installing it again...\n");
      // Cuts at the first slash, so "rust/bin/cargo" removes the whole "rust" folder, target
      // libraries included. If rustc and cargo are both lacking, the second removal finds nothing
      // and does no harm.
      for (const std::string& program : lacking) remove_quietly(tools / program.substr(0, program.find('/')));
    }
  }
  // From here the presence of a folder alone decides what is installed, which is why incomplete
  // folders had to be deleted above.
  if (!path_exists(tools / "zig"))
    if (Status s = install_zig(tools, out, cancelled); !s) return s;
  if (!path_exists(tools / "rust"))
    if (Status s = install_rust(tools, out, cancelled); !s) return s;
  // Must come after the Rust step, since the library lies inside tools/rust and goes when that
  // folder is replaced. With Rust in place, a new target costs only this one archive.
  if (!path_exists(tools / "rust/lib/rustlib" / target))
    if (Status s = install_target_std(tools, target, out, cancelled); !s) return s;
  if (Status s = check_installed(tools, target); !s) return s;
  // Written only after check_installed has agreed, so that a failed or cancelled first run leaves
  // no stamp to vouch for it.
  if (Status s = platform::write_file_atomically(tools / "version.txt", k_toolchain_stamp); !s)
    return fail("Failed to write toolchain version stamp: " + s.error());
  return ok_status();
}

}  // namespace

std::string rust_dist_url() {
  std::lock_guard lock(g_sources_mutex);
  return g_rust_dist;
}

std::string zig_index_url() {
  std::lock_guard lock(g_sources_mutex);
  return g_zig_index;
}

// Both addresses change under one lock, but an installation reads them one at a time as it needs
// them, so a change during a run applies to the requests that follow.
void set_toolchain_sources(std::string rust_dist, std::string zig_index) {
  std::lock_guard lock(g_sources_mutex);
  g_rust_dist = std::move(rust_dist);
  g_zig_index = std::move(zig_index);
}

// Returns the mode that will actually build, which under Auto may be System or Portable. Missing
// pieces of a system toolchain are mostly warned about and still return System; failures come from
// a call-off, from rustup or from the portable installation.
Result<ToolchainMode> ensure_toolchain(std::string_view target, ToolchainMode mode, const RustMinimum& minimum,
                                       Sender<std::string> out, const TransferCancelled& cancelled) {
  const std::string t(target);
  // Each probe is killed by a call-off, which its false answer must not be taken for.
  const auto called_off = [&] { return cancelled && cancelled(); };
  const auto settled = [](Status s, ToolchainMode toolchain) -> Result<ToolchainMode> {
    if (!s) return s.failure();
    return toolchain;
  };
  switch (mode) {
    case ToolchainMode::System:
      out.send("# Toolchain Mode: System\n");
      out.send("# Skipping portable toolchain download (using system Rust).\n");
      // The user's choice: built with all the same, but not without saying so.
      if (const auto too_old = system_rust_too_old(minimum, cancelled))
        out.send("# WARNING: System toolchain " + *too_old +
                 ". The build is likely to fail: update the system Rust (rustup update), or choose the Auto or "
                 "Portable toolchain mode in the settings.\n");
      if (called_off()) return fail("Cancelled");
      if (!has_system_toolchain(cancelled)) {
        if (called_off()) return fail("Cancelled");
        // If rustc answers although the toolchain as a whole did not pass, the C compiler is named
        // as the lacking part. Without rustc this hint would mislead, so it is left out.
        if (tool_answers("rustc", cancelled))
          out.send(
              "# WARNING: No working C compiler (cc) was found for linking. Install the system C toolchain (e.g. "
              "Xcode Command Line Tools on macOS, build-essential on Linux).\n");
        if (called_off()) return fail("Cancelled");
        return ToolchainMode::System;
      }
      // Asked before rustup is looked for, so a system Rust that already has the target does not
      // need rustup at all.
      if (rustup_target_installed(t, cancelled)) return ToolchainMode::System;
      if (called_off()) return fail("Cancelled");
      if (tool_answers("rustup", cancelled)) return settled(add_target_with_rustup(t, out, cancelled), ToolchainMode::System);
      if (called_off()) return fail("Cancelled");
      out.send("# WARNING: Target '" + t + "' not installed, and there is no rustup to add it.\n");
      return ToolchainMode::System;
    case ToolchainMode::Auto: {
      out.send("# Toolchain Mode: Auto\n");
      // The check's choice, with the firmware's Rust minimum: what it approves is what
      // builds.
      const ToolchainStatus status = check_toolchain(ToolchainMode::Auto, minimum, cancelled);
      if (called_off()) return fail("Cancelled");
      // The system's toolchain is used: a managed one cut short beside it is named, so
      // that no one takes it for the one that builds.
      const auto using_system = [&] {
        out.send("# System toolchain detected \xE2\x80\x94 using system Rust.\n");
        if (const PortableToolchainState portable = portable_toolchain_state(); portable.present && !portable.complete())
          out.send("# " + portable.incomplete_text() + "\n");
      };
      if (status.system && status.ready) {
        using_system();
        return ToolchainMode::System;
      }
      // Only the target is lacking: with rustup it is added to the system's Rust, without rustup
      // the portable toolchain takes over.
      if (status.system && lacks_only_target(status)) {
        if (status.rustup) {
          using_system();
          return settled(add_target_with_rustup(t, out, cancelled), ToolchainMode::System);
        }
        out.send("# System toolchain has no target '" + t +
                 "' and no rustup to add it \xE2\x80\x94 using the portable toolchain...\n");
        break;
      }
      // Tools that answer but do not build this firmware (a rustc too old, say): the
      // managed toolchain, installed when it is not complete.
      if (status.system || (status.ready && status.system_shortfall)) {
        // The reason may be absent when the system toolchain was found but is not ready;
        // "incomplete" then stands in for it.
        out.send("# System toolchain not used (" + status.system_shortfall.value_or("incomplete") +
                 ") \xE2\x80\x94 using the portable toolchain...\n");
        break;
      }
      out.send("# No system toolchain found \xE2\x80\x94 downloading portable toolchain...\n");
      break;
    }
    case ToolchainMode::Portable: out.send("# Toolchain Mode: Portable (Download)\n"); break;
  }
  // Reached by Portable and by the Auto cases that left the switch with break. An installation
  // that is already complete passes through without a download.
  return settled(ensure_portable_toolchain(t, out, cancelled), ToolchainMode::Portable);
}

// Runs an installation from start to end and reports through the two senders only, as a thread has
// no caller to return a result to.
void toolchain_install_thread(ToolchainMode mode, RustMinimum minimum, Sender<std::string> out,
                              Sender<Unit> completion) {
  const Result<ToolchainMode> settled = ensure_toolchain(k_firmware_target, mode, minimum, out);
  // Keeps only success or failure; which toolchain was chosen does not matter to the final line.
  Status installed = settled ? ok_status() : Status(settled.failure());
  // The system modes install at most the target: complete means the check agrees.
  if (installed)
    if (const ToolchainStatus status = check_toolchain(mode, minimum); !status.ready) installed = fail(status.summary);
  out.send(installed ? std::string("# Toolchain installation complete.\n")
                     : "# Toolchain installation failed: " + installed.error() + "\n");
  // Sent on success and failure alike and after the last text line. It carries no result, so the
  // outcome is found only in the text.
  completion.send(Unit{});
}

std::optional<std::map<std::string, std::string>> portable_toolchain_env() {
  const PortableToolchainState state = portable_toolchain_state();
  // No environment is given for a partial installation, so a build cannot mix managed programs
  // with missing ones.
  if (!state.complete()) return std::nullopt;
  const fs::path bin = state.folder / "rust/bin";
  const fs::path zig_folder = state.folder / "zig";
  std::map<std::string, std::string> env;
  // The managed folders go in front so that their programs are found first: with "/usr/bin" and a
  // folder /t the value is "/t/rust/bin:/t/zig:/usr/bin". When PATH is unset or not UTF-8, the map
  // has no PATH entry.
  if (const char* path = std::getenv("PATH"); path && is_valid_utf8(path))
    env["PATH"] = platform::path_text(bin) + ":" + platform::path_text(zig_folder) + ":" + path;
  if (path_exists(bin / "rustc")) env["RUSTC"] = platform::path_text(bin / "rustc");
  if (path_exists(bin / "cargo")) env["CARGO"] = platform::path_text(bin / "cargo");
  if (const fs::path zig = zig_folder / "zig"; path_exists(zig)) {
    const std::string z = platform::path_text(zig);
    // Zig acts as C compiler, C++ compiler and archiver through subcommands, so these values are a
    // program and an argument, such as "/t/zig/zig cc", not a bare path.
    env["CC"] = z + " cc";
    env["CXX"] = z + " c++";
    env["AR"] = z + " ar";
    env["CMAKE_C_COMPILER"] = z + " cc";
    env["CMAKE_CXX_COMPILER"] = z + " c++";
  }
  return env;
}

}  // namespace qv
