// Keeps tests that build the application object away from the user's files and the
// network: settings come from a fresh, empty config folder, the managed toolchain is
// looked for in a fresh data folder, the claims on probes kept in a fresh runtime
// folder, temporary work (the firmware crates of unsaved
// projects among it) goes to a fresh temporary folder, and the update check and the
// toolchain downloads ask a closed loopback port. Register once per test executable:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new qv::test::IsolatedEnvironment);
// With Toolchain::StandIns, stand-ins for the Rust toolchain (cargo, rustc, rustup, cc)
// come first on PATH and refuse to run, so that nothing the application starts reaches
// the machine's own toolchain or the network; tests that need a tool put their own
// stub in front (stub_cargo.h).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/toolchain_install.h"  // set_toolchain_sources
#include "service/update_check.h"

namespace qv::test {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  enum class Toolchain { Machine, StandIns };
  explicit IsolatedEnvironment(Toolchain toolchain = Toolchain::Machine) : toolchain_(toolchain) {}

  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qv-test-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    if (toolchain_ == Toolchain::StandIns) put_stand_ins_first();
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    std::filesystem::create_directories(folder_ / "tmp");
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    // The claims on probes of this process's windows stay among them.
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    unsetenv("GTK_THEME");
    set_update_manifest_url("http://127.0.0.1:1/latest.json");
    set_toolchain_sources("http://127.0.0.1:1/dist", "http://127.0.0.1:1/zig-index.json");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  static const std::filesystem::path& config_folder() { return folder_; }

 private:
  void put_stand_ins_first() const {
    const std::filesystem::path bin = folder_ / "stand-in-tools";
    std::filesystem::create_directories(bin);
    for (const char* tool : {"cargo", "rustc", "rustup", "cc"}) {
      std::ofstream(bin / tool) << "#!/bin/sh\necho \"stand-in $0: the tests never run the machine's toolchain\" >&2\n"
                                   "exit 127\n";
      std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }

  Toolchain toolchain_;
  static inline std::filesystem::path folder_;
};

}  // namespace qv::test
