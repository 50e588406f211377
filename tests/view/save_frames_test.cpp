// Saving a project never saved, in whole frames with the keys and the pointer: "Save
// As…" is offered, Ctrl+Shift+S and Ctrl+S reach the save panel, and the title loses its
// modified mark once the file is written.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/scripted_file_dialogs.h"
#include "view/headless_frames.h"
#include "view/menu_pointer.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::key;

struct SaveFrames : ::testing::Test {
  test::HeadlessFrames gui;
  App& app = gui.app();
  test::ScriptedFileDialogs* dialogs = nullptr;
  fs::path folder = fs::temp_directory_path() / ("qv-save-frames-" + std::to_string(::getpid()));

  SaveFrames() {
    auto scripted = std::make_unique<test::ScriptedFileDialogs>();
    dialogs = scripted.get();
    app.file_dialogs = std::move(scripted);
    fs::create_directories(folder);
    gui.frame();
  }
  ~SaveFrames() override { fs::remove_all(folder); }

  // An edit as the user makes one: the ProjectSettings block turned with the R key.
  void edit() {
    const Block& settings = app.project.main_sheet().blocks.front();
    app.selection.sheet = app.project.main_sheet().file_path;
    app.selection.blocks = {settings.id};
    gui.frame(key(GLFW_KEY_R));
    gui.frame();
    ASSERT_TRUE(app.modified);
    ASSERT_TRUE(gui.frame().title.ends_with(" *"));
  }
  // Frames until the panel's answer is taken; the title of the frame after that.
  std::string title_after_save(const std::string& path) {
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3 && !fs::exists(path); ++i) gui.frame();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(path)) << path;
    return gui.frame().title;
  }
};

TEST_F(SaveFrames, SaveAsIsOfferedBeforeTheFirstSave) {
  edit();
  const std::string path = (folder / "first.json").string();
  dialogs->answers.push_back(path);
  gui.click(test::title_centre(app, 1));  // "File"
  ASSERT_TRUE(test::menu_open(0));
  gui.click(test::item_centre(0, 4));  // New, Open, Open Example, Save, "Save As…"
  EXPECT_EQ(title_after_save(path), "Quorvane - first.json");
  EXPECT_FALSE(app.modified);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].title, "Save Project As");
}

TEST_F(SaveFrames, CtrlShiftSAndCtrlSReachTheSavePanel) {
  const struct {
    const char* label;
    bool shift;
  } keys[] = {{"Ctrl+Shift+S", true}, {"Ctrl+S on a project never saved", false}};
  for (const auto& k : keys) {
    app.push_action({FileAction{FileAction::New{}}});
    gui.frame();
    edit();
    const std::string path = (folder / (std::string(k.shift ? "as" : "plain") + ".json")).string();
    dialogs->answers.push_back(path);
    gui.frame(key(GLFW_KEY_S, true, k.shift));
    EXPECT_EQ(title_after_save(path), "Quorvane - " + fs::path(path).filename().string()) << k.label;
    EXPECT_FALSE(app.modified) << k.label;
  }
  EXPECT_EQ(dialogs->shown.size(), 2u);
}

}  // namespace
}  // namespace qv
