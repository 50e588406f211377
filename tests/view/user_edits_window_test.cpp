// What a user does is kept or plainly refused, in the real window with the pointer and
// the keys: changes given up with "Don't Save" stay until another project has really
// replaced them; menu actions and shortcuts that change nothing leave the project
// clean; Escape in a Properties field gives up the typing and nothing more.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/new_objects.h"
#include "control/action_handler/dispatch.h"
#include "model/project_file.h"
#include "support/scripted_file_dialogs.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::item_centre;
using test::title_centre;
using test::UserScreen;

struct EditsScreen : UserScreen {
  test::ScriptedFileDialogs* dialogs = nullptr;
  fs::path folder = fs::temp_directory_path() / ("qv-user-edits-" + std::to_string(::getpid()));

  EditsScreen() {
    fs::create_directories(folder);
    if (!app) return;
    auto scripted = std::make_unique<test::ScriptedFileDialogs>();
    dialogs = scripted.get();
    app->file_dialogs = std::move(scripted);
  }
  ~EditsScreen() { fs::remove_all(folder); }

  const Block* step() {
    for (const Block& b : sheet().blocks)
      if (b.block_type_id == "StepSource") return &b;
    return nullptr;
  }
  float final_value() { return step() ? step()->parameter_values.at("final_value").as_float() : NAN; }
  bool asking() { return app->show_unsaved_changes && test::window_shown("Unsaved Changes"); }
  // Clicks the question's button `answer` ("Cancel", "Don't Save", "Save").
  void answer(std::string_view button) {
    frames(2);
    ASSERT_TRUE(asking());
    ASSERT_TRUE(click_text(button)) << button;
    frames(2);
  }
  // A saved project whose main sheet holds a Step Source with final value 1, opened
  // through File ▸ Open.
  std::string open_saved_project() {
    Project project;
    populate_new_sheet(project, project.main_sheet_id, app->block_registry);
    const std::size_t type = *app->block_registry.find_block_type("StepSource");
    project.main_sheet().blocks.push_back(
        Block::new_block(project.next_object_id(), app->block_registry.block_types, type, 80, 120));
    const std::string path = (folder / "step.json").string();
    EXPECT_TRUE(write_project_file(project, app->block_registry, path).ok());
    dialogs->answers.push_back(path);
    key(GLFW_KEY_O, GLFW_MOD_CONTROL);
    frames(3);
    EXPECT_EQ(title, "Quorvane - step.json");
    return path;
  }
  // The Step's Final Value typed into its Properties field: the project is modified.
  // The Terminal that a failed Open brought up, below the strips, is closed first: it
  // covers the Step.
  void change_final_value(std::string_view text) {
    app->show_terminal = false;
    frame();
    select(*step());
    set_row("Final Value", text);
    key(GLFW_KEY_ESCAPE);  // the canvas's: the selection goes
    frames(2);
  }
};

// The final value the file at `path` holds.
float final_value_on_disk(const App& app, const std::string& path) {
  Result<Project> read = read_project_file(app.block_registry, path);
  EXPECT_TRUE(read.ok());
  if (!read) return NAN;
  for (const Block& b : read->main_sheet().blocks)
    if (b.block_type_id == "StepSource") return b.parameter_values.at("final_value").as_float();
  return NAN;
}

TEST(UnsavedEditsWindow, DontSaveKeepsTheChangesUntilAnotherProjectHasReplacedThem) {
  EditsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  const std::string path = s.open_saved_project();
  s.change_final_value("3");
  ASSERT_EQ(s.final_value(), 3.0f);
  ASSERT_EQ(s.title, "Quorvane - step.json *");

  // File ▸ Open, "Don't Save", and then no other project: the panel cancelled, a file
  // that is not there, a file that is no project. The changes stay, and so does the "*".
  const std::string junk = (s.folder / "junk.json").string();
  std::FILE* out = std::fopen(junk.c_str(), "w");
  ASSERT_TRUE(out);
  std::fputs("not json", out);
  std::fclose(out);
  const struct {
    const char* label;
    FilePanelAnswer chosen;
  } failed[] = {
      {"the panel cancelled", std::nullopt},
      {"a file that is not there", (s.folder / "missing.json").string()},
      {"a file that is no project", junk},
  };
  for (const auto& row : failed) {
    SCOPED_TRACE(row.label);
    s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
    s.dialogs->answers.push_back(row.chosen);
    s.answer("Don't Save");
    s.frames(2);
    EXPECT_EQ(s.title, "Quorvane - step.json *");
    EXPECT_TRUE(app.modified);
    EXPECT_EQ(s.final_value(), 3.0f);
    EXPECT_EQ(app.undo_history.undo_stack.size(), 1u) << "the edit can still be undone";
  }
  EXPECT_EQ(final_value_on_disk(app, path), 1.0f);

  // Quit and closing the window still ask; Cancel keeps everything.
  s.key(GLFW_KEY_Q, GLFW_MOD_CONTROL);
  EXPECT_FALSE(s.closes);
  s.answer("Cancel");
  glfwSetWindowShouldClose(s.window->handle(), GLFW_TRUE);
  s.frame();
  EXPECT_FALSE(s.closes);
  s.answer("Cancel");
  EXPECT_EQ(s.title, "Quorvane - step.json *");

  // A replacement that happens gives the changes up: New, an example, another file.
  s.key(GLFW_KEY_N, GLFW_MOD_CONTROL);
  s.answer("Don't Save");
  EXPECT_FALSE(app.modified);
  EXPECT_EQ(s.title.rfind("Quorvane - untitled_", 0), 0u) << s.title;
  EXPECT_EQ(s.title.find('*'), std::string::npos) << s.title;

  s.dialogs->answers.push_back(path);
  s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
  s.frames(3);
  s.change_final_value("4");
  s.open_example(0);  // Blinky
  s.answer("Don't Save");
  EXPECT_EQ(app.project.main_sheet().iso_data.title, "Blinky");
  EXPECT_EQ(s.title, "Quorvane - Blinky");

  s.dialogs->answers.push_back(path);
  s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
  s.frames(3);
  s.change_final_value("5");
  s.dialogs->answers.push_back(path);
  s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
  s.answer("Don't Save");
  EXPECT_EQ(s.final_value(), 1.0f) << "the file's value, read again";
  EXPECT_EQ(s.title, "Quorvane - step.json");

  // Quit with changes: "Don't Save" ends the program without writing.
  s.change_final_value("6");
  s.key(GLFW_KEY_Q, GLFW_MOD_CONTROL);
  EXPECT_FALSE(s.closes);
  s.frames(2);
  ASSERT_TRUE(s.asking());
  ASSERT_TRUE(s.click_text("Don't Save"));
  bool closed = s.closes;
  for (int i = 0; i < 3 && !closed; ++i) closed = (s.frame(), s.closes);
  EXPECT_TRUE(closed);
  EXPECT_EQ(final_value_on_disk(app, path), 1.0f);
  glfwSetWindowShouldClose(s.window->handle(), GLFW_FALSE);
}

// Every Edit and View menu item, and every editing shortcut, with nothing selected and
// with a selection it does not apply to: the title keeps no "*" and there is no undo step.
TEST(EditMenuWindow, ActionsThatChangeNothingLeaveTheProjectClean) {
  EditsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.open_example(0);  // Blinky
  ASSERT_EQ(s.title, "Quorvane - Blinky");
  Sheet& sheet = s.sheet();
  ASSERT_FALSE(sheet.connections.empty());
  const ObjectId wire = sheet.connections.front().id;

  const struct {
    const char* label;
    Selection selection;
  } selections[] = {
      {"nothing selected", {}},
      {"only a wire selected", {sheet.file_path, {}, {wire}, {}}},
  };
  const struct {
    const char* label;
    std::size_t menu;  // title index: 2 Edit, 4 View
    int row;
  } items[] = {
      {"Undo", 2, 0},        {"Redo", 2, 1},        {"Copy", 2, 3},          {"Paste", 2, 4},
      {"Rotate CW", 2, 6},   {"Rotate CCW", 2, 7},  {"Flip Horizontal", 2, 8}, {"Flip Vertical", 2, 9},
      {"Analysis Console", 4, 0}, {"Terminal", 4, 1}, {"Show Execution Order", 4, 2}, {"Show Block IDs", 4, 3},
      {"Show Signal Types", 4, 4},
  };
  const struct {
    const char* label;
    int key, mods;
  } keys[] = {
      {"R", GLFW_KEY_R, 0},
      {"Shift+R", GLFW_KEY_R, GLFW_MOD_SHIFT},
      {"Ctrl+Z", GLFW_KEY_Z, GLFW_MOD_CONTROL},
      {"Ctrl+Shift+Z", GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT},
      {"Ctrl+C", GLFW_KEY_C, GLFW_MOD_CONTROL},
      {"Ctrl+V", GLFW_KEY_V, GLFW_MOD_CONTROL},
  };
  const auto clean = [&](const std::string& what) {
    s.frames(2);
    EXPECT_EQ(s.title, "Quorvane - Blinky") << what;
    EXPECT_FALSE(app.modified) << what;
    EXPECT_TRUE(app.undo_history.undo_stack.empty()) << what;
  };
  for (const auto& selected : selections) {
    for (const auto& item : items) {
      app.selection = selected.selection;
      s.click(title_centre(app, item.menu));
      s.click(item_centre(0, item.row));
      clean(std::string(item.label) + ", " + selected.label);
      s.key(GLFW_KEY_ESCAPE);  // a paste waiting to be placed is dropped
    }
    for (const auto& k : keys) {
      app.selection = selected.selection;
      s.move(ImVec2(500, 500));  // over the canvas
      s.key(k.key, k.mods);
      clean(std::string(k.label) + ", " + selected.label);
      s.key(GLFW_KEY_ESCAPE);
    }
  }
  // Delete and Cut with nothing selected.
  app.clear_selection();
  s.click(title_centre(app, 2));
  s.click(item_centre(0, 5));
  clean("Delete, nothing selected");
  s.key(GLFW_KEY_X, GLFW_MOD_CONTROL);
  clean("Ctrl+X, nothing selected");
  s.key(GLFW_KEY_DELETE);
  clean("the Delete key, nothing selected");

  // A rubber band over empty canvas selects and changes nothing.
  s.move(ImVec2(380, 250));
  s.buttons[0] = true;
  s.frame();
  for (int i = 1; i <= 5; ++i) s.move(ImVec2(380 + 20.0f * i, 250 + 10.0f * i));
  s.buttons[0] = false;
  s.frame();
  clean("a rubber band");
}

// Escape in a Properties field gives up what was typed and leaves the block selected.
TEST(PropertyFieldWindow, EscapeGivesUpTheTypingOnly) {
  EditsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.add_block("saturation", "Saturation", {100, 80});
  s.key(GLFW_KEY_ESCAPE);
  const Block* saturation = nullptr;
  for (const Block& b : s.sheet().blocks)
    if (b.block_type_id == "Saturation") saturation = &b;
  ASSERT_TRUE(saturation);
  const ObjectId id = saturation->id;
  const float upper = saturation->parameter_values.at("upper_limit").as_float();
  s.select(*saturation);
  ASSERT_EQ(app.selection.blocks, std::set<ObjectId>{id});
  const std::size_t steps = app.undo_history.undo_stack.size();
  s.click(s.field_in_row("Upper Limit"));
  s.select_all();
  s.type("5");
  s.key(GLFW_KEY_ESCAPE);
  s.frames(2);
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{id}) << "still selected";
  EXPECT_NE(s.properties_text().find("Type: Saturation"), std::string::npos) << s.properties_text();
  float now = NAN;
  for (const Block& b : s.sheet().blocks)
    if (b.id == id) now = b.parameter_values.at("upper_limit").as_float();
  EXPECT_EQ(now, upper) << "the typing is given up";
  EXPECT_EQ(app.undo_history.undo_stack.size(), steps);

  // A second Escape, on the canvas, clears the selection.
  s.key(GLFW_KEY_ESCAPE);
  s.frames(2);
  EXPECT_TRUE(app.selection.blocks.empty());
}

// The Properties window takes the size and place a block's rows need before it is first
// seen: every frame that shows it after a selection shows it as it then stays, so a
// quick click lands on the field the user saw.
TEST(PropertiesPanelWindow, EveryFrameShownAfterASelectionIsTheSettledOne) {
  EditsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.open_example(3);  // PI Controller: blocks whose rows need different widths
  std::vector<ImVec2> targets;
  for (const Block& b : s.sheet().blocks) {
    const Vec2 c = b.screen_bounds.center();
    if (c.x > 0 && c.x < 850 && c.y > 100 && c.y < 700) targets.push_back(ImVec2(c.x, c.y));
  }
  targets.push_back(ImVec2(500, 250));  // the empty sheet: Sheet Properties
  ASSERT_GT(targets.size(), 5u);
  std::size_t moved = 0;
  for (const ImVec2& at : targets) {
    s.click(at);  // the release selects: the frames from here on are what the user sees
    std::vector<Rect> shown;
    for (int i = 0; i < 5; ++i) {
      s.frame();
      const ImGuiWindow* w = ImGui::FindWindowByName(app.selection.blocks.empty() ? "Sheet Properties" : "Properties");
      ASSERT_TRUE(w && w->Active);
      if (!w->Hidden) shown.push_back(Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}});
    }
    ASSERT_GE(shown.size(), 3u) << "shown from the second frame at the latest";
    for (const Rect& r : shown) EXPECT_EQ(r, shown.back()) << "at (" << at.x << ", " << at.y << ")";
    moved += shown.front() != shown.back();
  }
  EXPECT_EQ(moved, 0u);
}

// A strip that goes away leaves the sheet where the user sees it, whether it showed from
// the first frame (a repair told at start) or came later.
TEST(StripWindow, DismissingAStripLeavesTheSheetInPlace) {
  EditsScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  Project project;
  populate_new_sheet(project, project.main_sheet_id, app.block_registry);
  project.main_sheet().blocks.front().parameter_values["solver"] = ParameterValue::string_value("RK9");
  const std::string path = (s.folder / "rk9.json").string();
  ASSERT_TRUE(write_project_file(project, app.block_registry, path).ok());
  open_project_file(app, path);  // as a file named on the command line, before the first frame
  s.frames(3);
  ASSERT_TRUE(app.file_notice) << "the repair is told";
  const auto settings_top = [&] { return s.sheet().blocks.front().screen_bounds.min.y; };
  const float at_start = settings_top();

  ASSERT_TRUE(s.click_text("Dismiss"));
  s.frames(2);
  EXPECT_FALSE(app.file_notice);
  EXPECT_EQ(settings_top(), at_start) << "the sheet stays where it was";

  // A strip that comes later (the save's) and goes: the sheet stays as well.
  s.dialogs->answers.push_back((s.folder / "saved.json").string());
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  s.frames(3);
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(settings_top(), at_start);
  ASSERT_TRUE(s.click_text("Dismiss"));
  s.frames(2);
  EXPECT_EQ(settings_top(), at_start);

  // Scrolled down past it, the room the strip left goes and does not come back.
  EXPECT_GT(app.canvas_view.pan.y, 0);
  s.move(ImVec2(500, 400));
  for (int i = 0; i < 3; ++i) {
    ImGui::GetIO().MouseWheel = -1;
    s.frame();
  }
  EXPECT_LT(app.canvas_view.pan.y, 0);
  for (int i = 0; i < 5; ++i) {
    ImGui::GetIO().MouseWheel = 1;
    s.frame();
  }
  EXPECT_EQ(app.canvas_view.pan.y, 0) << "the sheet's top at the canvas's top again";
}

}  // namespace
}  // namespace qv
