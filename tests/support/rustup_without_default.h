// rustup as a user has it before any toolchain was chosen ("rustup default" never run):
// rustup and its rustc and cargo, which fail and say why. The machine's own rustup when
// it has one, in a fresh RUSTUP_HOME of its own (rustup acts by the name it is run as,
// so links to it are its rustc and cargo); else stand-ins that print rustup's message.
// bin() holds them, for the test to put on PATH; the environment is given back, and the
// folder removed, when it goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class RustupWithoutDefault {
 public:
  // What rustup says for its rustc (cargo's names cargo), before a backtrace when asked.
  static constexpr const char* k_rustc_message =
      "error: rustup could not choose a version of rustc to run, because one wasn't specified explicitly, and no "
      "default is configured.\n"
      "help: run 'rustup default stable' to download the latest stable release of Rust and set it as your default "
      "toolchain.";

  // The machine's rustup is looked for on `search_path` (PATH when none).
  explicit RustupWithoutDefault(std::optional<std::string> search_path = std::nullopt)
      : root_(std::filesystem::temp_directory_path() / ("qv-rustup-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "rustup-home");
    if (!search_path)
      if (const char* path = std::getenv("PATH")) search_path = path;
    if (const std::optional<std::filesystem::path> rustup = program_on("rustup", search_path.value_or(""))) {
      for (const char* tool : {"rustup", "rustc", "cargo"}) std::filesystem::create_symlink(*rustup, root_ / "bin" / tool);
      real_ = true;
    } else {
      for (const char* tool : {"rustc", "cargo"}) {
        std::string message = k_rustc_message;
        message.replace(message.find("rustc"), 5, tool);
        script(tool, "printf '%s\\n\\nStack backtrace:\\n   0: rustup::config::no_toolchain_error\\n' '" +
                         replace_quotes(message) + "' >&2\nexit 1\n");
      }
      script("rustup", "case \"$1\" in --version) echo 'rustup 1.28.2 (e4f3ad6f8 2025-04-28)';; *) exit 1;; esac\n");
    }
    // No download however it is asked; a backtrace after the message, as with it on.
    set("RUSTUP_HOME", (root_ / "rustup-home").string());
    set("RUSTUP_AUTO_INSTALL", "0");
    set("RUST_BACKTRACE", "1");
  }
  ~RustupWithoutDefault() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  RustupWithoutDefault(const RustupWithoutDefault&) = delete;
  RustupWithoutDefault& operator=(const RustupWithoutDefault&) = delete;

  std::filesystem::path bin() const { return root_ / "bin"; }
  // Whether it is the machine's rustup.
  bool real() const { return real_; }

 private:
  // The first `tool` on `path` that is a program, not a script (the tests' stand-ins are).
  static std::optional<std::filesystem::path> program_on(const std::string& tool, const std::string& path) {
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / tool;
      std::error_code ec;
      if (folder.empty() || !std::filesystem::is_regular_file(candidate, ec) || access(candidate.c_str(), X_OK) != 0)
        continue;
      char head[2] = {};
      std::ifstream(candidate, std::ios::binary).read(head, 2);
      if (head[0] == '#' && head[1] == '!') continue;
      return std::filesystem::canonical(candidate, ec);
    }
    return std::nullopt;
  }
  static std::string replace_quotes(std::string text) {
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 4))
      text.replace(at, 1, "'\\''");
    return text;
  }
  void script(const char* tool, const std::string& body) const {
    std::ofstream(root_ / "bin" / tool) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(root_ / "bin" / tool, std::filesystem::perms::owner_all);
  }
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }

  std::filesystem::path root_;
  bool real_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::test
