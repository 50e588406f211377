// The Add Block window in the frame: its place, a click on a card that leaves the
// new block waiting for the canvas, the placing click, the search's section switches,
// and screenshots in both canvas themes.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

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

// Under Xvfb, typed as a keyboard types: "Float to Q31" right after the window opens
// lands in its search field. No key acts as a canvas shortcut: no data label is dropped
// (L), no section switched, the sheet unchanged; the search finds the card in its
// section, which starts switched off.
TEST(AddBlockWindowScreen, OpensWithTheKeyboardInItsSearchField) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  const PaletteOpenMap sections = app.palette_category_open;
  s.use_tool(test::Tool::AddBlock);
  s.frames(2);
  ASSERT_TRUE(app.show_add_block);

  s.type_keys("Float to Q31");
  s.frames(2);
  EXPECT_EQ(app.block_search_text, "Float to Q31");
  EXPECT_FALSE(app.pending_placement) << "a data label waits to be dropped";
  EXPECT_TRUE(s.sheet().data_labels.empty()) << "a data label was dropped";
  EXPECT_TRUE(app.undo_history.undo_stack.empty()) << "the sheet was edited";
  EXPECT_EQ(app.tool_mode, ToolMode::Selector);
  for (const auto& [section, open] : sections) EXPECT_EQ(app.palette_category_open.at(section), open) << section;
  ASSERT_TRUE(app.show_add_block);
  const ImGuiWindow* w = ImGui::FindWindowByName("Add Block");
  const Rect window{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  EXPECT_TRUE(s.text_centre("1 match in a section switched off: Q1.31", window)) << s.drawn(window);
  test::save_screenshot(s.shot(), "add_block_typed_search.png");
}

// Under Xvfb: the last letter of a search and the press of a click on a card in one
// frame, as a busy machine brings them when the click follows the typing at once: the
// frame that takes the letter lays the cards out for the whole search, so the press and
// the release meet the card the user aimed at, the one the finished search shows there.
TEST(AddBlockWindowScreen, AClickRightAfterTheLastLetterTakesTheCardOfTheWholeSearch) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  for (const auto& [query, card, type] : {std::tuple{"sat", "Saturation", "Saturation"},
                                          std::tuple{"scope", "Scope", "Scope"}, std::tuple{"gain", "Gain", "Gain"}}) {
    // Where the finished search shows the card's picture.
    s.use_tool(test::Tool::AddBlock);
    s.frames(2);
    ASSERT_TRUE(app.show_add_block);
    s.type(query);
    s.frames(2);
    const std::optional<ImVec2> title = s.text_centre(card);
    ASSERT_TRUE(title) << query;
    const ImVec2 picture(title->x, title->y + 80);
    app.show_add_block = false;
    s.frames(2);

    // Opened again (the last search selected), typed anew; the last letter comes with the press.
    s.use_tool(test::Tool::AddBlock);
    s.frames(2);
    const std::string_view text(query);
    s.type(text.substr(0, text.size() - 1));
    GLFWcharfun on_char = glfwSetCharCallback(s.window->handle(), nullptr);
    glfwSetCharCallback(s.window->handle(), on_char);
    on_char(s.window->handle(), static_cast<unsigned char>(text.back()));
    s.pointer = picture;
    s.buttons[0] = true;
    s.frame();
    s.buttons[0] = false;
    s.frames(2);
    EXPECT_EQ(app.block_search_text, query);
    ASSERT_TRUE(app.pending_placement) << "the click on " << card << " right after typing " << query << " was not taken";
    ASSERT_EQ(app.pending_placement->blocks.size(), 1u);
    EXPECT_EQ(app.pending_placement->blocks[0].block_type_id, type) << query;
    EXPECT_FALSE(app.show_add_block);
    s.key(GLFW_KEY_ESCAPE);  // the waiting block dropped
    ASSERT_FALSE(app.pending_placement);
  }
}

// Under Xvfb: with a state diagram in the project, a search that the "State Machines"
// title holds but no diagram's name shows the section with its diagrams, never an empty
// header; a search that neither holds leaves the section out.
TEST(AddBlockWindowScreen, ASearchShowsNoEmptySheetSection) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  app.project.add_sheet(Sheet::new_state_diagram("operating_modes"));
  app.show_add_block = true;
  s.frames(2);
  const auto tree_rect = [] {
    const ImGuiWindow* tree = palette_tree();
    return tree ? Rect{{tree->Pos.x, tree->Pos.y}, {tree->Pos.x + tree->Size.x, tree->Pos.y + tree->Size.y}}
                : Rect::empty();
  };

  s.search_blocks("state machine");
  const Rect tree = tree_rect();
  const std::optional<ImVec2> header = s.text_centre("State Machines", tree);
  ASSERT_TRUE(header) << s.drawn(tree);
  const Rect below{{tree.min.x, header->y + 8}, {tree.max.x, header->y + 60}};
  EXPECT_TRUE(s.text_centre("operating_modes", below)) << "the header has its card\n" << s.drawn(tree);
  test::save_screenshot(s.shot(), "add_block_search_state_machines.png");

  s.search_blocks("gain");
  EXPECT_FALSE(s.text_centre("State Machines", tree_rect())) << s.drawn(tree_rect());
}

}  // namespace
}  // namespace qv
