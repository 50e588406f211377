// The "Sheet Properties" body: typing into its fields frame by frame on a bare GUI
// context and with the keys in a real window, what that records and stores, and a
// screenshot of the window with both sections open.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/user_screen.h"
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

  Sheet& active() { return app().project.sheet(app().active_sheet); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  SheetId subsystem;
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

// The Page Setup section of a new project's main sheet (420 × 297 mm, margins 20, 10,
// 10, 10) in a real window, typed into with the keys: a margin field takes its whole
// text on Enter, once, when it leaves a drawing area; any other text keeps the margin
// from before the edit and says why under the row, with no undo step.
TEST(PageSetupScreen, MarginFieldsTakeWholeTextsThatLeaveADrawingArea) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  s.frames(2);
  ASSERT_TRUE(test::window_shown("Sheet Properties")) << "shown with nothing selected";
  open_sections("Sheet Properties", {k_page_setup});
  s.frames(3);
  ImGuiWindow* area = body_area("Sheet Properties");
  ASSERT_NE(area, nullptr);
  const ImGuiTable* grid = ImGui::TableFindByID(area->GetID("page_setup_grid"));
  ASSERT_NE(grid, nullptr);
  const Rect window{{area->Pos.x, area->Pos.y}, {area->Pos.x + area->Size.x, area->Pos.y + area->Size.y}};
  const std::optional<ImVec2> left = s.field_showing(window, grid->Columns[1].MinX + 15, "20");
  ASSERT_TRUE(left) << "the left margin field";
  Sheet& sheet = s.sheet();
  // The whole window, a frame on: the note shows from the frame after the refusal, and
  // the area grows to it a frame later.
  const auto shown = [&] {
    s.frames(1);
    return test::drawn_text({{0, 0}, {1280, 800}});
  };

  const struct {
    const char* typed;
    const char* reason;
  } refused[] = {
      {"410", "left margin 410 mm: expected margins that leave a drawing area on the 420 × 297 mm page"},
      {"4100", "left margin 4100 mm: expected margins that leave a drawing area on the 420 × 297 mm page"},
      {"1e30", "left margin 1e30 mm: expected margins that leave a drawing area on the 420 × 297 mm page"},
      {"-5", "left margin -5 mm: expected margins that leave a drawing area on the 420 × 297 mm page"},
      {"abc", "not a number"},
      {"inf", "must be a finite number"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(s.enter(*left, r.typed), "20") << r.typed << ": the field starts from the margin";
    EXPECT_EQ(sheet.margin_left_mm, 20) << r.typed;
    const std::string text = shown();
    // The note wraps at the cell's edge: compare it without its line breaks.
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find(std::string(r.reason) + " kept 20 mm"), std::string::npos) << r.typed << ":\n" << text;
    if (std::string(r.typed) == "410") test::save_screenshot(s.shot(), "page_setup_margin_refused.png");
  }
  EXPECT_EQ(s.app->undo_history.undo_stack.size(), 0u) << "a refusal is no undo step";
  EXPECT_FALSE(s.app->modified);

  // 25 is taken on Enter as one undo step, and the reason goes; the frame follows.
  s.enter(*left, "25");
  EXPECT_EQ(sheet.margin_left_mm, 25);
  EXPECT_EQ(s.app->undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(s.app->modified);
  EXPECT_EQ(shown().find("kept"), std::string::npos) << shown();
  EXPECT_EQ(sheet.margin_right_mm, 10) << "the other margins stay";
  EXPECT_EQ(sheet.margin_top_mm, 10);
  EXPECT_EQ(sheet.margin_bottom_mm, 10);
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
