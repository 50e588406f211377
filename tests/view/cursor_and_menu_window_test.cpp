// Under Xvfb: the pen of the Connection tool over a port in both canvas themes, and the
// canvas's context menu with one block selected, saved as screenshots for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "model/ports.h"
#include "view/screen.h"
#include "view/connection_cursor.h"

namespace qv {
namespace {

using test::save_screenshot;
using test::Screen;

using test::pixel;

// `side` × `side` pixels of the shot around `centre`, for a closer look.
IconImage crop(const IconImage& shot, ImVec2 centre, int side) {
  IconImage out{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side) * 4)};
  const int left = std::clamp(static_cast<int>(centre.x) - side / 2, 0, shot.width - side);
  const int top = std::clamp(static_cast<int>(centre.y) - side / 2, 0, shot.height - side);
  for (int y = 0; y < side; ++y)
    std::copy_n(pixel(shot, static_cast<float>(left), static_cast<float>(top + y)), side * 4,
                &out.rgba[static_cast<std::size_t>(y * side) * 4]);
  return out;
}

// The rectangle of the image `texture` in the last frame's foreground layer, the last
// of the frame's draw lists; none when it is not there.
std::optional<Rect> foreground_image(ImTextureID texture) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || data->CmdListsCount == 0) return std::nullopt;
  const ImDrawList& list = *data->CmdLists[data->CmdListsCount - 1];
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.TextureId != texture || cmd.ElemCount == 0) continue;
    Rect r = Rect::empty();
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const ImVec2 v = list.VtxBuffer[list.IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset].pos;
      r.include({v.x, v.y});
    }
    return r;
  }
  return std::nullopt;
}

// A constant on the active sheet with a wire from its output; after two frames the
// wire's first recorded point is the port on screen, returned as the whole point the
// toolkit gives a pointer there.
ImVec2 constant_with_a_wire(Screen& screen) {
  App& app = *screen.app;
  Sheet& sheet = screen.sheet();
  const Block& block = sheet.blocks.emplace_back(Block::new_block(
      app.project.next_object_id(), app.block_registry.block_types, *app.block_registry.find_block_type("Constant"),
      60, 60));
  Connection wire;
  wire.id = app.project.next_object_id();
  for_each_port(block, app.block_registry, [&](const PortHit& port) {
    if (port.kind == PortKind::Output) wire.points = {port.position, port.position + Vec2{20, 0}};
  });
  sheet.connections.push_back(wire);
  screen.frames(2);
  const Vec2 port = screen.sheet().connections[0].drawn_points.at(0);
  return {std::floor(port.x), std::floor(port.y)};
}

TEST(CursorAndMenuWindow, PenOverAPortInBothCanvasThemes) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  const ImVec2 port = constant_with_a_wire(screen);

  // The canvas theme, not the GUI's style, chooses the pen; over a port the Selector
  // shows it too.
  const struct {
    const char* file;
    ToolMode tool;
    CanvasTheme theme;
    const char* texture;
  } themes[] = {
      {"connection_cursor_light.png", ToolMode::Connection, CanvasTheme::Light, "connection_cursor_light"},
      {"connection_cursor_dark.png", ToolMode::Connection, CanvasTheme::Dark, "connection_cursor_dark"},
      {"selector_on_port_dark.png", ToolMode::Selector, CanvasTheme::Dark, "connection_cursor_dark"},
  };
  for (const auto& t : themes) {
    app.tool_mode = t.tool;
    app.settings.canvas_theme = t.theme;
    screen.frame_with_pointer(port, false);
    const IconImage shot = screen.shot_with_pointer(port, false);
    save_screenshot(shot, t.file);
    save_screenshot(crop(shot, port, 120), std::string("crop_") + t.file);
    // The pen is drawn last, above every window, in the theme's texture with its tip on
    // the pointer; the rasterised pixels have their own tests.
    const auto texture = app.textures.named(t.texture);
    ASSERT_TRUE(texture) << t.file;
    const std::optional<Rect> drawn = foreground_image(texture->imgui_id());
    ASSERT_TRUE(drawn) << t.file;
    const Rect expected = connection_cursor_rect({port.x, port.y});
    EXPECT_FLOAT_EQ(drawn->min.x, expected.min.x) << t.file;
    EXPECT_FLOAT_EQ(drawn->min.y, expected.min.y) << t.file;
    EXPECT_FLOAT_EQ(drawn->max.x, expected.max.x) << t.file;
    EXPECT_FLOAT_EQ(drawn->max.y, expected.max.y) << t.file;
  }
  EXPECT_NE(app.textures.named("connection_cursor_light"), std::nullopt);  // both kept
  EXPECT_NE(app.textures.named("connection_cursor_dark"), std::nullopt);
}

TEST(CursorAndMenuWindow, ContextMenuWithOneBlockSelected) {
  Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  const ImVec2 port = constant_with_a_wire(screen);
  app.selection.sheet = screen.sheet().file_path;
  app.selection.blocks = {screen.sheet().blocks.back().id};  // the constant
  const ImVec2 click(port.x + 80, port.y + 60);
  screen.frame_with_pointer(click, false);
  screen.frame_with_pointer(click, true);
  screen.frame_with_pointer(click, false);
  screen.frame_with_pointer(click, false);
  const IconImage shot = screen.shot_with_pointer(click, false);
  save_screenshot(shot, "canvas_context_menu_one_block.png");
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  EXPECT_TRUE(app.action_queue.empty());
}

}  // namespace
}  // namespace qv
