// The Simulate action through the application's frame: queued from the menu or the
// toolbar, performed by the next frame on the open project.
#include <gtest/gtest.h>

#include "view/headless_frames.h"
#include "model/project_file.h"
#include "test_paths.h"

namespace qv {
namespace {

TEST(SimulateFrame, TheNextFrameRunsTheOpenProject) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  Result<Project> loaded =
      read_project_file(app.block_registry, QV_SOURCE_DIR "/tests/control/fixtures/constant_integrator_scope.json");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  app.project = std::move(loaded).value();
  app.active_sheet = app.project.main_sheet_id;
  app.navigation_stack = {app.active_sheet};

  app.push_action({Action::Simulate{}});
  gui.frame();
  ASSERT_EQ(app.scope_traces.size(), 1u);
  EXPECT_EQ(app.scope_traces.begin()->second.at("y0").size(), 1001u);
  EXPECT_TRUE(app.show_analysis_console);
  EXPECT_TRUE(app.log_entries.empty());
}

}  // namespace
}  // namespace qv
