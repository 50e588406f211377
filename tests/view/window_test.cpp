/*
 * Opens a real window, draws one small ImGui panel for three frames, checks that the last frame's
 * pixels have the requested size and are not one flat colour, and saves them as a PNG.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <imgui.h>

#include "view/test_window.h"
#include "test_paths.h"

namespace qv {
namespace {

TEST(Window, RendersFramesAndSavesScreenshot) {
  auto opened = test::open_test_window({.title = "Quorvane", .width = 640, .height = 400, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window* w = opened->window.get();
  IconImage shot;
  for (int i = 0; i < 3; ++i) {
    w->begin_frame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(300, 120));
    ImGui::Begin("Quorvane");
    ImGui::TextUnformatted("Hello from the frame loop");
    ImGui::Button("Button");
    ImGui::End();
    w->render();
    shot = w->read_pixels();
    w->present();
  }
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 400);
  std::size_t differing = 0;
  // Compares the RGB of each later pixel with the first one, leaving out alpha, the fourth byte; a
  // frame of one colour counts 0.
  for (std::size_t i = 4; i < shot.rgba.size(); i += 4)
    if (std::memcmp(&shot.rgba[i], &shot.rgba[0], 3) != 0) ++differing;
  EXPECT_GT(differing, 1000u) << "the frame is blank";
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/window_smoke.png", shot).ok());
}

}  // namespace
}  // namespace qv
