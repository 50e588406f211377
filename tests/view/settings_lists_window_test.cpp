// The "App Settings" window's own pop-ups in the real window: its drop-down lists and
// colour pickers draw above it and take their clicks, and what is chosen in them is
// saved to the settings file, in a config folder of the test's own.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/platform.h"
#include "base/text.h"
#include "service/app_settings.h"
#include "view/user_screen.h"
#include "view/x_server.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::UserScreen;

// $XDG_CONFIG_HOME of the test's own while it lives.
class OwnConfigFolder {
 public:
  OwnConfigFolder() : folder_(fs::temp_directory_path() / ("qv-settings-lists-" + std::to_string(::getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (const char* before = std::getenv("XDG_CONFIG_HOME")) before_ = before;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  ~OwnConfigFolder() {
    if (before_)
      setenv("XDG_CONFIG_HOME", before_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(folder_);
  }
  OwnConfigFolder(const OwnConfigFolder&) = delete;
  OwnConfigFolder& operator=(const OwnConfigFolder&) = delete;

  // The settings as the file holds them; none while there is no file.
  std::optional<AppSettings> saved() const {
    const Result<std::string> text = platform::read_file((folder_ / "Quorvane" / "settings.json").string());
    if (!text) return std::nullopt;
    Result<AppSettings> settings = settings_from_json(*text);
    EXPECT_TRUE(settings) << settings.error();
    if (!settings) return std::nullopt;
    return *settings;
  }

 private:
  fs::path folder_;
  std::optional<std::string> before_;
};

struct SettingsScreen : UserScreen {
  Rect window_rect(const char* name) const {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    EXPECT_TRUE(w && w->Active) << name << " is not shown";
    if (!w) return {};
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }
  Rect settings() const { return window_rect("App Settings"); }
  // A fresh start with the settings window open on its first tab.
  void open_settings() {
    frames(3);
    app->show_settings = true;
    frames(3);
  }
  void open_tab(const char* tab) {
    ASSERT_TRUE(click_text(tab, settings())) << tab;
    frames(2);
  }
  // The pop-up opened last.
  Rect popup() const {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_FALSE(g.OpenPopupStack.empty()) << "no pop-up is open";
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return {};
    const ImGuiWindow* w = g.OpenPopupStack.back().Window;
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }
  // The first item right of the label `label` in the settings window: clicked.
  void click_beside(std::string_view label) {
    const std::optional<ImVec2> at = text_centre(label, settings());
    ASSERT_TRUE(at) << label;
    for (float x = at->x + 40; x < settings().max.x; x += 4) {
      move(ImVec2(x, at->y));
      if (ImGui::GetCurrentContext()->HoveredId != 0) {
        click(ImVec2(x + 4, at->y));
        frames(2);
        return;
      }
    }
    ADD_FAILURE() << "nothing beside " << label;
  }
  // A frame as the run loop draws it: the pointer, the buttons and the keys are the
  // display's.
  void real_frames(int n) {
    for (int i = 0; i < n; ++i) {
      window->begin_frame(0);
      app->update(*window);
      ImGui::Render();
    }
  }
  // The open drop-down list: ImGui's one combo pop-up.
  Rect list() const { return window_rect("##Combo_00"); }
  // Opens the list whose face shows `current`, then clicks `choice` in it.
  void choose(std::string_view current, std::string_view choice) {
    ASSERT_TRUE(click_text(current, settings())) << current;
    frames(2);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the list opened";
    ASSERT_TRUE(click_text(choice, list())) << choice << " in\n" << drawn(list());
    frames(2);
  }
};

TEST(SettingsLists, AThemeAndAToolchainModeAreChosenFromTheirLists) {
  OwnConfigFolder config;
  SettingsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.open_settings();

  s.choose("System", "Dark");
  EXPECT_EQ(app.settings.canvas_theme, CanvasTheme::Dark);
  ASSERT_TRUE(config.saved());
  EXPECT_EQ(config.saved()->canvas_theme, CanvasTheme::Dark);
  test::save_screenshot(s.shot(), "settings_theme_chosen.png");

  s.choose("Lines", "Dots");
  EXPECT_EQ(config.saved()->grid_style, GridStyle::Dots);

  s.open_tab("Compiler");
  ASSERT_TRUE(s.click_text("Auto (Recommended)", s.settings()));
  s.frames(2);
  test::save_screenshot(s.shot(), "settings_toolchain_mode_list.png");
  ASSERT_TRUE(s.click_text("System Toolchain", s.list())) << s.drawn(s.list());
  s.frames(2);
  EXPECT_EQ(app.settings.toolchain_mode, ToolchainMode::System);
  EXPECT_EQ(config.saved()->toolchain_mode, ToolchainMode::System);

  // The new mode's check: its status and the mode's description are drawn whole,
  // wrapped inside the window, and the rows say they are the system's programs.
  ASSERT_TRUE(s.frames_until([&] { return app.toolchain_status.has_value(); }));
  s.frames(2);
  std::string shown = s.drawn(s.settings());
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  for (const std::string& text : {app.toolchain_status->summary, std::string("Use only the system Rust installation "
                                                                             "(rustc/cargo must be in PATH).")}) {
    for (const std::string_view word : split_whitespace(text)) {
      EXPECT_NE(shown.find(word), std::string::npos) << "\"" << word << "\" of \"" << text << "\" is cut:\n" << shown;
    }
  }
  EXPECT_NE(shown.find("System Rust Compiler"), std::string::npos) << shown;
  test::save_screenshot(s.shot(), "settings_toolchain_mode_chosen.png");
}

std::string hex_text(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// The light set's line colour, typed as #3366CC into the picker of its swatch with the
// keys of the X server.
TEST(SettingsLists, AColourChosenInItsPickerIsSaved) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  OwnConfigFolder config;
  SettingsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.open_settings();
  const Rgb before = app.settings.light_theme.line_color;
  s.click_beside("Line Color:");
  ASSERT_TRUE(app.color_popup_open) << "the swatch opened its picker";
  const Rect picker = s.popup();
  const std::optional<ImVec2> hex = s.text_centre(hex_text(before), picker);
  ASSERT_TRUE(hex) << hex_text(before) << " in\n" << s.drawn(picker);
  s.click(*hex);
  ASSERT_TRUE(UserScreen::field_active()) << "the hex field of the picker takes the keyboard";
  int left = 0, top = 0;
  glfwGetWindowPos(s.window->handle(), &left, &top);
  x.input->move(left + static_cast<int>(hex->x), top + static_cast<int>(hex->y));
  s.real_frames(2);
  x.input->key("Control_L", true);
  x.input->tap("a");
  x.input->key("Control_L", false);
  x.input->type("3366cc", 20);
  x.input->tap("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.real_frames(40);
  const Rgb chosen{0x33, 0x66, 0xCC};
  EXPECT_EQ(app.settings.light_theme.line_color, chosen);
  ASSERT_TRUE(config.saved());
  EXPECT_EQ(config.saved()->light_theme.line_color, chosen);
  s.buttons_from_events = false;
  test::save_screenshot(s.shot(), "settings_colour_picked.png");
}

}  // namespace
}  // namespace qv
