// Under Xvfb: Edit actions queued as the menu and the shortcuts queue them, performed
// by the frame, with the desktop clipboard.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <memory>

#include "view/screen.h"
#include "view/app.h"
#include "view/window.h"

namespace qv {
namespace {

using test::Screen;

// A constant through a gain into a scope.
void add_chain(App& app, Sheet& sheet) {
  for (auto [type, x] : {std::pair{"Constant", 60.0f}, {"Gain", 110.0f}, {"Scope", 160.0f}}) {
    const auto index = app.block_registry.find_block_type(type);
    ASSERT_TRUE(index) << type;
    sheet.blocks.push_back(Block::new_block(app.project.next_object_id(), app.block_registry.block_types, *index, x, 60));
  }
  for (auto [from, to] : {std::pair{75.0f, 95.0f}, {122.5f, 145.0f}}) {
    Connection wire;
    wire.id = app.project.next_object_id();
    wire.points = {{from, 60}, {to, 60}};
    sheet.connections.push_back(wire);
  }
  sheet.needs_analysis = true;
}

TEST(EditCommandsWindow, CopyPasteAndUndoThroughTheFrame) {
  Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  add_chain(app, screen.sheet());
  screen.frames(1);

  // The gain and its input wire, selected as the canvas selects.
  Sheet& sheet = screen.sheet();
  app.selection.sheet = sheet.file_path;
  app.selection.blocks = {sheet.blocks[2].id};
  app.selection.connections = {sheet.connections[0].id};
  app.push_action({EditCommand::Copy});
  app.push_action({EditCommand::Paste});
  testing::internal::CaptureStdout();
  screen.frames(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Copied 1 blocks, 1 connections, 0 labels\n");
  const char* desktop = glfwGetClipboardString(nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_STREQ(desktop, "[Quorvane:1b,1c,0l]");
  ASSERT_TRUE(app.pending_placement);
  ASSERT_EQ(app.pending_placement->blocks.size(), 1u);
  EXPECT_NE(app.pending_placement->blocks[0].id, sheet.blocks[2].id);
  EXPECT_EQ(app.pending_placement->blocks[0].block_type_id, "Gain");

  // A rotation through the queue, then Undo restores the sheet as it was.
  const Sheet before = screen.sheet();
  app.push_action({EditCommand::RotateCw});
  screen.frames(1);
  EXPECT_EQ(screen.sheet().blocks[2].transform.rotation, Rotation::Ninety);
  EXPECT_TRUE(app.modified);
  app.push_action({EditCommand::Undo});
  screen.frames(1);
  EXPECT_EQ(screen.sheet().blocks[2].transform.rotation, Rotation::Zero);
  EXPECT_EQ(screen.sheet().blocks, before.blocks);
}

}  // namespace
}  // namespace qv
