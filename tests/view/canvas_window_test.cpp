// Under Xvfb: the application's frames on a new project, saved as screenshots at two
// zoom levels and in the dark style, for review.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "model/ports.h"
#include "view/screen.h"
#include "view/app.h"
#include "view/canvas_view.h"
#include "view/window.h"
#include "view/zoom_controls.h"
#include "test_paths.h"

namespace qv {
namespace {

using test::Screen;
using test::save_screenshot;

// How many pixels differ from the colour of the pixel at (x, y).
std::size_t pixels_unlike(const IconImage& shot, int x, int y) {
  const std::uint8_t* ref = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
  std::size_t n = 0;
  for (std::size_t i = 0; i < shot.rgba.size(); i += 4)
    if (std::memcmp(&shot.rgba[i], ref, 3) != 0) ++n;
  return n;
}

// The top of the sheet tab strip, below the menu bar, in pixels of the last frame.
int tab_strip_top() { return static_cast<int>(ImGui::FindWindowByName("##sheet_tab_strip")->Pos.y); }

TEST(CanvasWindow, MainSheetAtTwoZoomLevels) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  const IconImage at_100 = screen.frames(3);
  ASSERT_EQ(at_100.width, 1280);
  save_screenshot(at_100, "canvas_zoom_100.png");
  EXPECT_EQ(screen.app->canvas_view.pan, Vec2{});  // the sheet is larger than the canvas

  // Zoomed out with the controls' rule to 40 %: the whole page fits and is centred.
  CanvasView& view = screen.app->canvas_view;
  const Rect canvas{{0, 100}, {1280, 800}};
  zoom_from_controls(view, canvas, 0.4f);
  const IconImage at_40 = screen.frames(3);
  save_screenshot(at_40, "canvas_zoom_40.png");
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
  save_screenshot(shot, "canvas_dark_zoom_200.png");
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
  save_screenshot(shot, "canvas_settings_open.png");
  // The canvas and the strips are still there, dimmed; the toolbar is gone.
  const std::uint8_t* before = &plain.rgba[(790u * 1280 + 2) * 4];
  const std::uint8_t* after = &shot.rgba[(790u * 1280 + 2) * 4];
  EXPECT_LT(after[0], before[0] / 2 + 10);
  EXPECT_GT(after[0], 0);
}

// Main, the subsystem "Motor" (active, unsaved changes) and the state diagram "Modes"
// being renamed in place.
void three_sheets_with_a_rename(App& app) {
  app.project.main_sheet().sheet_name = "Main";
  Sheet motor;
  motor.sheet_name = "Motor";
  motor.sheet_type = SheetType::Subsystem;
  Sheet modes;
  modes.sheet_name = "Modes";
  modes.sheet_type = SheetType::StateDiagram;
  const SheetId motor_id = app.project.add_sheet(motor);
  app.renaming_sheet = app.project.add_sheet(modes);
  app.rename_buffer = "Mode logic";
  app.active_sheet = motor_id;
  app.modified = true;
  app.project.path = "/home/ada/plant.model.json";
}

TEST(CanvasWindow, StripsWithThreeSheetKindsAndTheRunButtons) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  three_sheets_with_a_rename(*screen.app);
  screen.app->navigation_stack = {screen.app->active_sheet};
  screen.app->tool_mode = ToolMode::Pan;
  const IconImage shot = screen.frames(3);
  save_screenshot(shot, "strips_three_sheets_run_buttons.png");
  const std::uint8_t* strip = &shot.rgba[(static_cast<std::size_t>(tab_strip_top() + 2) * 1280 + 2) * 4];
  EXPECT_EQ(strip[0], 210);  // the tab strip's fill
}

TEST(CanvasWindow, StripsAndTheNavigationButtonsInTheDarkStyle) {
  Screen screen(true);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  three_sheets_with_a_rename(app);
  app.navigation_stack = {app.project.main_sheet_id, app.active_sheet};
  app.target_running = true;  // the navigation buttons stand in for Program/Stop
  const IconImage shot = screen.frames(3);
  save_screenshot(shot, "strips_three_sheets_navigation_dark.png");
  const std::uint8_t* strip = &shot.rgba[(static_cast<std::size_t>(tab_strip_top() + 2) * 1280 + 2) * 4];
  EXPECT_EQ(strip[0], 25);
}

TEST(CanvasWindow, TabMenuOfASubsystemSheet) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  three_sheets_with_a_rename(*screen.app);
  screen.app->renaming_sheet.reset();
  screen.frames(2);
  const ImVec2 motor_tab(125, static_cast<float>(tab_strip_top() + 25));  // "Motor *"
  screen.frame_with_pointer(motor_tab, false);
  screen.frame_with_pointer(motor_tab, true);
  screen.frame_with_pointer(motor_tab, false);
  screen.frame_with_pointer(ImVec2(600, 400), false);
  save_screenshot(screen.shot_with_pointer(ImVec2(600, 400), false), "strips_tab_menu.png");
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  EXPECT_TRUE(screen.app->action_queue.empty());
}

// Two DigitalOut blocks on the same pin: after the next drawing both carry the pin
// conflict, called out above them. The hardware definitions are the application's own.
TEST(CanvasWindow, PinConflictCallouts) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  screen.frames(2);
  Sheet& sheet = screen.app->project.main_sheet();
  EXPECT_FALSE(sheet.needs_analysis || sheet.needs_validation);
  EXPECT_TRUE(sheet.issues.empty()) << "a new project's main sheet has no findings";

  const BlockRegistry& catalogue = screen.app->block_registry;
  const std::size_t digital_out = *catalogue.find_block_type("DigitalOut");
  for (float y : {90.0f, 150.0f})
    sheet.blocks.push_back(
        Block::new_block(screen.app->project.next_object_id(), catalogue.block_types, digital_out, 150, y));
  sheet.needs_analysis = sheet.needs_validation = true;
  const IconImage shot = screen.frames(3);
  save_screenshot(shot, "canvas_pin_conflict.png");

  std::size_t conflicts = 0;
  for (const ValidationIssue& issue : sheet.issues)
    if (issue.message == "Pin Conflict: PA5 is used by: DigitalOut, DigitalOut") ++conflicts;
  EXPECT_EQ(conflicts, 2u);
  EXPECT_FALSE(sheet.needs_analysis || sheet.needs_validation);
}

// The canvas's drawing area on screen as the last frame laid it out.
Rect drawing_area(const App& app, const Sheet& sheet) {
  const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
  const Rect canvas{{panel->Pos.x, panel->Pos.y}, {panel->Pos.x + panel->Size.x, panel->Pos.y + panel->Size.y}};
  return drawing_area_on_screen(canvas, app.canvas_view, sheet);
}

const std::uint8_t* pixel(const IconImage& shot, Vec2 at) {
  return &shot.rgba[(static_cast<std::size_t>(at.y) * shot.width + static_cast<std::size_t>(at.x)) * 4];
}

TEST(CanvasWindow, WireBeingDrawnAndRubberBand) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  Sheet& sheet = app.project.main_sheet();
  const std::size_t gain = *app.block_registry.find_block_type("Gain");
  sheet.blocks.push_back(Block::new_block(ObjectId{0xA1}, app.block_registry.block_types, gain, 80, 60));
  sheet.blocks.push_back(Block::new_block(ObjectId{0xA2}, app.block_registry.block_types, gain, 160, 100));
  screen.frames(2);

  // A wire from the first block's output, one segment placed, the pointer on the second's input.
  std::vector<PortHit> ports;
  for (const Block& b : sheet.blocks) for_each_port(b, app.block_registry, [&](const PortHit& p) { ports.push_back(p); });
  const Vec2 from = ports[ports.size() - 3].position, to = ports[ports.size() - 2].position;
  app.tool_mode = ToolMode::Connection;
  app.wiring = true;
  app.wire_points = {from, from + Vec2{20, 0}};
  const Rect area = drawing_area(app, sheet);
  const float scale = app.canvas_view.scale();
  const Vec2 target = sheet_to_screen(to, area, scale);
  screen.frame_with_pointer({target.x, target.y}, false);
  const IconImage wire = screen.shot_with_pointer({target.x, target.y}, false);
  save_screenshot(wire, "canvas_wire_drawing.png");
  const std::uint8_t* disc = pixel(wire, target + Vec2{0, -1.5f * scale});
  EXPECT_GT(disc[1], disc[0]);  // green: the wire may end on this input
  EXPECT_GT(disc[1], disc[2]);
  const std::uint8_t* placed = pixel(wire, sheet_to_screen(from + Vec2{10, 0}, area, scale));
  EXPECT_LT(placed[0], 100);  // the placed segment in the line colour

  app.tool_mode = ToolMode::Selector;
  app.wiring = false;
  app.wire_points.clear();
  const Vec2 corner = sheet_to_screen({60, 40}, area, scale);
  app.drag_state = {DragState::RubberBand{corner, {corner, sheet_to_screen({120, 90}, area, scale)}}};
  const IconImage band = screen.frames(3);
  save_screenshot(band, "canvas_rubber_band.png");
  const std::uint8_t* inside = pixel(band, sheet_to_screen({65, 85}, area, scale));
  EXPECT_GT(inside[2], inside[0] + 40);  // tinted blue
}

}  // namespace
}  // namespace qv
