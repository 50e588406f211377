// The update check: once per run a background thread fetches the update manifest
// ("latest.json": the newest published version and its download page) and reports a
// version newer than this build's over a channel. Every failure ends it silently.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"

namespace qv {

// The version of this build, as the About window shows it.
inline constexpr std::string_view k_app_version = "0.2.2";

// The published manifest's address. Tests and benchmarks point it at loopback before
// the check starts.
inline constexpr std::string_view k_update_manifest_url = "https://quorvane.velmorrow.com/latest.json";
std::string update_manifest_url();
void set_update_manifest_url(std::string url);

struct Manifest {
  std::string version;
  std::string url;  // the download page
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// One JSON value: an object with the string members "version" and "url" (others
// ignored, a repeated key refused) or an array of exactly those two strings.
Result<Manifest> read_manifest(std::string_view body);

// A semantic version (major.minor.patch, optional "-pre.release" and "+build"), ordered
// by SemVer 2.0.0 precedence with the build metadata deciding between equals.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};
// None for anything that is not a strict semantic version ("v1.0.0", "1.0", "01.0.0").
std::optional<SemVer> parse_semver(std::string_view text);

// The manifest in `body` when its version ranks strictly above `current`.
std::optional<Manifest> newer_release(std::string_view body, std::string_view current = k_app_version);

// The manifest's download page as the browser may be given it: `url` with its scheme
// in lower case when it is an absolute http:// or https:// address (scheme in any
// case, a host after it); none for anything else (file: URLs, local paths, commands).
std::optional<std::string> browser_address(std::string_view url);

// The thread body: one GET of `url` (5 s for everything, TLS verified, any status
// code), then at most one Manifest sent. The sender is dropped on return.
void check_for_update(Sender<Manifest> sender, std::string url);

// Creates the channel, starts the detached thread with the current manifest address
// and returns the receiving end at once.
Receiver<Manifest> start_update_check();

}  // namespace qv
