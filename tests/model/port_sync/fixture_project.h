// The port-synchronisation fixture: tests/model/fixtures/port_sync_project.json, a
// saved project with every kind of hierarchical block, and its loading.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "hardware/hardware_registry.h"
#include "model/project_file.h"
#include "test_paths.h"

namespace qv::test {

inline std::filesystem::path port_sync_fixture_path() {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests/model/fixtures/port_sync_project.json";
}

// A project that fails to load is recorded as a failure of the running test and comes back as an
// empty Project, so the caller goes on running with no sheets from the text.
inline Project load_project_text(const BlockRegistry& catalogue, const std::string& text) {
  Result<json::Value> root = json::parse(text);
  EXPECT_TRUE(root.ok());
  Result<Project> loaded = load_project_json(catalogue, std::move(*root), HardwareRegistry{});
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
  return loaded.ok() ? std::move(*loaded) : Project{};
}

// The file is read whole and goes through the same function as a text saved by a test, so both are
// loaded alike.
inline Project load_port_sync_fixture(const BlockRegistry& catalogue) {
  std::ifstream in(port_sync_fixture_path());
  std::stringstream text;
  text << in.rdbuf();
  return load_project_text(catalogue, text.str());
}

}  // namespace qv::test
