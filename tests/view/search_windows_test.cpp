// The frame half of the search and usages windows and the "Open Subsystem" chooser:
// placement, closing, and what a choice queues; a screenshot of the chooser and both
// window frames over the canvas.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <vector>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/search_windows.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::queued_actions;

TEST(SearchWindows, AreaWidthAndPlace) {
  const struct {
    const char* label;
    float screen_width, cap, x, width;
  } cases[] = {
      {"wide, search", 1200, 420, 390, 420},
      {"wide, usages", 1200, 400, 400, 400},
      {"narrow (below 460)", 450, 420, 20, 410},
  };
  for (const auto& c : cases) {
    const Rect area = search_area_rect({{0, 30}, {c.screen_width, 800}}, c.cap);
    EXPECT_FLOAT_EQ(area.min.x, c.x) << c.label;
    EXPECT_FLOAT_EQ(area.width(), c.width) << c.label;
    EXPECT_FLOAT_EQ(area.min.y, 90) << c.label;
  }
}

TEST(SearchWindows, ClosingForgetsWhatEachWindowShowed) {
  HeadlessFrames gui;
  App& app = gui.app();
  const SearchResult row{"Gain", "Main", ObjectId{3}, app.active_sheet, SearchResultKind::Block};
  const auto expiry = std::chrono::steady_clock::now();
  auto open_both = [&] {
    app.show_search = app.show_find_usages = true;
    app.search_query = "ga";
    app.search_results = app.usage_results = {row};
    app.search_selected = app.usages_selected = 1;
    app.usage_highlights = {row.id};
    app.highlight_expiry = expiry;
  };
  open_both();
  close_usages_window(app);
  EXPECT_FALSE(app.show_find_usages);
  EXPECT_TRUE(app.usage_results.empty() && app.usages_selected == 0 && app.usage_highlights.empty());
  EXPECT_EQ(app.highlight_expiry, expiry);  // kept
  EXPECT_TRUE(app.show_search);
  EXPECT_EQ(app.search_results.size(), 1u);

  open_both();
  close_search_window(app);
  EXPECT_FALSE(app.show_search);
  EXPECT_TRUE(app.search_query.empty() && app.search_results.empty() && app.search_selected == 0);
  EXPECT_TRUE(app.usage_highlights.empty());  // the highlight goes at once
  EXPECT_FALSE(app.highlight_expiry);
  EXPECT_TRUE(app.show_find_usages);

  // Both windows are framed where they belong while open.
  open_both();
  gui.frame();
  for (const auto& [title, width] : {std::pair{"Search", 420.0f}, {"Find All Usages", 400.0f}}) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    ASSERT_TRUE(w && w->Active) << title;
    EXPECT_FLOAT_EQ(w->Pos.x, test::k_display.x / 2 - width / 2) << title;
    EXPECT_FLOAT_EQ(w->Pos.y, 60) << title;
    EXPECT_FLOAT_EQ(w->Size.x, width) << title;
  }
}

class SheetChooser : public testing::Test {
 protected:
  SheetChooser() {
    App& app = gui.app();
    app.subsystem_choices = {"Fast", "Slow"};
    app.open_subsystem_pos = {500, 300};
    app.open_subsystem_request = true;
    gui.frame();
    gui.frame();  // a popup takes its size in its second frame
  }
  static int open_popups() { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }
  // Centre of the chooser's last row.
  static ImVec2 last_row() {
    const ImGuiWindow* w = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
    return ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y - ImGui::GetStyle().WindowPadding.y - 6);
  }
  HeadlessFrames gui;
};

TEST_F(SheetChooser, AChoiceOpensThatSheetByName) {
  EXPECT_EQ(open_popups(), 1);
  EXPECT_FALSE(gui.app().open_subsystem_request);
  gui.click(last_row());
  EXPECT_EQ(open_popups(), 0);
  EXPECT_EQ(queued_actions(gui.app()), std::vector<std::string>{"Sheet(OpenSheetByName(\"Slow\"))"});
}

TEST_F(SheetChooser, EscapeOrAClickOutsideClosesItQuietly) {
  gui.frame(test::key(GLFW_KEY_ESCAPE));
  gui.frame();
  EXPECT_EQ(open_popups(), 0);
  gui.app().open_subsystem_request = true;
  gui.frame();
  ASSERT_EQ(open_popups(), 1);
  gui.click(ImVec2(900, 700));
  EXPECT_EQ(open_popups(), 0);
  EXPECT_TRUE(gui.app().action_queue.empty());
}

// Under Xvfb: the chooser over the canvas, with the two (still empty) window frames.
TEST(SearchWindowsScreen, ChooserAndWindowFrames) {
  test::Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  app.subsystem_choices = {"Fast", "Slow", "Standby"};
  app.open_subsystem_pos = {300, 260};
  app.show_search = app.show_find_usages = true;
  screen.frames(2);  // the search field has taken the keyboard
  app.open_subsystem_request = true;
  test::save_screenshot(screen.frames(3), "search_windows_and_chooser.png");
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
}

}  // namespace
}  // namespace qv
