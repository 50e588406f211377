// The Simulate action through the application's frame: queued from the menu or the
// toolbar, performed by the next frame on the open project.
#include <gtest/gtest.h>

#include "model/ports.h"
#include "model/project_file.h"
#include "view/drawn_text.h"
#include "view/headless_frames.h"
#include "view/menu_pointer.h"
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
  ASSERT_TRUE(gui.frames_until([&] { return !app.simulation_job; })) << "the run on its worker ends";
  ASSERT_EQ(app.scope_traces.size(), 1u);
  EXPECT_EQ(app.scope_traces.begin()->second.at("y0").size(), 1001u);
  EXPECT_TRUE(app.show_analysis_console);
  EXPECT_TRUE(app.log_entries.empty());
}

// A gain whose input nothing drives, into a scope: the run goes ahead with the input
// read as 0, the log names the input, and the canvas calls it out until it is wired.
TEST(SimulateFrame, AnUnconnectedInputIsNamedAndCalledOutWithoutRefusingTheRun) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  Sheet& sheet = app.project.main_sheet();
  const BlockRegistry& catalogue = app.block_registry;
  const auto add = [&](const char* type, std::uint64_t id, Vec2 at) -> Block& {
    sheet.blocks.push_back(Block::new_block(ObjectId{id}, catalogue.block_types, *catalogue.find_block_type(type),
                                            at.x, at.y));
    return sheet.blocks.back();
  };
  const auto wire = [&](const Block& from, const Block& to) {
    Connection c;
    c.id = app.project.next_object_id();
    c.points = {*find_named_port(from, catalogue, PortKind::Output, "out"),
                *find_named_port(to, catalogue, PortKind::Input, "in")};
    sheet.connections.push_back(c);
  };
  add("Gain", 0xA1, {100, 80});
  add("Scope", 0xA2, {160, 80});
  wire(sheet.blocks[1], sheet.blocks[2]);
  gui.frame();

  ::testing::internal::CaptureStderr();
  gui.click(test::title_centre(app, 3));  // Run ▸ Simulate
  gui.click(test::item_centre(0, 0));
  gui.frame();
  ASSERT_TRUE(gui.frames_until([&] { return !app.simulation_job; }));
  const std::string warning = "Warning: Input 'in' of Gain 'Gain_00A1' on Main (ID 00A1) is not connected; it reads 0.";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning + "\n");
  ASSERT_EQ(app.scope_traces.count(0xA2), 1u) << "the run went ahead";
  EXPECT_EQ(app.scope_traces.at(0xA2).begin()->second.back().value, 0.0);
  const std::vector<std::string> lines = test::terminal_texts(app);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] " + warning)) << lines[0];
  app.show_analysis_console = false;  // the console opened over the canvas
  gui.frame();
  const Rect screen{{0, 0}, {test::k_display.x, test::k_display.y}};
  // The callout ends its line; the Terminal shows the warning too, "not connected; it …".
  EXPECT_NE(test::drawn_text(screen).find("not connected\n"), std::string::npos) << test::drawn_text(screen);

  // Wired, the input is no longer called out.
  add("Constant", 0xA3, {60, 80});
  wire(sheet.blocks[3], sheet.blocks[1]);
  sheet.needs_analysis = true;
  gui.frame();
  gui.frame();
  EXPECT_EQ(test::drawn_text(screen).find("not connected\n"), std::string::npos) << test::drawn_text(screen);
  for (const auto& [port, source] : sheet.blocks[1].input_sources) EXPECT_TRUE(source.driver()) << port;
}

}  // namespace
}  // namespace qv
