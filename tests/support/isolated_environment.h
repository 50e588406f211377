// Keeps tests that build the application object away from the user's files and the
// network: settings come from a fresh, empty config folder, the managed toolchain is
// looked for in a fresh data folder, temporary work (the firmware crates of unsaved
// projects among it) goes to a fresh temporary folder, and the update check asks a
// closed loopback port. Register once per test executable:
//   static auto* const env = ::testing::AddGlobalTestEnvironment(new qv::test::IsolatedEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service/update_check.h"

namespace qv::test {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qv-test-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    std::filesystem::create_directories(folder_ / "tmp");
    setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    unsetenv("GTK_THEME");
    set_update_manifest_url("http://127.0.0.1:1/latest.json");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  static const std::filesystem::path& config_folder() { return folder_; }

 private:
  static inline std::filesystem::path folder_;
};

}  // namespace qv::test
