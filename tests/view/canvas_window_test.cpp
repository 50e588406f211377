// Under Xvfb: the application's frames on a new project, saved as screenshots at two
// zoom levels and in the dark style, for review.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "view/app.h"
#include "view/window.h"
#include "view/zoom_controls.h"

namespace qv {
namespace {

struct Screen {
  std::unique_ptr<Window> window;
  std::unique_ptr<App> app;

  explicit Screen(bool dark) {
    auto opened = Window::open({.title = "Quorvane", .width = 1280, .height = 800, .visible = true});
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened) return;
    window.reset(*opened);
    ImGui::GetIO().IniFilename = nullptr;
    if (dark)
      ImGui::StyleColorsDark();
    else
      ImGui::StyleColorsLight();
    app = std::make_unique<App>(*ImGui::GetCurrentContext());
  }
  ~Screen() { app.reset(); }

  IconImage frames(int n) {
    IconImage shot;
    for (int i = 0; i < n; ++i) {
      window->begin_frame();
      app->update(*window);
      window->render();
      shot = window->read_pixels();
      window->present();
    }
    return shot;
  }
};

// How many pixels differ from the colour of the pixel at (x, y).
std::size_t pixels_unlike(const IconImage& shot, int x, int y) {
  const std::uint8_t* ref = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
  std::size_t n = 0;
  for (std::size_t i = 0; i < shot.rgba.size(); i += 4)
    if (std::memcmp(&shot.rgba[i], ref, 3) != 0) ++n;
  return n;
}

void save(const IconImage& shot, const std::string& name) {
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + name, shot).ok());
}

TEST(CanvasWindow, MainSheetAtTwoZoomLevels) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  const IconImage at_100 = screen.frames(3);
  ASSERT_EQ(at_100.width, 1280);
  save(at_100, "canvas_zoom_100.png");
  EXPECT_EQ(screen.app->canvas_view.pan, Vec2{});  // the sheet is larger than the canvas

  // Zoomed out with the controls' rule to 40 %: the whole page fits and is centred.
  CanvasView& view = screen.app->canvas_view;
  const Rect canvas{{0, 100}, {1280, 800}};
  zoom_from_controls(view, canvas, 0.4f);
  const IconImage at_40 = screen.frames(3);
  save(at_40, "canvas_zoom_40.png");
  EXPECT_GT(view.pan.x, 0);
  EXPECT_GT(view.pan.y, 0);
  // Left of the centred page only the panel shows.
  const std::uint8_t* left = &at_40.rgba[(400u * 1280 + 5) * 4];
  EXPECT_EQ(left[0], 248);
  EXPECT_GT(pixels_unlike(at_40, 5, 400), 10000u);  // the page, its grid and the windows
}

TEST(CanvasWindow, DarkStyle) {
  Screen screen(true);
  ASSERT_TRUE(screen.app);
  screen.app->canvas_view.zoom = 2.0f;
  const IconImage shot = screen.frames(3);
  save(shot, "canvas_dark_zoom_200.png");
  const std::uint8_t* panel = &shot.rgba[(790u * 1280 + 2) * 4];
  EXPECT_LT(panel[0], 100);  // a dark canvas
}

TEST(CanvasWindow, SettingsWindowOverADimmedCanvas) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  const IconImage plain = screen.frames(2);
  screen.app->show_settings = true;
  screen.app->settings_tab = SettingsTab::Shortcuts;
  const IconImage shot = screen.frames(3);
  save(shot, "canvas_settings_open.png");
  // The canvas and the strips are still there, dimmed; the toolbar is gone.
  const std::uint8_t* before = &plain.rgba[(790u * 1280 + 2) * 4];
  const std::uint8_t* after = &shot.rgba[(790u * 1280 + 2) * 4];
  EXPECT_LT(after[0], before[0] / 2 + 10);
  EXPECT_GT(after[0], 0);
}

}  // namespace
}  // namespace qv
