// Undo and Redo in the real window with the pointer and the keys: an edit is taken back
// and brought back whole, on every sheet the port synchronisation after it touched; the
// tab's unsaved mark follows the project back to what its file holds.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/ports.h"
#include "support/scripted_file_dialogs.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::UserScreen;

struct HistoryScreen : UserScreen {
  const Sheet& named_sheet(std::string_view name) {
    const SheetMap::Entry* entry = find_sheet_by_name(app->project, name);
    if (!entry) throw std::logic_error("no sheet " + std::string(name));
    return entry->sheet;
  }
  // The tab strip as the last frame drew it, and its text.
  static Rect tab_strip() {
    const ImGuiWindow* w = ImGui::FindWindowByName("##sheet_tab_strip");
    if (!w) return Rect::empty();
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }
  std::string tabs() const { return drawn(tab_strip()); }
  void open_tab(std::string_view name) {
    ASSERT_TRUE(click_text(name, tab_strip())) << name << " in " << tabs();
    frames(3);
    ASSERT_EQ(sheet().sheet_name, name);
  }
  void undo() {
    key(GLFW_KEY_Z, GLFW_MOD_CONTROL);
    frames(2);
  }
  void redo() {
    key(GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
    frames(2);
  }
};

// An Export named `port` on sheet `name`, and what feeds it there: "Constant" when a
// Constant's output meets the Export's input, "" when nothing does; none without it.
std::optional<std::string> export_on(HistoryScreen& s, std::string_view name, std::string_view port) {
  const Sheet& sheet = s.named_sheet(name);
  const BlockRegistry& catalogue = s.app->block_registry;
  for (const Block& b : sheet.blocks) {
    const std::string* port_name = b.string_parameter("port_name");
    if (b.block_type_id != "OutputPort" || !port_name || *port_name != port) continue;
    const std::optional<Vec2> in = find_named_port(b, catalogue, PortKind::Input, "in");
    for (const Block& feed : sheet.blocks) {
      if (feed.block_type_id != "Constant") continue;
      const std::optional<Vec2> out = find_named_port(feed, catalogue, PortKind::Output, "out");
      for (const Connection& c : sheet.connections)
        if (in && out && c.points.size() >= 2 && c.points.front() == *out && c.points.back() == *in) return "Constant";
    }
    return "";
  }
  return std::nullopt;
}

bool selector_has_output(HistoryScreen& s, std::string_view port) {
  for (const Block& b : s.named_sheet("Main").blocks)
    if (b.block_type_id == "ModeSelector")
      return find_named_port(b, s.app->block_registry, PortKind::Output, port).has_value();
  ADD_FAILURE() << "no Mode Selector on Main";
  return false;
}

// An Export placed on the Idle mode sheet gives the Active sheet the port (fed by a
// Constant 0) and the Mode Selector the output. One Ctrl+Z on Idle takes all of it
// back, and stays taken back; Ctrl+Shift+Z brings all of it back.
TEST(HistoryWindow, UndoAndRedoOfAPortOnAModeSheetReachEveryModeSheetAndTheSelector) {
  HistoryScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("state machine", "State Machine + Mode Selector", {150, 40});
  s.key(GLFW_KEY_ESCAPE);
  s.frames(3);

  s.open_tab("Idle");
  s.add_block("export", "Export", {200, 80});
  s.key(GLFW_KEY_ESCAPE);
  s.frames(3);
  ASSERT_EQ(export_on(s, "Idle", "out_1"), "");
  ASSERT_EQ(export_on(s, "Active", "out_1"), "Constant") << "synchronised";
  ASSERT_TRUE(selector_has_output(s, "out_1"));
  test::save_screenshot(s.shot(), "history_port_placed_idle.png");

  s.undo();
  EXPECT_FALSE(export_on(s, "Idle", "out_1"));
  EXPECT_FALSE(export_on(s, "Active", "out_1"));
  EXPECT_FALSE(selector_has_output(s, "out_1"));
  // Frames later, on each sheet, it is still gone.
  s.frames(5);
  test::save_screenshot(s.shot(), "history_port_undone_idle.png");
  s.open_tab("Active");
  test::save_screenshot(s.shot(), "history_port_undone_active.png");
  s.open_tab("Main");
  test::save_screenshot(s.shot(), "history_port_undone_main.png");
  s.open_tab("Idle");
  EXPECT_FALSE(export_on(s, "Idle", "out_1"));
  EXPECT_FALSE(export_on(s, "Active", "out_1"));
  EXPECT_FALSE(selector_has_output(s, "out_1"));

  s.redo();
  EXPECT_EQ(export_on(s, "Idle", "out_1"), "");
  EXPECT_EQ(export_on(s, "Active", "out_1"), "Constant");
  EXPECT_TRUE(selector_has_output(s, "out_1"));
  s.frames(5);
  s.open_tab("Active");
  EXPECT_EQ(export_on(s, "Active", "out_1"), "Constant");
  test::save_screenshot(s.shot(), "history_port_redone_active.png");
  s.open_tab("Main");
  EXPECT_TRUE(selector_has_output(s, "out_1"));
  test::save_screenshot(s.shot(), "history_port_redone_main.png");
  EXPECT_EQ(app.active_sheet, find_sheet_by_name(app.project, "Main")->id);
}

// The history's newest edit is on Idle: Ctrl+Z on the Active tab and Edit ▸ Redo on Main
// change nothing there and say in the strip which sheet the step belongs to; on Idle
// the same keys take the edit back and bring it back.
TEST(HistoryWindow, UndoAndRedoOnAnotherTabSayWhereTheLastEditWas) {
  HistoryScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("state machine", "State Machine + Mode Selector", {150, 40});
  s.key(GLFW_KEY_ESCAPE);
  s.frames(3);
  s.open_tab("Idle");
  s.add_block("gain", "Gain", {120, 80});
  s.key(GLFW_KEY_ESCAPE);
  s.frames(3);
  const auto gains_on = [&](std::string_view sheet) {
    return std::ranges::count_if(s.named_sheet(sheet).blocks, [](const Block& b) { return b.block_type_id == "Gain"; });
  };
  ASSERT_EQ(gains_on("Idle"), 1);
  const auto strip = [&] { return app.file_notice ? app.file_notice->report.line : std::string("no strip"); };

  s.open_tab("Active");
  const std::size_t blocks = s.sheet().blocks.size();
  s.undo();
  EXPECT_EQ(s.sheet().blocks.size(), blocks);
  EXPECT_EQ(gains_on("Idle"), 1) << "nothing undone";
  EXPECT_EQ(strip(), "Nothing to undo on Active; the last edit was on Idle");
  test::save_screenshot(s.shot(), "history_undo_on_another_tab.png");

  s.open_tab("Idle");
  s.undo();
  EXPECT_EQ(gains_on("Idle"), 0) << "undone on its own sheet";
  EXPECT_NE(strip(), "Nothing to undo on Active; the last edit was on Idle") << "the step went: the notice with it";

  // Edit ▸ Redo on Main.
  s.open_tab("Main");
  s.click(test::title_centre(app, 2));
  s.click(test::item_centre(0, 1));
  s.frames(2);
  EXPECT_EQ(gains_on("Idle"), 0) << "nothing redone";
  EXPECT_EQ(strip(), "Nothing to redo on Main; the last undone edit was on Idle");
  test::save_screenshot(s.shot(), "history_redo_on_another_tab.png");
  s.open_tab("Idle");
  s.redo();
  EXPECT_EQ(gains_on("Idle"), 1) << "redone on its own sheet";
}

// Saved, changed, and Ctrl+Z back to what was saved: the tab and the title lose their
// unsaved mark; Ctrl+Shift+Z, or a second Ctrl+Z past the save, brings it back.
TEST(HistoryWindow, UndoToTheSavedStateClearsTheUnsavedMark) {
  HistoryScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  auto scripted = std::make_unique<test::ScriptedFileDialogs>();
  test::ScriptedFileDialogs& dialogs = *scripted;
  app.file_dialogs = std::move(scripted);
  const fs::path folder = fs::temp_directory_path() / ("qv-history-window-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  s.frames(3);

  s.add_block("gain", "Gain", {80, 60});
  s.key(GLFW_KEY_ESCAPE);
  dialogs.answers.push_back((folder / "saved.json").string());
  testing::internal::CaptureStdout();
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL);
  s.frames(3);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(app.modified);
  EXPECT_EQ(s.title, "Quorvane - saved.json");

  s.add_block("scope", "Scope", {160, 60});
  s.key(GLFW_KEY_ESCAPE);
  s.frames(2);
  EXPECT_NE(s.tabs().find("Main *"), std::string::npos) << s.tabs();

  s.undo();
  EXPECT_EQ(s.tabs().find("Main *"), std::string::npos) << s.tabs();
  EXPECT_NE(s.tabs().find("Main"), std::string::npos) << s.tabs();
  EXPECT_EQ(s.title, "Quorvane - saved.json");
  EXPECT_FALSE(app.modified);
  test::save_screenshot(s.shot(), "history_undo_to_saved.png");

  s.redo();
  EXPECT_NE(s.tabs().find("Main *"), std::string::npos) << s.tabs();
  EXPECT_EQ(s.title, "Quorvane - saved.json *");
  s.undo();
  EXPECT_EQ(s.tabs().find("Main *"), std::string::npos) << s.tabs();
  s.undo();  // the Gain, placed before the save
  EXPECT_NE(s.tabs().find("Main *"), std::string::npos) << s.tabs();
  EXPECT_TRUE(app.modified);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
