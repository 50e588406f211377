/*
 * Checks widget sizes, the docking rule and the icons' SVG bytes without opening a window. The
 * size tests build a HeadlessFrame first, submit one widget inside its open ImGui window, then
 * read the rectangle of the last item, so no other item may come between. The docking and icon
 * tests need no ImGui context.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "view/icons.h"
#include "view/widgets.h"

namespace qv {
namespace {

// A headless ImGui frame: layout and input logic without a window or GL.
class HeadlessFrame {
 public:
  HeadlessFrame() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1200, 800);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    // Has to come before NewFrame, which expects a built font atlas when no renderer backend has
    // made one.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // built; nothing is drawn, so no RGBA copy
    ImGui::NewFrame();
    ImGui::Begin("test");
  }
  ~HeadlessFrame() {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext(ctx_);
  }

 private:
  ImGuiContext* ctx_;
};

TEST(Widgets, TabButtonIsTwentyFourWiderThanItsText) {
  HeadlessFrame frame;
  tab_button("Canvas", true, 13);
  const ImVec2 size = ImGui::GetItemRectSize();
  const ImVec2 text = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, "Canvas");
  EXPECT_FLOAT_EQ(size.x, text.x + 24);
  EXPECT_FLOAT_EQ(size.y, 30);
}

TEST(Widgets, IconButtonIsItsIconSizePlusTheFramePadding) {
  HeadlessFrame frame;
  TextureCache textures;
  icon_button(textures, Icon::Settings, true, 22, 22);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 22 + 2 * padding.x);
  EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 22 + 2 * padding.y);
}

TEST(Widgets, SnapToDock) {
  const ImVec2 dock(860, 60);
  const struct {
    const char* label;
    float distance;
    bool docked_after;
  } cases[] = {{"49 points snaps back", 49, true}, {"50 points floats", 50, false}, {"far floats", 300, false}};
  for (const auto& c : cases) {
    bool docked = true;
    // Even 49 points, within snapping range, must undock while the drag lasts; only the release
    // may dock again.
    update_dock_flag(true, false, ImVec2(dock.x - c.distance, dock.y), dock, docked);  // dragged away
    EXPECT_FALSE(docked) << c.label;
    // With the dock at x 860, a release at 811 is 49 away and docks; at 810 the distance is
    // exactly 50 and the window stays floating.
    update_dock_flag(false, true, ImVec2(dock.x - c.distance, dock.y), dock, docked);  // released
    EXPECT_EQ(docked, c.docked_after) << c.label;
  }
}

TEST(Icons, EveryIconHasItsSvg) {
  for (std::size_t i = 0; i < k_icon_count; ++i) {
    const Icon icon = static_cast<Icon>(i);
    const ImageSource src = image_source(icon);
    EXPECT_EQ(src.uri, "bytes://icon_" + std::string(icon_stem(icon)) + ".svg");
    // Fatal, since front() and back() on empty bytes are undefined.
    ASSERT_FALSE(src.bytes.empty()) << src.uri;
    EXPECT_EQ(src.bytes.front(), '<');
    EXPECT_EQ(src.bytes.back(), '>');  // trailing white space trimmed
    auto size = svg_size(src.bytes);
    ASSERT_TRUE(size.ok()) << src.uri;
    EXPECT_EQ(size->width, icon == Icon::Dropdown ? 10 : 40) << src.uri;
    EXPECT_EQ(size->height, 40) << src.uri;
  }
  EXPECT_EQ(icon_stem(Icon::SaveAs), "save_as");
  EXPECT_EQ(icon_stem(Icon::SheetState), "sheet_state");
}

}  // namespace
}  // namespace qv
