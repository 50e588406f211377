// Draws a sheet with everything the drawing shows (zoned frame, title block, crossing
// wires, a T-joint, a selected wire, labels in every orientation, blocks with all their
// marks) with the screen painter, in both canvas themes, and saves it as PNG for review.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <imgui.h>

#include "model/block_registry.h"
#include "model/render/sheet_renderer.h"
#include "hardware/hardware_registry.h"
#include "test_paths.h"
#include "view/canvas_painter.h"
#include "view/test_window.h"
#include "view/theme.h"

namespace qv {
namespace {

// Builds one sheet in memory and draws it four times over, each of two colour themes in each of
// two views, saving one PNG per pair. DrawnSheet holds everything the drawing reads: the
// catalogue, the sheet, a selection and a set of highlighted blocks, with ids handed out from one
// counter. The test opens a real window, paints through CanvasPainter and render_sheet, and reads
// the pixels back. It compares no images: it passes when the window opens, the files are written
// and the selected wire ends up marked.
struct DrawnSheet {
  BlockRegistry catalogue = load_block_registry();
  HardwareRegistry hardware;
  Sheet sheet;
  Selection selection;
  std::set<ObjectId> highlights;
  std::uint64_t next = 1;

  // The reference points into sheet.blocks, so the next call may invalidate it when the vector
  // grows; take what is needed, such as the id, at once. The type name must exist in the
  // catalogue, because the lookup result is dereferenced unchecked.
  Block& block(std::string_view type, Vec2 at, Rotation rotation = Rotation::Zero) {
    const std::size_t index = *catalogue.find_block_type(type);
    sheet.blocks.push_back(Block::new_block(ObjectId{next++}, catalogue.block_types, index, at.x, at.y));
    sheet.blocks.back().transform.rotation = rotation;
    return sheet.blocks.back();
  }
  ObjectId wire(std::vector<Vec2> points) {
    Connection c;
    c.id = ObjectId{next++};
    c.points = std::move(points);
    sheet.connections.push_back(std::move(c));
    return sheet.connections.back().id;
  }
  void label(std::string name, Vec2 at, Direction orientation) {
    DataLabel l;
    l.id = ObjectId{next++};
    l.name = std::move(name);
    l.pos_mm = at;
    l.orientation = orientation;
    sheet.data_labels.push_back(std::move(l));
  }

  DrawnSheet() {
    sheet.iso_data.title = "Drawing fixture";
    sheet.show_execution_order = sheet.show_signal_types = sheet.show_block_ids = true;
    block("Gain", {40, 40});
    block("Gain", {120, 40}, Rotation::Ninety);
    block("DigitalIn", {40, 110});
    block("Adder", {120, 110});
    highlights.insert(block("DigitalOut", {200, 110}).id);
    wire({{80, 15}, {80, 140}});                 // crossed by the next one
    wire({{60, 70}, {160, 70}});                 // hops over the first
    wire({{200, 30}, {300, 30}});                // a bus with a T-joint
    wire({{250, 10}, {250, 30}});
    wire({{250, 50}, {250, 30}});
    // This has to stay the sixth wire, since the test finds it again as connections[5].
    const ObjectId selected = wire({{200, 160}, {260, 160}, {260, 190}});
    selection.sheet = sheet.file_path;
    // The selection names the wire by id and the sheet by its file path, so both have to agree
    // with the sheet that is drawn.
    selection.connections = {selected};
    label("speed", {320, 100}, Direction::Right);
    label("torque", {320, 120}, Direction::Left);
    label("up", {340, 150}, Direction::Up);
    label("down", {340, 160}, Direction::Down);
  }
};

TEST(SheetDrawingScreenshot, FixtureSheetInBothThemes) {
  auto opened = test::open_test_window({.title = "sheet drawing", .width = 1400, .height = 1000, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  Window* w = opened->window.get();
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  DrawnSheet d;
  const RenderContext context{d.catalogue, d.hardware, d.selection, d.highlights, std::nullopt};
  const std::pair<const char*, CanvasColorSettings> themes[] = {{"light", CanvasColorSettings::light_default()},
                                                                 {"dark", CanvasColorSettings::dark_default()}};
  // The whole page, and the wiring close up.
  const struct {
    const char* name;
    float scale;
    Vec2 origin;
  } views[] = {{"page", 3.2f, {28, 25}}, {"detail", 8, {-240, -20}}};
  for (const auto& [theme_name, theme] : themes) {
    for (const auto& view : views) {
      IconImage shot;
      // Each image takes two frames, and the second overwrites shot, so the file holds the second
      // one. The pixels are read after rendering and before the frame is presented.
      for (int frame = 0; frame < 2; ++frame) {
        w->begin_frame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const PainterColors colors = painter_colors(theme);
        list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(128, 128, 128, 255));
        {
          // The inner scope ends the painter's life before the frame is rendered. The third value
          // of the view is the inverse of its scale: 1 / 3.2 = 0.3125 for the page and 1 / 8 =
          // 0.125 for the detail.
          CanvasPainter painter(list, colors, GridStyle::Dots, view.scale, opened->fonts);
          render_sheet(painter, d.sheet, context, {1, 1}, OutputTiming::Deferred,
                       {view.origin, view.scale, 1 / view.scale});
        }
        w->render();
        shot = w->read_pixels();
        w->present();
      }
      const std::string file = "sheet_drawing_" + std::string(view.name) + "_" + theme_name + ".png";
      EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + file, shot).ok());
    }
  }
  // Index 5 is the wire made last, after the two crossing ones and the three of the T-joint. The
  // fixture only fills the selection and never marks a wire itself.
  EXPECT_TRUE(d.sheet.connections[5].marked);  // the selection applied on the screen too
}

}  // namespace
}  // namespace qv
