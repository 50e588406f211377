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
};

struct ToolchainStatus {
  std::string summary;
  std::vector<ToolchainComponent> components;
  std::optional<std::string> location;  // where the chosen toolchain lives
  bool ready = false;
  // What a missing piece can be had from.
  bool system = false;         // the components are the system toolchain's, else the managed one's
  bool rustc_on_path = false;  // a rustc on PATH answers
  bool rustup = false;         // rustup answers: it can add the firmware target
};

}  // namespace qv
