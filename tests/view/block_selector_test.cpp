// The Add Block window in the frame: its place, a click on a card that leaves the
// new block waiting for the canvas, the placing click, the search's section switches,
// and screenshots in both canvas themes.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/user_screen.h"
#include "view/block_selector.h"

namespace qv {
namespace {

using test::HeadlessFrames;

// The scroll area of the palette tree in the last frame.
const ImGuiWindow* palette_tree() {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).starts_with("Add Block/##palette_tree") && w->Active) return w;
  return nullptr;
}

TEST(AddBlockWindow, StandsAtTheTopRightWithAFixedSize) {
  HeadlessFrames gui;
  gui.app().show_add_block = true;
  gui.frame();
  gui.frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("Add Block");
  ASSERT_TRUE(w && w->Active);
  EXPECT_FLOAT_EQ(w->Pos.x, test::k_display.x - 40 - 300);
  EXPECT_FLOAT_EQ(w->Pos.y, 60);
  EXPECT_FLOAT_EQ(w->Size.x, 300);
  EXPECT_FLOAT_EQ(w->Size.y, test::k_display.y - 210);
  EXPECT_FALSE(gui.app().palette_category_open.at("Q1.31"));
  EXPECT_TRUE(gui.app().palette_category_open.at("Algebraic"));
}

TEST(AddBlockWindow, AClickOnACardWaitsForTheCanvasClickThatPlacesIt) {
  HeadlessFrames gui;
  App& app = gui.app();
  app.show_add_block = true;
  app.block_search_text = "gain";  // the tree: "Algebraic" with Gain first, then Gain Probe
  app.selection.blocks = {ObjectId{99}};
  app.tool_mode = ToolMode::Connection;
  gui.frame();
  gui.frame();
  const ImGuiWindow* tree = palette_tree();
  ASSERT_TRUE(tree);
  // Below the section header and the first card's margin and title row.
  const ImVec2 preview(tree->Pos.x + tree->Size.x / 2, tree->Pos.y + 20 + 10 + 10 + 18 + 10 + 60);
  gui.click(preview);
  ASSERT_TRUE(app.pending_placement);
  ASSERT_EQ(app.pending_placement->blocks.size(), 1u);
  EXPECT_EQ(app.pending_placement->blocks[0].block_type_id, "Gain");
  EXPECT_FALSE(app.show_add_block);
  EXPECT_EQ(app.tool_mode, ToolMode::Selector);
  EXPECT_TRUE(app.selection.blocks.empty());
  EXPECT_EQ(app.block_search_text, "gain");  // kept for the next opening

  const std::size_t before = app.project.sheet(app.active_sheet).blocks.size();
  gui.click(ImVec2(400, 400));
  EXPECT_FALSE(app.pending_placement);
  const Sheet& sheet = app.project.sheet(app.active_sheet);
  ASSERT_EQ(sheet.blocks.size(), before + 1);
  EXPECT_EQ(sheet.blocks.back().block_type_id, "Gain");
}

TEST(AddBlockWindow, ACloseRequestWithoutAChoiceOnlyCloses) {
  HeadlessFrames gui;
  App& app = gui.app();
  app.show_add_block = true;
  PaletteData data;
  PaletteSelection selection;
  selection.close_requested = true;
  act_on_palette_selection(app, selection, data);
  EXPECT_FALSE(app.show_add_block);
  EXPECT_FALSE(app.pending_placement);
  EXPECT_FALSE(app.modified);

  // A new subsystem's sheet is part of the document at once.
  app.show_add_block = true;
  selection.block = BlockChoice{*app.block_registry.find_block_type("Subsystem"), std::nullopt};
  act_on_palette_selection(app, selection, data);
  EXPECT_TRUE(app.modified);
  EXPECT_TRUE(app.ports_dirty);
  EXPECT_TRUE(find_sheet_by_name(app.project, "subsystem"));
}

// Under Xvfb: the window with every section open and an empty search, over the canvas,
// in the light and the dark canvas theme (the GUI stays light: the previews follow the
// canvas theme).
TEST(AddBlockWindowScreen, EverySectionOpenInBothCanvasThemes) {
  for (const auto& [theme, name] : {std::pair{CanvasTheme::Light, "add_block_light.png"},
                                    std::pair{CanvasTheme::Dark, "add_block_dark.png"}}) {
    test::Screen screen(false);
    ASSERT_TRUE(screen.app);
    App& app = *screen.app;
    app.settings.canvas_theme = theme;
    Sheet motor = Sheet::new_subsystem("motor_control");
    app.project.add_sheet(std::move(motor));
    app.project.add_sheet(Sheet::new_state_diagram("operating_modes"));
    app.show_add_block = true;
    screen.frames(2);
    for (auto& [section, open] : app.palette_category_open) open = true;
    test::save_screenshot(screen.frames(3), name);
    EXPECT_TRUE(test::window_shown("Add Block"));
  }
}

// Under Xvfb: a search shows the section switches and only the matching cards: the
// PWM units (one by its keyword), and a state diagram with the group template.
TEST(AddBlockWindowScreen, SearchWithSectionSwitches) {
  for (const auto& [query, name] : {std::pair{"pwm", "add_block_search_pwm.png"},
                                    std::pair{"mode", "add_block_search_mode.png"}}) {
    test::Screen screen(false);
    ASSERT_TRUE(screen.app);
    App& app = *screen.app;
    app.project.add_sheet(Sheet::new_subsystem("pwm_stage"));
    app.project.add_sheet(Sheet::new_state_diagram("operating_modes"));
    app.show_add_block = true;
    app.block_search_text = query;
    test::save_screenshot(screen.frames(3), name);
    EXPECT_TRUE(app.palette_category_open.contains(query == std::string("pwm") ? "Hardware" : "Control"));
  }
}

// Under Xvfb, typed with the keys: the search field stays where it is when the first
// character brings the section switches, so the next click lands where it did before.
TEST(AddBlockWindowScreen, TheSearchFieldStaysPutWhileTheSwitchesAppear) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  app.show_add_block = true;
  s.frames(2);
  const ImGuiWindow* window = ImGui::FindWindowByName("Add Block");
  ASSERT_TRUE(window && window->Active);
  const Rect area{{window->Pos.x, window->Pos.y}, {window->Pos.x + window->Size.x, window->Pos.y + 120}};
  const std::vector<ImVec2> before = s.fields_down(area, window->Pos.x + window->Size.x / 2);
  ASSERT_EQ(before.size(), 1u) << "the search field";
  s.click(before[0]);
  s.type("p");
  s.type("w");
  EXPECT_EQ(app.block_search_text, "pw") << "the field kept the keyboard";
  test::save_screenshot(s.shot(), "add_block_search_typed.png");
  const std::vector<ImVec2> after = s.fields_down(area, window->Pos.x + window->Size.x / 2);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].y, before[0].y) << "the field has not moved";
}

}  // namespace
}  // namespace qv
