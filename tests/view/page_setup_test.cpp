// The "Sheet Properties" body frame by frame on a bare GUI context: what typing into
// its fields records and stores, and a screenshot of the window with both sections open.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/app.h"
#include "view/property_editor/page_setup.h"

namespace qv {
namespace {

// The scrolling area that the body draws inside `parent`: its only child window.
ImGuiWindow* body_area(const char* parent) {
  const ImGuiWindow* window = ImGui::FindWindowByName(parent);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->ParentWindow == window && (w->Flags & ImGuiWindowFlags_ChildWindow)) return w;
  return nullptr;
}

constexpr const char* k_metadata = "Document Metadata (ISO 7200)";
constexpr const char* k_page_setup = "Page Setup";

// Opens the sections named, as a user's clicks on their headers do.
void open_sections(const char* parent, std::initializer_list<const char*> headers = {k_metadata, k_page_setup}) {
  ImGuiWindow* area = body_area(parent);
  ASSERT_NE(area, nullptr);
  for (const char* header : headers) area->StateStorage.SetInt(area->GetID(header), 1);
}

class PageSetupBody : public test::HeadlessWindow {
 public:
  explicit PageSetupBody(const char* section) : HeadlessWindow(ImVec2(420, 800)) {
    subsystem = app().project.add_sheet(Sheet::new_subsystem("Motor"));
    content = [this] { show_page_setup(app()); };
    frame();
    open_sections("contents", {section});
    // The area grows to the opened section, then the grid fits its columns.
    for (int i = 0; i < 3; ++i) frame();
  }

  // A point inside the value field of grid `grid`'s row `row` (every row above it a
  // field high), `x` points from the cell's left.
  ImVec2 field(const char* grid, int row, float x) {
    ImGuiWindow* area = body_area("contents");
    const ImGuiTable* table = ImGui::TableFindByID(area->GetID(grid));
    EXPECT_NE(table, nullptr) << grid;
    if (!table) return {};
    const float row_height = ImGui::GetFrameHeight() + 10;
    return ImVec2(table->Columns[1].MinX + x,
                  table->OuterRect.Min.y + row_height * static_cast<float>(row) + row_height / 2);
  }

  // Presses Backspace for one frame.
  void backspace() {
    ImGui::GetIO().KeysDown[GLFW_KEY_BACKSPACE] = true;
    frame();
    ImGui::GetIO().KeysDown[GLFW_KEY_BACKSPACE] = false;
    frame();
  }

  Sheet& active() { return app().project.sheet(app().active_sheet); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  SheetId subsystem;
  const ImVec2 elsewhere{400, 780};
};

TEST(PageSetupWindow, TitleTypedOnASubsystemSheetReachesEverySheet) {
  PageSetupBody body(k_metadata);
  body.app().active_sheet = body.subsystem;
  body.frame();
  body.click(body.field("metadata_grid", 0, 140));
  body.type("!");
  ASSERT_EQ(body.snapshots(), 1u);
  EXPECT_EQ(body.app().undo_history.undo_stack.back().sheet.iso_data.title, "Untitled Project");
  EXPECT_EQ(body.app().undo_history.undo_stack.back().sheet_id, body.subsystem);
  for (const auto& [id, sheet] : body.app().project.sheets) EXPECT_EQ(sheet.iso_data.title, "Untitled Project!");
  EXPECT_TRUE(body.app().modified);
  EXPECT_EQ(body.active().iso_data.supplementary_title, "Motor") << "the sub title follows the name";
}

TEST(PageSetupWindow, MarginTextsThatAreNoNumberKeepTheValue) {
  PageSetupBody body(k_page_setup);
  const ImVec2 left_margin = body.field("page_setup_grid", 2, 35);
  body.click(left_margin);
  EXPECT_EQ(body.snapshots(), 0u) << "taking the keyboard changes nothing";
  const std::string typed = body.type("abc");
  EXPECT_NE(typed.find("20abc"), std::string::npos) << typed;
  EXPECT_EQ(body.active().margin_left_mm, 20);
  EXPECT_EQ(body.snapshots(), 3u) << "one snapshot per changed text";
  EXPECT_TRUE(body.app().modified);
  body.click(body.elsewhere);
  std::string shown = body.frame();
  EXPECT_EQ(shown.find("20abc"), std::string::npos) << "the value again once the field lets go";
  EXPECT_NE(shown.find("20"), std::string::npos) << shown;

  // "nan" parses as a float but is no margin.
  body.click(left_margin);
  body.backspace();
  body.backspace();
  EXPECT_EQ(body.active().margin_left_mm, 2) << "\"2\" on the way";
  body.type("nan");
  EXPECT_EQ(body.active().margin_left_mm, 2);
  EXPECT_EQ(body.snapshots(), 8u);
  body.click(body.elsewhere);
  EXPECT_EQ(body.frame().find("nan"), std::string::npos);
}

// On the 420 × 297 mm page with margins 20, 10, 10, 10, the top margin takes what
// leaves a drawing area. A refused text keeps the margin of the last text on the way
// that was taken, such as the "1" left while "10" is cleared.
TEST(PageSetupWindow, MarginsTakeFiniteNumbersThatLeaveADrawingArea) {
  PageSetupBody body(k_page_setup);
  const ImVec2 top_margin = body.field("page_setup_grid", 2, 2 * (40 + 4) + 35);
  const struct {
    const char* text;
    float margin;
  } typed[] = {{"1e1", 10}, {"-3", 1}, {"-1e30", 1}, {"1e30", 1}, {"287", 28}, {"286.5", 286.5f}, {"0", 0}};
  for (const auto& t : typed) {
    body.click(top_margin);
    for (int i = 0; i < 8; ++i) body.backspace();
    body.type(t.text);
    EXPECT_EQ(body.active().margin_top_mm, t.margin) << t.text;
    body.click(body.elsewhere);
  }
  EXPECT_EQ(body.active().margin_left_mm, 20) << "the other margins stay";
  EXPECT_EQ(body.active().margin_bottom_mm, 10);
  // Undo and a change of sheet show through a field that is not being edited.
  body.active().margin_top_mm = 7.5f;
  EXPECT_NE(body.frame().find("7.5"), std::string::npos);
}

TEST(PageSetupScreen, BothSectionsOpen) {
  test::Screen screen;
  if (!screen.window) GTEST_SKIP() << "no display";
  screen.frames(2);
  ASSERT_TRUE(test::window_shown("Sheet Properties")) << "shown with nothing selected";
  open_sections("Sheet Properties");
  test::save_screenshot(screen.frames(3), "sheet_properties.png");
  ImGuiWindow* area = body_area("Sheet Properties");
  ImGui::SetScrollY(area, area->ScrollMax.y);
  test::save_screenshot(screen.frames(2), "sheet_properties_scrolled.png");
}

}  // namespace
}  // namespace qv
