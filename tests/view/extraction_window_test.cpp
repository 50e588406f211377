// Extract to Subsystem in the application: two blocks of a small chain are selected and
// extracted; the parent and the new sheet are saved as PNG for review of the wires.
#include <gtest/gtest.h>

#include <string_view>

#include "model/project.h"
#include "view/screen.h"

namespace qv {
namespace {

using test::save_screenshot;
using test::Screen;

struct Chain {
  ObjectId first_gain, second_gain;
};

// Constant → Gain → Gain → Scope, the second Gain also feeding a second Scope.
Chain build_chain(App& app) {
  Sheet& sheet = app.project.main_sheet();
  const BlockRegistry& catalogue = app.block_registry;
  const auto add = [&](std::string_view type, Vec2 at) {
    sheet.blocks.push_back(Block::new_block(app.project.next_object_id(), catalogue.block_types,
                                            *catalogue.find_block_type(type), at.x, at.y));
    return sheet.blocks.back().id;
  };
  const auto wire = [&](std::vector<Vec2> points) {
    Connection c;
    c.id = app.project.next_object_id();
    c.points = std::move(points);
    sheet.connections.push_back(std::move(c));
  };
  add("Constant", {40, 60});
  const Chain chain{add("Gain", {100, 60}), add("Gain", {160, 60})};
  add("Scope", {230, 60});
  add("Scope", {230, 100});
  wire({{55, 60}, {85, 60}});
  wire({{112.5f, 60}, {145, 60}});
  wire({{172.5f, 60}, {215, 60}});
  wire({{190, 60}, {190, 100}, {215, 100}});
  sheet.needs_analysis = true;
  return chain;
}

TEST(ExtractionWindow, ChainExtractedAndRewired) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  const Chain chain = build_chain(app);
  app.canvas_view.zoom = 0.6f;  // the port blocks at 280 mm stay left of the properties window
  save_screenshot(screen.frames(3), "extract_before.png");

  const SheetId main = app.active_sheet;
  app.selection.sheet = app.project.main_sheet().file_path;
  app.selection.blocks = {chain.first_gain, chain.second_gain};
  app.push_action({SheetAction{SheetAction::ExtractToSubsystem{}}});
  save_screenshot(screen.frames(3), "extract_parent.png");

  EXPECT_EQ(app.active_sheet, main);
  EXPECT_TRUE(app.selection.empty());
  EXPECT_TRUE(app.modified);
  EXPECT_EQ(app.undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(app.log_entries.empty() && app.terminal.lines.empty());
  const SheetMap::Entry* inner = find_sheet_by_name(app.project, "Subsystem", SheetType::Subsystem);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->sheet.blocks.size(), 4u);  // two gains, in_1, out_1
  for (const Block& b : app.project.main_sheet().blocks)
    EXPECT_NE(b.block_type_id, "Gain");
  for (const Block& b : app.project.main_sheet().blocks)
    for (const auto& [input, source] : b.input_sources) EXPECT_TRUE(source.driver()) << b.display_name << "." << input;

  app.push_action({SheetAction{SheetAction::OpenSheet{inner->id}}});
  save_screenshot(screen.frames(3), "extract_subsystem.png");
  for (const Block& b : app.project.sheet(inner->id).blocks)
    for (const auto& [input, source] : b.input_sources) EXPECT_TRUE(source.driver()) << b.display_name << "." << input;

  // One Undo on the parent brings the gains back and takes the new sheet, and its tab, away.
  app.push_action({SheetAction{SheetAction::OpenSheet{main}}});
  screen.frames(1);
  app.push_action({EditCommand::Undo});
  screen.frames(2);
  std::size_t gains = 0;
  for (const Block& b : app.project.main_sheet().blocks) gains += b.block_type_id == "Gain";
  EXPECT_EQ(gains, 2u);
  EXPECT_FALSE(find_sheet_by_name(app.project, "Subsystem"));
}

}  // namespace
}  // namespace qv
