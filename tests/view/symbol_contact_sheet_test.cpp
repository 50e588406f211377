// Draws every compiled-in block type's symbol with the screen painter, in the light and
// dark canvas themes, and saves the sheets as PNG for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <imgui.h>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/primitives/render_primitive.h"
#include "service/app_settings.h"
#include "view/canvas_painter.h"
#include "view/test_window.h"
#include "view/theme.h"
#include "test_paths.h"

namespace qv {
namespace {

// Lays out the block types in a grid of cells, one page at a time, each with its symbol drawn from
// default parameter values and its name beneath. The test below opens one window sized to a full
// page, and for each theme steps through the registry, draws a page between begin_frame and
// render, reads the pixels back and writes them to a numbered PNG.
void draw_page(const BlockRegistry& registry, std::size_t first, std::size_t count, const PainterColors& colors,
               const CanvasFonts& fonts, float scale, int columns, float cell_w, float cell_h) {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  dl->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, to_imgui(colors.background));
  CanvasPainter painter(dl, colors, GridStyle::None, scale, fonts);
  const auto& types = registry.block_types;
  // The last page is cut short here: with 125 types and 32 to a page, page four starts at 96 and
  // fills 29 cells.
  for (std::size_t i = first; i < std::min(types.size(), first + count); ++i) {
    const std::size_t k = i - first;
    // Cells fill row by row: with 8 columns, k = 10 gives column 2, row 1, so its corner is at
    // (380, 220).
    const Vec2 cell{static_cast<float>(k % columns) * cell_w, static_cast<float>(k / columns) * cell_h};
    // Six pixels above the middle, which leaves room for the name at the cell's lower edge.
    const Vec2 center = cell + Vec2{cell_w / 2, cell_h / 2 - 6};
    const ParameterMap params = default_parameter_values(types, i);
    for (const auto& p : types[i].primitives)
      render_primitive(p, painter, false, false, std::nullopt, params, center, scale, {}, types[i].name == "Annotation");
    painter.text(cell + Vec2{cell_w / 2, cell_h - 8}, {HAlign::Center, VAlign::Center}, types[i].name,
                 {FontFamily::Proportional, 13}, colors.line, 0);
  }
}

TEST(SymbolContactSheet, EveryTypeInBothThemes) {
  const BlockRegistry registry = load_block_registry();
  // A type added or removed stops the test here, before a window opens, until the count is
  // updated.
  ASSERT_EQ(registry.block_types.size(), 125u);
  // Pages of 8 × 4 types at 4 points per millimetre, about the zoom of daily work.
  const int columns = 8, rows = 4;
  const float cell_w = 190, cell_h = 220, scale = 4.0f;
  const std::size_t per_page = static_cast<std::size_t>(columns * rows);
  auto opened = test::open_test_window({.title = "symbols", .width = static_cast<int>(columns * cell_w),
                                         .height = static_cast<int>(rows * cell_h), .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window* w = opened->window.get();
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  const std::pair<const char*, CanvasColorSettings> themes[] = {{"light", CanvasColorSettings::light_default()},
                                                                 {"dark", CanvasColorSettings::dark_default()}};
  for (const auto& [theme_name, theme] : themes) {
    for (std::size_t page = 0; page * per_page < registry.block_types.size(); ++page) {
      IconImage shot;
      // Each frame overwrites the shot, so the file holds the second one.
      for (int frame = 0; frame < 2; ++frame) {
        w->begin_frame();
        draw_page(registry, page * per_page, per_page, painter_colors(theme), opened->fonts, scale, columns, cell_w, cell_h);
        w->render();
        // Read before present, since a buffer swap may leave the back buffer's contents undefined.
        shot = w->read_pixels();
        w->present();
      }
      const std::string file = "symbols_" + std::string(theme_name) + "_" + std::to_string(page + 1) + ".png";
      // A failed save is reported without ending the loop, so the remaining pages are still
      // written.
      EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + file, shot).ok());
    }
  }
}

}  // namespace
}  // namespace qv
