// Ctrl+S over a project file that another program changed since the window read or
// last wrote it, in the real window: the save asks before it writes, nothing is
// written while it asks, and each answer does what it says: Cancel keeps both, Save As…
// writes the window's project elsewhere, Overwrite writes over the file. A file whose
// time alone changed is written without a question.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "model/project_file.h"
#include "support/parameter_values.h"
#include "support/scripted_file_dialogs.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::UserScreen;

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs another program to its end; its exit code.
int run(const std::vector<std::string>& argv) {
  const Result<platform::CapturedRun> ran = platform::run_capturing_output(argv);
  EXPECT_TRUE(ran.ok()) << argv.front() << ": " << (ran ? "" : ran.error());
  return ran ? ran->exit_code : -1;
}

// Another program edits the file in place of the window: `sed -i` writes a new file
// and renames it over the old, as editors and version control do.
void edit_outside(const fs::path& file, const std::string& from, const std::string& to) {
  const std::string before = file_bytes(file);
  ASSERT_EQ(run({"sed", "-i", "s/" + from + "/" + to + "/", file.string()}), 0);
  ASSERT_NE(file_bytes(file), before) << "the outside edit changed nothing: " << from << " → " << to;
}

// The Gain of the project file `file`, as Open reads it: "gain {value}, label {label}".
std::string gain_in(const App& app, const fs::path& file) {
  Result<Project> read = read_project_file(app.block_registry, file);
  if (!read) return read.error();
  for (const Block& b : read->main_sheet().blocks) {
    if (b.block_type_id != "Gain") continue;
    const std::string* label = b.string_parameter("label");
    return "gain " + b.parameter_text("gain").value_or("none") + ", label " + (label ? *label : "none");
  }
  return "no Gain";
}

struct ChangedFileScreen : UserScreen {
  test::ScriptedFileDialogs* dialogs = nullptr;

  ChangedFileScreen() {
    if (!app) return;
    auto scripted = std::make_unique<test::ScriptedFileDialogs>();
    dialogs = scripted.get();
    app->file_dialogs = std::move(scripted);
  }
  bool asked() { return text_centre("File Changed on Disk").has_value(); }
  // A Gain of 2 added and saved (Ctrl+S) as `file`, in a folder of its own made afresh.
  void save_a_gain(const fs::path& file) {
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    frames(3);
    add_block("gain", "Gain", {80, 60});
    key(GLFW_KEY_ESCAPE);
    block("Gain").parameter_values.insert_or_assign("gain", test::real(2.0));
    dialogs->answers.push_back(file.string());
    save();
  }
  // The Label row of the Gain, renamed as the user types it.
  void rename_gain(std::string_view name) {
    select(block("Gain"));
    set_row("Label", name);
    key(GLFW_KEY_ESCAPE);
    frames(2);
    ASSERT_TRUE(app->modified);
  }
  void save() {
    testing::internal::CaptureStdout();
    key(GLFW_KEY_S, GLFW_MOD_CONTROL);
    frames(3);
    testing::internal::GetCapturedStdout();
  }
};

TEST(ChangedFileSave, ASaveOverAFileChangedOnDiskAsksAndEachAnswerDoesWhatItSays) {
  ChangedFileScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const fs::path folder = fs::temp_directory_path() / ("qv-changed-file-" + std::to_string(::getpid()));
  const fs::path base = folder / "cascade_base.json";
  // A Gain of 2, saved, and opened again as a project is (Ctrl+O): the window has read
  // the file.
  s.save_a_gain(base);
  ASSERT_FALSE(app.modified);
  ASSERT_TRUE(fs::exists(base));
  s.dialogs->answers.push_back(base.string());
  s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
  s.frames(3);
  ASSERT_EQ(app.project.path, base.string());
  ASSERT_EQ(gain_in(app, base), "gain 2, label k");

  // Kp changed from 2 to 3 outside, a block renamed in the window, Ctrl+S: asked, and
  // nothing is written however long the question waits.
  edit_outside(base, "\"value\": 2\\.0", "\"value\": 3.0");
  const std::string outside = file_bytes(base);
  ASSERT_EQ(gain_in(app, base), "gain 3, label k");
  s.rename_gain("Kp");
  const std::size_t panels = s.dialogs->shown.size();
  s.save();
  EXPECT_TRUE(s.asked()) << s.drawn(Rect{{0, 0}, {1280, 800}});
  test::save_screenshot(s.shot(3), "save_over_changed_file_question.png");
  EXPECT_TRUE(file_bytes(base) == outside) << "written while asking";
  EXPECT_TRUE(app.modified);

  // Cancel: both stay as they are, the file with Kp 3, the window with its rename.
  ASSERT_TRUE(s.click_text("Cancel"));
  s.frames(3);
  EXPECT_FALSE(s.asked());
  EXPECT_TRUE(file_bytes(base) == outside);
  EXPECT_TRUE(app.modified);
  EXPECT_EQ(app.project.path, base.string());
  EXPECT_EQ(s.dialogs->shown.size(), panels) << "no panel";

  // The panel File ▸ Save As shows for this project (Ctrl+Shift+S, cancelled).
  s.dialogs->answers.push_back(std::nullopt);
  testing::internal::CaptureStdout();
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  s.frames(2);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.dialogs->shown.size(), panels + 1);
  const FilePanel file_menu_panel = s.dialogs->shown.back();
  EXPECT_EQ(file_menu_panel.suggested_name, std::optional<std::string>("cascade_base.json"));

  // Asked again; Save As…: the same panel as File ▸ Save As, and the window's project
  // goes to the other name, the changed file keeps Kp 3.
  s.save();
  ASSERT_TRUE(s.asked());
  EXPECT_TRUE(file_bytes(base) == outside);
  const fs::path mine = folder / "cascade_mine.json";
  s.dialogs->answers.push_back(mine.string());
  ASSERT_TRUE(s.click_text("Save As\u2026"));
  s.frames(3);
  EXPECT_FALSE(s.asked());
  ASSERT_EQ(s.dialogs->shown.size(), panels + 2);
  EXPECT_EQ(s.dialogs->shown.back(), file_menu_panel) << "offered " << s.dialogs->shown.back().suggested_name.value_or("no name");
  EXPECT_TRUE(file_bytes(base) == outside);
  EXPECT_EQ(gain_in(app, mine), "gain 2, label Kp");
  EXPECT_FALSE(app.modified);
  EXPECT_EQ(app.project.path, mine.string());

  // That file changed outside too (Kp 5), another rename, Ctrl+S; Overwrite: the
  // window's project replaces the file.
  edit_outside(mine, "\"value\": 2\\.0", "\"value\": 5.0");
  s.rename_gain("Kp2");
  s.save();
  ASSERT_TRUE(s.asked());
  EXPECT_EQ(gain_in(app, mine), "gain 5, label Kp");
  ASSERT_TRUE(s.click_text("Overwrite"));
  s.frames(3);
  EXPECT_FALSE(s.asked());
  EXPECT_EQ(gain_in(app, mine), "gain 2, label Kp2");
  EXPECT_FALSE(app.modified);
  EXPECT_TRUE(file_bytes(base) == outside);

  // Only the file's time changed (touched): the content is what the window wrote, so
  // the save goes ahead without a question.
  ASSERT_EQ(run({"touch", "-d", "2001-02-03 04:05", mine.string()}), 0);
  s.rename_gain("Kp3");
  s.save();
  EXPECT_FALSE(s.asked());
  EXPECT_FALSE(app.modified);
  EXPECT_EQ(gain_in(app, mine), "gain 2, label Kp3");
  fs::remove_all(folder);
}

// Another program writes the file while Ctrl+S writes it: once the window's text is
// staged beside the file, before it replaces it (held there by the test, not timed).
// The save asks as it asks for a change made before it began; the outside content stays,
// nothing of the save is left in the folder, and the strip says nothing was saved.
TEST(ChangedFileSave, AChangeThatLandsWhileTheSaveWritesIsAskedAboutAndKept) {
  ChangedFileScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const fs::path folder = fs::temp_directory_path() / ("qv-changed-while-saving-" + std::to_string(::getpid()));
  const fs::path base = folder / "cascade_base.json";
  s.save_a_gain(base);
  ASSERT_FALSE(app.modified);
  ASSERT_EQ(app.project.path, base.string());

  s.rename_gain("Kp");
  std::string outside;
  app.save_hold = [&](SavePoint at) {
    if (at != SavePoint::Staged) return;
    edit_outside(base, "\"value\": 2\\.0", "\"value\": 3.0");
    outside = file_bytes(base);
  };
  const std::size_t panels = s.dialogs->shown.size();
  app.file_notice.reset();  // the first save's
  s.save();
  ASSERT_FALSE(outside.empty()) << "the save never reached its hold";
  EXPECT_TRUE(s.asked()) << s.drawn(Rect{{0, 0}, {1280, 800}});
  EXPECT_TRUE(file_bytes(base) == outside) << "the outside change was written over";
  EXPECT_EQ(gain_in(app, base), "gain 3, label k");
  EXPECT_TRUE(app.modified);
  EXPECT_EQ(s.dialogs->shown.size(), panels) << "no panel";
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cascade_base.json"}) << "the save left a file behind";
  EXPECT_FALSE(app.file_notice) << "the strip says " << app.file_notice->report.line;
  test::save_screenshot(s.shot(3), "save_over_file_changed_while_saving.png");

  // Cancel keeps both; asked again, Overwrite writes the window's project.
  ASSERT_TRUE(s.click_text("Cancel"));
  s.frames(3);
  EXPECT_FALSE(s.asked());
  EXPECT_TRUE(file_bytes(base) == outside);
  EXPECT_TRUE(app.modified);
  s.save();
  ASSERT_TRUE(s.asked());
  ASSERT_TRUE(s.click_text("Overwrite"));
  s.frames(3);
  EXPECT_FALSE(s.asked());
  EXPECT_EQ(gain_in(app, base), "gain 2, label Kp");
  EXPECT_FALSE(app.modified);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
