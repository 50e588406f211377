// The file notice strip under Xvfb: a failing export or save says where and why in
// the window, a successful one where it wrote; the strip goes when dismissed, and a
// success by itself after a while.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "support/scripted_file_dialogs.h"
#include "view/file_notice.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Performs `action` with its panel answering `chosen`, then draws two frames.
IconImage perform(test::Screen& screen, FileAction action, const std::string& chosen) {
  auto dialogs = std::make_unique<test::ScriptedFileDialogs>();
  dialogs->answers.push_back(chosen);
  screen.app->file_dialogs = std::move(dialogs);
  screen.app->push_action({std::move(action)});
  return screen.frames(3);
}

TEST(FileNoticeWindow, FailuresAndSuccessesOfSavesAndExportsShowInTheWindow) {
  const fs::path folder = fs::temp_directory_path() / ("qv-file-notice-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  screen.frames(2);
  EXPECT_FALSE(test::window_shown("##file_notice_strip"));

  const struct {
    const char* label;
    FileAction action;
    std::string chosen;
    std::string line;
    bool failed;
    const char* screenshot;
  } cases[] = {
      {"export into /proc", {FileAction::ExportPdf{}}, "/proc/x.pdf",
       "Failed to export PDF: /proc/x.pdf: No such file or directory", true, "file_notice_pdf_failed.png"},
      {"save into a missing folder with a long name",
       {FileAction::SaveAs{}},
       (folder / "a folder that does not exist and whose name runs on for quite a while" / "project.json").string(),
       "Failed to save project to " + (folder / "a folder that does not exist and whose name runs on for quite a "
                                                "while" / "project.json").string() +
           ": No such file or directory",
       true, "file_notice_save_failed.png"},
      {"save", {FileAction::SaveAs{}}, (folder / "project.json").string(),
       "Project saved successfully to " + (folder / "project.json").string(), false, "file_notice_saved.png"},
      {"export", {FileAction::ExportPdf{}}, (folder / "project.pdf").string(),
       "PDF exported successfully to " + (folder / "project.pdf").string(), false, "file_notice_exported.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const IconImage shot = perform(screen, c.action, c.chosen);
    test::save_screenshot(shot, c.screenshot);
    ASSERT_TRUE(app.file_notice);
    EXPECT_EQ(app.file_notice->report.line, c.line);
    EXPECT_EQ(app.file_notice->report.failed, c.failed);
    EXPECT_TRUE(test::window_shown("##file_notice_strip"));
    // The line in the log too, where the Terminal shows it.
    const std::vector<std::string> terminal = test::terminal_texts(app);
    ASSERT_FALSE(terminal.empty());
    EXPECT_TRUE(terminal.back().ends_with("] " + c.line)) << terminal.back();
    EXPECT_EQ(app.show_terminal, c.failed) << "a failure also opens the Terminal";
    app.show_terminal = false;
    // The strip holds the whole line, wrapped within the window.
    const ImGuiWindow* strip = ImGui::FindWindowByName("##file_notice_strip");
    ASSERT_TRUE(strip);
    EXPECT_GE(strip->Size.y, file_notice_height(*app.file_notice, strip->Size.x));
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "project.pdf"));

  // A success goes by itself once its time is up.
  app.file_notice->expiry = std::chrono::steady_clock::now();
  screen.frames(2);
  EXPECT_FALSE(app.file_notice);
  EXPECT_FALSE(test::window_shown("##file_notice_strip"));

  // A failure stays until "Dismiss" is clicked.
  perform(screen, {FileAction::ExportPdf{}}, "/proc/x.pdf");
  const ImGuiWindow* strip = ImGui::FindWindowByName("##file_notice_strip");
  ASSERT_TRUE(strip);
  const ImVec2 dismiss(strip->Pos.x + strip->Size.x - k_file_notice_margin.x - 20, strip->Pos.y + strip->Size.y / 2);
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, true, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  EXPECT_FALSE(app.file_notice);
  screen.frames(1);
  EXPECT_FALSE(test::window_shown("##file_notice_strip"));
  fs::remove_all(folder);
}

// A catalogue file in the working folder that cannot be read is named in the window at
// start-up.
TEST(FileNotice, ABadCatalogueFileIsNamedInTheWindow) {
  const fs::path previous = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("qv-bad-catalogue-" + std::to_string(::getpid()));
  fs::create_directories(folder / "resources/block_types");
  std::ofstream(folder / "resources/block_types/bad.json") << "[1]";
  fs::current_path(folder);
  {
    test::HeadlessFrames gui;
    App& app = gui.app();
    gui.frame();
    ASSERT_TRUE(app.file_notice);
    EXPECT_TRUE(app.file_notice->report.failed);
    EXPECT_TRUE(app.file_notice->report.line.starts_with(
        "Warning: Skipped block types file resources/block_types/bad.json: "))
        << app.file_notice->report.line;
    EXPECT_TRUE(test::window_shown("##file_notice_strip"));
  }
  fs::current_path(previous);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
