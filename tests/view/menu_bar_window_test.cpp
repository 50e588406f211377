// The menu bar used with the pointer: without a window, a chosen item is performed by
// the next frame; under Xvfb, a screenshot of every menu opened.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>

#include "view/headless_frames.h"
#include "view/menu_pointer.h"
#include "view/screen.h"
#include "support/terminal_lines.h"
#include "view/app.h"

namespace qv {
namespace {

using test::item_centre;
using test::menu_open;
using test::title_centre;

TEST(MenuBarPointer, AChosenItemActsInTheNextFrame) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();
  gui.click(title_centre(app, 3));  // "Run"
  ASSERT_TRUE(menu_open(0));
  gui.click(item_centre(0, 0));  // "Simulate"
  gui.frame();
  ASSERT_TRUE(gui.frames_until([&] { return !app.simulation_job; }));
  EXPECT_FALSE(menu_open(0));
  EXPECT_TRUE(app.show_analysis_console);  // the run's results are shown
  EXPECT_TRUE(test::terminal_line_texts(app.terminal).empty());

  gui.click(title_centre(app, 4));  // "View "
  gui.click(item_centre(0, 2));     // "Show Execution Order"
  gui.frame();  // performs the toggle
  gui.frame();  // and shows its mark
  EXPECT_TRUE(app.project.main_sheet().show_execution_order);
  EXPECT_TRUE(app.menu.bar.find(app.menu.view_check_ids[2])->checked);

  // Help lists its entries: the keys in the settings window, and the About window.
  gui.click(title_centre(app, 5));  // "Help"
  ASSERT_TRUE(menu_open(0));
  gui.click(item_centre(0, 0));  // "Keyboard Shortcuts"
  gui.frame();
  EXPECT_TRUE(app.show_settings);
  EXPECT_EQ(app.settings_tab, SettingsTab::Shortcuts);
  app.show_settings = false;
  gui.frame();
  gui.click(title_centre(app, 5));
  gui.click(item_centre(0, 1));  // "About Quorvane"
  gui.frame();
  EXPECT_TRUE(app.show_about);
}

// Presses and releases the primary button at `at`; the pointer stays there.
void click(test::Screen& screen, ImVec2 at) {
  screen.frame_with_pointer(at, false, ImGuiMouseButton_Left);
  screen.frame_with_pointer(at, true, ImGuiMouseButton_Left);
  screen.frame_with_pointer(at, false, ImGuiMouseButton_Left);
}

// Dark pixels in the image column of the menu row whose middle is `row_centre`.
std::size_t dark_pixels(const IconImage& shot, ImVec2 row_centre) {
  const int size = static_cast<int>(ImGui::GetFontSize());
  const int x0 = static_cast<int>(row_centre.x) - 20, y0 = static_cast<int>(row_centre.y) - size / 2;
  std::size_t n = 0;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) n += shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4] < 128;
  return n;
}

TEST(MenuBarWindow, ScreenshotOfEveryMenu) {
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  app.project.main_sheet().show_block_ids = true;  // a check mark in the View menu
  app.show_terminal = true;
  screen.frame_with_pointer(ImVec2(-FLT_MAX, -FLT_MAX), false);
  const char* names[] = {"app", "file", "edit", "run", "view", "help"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    click(screen, title_centre(app, i));
    EXPECT_TRUE(menu_open(0)) << names[i];
    ImVec2 pointer = title_centre(app, i);
    if (i == 1) {
      pointer = item_centre(0, 2);  // "Open Example" opens on hover
      screen.frame_with_pointer(pointer, false);
      screen.frame_with_pointer(pointer, false);
      EXPECT_TRUE(menu_open(1));
    }
    const IconImage shot = screen.shot_with_pointer(pointer, false);
    test::save_screenshot(shot, std::string("menu_") + names[i] + ".png");
    if (i == 2) {
      EXPECT_GT(dark_pixels(shot, item_centre(0, 0)), 10u) << "the image of Undo";
    }
    click(screen, title_centre(app, i));  // closes it again
    EXPECT_FALSE(menu_open(0)) << names[i];
  }
}

}  // namespace
}  // namespace qv
