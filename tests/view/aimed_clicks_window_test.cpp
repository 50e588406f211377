// Clicks land where the user aimed them: what the application puts on screen by itself
// (a strip, a refusal's note) moves nothing under the pointer, and no window covers the
// sheet tabs.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>

#include "view/user_screen.h"

namespace qv {
namespace {

using test::UserScreen;

struct ClickScreen : UserScreen {
  Rect window_rect(const char* name) const {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w || !w->Active) return {};
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }
  // The name of the window a click at `at` reaches.
  std::string window_under(ImVec2 at) {
    move(at);
    const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
    return hovered ? hovered->RootWindow->Name : "";
  }
};

// Eight sheet tabs and the "+" beside the docked Properties window, with a refusal's
// strip shown and after it goes: every tab stays where it was and takes its click.
TEST(AimedClicks, TheSheetTabsStayWholeAndInPlaceBesideTheDockedProperties) {
  ClickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  for (int i = 0; i < 7; ++i) app.push_action({SheetAction{SheetAction::AddSheet{true, "subsystem"}}});
  s.frames(3);
  ASSERT_EQ(app.project.sheets.size(), 8u);
  app.push_action({SheetAction{SheetAction::OpenSheet{app.project.main_sheet_id}}});
  s.frames(3);
  s.select(s.block("ProjectSettings"));
  ASSERT_TRUE(app.properties_rect) << "the block's Properties window is docked";
  app.show_refusal({}, {"# Config Error: the model is refused for a reason long enough to take two lines of the "
                        "strip that says it, beside the docked Properties window"});
  s.frames(3);
  ASSERT_TRUE(app.file_notice);
  const auto tabs = [&] {
    std::map<std::string, ImVec2> at;
    const Rect strip = s.window_rect("##sheet_tab_strip");
    for (const auto& [id, sheet] : app.project.sheets) {
      const std::optional<ImVec2> c = s.text_centre(sheet.sheet_name, strip);
      EXPECT_TRUE(c) << sheet.sheet_name << " is not drawn in\n" << s.drawn(strip);
      if (c) at[sheet.sheet_name] = *c;
    }
    const std::optional<ImVec2> plus = s.text_centre("+", strip);
    EXPECT_TRUE(plus) << "the + is not drawn";
    if (plus) at["+"] = *plus;
    return at;
  };
  const std::map<std::string, ImVec2> with_strip = tabs();
  test::save_screenshot(s.shot(), "sheet_tabs_beside_docked_properties.png");
  for (const auto& [name, at] : with_strip)
    EXPECT_EQ(s.window_under(at), "##sheet_tab_strip") << name << " lies under another window";
  app.clear_refusal();
  s.frames(3);
  ASSERT_FALSE(app.file_notice);
  const std::map<std::string, ImVec2> without_strip = tabs();
  for (const auto& [name, at] : with_strip) {
    ASSERT_TRUE(without_strip.contains(name));
    EXPECT_EQ(without_strip.at(name).x, at.x) << name;
    EXPECT_EQ(without_strip.at(name).y, at.y) << name << " moved when the strip went";
  }
}

// A Time Step below its least, then a click on the Duration field as it stood: the
// refused value's note under Time Step moves nothing under that click, which reaches
// the Duration field (the Simulation section stays open), and what is typed next is
// the Duration's.
TEST(AimedClicks, ARefusedValuesNoteMovesNothingUnderTheClickThatLeavesIt) {
  ClickScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.select(s.block("ProjectSettings"));
  const ImVec2 duration = s.field_in_row("Duration");
  const ImVec2 time_step = s.field_in_row("Time Step");
  for (int tries = 0; tries < 20 && !UserScreen::field_active(); ++tries) s.click(time_step);
  ASSERT_TRUE(UserScreen::field_active());
  s.select_all();
  s.type("0.0001");
  s.click(duration);
  EXPECT_NE(s.properties_text().find("Time Step"), std::string::npos);
  EXPECT_NE(s.properties_text().find("Duration"), std::string::npos) << "the click folded the Simulation section:\n"
                                                                     << s.properties_text();
  ASSERT_TRUE(UserScreen::field_active()) << "the click reached the Duration field";
  s.select_all();
  s.type("20");
  s.key(GLFW_KEY_ENTER);
  s.frames(2);
  const Block& settings = s.block("ProjectSettings");
  EXPECT_EQ(settings.parameter_values.at("duration").as_float(), 20.0f);
  EXPECT_FLOAT_EQ(settings.parameter_values.at("timestep").as_float(), 0.01f) << "the refused step left the value";
  EXPECT_NE(s.properties_text().find("0.01"), std::string::npos);
  test::save_screenshot(s.shot(), "refused_time_step_note.png");
  (void)app;
}

}  // namespace
}  // namespace qv
