// The application in small windows: every floating window lies whole inside the main
// window below the menu bar, with its title bar and close button where a click reaches
// them, and the zoom buttons keep clear of the toolbar.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>

#include "view/user_screen.h"

namespace qv {
namespace {

struct WindowSize {
  int width, height;
};

// The main window set to `size`, as a user drags its corner; frames until the frame
// is laid out at that size.
void resize(test::UserScreen& s, WindowSize size) {
  glfwSetWindowSize(s.window->handle(), size.width, size.height);
  s.frames_until([&] {
    const ImVec2 shown = ImGui::GetIO().DisplaySize;
    return shown.x == static_cast<float>(size.width) && shown.y == static_cast<float>(size.height);
  });
  s.frames(3);
}

Rect rect_of(const ImGuiWindow& w) { return {{w.Pos.x, w.Pos.y}, {w.Pos.x + w.Size.x, w.Pos.y + w.Size.y}}; }

// The floating windows of the last frame: shown, not a strip, panel or backdrop of the
// frame ("##…"), not a child, popup or tooltip.
std::vector<const ImGuiWindow*> floating_windows() {
  std::vector<const ImGuiWindow*> shown;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->WasActive || w->Hidden) continue;
    if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) continue;
    const std::string name = w->Name;
    if (name.starts_with("##") || name.starts_with("Debug##")) continue;
    shown.push_back(w);
  }
  return shown;
}

const ImGuiWindow* child_named(std::string_view part) {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->WasActive && (w->Flags & ImGuiWindowFlags_ChildWindow) && std::string_view(w->Name).find(part) != std::string_view::npos)
      return w;
  return nullptr;
}

// Where ImGui draws the close button of a window's title bar: the square of the font
// size at the right end, a frame padding in from the edge.
ImVec2 close_button(const ImGuiWindow& w) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImRect title = w.TitleBarRect();
  const float side = ImGui::GetFontSize();
  return ImVec2(title.Max.x - style.FramePadding.x - side / 2, title.GetCenter().y);
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

class SmallWindow : public ::testing::TestWithParam<WindowSize> {};

TEST_P(SmallWindow, EveryWindowFitsBelowTheMenuBarAndTheConsoleClosesByItsButton) {
  const WindowSize size = GetParam();
  test::UserScreen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  resize(s, size);
  app.show_analysis_console = true;
  app.show_terminal = true;
  app.show_add_block = true;
  s.frames(3);
  const std::string name = "small_window_" + std::to_string(size.width) + "x" + std::to_string(size.height);
  test::save_screenshot(s.shot(), name + ".png");

  // The menu bar's lower edge: the top of the work area the frame published.
  const float menu_bottom = ImGui::GetMainViewport()->WorkPos.y;
  ASSERT_GT(menu_bottom, 0);
  const Rect inside{{0, menu_bottom}, {static_cast<float>(size.width), static_cast<float>(size.height)}};
  std::vector<std::string> seen;
  for (const ImGuiWindow* w : floating_windows()) {
    seen.push_back(w->Name);
    const Rect r = rect_of(*w);
    EXPECT_TRUE(r.min.x >= inside.min.x - 0.5f && r.min.y >= inside.min.y - 0.5f && r.max.x <= inside.max.x + 0.5f &&
                r.max.y <= inside.max.y + 0.5f)
        << w->Name << " lies at (" << r.min.x << ", " << r.min.y << ")–(" << r.max.x << ", " << r.max.y
        << ") in a window of " << size.width << " × " << size.height << " with the menu bar down to " << menu_bottom;
  }
  for (const char* expected : {"Analysis Console", "Terminal", "Toolbar", "Add Block"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected << " is not shown";

  // The zoom buttons, when shown, keep clear of the toolbar.
  ASSERT_TRUE(app.toolbar_rect);
  if (const ImGuiWindow* zoom = child_named("zoom_controls")) {
    EXPECT_FALSE(overlaps(rect_of(*zoom), *app.toolbar_rect))
        << "zoom controls at (" << zoom->Pos.x << ", " << zoom->Pos.y << "), toolbar at (" << app.toolbar_rect->min.x
        << ", " << app.toolbar_rect->min.y << ")–(" << app.toolbar_rect->max.x << ", " << app.toolbar_rect->max.y << ")";
  }

  // The Add Block window goes first, so that nothing lies over the console's title bar.
  app.show_add_block = false;
  app.show_terminal = false;
  test::save_screenshot(s.shot(2), name + "_console.png");
  const ImGuiWindow* console = ImGui::FindWindowByName("Analysis Console");
  ASSERT_TRUE(console);
  s.click(close_button(*console));
  s.frames(2);
  EXPECT_FALSE(app.show_analysis_console) << "the click on the console's close button closed it";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallWindow, ::testing::Values(WindowSize{800, 500}, WindowSize{420, 300}),
                         [](const ::testing::TestParamInfo<WindowSize>& size) {
                           return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
                         });

}  // namespace
}  // namespace qv
