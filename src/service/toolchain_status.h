// The result of a toolchain check: one row per component and whether a firmware can
// be built with what was found.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ToolchainComponent {
  std::string name;  // "Rust Compiler", "C Compiler / Linker", "cortex-m Target"
  std::optional<std::string> version;
  std::optional<std::string> location;
  std::optional<std::string> hint;  // a one-line explanation shown with the row
  bool found = false;
  bool required = true;
  // Why a row is not found, naming the tools: "cargo missing", "rustc not answering",
  // "rustc 1.63.0 too old (1.75.0 or newer needed)". None: simply not there.
  std::optional<std::string> problem = std::nullopt;
};

// The oldest rustc that builds a firmware, and which crate needs it ("time 0.3.44,
// through stm32f4xx-hal 0.23.0"); and the oldest cargo, for the cargo settings the crate
// relies on. An empty version asks for none.
struct RustMinimum {
  std::string version;
  std::string needed_by;
  std::string cargo_version = {};
  std::string cargo_needed_by = {};
  friend bool operator==(const RustMinimum&, const RustMinimum&) = default;
};

struct ToolchainStatus {
  std::string summary;
  std::vector<ToolchainComponent> components;
  std::optional<std::string> location;  // where the chosen toolchain lives
  bool ready = false;
  // What a missing piece can be had from.
  bool system = false;         // the components are the system toolchain's, else the managed one's
  bool rustc_on_path = false;  // there is a rustc on PATH (it may not answer)
  bool rustup = false;         // rustup answers: it can add the firmware target
  // What the system toolchain lacks, naming the tools ("missing: C Compiler / Linker
  // (cc)"), when it was checked and found lacking.
  std::optional<std::string> system_shortfall = std::nullopt;
  // A managed toolchain cut short that the build does not use, named as Program names
  // it: "Portable toolchain in {folder} is incomplete (lacking: …): not used."
  std::optional<std::string> incomplete_portable = std::nullopt;
  // What a system tool that failed said itself, "{tool} says: {its words}", once per
  // message (rustc and cargo under rustup say the same): it often names the fix.
  std::vector<std::string> tool_words = {};
};

}  // namespace qv
