// Closing the window and replacing the project with unsaved changes: the frame over a
// fake window (a close request in, whether it closes out), the "Unsaved Changes"
// question clicked headless, and a screenshot of it over the dimmed window.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "view/drawn_text.h"
#include "view/headless_frames.h"
#include "model/project_file.h"
#include "view/screen.h"
#include "support/scripted_file_dialogs.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using A = FileAction;

// The buttons of a question's row, left to right: "Unsaved Changes" and "File Changed on
// Disk" alike.
enum Button { Cancel, DontSave, Save, Overwrite = DontSave };

class UnsavedChanges : public ::testing::Test {
 protected:
  UnsavedChanges() {
    auto dialogs = std::make_unique<test::ScriptedFileDialogs>();
    dialogs_ = dialogs.get();
    app().file_dialogs = std::move(dialogs);
    folder_ = fs::temp_directory_path() / ("qv-unsaved-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  ~UnsavedChanges() override { fs::remove_all(folder_); }

  App& app() { return gui_.app(); }
  test::ScriptedFileDialogs& dialogs() { return *dialogs_; }
  std::string file(const char* name) { return (folder_ / name).string(); }

  // One frame in which the window is asked to close; whether it closes.
  bool close_window() {
    gui_.close_request = true;
    return gui_.frame().close_requested;
  }
  bool question_shown() { return app().show_unsaved_changes && test::window_shown("Unsaved Changes"); }
  // Clicks a button of the question's row (three buttons 110 wide, 12 apart, centred,
  // 10 points above the lower padding); whether the window closed in that frame.
  bool answer(Button button, const char* window = "Unsaved Changes") {
    gui_.frame();  // the window settles its size and place
    gui_.frame();
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    EXPECT_TRUE(w && w->Active);
    if (!w) return false;
    const float left = w->Pos.x + w->Size.x / 2 - (3 * 110 + 2 * 12) / 2.0f;
    gui_.pointer = ImVec2(left + 55 + static_cast<float>(button) * 122, w->Pos.y + w->Size.y - 24 - 10 - 16);
    gui_.frame();
    gui_.buttons[0] = true;
    gui_.frame();
    gui_.buttons[0] = false;
    return gui_.frame().close_requested;
  }
  void queue(FileAction action) { app().push_action({std::move(action)}); }
  std::string title() { return app().project.main_sheet().iso_data.title; }

  test::HeadlessFrames gui_;

 private:
  test::ScriptedFileDialogs* dialogs_ = nullptr;
  fs::path folder_;
};

TEST_F(UnsavedChanges, ACleanProjectClosesAtOnce) {
  gui_.frame();
  EXPECT_TRUE(close_window());
  EXPECT_FALSE(app().show_unsaved_changes);
}

TEST_F(UnsavedChanges, ACloseOfAModifiedProjectAsksOnceAndClosesAboutAndSettings) {
  gui_.frame();
  app().modified = true;
  app().show_about = true;
  app().show_settings = true;
  EXPECT_FALSE(close_window());
  gui_.frame();
  EXPECT_TRUE(question_shown());
  EXPECT_FALSE(app().show_about);
  EXPECT_FALSE(app().show_settings);
  EXPECT_FALSE(test::window_shown("Toolbar")) << "behind the backdrop";

  // Pressed again while it shows: still refused, still one question.
  app().show_about = true;
  EXPECT_FALSE(close_window());
  EXPECT_FALSE(close_window());
  EXPECT_TRUE(question_shown());
  EXPECT_TRUE(app().show_about) << "opened after the question: left alone";
  app().show_about = false;
  EXPECT_TRUE(app().held_by_question.close);
}

TEST_F(UnsavedChanges, DontSaveClosesWithoutWritingAndCancelKeepsEverything) {
  app().project.path = file("kept.json");
  std::ofstream(app().project.path) << "old";
  gui_.frame();
  app().modified = true;

  EXPECT_FALSE(close_window());
  EXPECT_FALSE(answer(Cancel));
  EXPECT_FALSE(app().show_unsaved_changes);
  EXPECT_TRUE(app().modified);
  EXPECT_FALSE(gui_.frame().close_requested);

  EXPECT_FALSE(close_window());
  EXPECT_TRUE(answer(DontSave));
  EXPECT_FALSE(app().modified);
  EXPECT_TRUE(dialogs().shown.empty());
  std::ifstream in(file("kept.json"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(UnsavedChanges, SaveWritesInPlaceAndCloses) {
  const std::string path = file("saved.json");
  std::ofstream(path) << "{}";
  app().project.path = path;
  gui_.frame();
  app().modified = true;
  EXPECT_FALSE(close_window());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(answer(Save));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Project saved successfully to " + path + "\n");
  EXPECT_TRUE(read_project_file(app().block_registry, path).ok());
  EXPECT_FALSE(app().modified);
}

// Save of a project whose file another program changed: the close waits for the
// question whether to write over it, and nothing is written before the answer. Cancel
// keeps the file, so the close asks again; Overwrite writes the project and closes.
TEST_F(UnsavedChanges, SaveOverAFileChangedOnDiskClosesOnlyOnceAnsweredAndWritten) {
  const std::string path = file("shared.json");
  ASSERT_TRUE(write_project_file(app().project, app().block_registry, path).ok());
  std::ofstream(path) << "another program's";
  gui_.frame();
  app().modified = true;
  const auto changed_question_shown = [&] { return test::window_shown("File Changed on Disk"); };
  const auto on_disk = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  EXPECT_FALSE(close_window());
  EXPECT_FALSE(answer(Save));
  gui_.frame();
  EXPECT_TRUE(changed_question_shown());
  EXPECT_FALSE(close_window()) << "a close while it asks waits for the save";
  EXPECT_FALSE(question_shown());
  EXPECT_TRUE(on_disk() == "another program's");

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(answer(Cancel, "File Changed on Disk"));
  EXPECT_FALSE(gui_.frame().close_requested);  // the frame that carries out the answer
  gui_.frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Save cancelled: " + path + " changed on disk; the file and the project in the window are both kept.\n");
  EXPECT_TRUE(question_shown()) << "still modified: the close asks again";
  EXPECT_FALSE(changed_question_shown());
  EXPECT_TRUE(on_disk() == "another program's");

  EXPECT_FALSE(answer(Save));
  gui_.frame();
  EXPECT_TRUE(changed_question_shown());
  ::testing::internal::CaptureStdout();
  bool closed = answer(Overwrite, "File Changed on Disk");
  for (int i = 0; i < 3 && !closed; ++i) closed = gui_.frame().close_requested;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Project saved successfully to " + path + "\n");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(app().modified);
  EXPECT_TRUE(read_project_file(app().block_registry, path).ok());
  EXPECT_TRUE(dialogs().shown.empty());
}

// The save panel of an untitled project answers later; the close waits for it.
TEST_F(UnsavedChanges, SaveOfAnUntitledProjectClosesOnlyOnceItsPanelSaved) {
  gui_.frame();
  app().modified = true;

  EXPECT_FALSE(close_window());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(answer(Save));
  ASSERT_EQ(dialogs().open_senders.size(), 1u);
  EXPECT_FALSE(close_window()) << "a close while the panel is open waits for the save";
  EXPECT_FALSE(app().show_unsaved_changes);
  // Cancelled: still modified, so the close asks again.
  (void)dialogs().open_senders.back().send(std::nullopt);
  EXPECT_FALSE(gui_.frame().close_requested);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File save dialog was cancelled.\n");
  EXPECT_TRUE(app().modified);
  gui_.frame();
  EXPECT_TRUE(question_shown());

  // Saved this time: the window closes in the frame the panel answers.
  const std::string path = file("named.json");
  EXPECT_FALSE(answer(Save));
  ASSERT_EQ(dialogs().open_senders.size(), 2u);
  (void)dialogs().open_senders.back().send(path);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(gui_.frame().close_requested);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(app().project.path, path);
  EXPECT_FALSE(app().modified);
}

// A replacement of the modified project waits for the answer; rows: the answer, the
// save panel's answer (for Save of the untitled project), whether it is replaced.
TEST_F(UnsavedChanges, ReplacingTheProjectWaitsForTheAnswer) {
  const std::string saved = file("before.json");
  const struct {
    const char* label;
    FileAction action;
    Button button;
    FilePanelAnswer save_answer;
    bool replaced;
  } cases[] = {
      {"New, Save succeeds", {A::New{}}, Save, saved, true},
      {"Open Example, Save fails", {A::OpenExample{2}}, Save, file("no/folder/p.json"), false},
      {"Open Example, Save cancelled", {A::OpenExample{2}}, Save, std::nullopt, false},
      {"Open Example, Don't Save", {A::OpenExample{2}}, DontSave, std::nullopt, true},
      {"New, Cancel", {A::New{}}, Cancel, std::nullopt, false},
  };
  for (const auto& c : cases) {
    app().project = Project{};
    app().project.main_sheet().iso_data.title = "mine";
    app().project.path = "untitled_9";
    app().modified = true;
    queue(c.action);
    gui_.frame();
    EXPECT_TRUE(question_shown()) << c.label;
    EXPECT_EQ(title(), "mine") << c.label;

    dialogs().answers = {c.save_answer};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(answer(c.button)) << c.label;
    gui_.frame();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app().show_unsaved_changes) << c.label;
    EXPECT_NE(title() == "mine", c.replaced) << c.label;
    EXPECT_EQ(app().modified, !c.replaced) << c.label;
    EXPECT_FALSE(app().held_by_save) << c.label;
  }
  EXPECT_EQ(dialogs().shown.size(), 3u) << "one save panel per Save";
}

// The question names what waits for it, read off the window as a user reads it.
TEST_F(UnsavedChanges, TheQuestionSaysWhatWaits) {
  const struct {
    const char* label;
    std::optional<FileAction> action;  // none: the window is closed
    const char* waits;
  } cases[] = {
      {"close", std::nullopt, "closing"},
      {"New", A{A::New{}}, "starting a new project"},
      {"Open", A{A::Open{}}, "opening another project"},
      {"Open Example", A{A::OpenExample{1}}, "opening the example"},
  };
  for (const auto& c : cases) {
    app().modified = true;
    if (c.action)
      queue(*c.action);
    else
      close_window();
    gui_.frame();
    gui_.frame();
    ASSERT_TRUE(question_shown()) << c.label;
    const ImGuiWindow* w = ImGui::FindWindowByName("Unsaved Changes");
    std::string shown = test::drawn_text({{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}});
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    EXPECT_NE(shown.find(std::string("Would you like to save before ") + c.waits + "?"), std::string::npos)
        << c.label << ": " << shown;
    EXPECT_FALSE(answer(Cancel)) << c.label;
    EXPECT_FALSE(app().show_unsaved_changes) << c.label;
  }
}

TEST_F(UnsavedChanges, OpenAfterDontSaveShowsItsPanel) {
  gui_.frame();
  app().modified = true;
  queue({A::Open{}});
  gui_.frame();
  EXPECT_TRUE(dialogs().shown.empty());
  answer(DontSave);
  ASSERT_EQ(dialogs().shown.size(), 1u);
  EXPECT_EQ(dialogs().shown.back().kind, FilePanelKind::Open);
}

TEST_F(UnsavedChanges, ACloseWhileAReplacementWaitsTakesItsPlace) {
  gui_.frame();
  app().modified = true;
  queue({A::New{}});
  gui_.frame();
  EXPECT_FALSE(close_window());
  EXPECT_TRUE(app().held_by_question.close);
  EXPECT_FALSE(app().held_by_question.replacement);
  const std::string path = app().project.path;
  EXPECT_TRUE(answer(DontSave));
  EXPECT_EQ(app().project.path, path) << "not replaced before closing";
}

TEST(UnsavedChangesScreen, TheQuestionOverTheDimmedWindow) {
  for (const bool dark : {false, true}) {
    test::Screen screen(dark);
    if (!screen.app) return;
    screen.frames(2);
    screen.app->modified = true;
    screen.app->show_about = true;
    screen.window->request_close(true);
    screen.frames(3);
    EXPECT_TRUE(screen.app->show_unsaved_changes);
    EXPECT_FALSE(screen.app->show_about);
    EXPECT_FALSE(screen.window->should_close());
    test::save_screenshot(screen.frames(1), dark ? "unsaved_changes_dark.png" : "unsaved_changes_light.png");
  }
}

}  // namespace
}  // namespace qv
