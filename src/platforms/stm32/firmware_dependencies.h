// The firmware's dependencies: the one release of every crate the generated code is
// written for, the dependencies a program request needs, and the [dependencies] table
// of the crate's Cargo.toml, written afresh by every Program so that it holds exactly
// the current request's crates and features.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/stm32/program_request.h"
#include "service/toolchain_status.h"  // RustMinimum

namespace qv {

// A crate the firmware may depend on and where its code comes from: one crates.io
// release, required exactly (no lock file is kept, so a range would let every later
// release in unchecked), or one commit of a git repository.
struct FirmwareCrate {
  std::string_view name;
  std::string_view version = {};  // the release; empty for a crate taken from git
  std::string_view git = {};      // the repository of a crate taken from git
  std::string_view rev = {};      // the commit, in full
  // A crate of the table that this release itself depends on, with the requirement its
  // own Cargo.toml states. The firmware must require that same release, else two copies
  // are compiled and the firmware's features land on the copy this crate does not use.
  std::string_view shares = {};
  std::string_view shares_version = {};
  bool hal = false;  // the hardware-abstraction crate of a family: used by that family alone
  // The oldest Rust it builds with: the rust-version its own Cargo.toml declares, and,
  // where a release it requires declares a later one, that release and its
  // rust-version. Empty where none is declared.
  std::string_view rust_version = {};
  std::string_view raised_by = {};
  std::string_view raised_to = {};
  // The later of the two; empty when neither is declared.
  std::string_view needs() const;
};
// Every crate the firmware may depend on, the HAL crates of all families included.
extern const std::array<FirmwareCrate, 12> k_firmware_crates;
// The row of `name`; none for a crate the table does not list.
const FirmwareCrate* find_firmware_crate(std::string_view name);

// The first cargo that reads `resolver.incompatible-rust-versions` (.cargo/config.toml):
// with "fallback" it resolves every crate to a release that builds with the package's
// rust-version. An older cargo passes the key over and takes the newest releases the
// requirements allow, whatever Rust they need, so the crates below the pins (time,
// deranged, indexmap, ...) could need any later Rust.
inline constexpr std::string_view k_fallback_resolver_cargo = "1.84.0";

// The oldest Rust that builds the firmware of a family whose HAL is `hal_crate`, and
// what it comes from: the latest that a crate of the table every firmware uses, or that
// HAL, needs, raised to k_fallback_resolver_cargo, without which the releases cargo
// resolves below the pins are not held to it. A HAL the table does not list adds nothing.
RustMinimum firmware_rust_minimum(std::string_view hal_crate);

// One dependency of the firmware, with the status line sent before it, if any.
struct FirmwareDependency {
  std::optional<std::string> line;
  std::string crate;
  std::vector<std::string> features;
  friend bool operator==(const FirmwareDependency&, const FirmwareDependency&) = default;
};
// The firmware's dependencies in the order they are declared.
std::vector<FirmwareDependency> firmware_dependencies(const ProgramRequest& request);

// "[dependencies]" and one line per dependency: its source from the table, the version
// as an exact requirement ("=1.2.3") or the repository and commit, and its features. A
// crate the table does not list is required as "*", the newest release.
std::string dependency_table_text(const std::vector<FirmwareDependency>& dependencies);

// ---- Features ----
// The chip in lower case; a name beginning with "stm32" cut to 11 characters, the chip
// feature of the metapac and the monotonics ("STM32G474RET6" → "stm32g474re").
std::string crate_feature_chip(std::string_view chip);
// The features of a HAL feature text: brackets at both ends and double quotes removed,
// split at ",", pieces trimmed, empty ones dropped ("[\"stm32f411\"]" → stm32f411).
std::vector<std::string> hal_feature_list(std::string_view hal_features);
// Whether a HAL feature text is well-formed, as the firmware's Cargo.toml can take it:
// white space around it aside, empty, or feature names separated by commas, all in
// one pair of brackets or none, each name alone or in double quotes. A name is an
// ASCII letter, digit or "_", then those, "-", "+" or ".".
bool is_hal_feature_text(std::string_view hal_features);
// A crate name: ASCII letters, digits, "-" and "_", beginning with a letter.
bool is_crate_name(std::string_view name);

}  // namespace qv
