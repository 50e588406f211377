// The file notice strip under Xvfb: a failing export or save says where and why in
// the window, a successful one where it wrote; the strip goes when dismissed, and a
// success by itself after a while; repairs made on opening stay until dismissed. The
// notes of a sheet's drawing reach the log when the canvas first draws the sheet, for
// every sheet of every project opened.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "support/scripted_file_dialogs.h"
#include "view/drawn_text.h"
#include "view/file_notice.h"
#include "model/project_file.h"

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
  const std::optional<Rect> dismiss_text = test::drawn_text_rect(
      "Dismiss", {{strip->Pos.x, strip->Pos.y}, {strip->Pos.x + strip->Size.x, strip->Pos.y + strip->Size.y}});
  ASSERT_TRUE(dismiss_text);
  const ImVec2 dismiss(dismiss_text->center().x, dismiss_text->center().y);
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, true, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  EXPECT_FALSE(app.file_notice);
  screen.frames(1);
  EXPECT_FALSE(test::window_shown("##file_notice_strip"));
  fs::remove_all(folder);
}

// Catalogue files in the working folder that cannot be read are all named in the window
// at start-up by their whole paths, a line each.
TEST(FileNotice, EveryBadCatalogueFileIsNamedInTheWindow) {
  const fs::path previous = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("qv-bad-catalogue-" + std::to_string(::getpid()));
  fs::create_directories(folder / "resources/block_types");
  std::ofstream(folder / "resources/block_types/bad.json") << "[1]";
  std::ofstream(folder / "resources/block_types/worse.json") << "{";
  fs::current_path(folder);
  {
    test::HeadlessFrames gui;
    App& app = gui.app();
    gui.frame();
    ASSERT_TRUE(app.file_notice);
    EXPECT_TRUE(app.file_notice->report.failed);
    const std::string& line = app.file_notice->report.line;
    // Named by their whole paths: the working folder is wherever the user started.
    const fs::path files = fs::current_path() / "resources/block_types";
    const std::size_t bad = line.find("Warning: Skipped block types file " + (files / "bad.json").string() + ": ");
    const std::size_t worse = line.find("Warning: Skipped block types file " + (files / "worse.json").string() + ": ");
    EXPECT_NE(bad, std::string::npos) << line;
    EXPECT_NE(worse, std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "a line each";
    EXPECT_TRUE(test::window_shown("##file_notice_strip"));
    const std::string shown = test::drawn_text({{0, 0}, {test::k_display.x, test::k_display.y}});
    EXPECT_NE(shown.find("bad.json"), std::string::npos) << shown;
    EXPECT_NE(shown.find("worse.json"), std::string::npos) << shown;
  }
  fs::current_path(previous);
  fs::remove_all(folder);
}

// A notice strip that comes and goes above the canvas leaves the sheet where it is on
// screen: only the canvas's top edge moves.
TEST(FileNoticeWindow, TheSheetStaysPutWhenANoticeComesAndGoes) {
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  screen.frames(3);
  const Block& settings = screen.sheet().blocks.front();
  const Rect before = settings.screen_bounds;
  const float canvas_top = *app.canvas_top;

  app.report_file({"Project saved successfully to /home/ada/speed_loop.json"});
  test::save_screenshot(screen.frames(2), "file_notice_over_a_still_sheet.png");
  ASSERT_TRUE(test::window_shown("##file_notice_strip"));
  EXPECT_GT(*app.canvas_top, canvas_top) << "the strip takes room above the canvas";
  EXPECT_EQ(settings.screen_bounds, before) << "the block has not moved";

  app.file_notice.reset();
  screen.frames(2);
  EXPECT_EQ(*app.canvas_top, canvas_top);
  EXPECT_EQ(settings.screen_bounds, before);
}

// A project file whose objects share identifiers opens repaired: the strip says so and
// the project counts as modified, so that closing asks before the file stays broken.
TEST(FileNoticeWindow, RepairsOnOpeningShowInTheStripAndMarkTheProjectModified) {
  const fs::path folder = fs::temp_directory_path() / ("qv-repairs-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  Project edited;
  const std::size_t constant = *app.block_registry.find_block_type("Constant");
  edited.main_sheet().blocks.clear();
  for (float x : {60.0f, 100.0f, 140.0f})
    edited.main_sheet().blocks.push_back(
        Block::new_block(ObjectId{0x0B0B}, app.block_registry.block_types, constant, x, 60));
  const std::string path = (folder / "shared_ids.json").string();
  ASSERT_TRUE(write_project_file(edited, app.block_registry, path).ok());

  testing::internal::CaptureStdout();
  const IconImage shot = perform(screen, {FileAction::Open{}}, path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2 objects had the identifier of another and were given new ones\n");
  test::save_screenshot(shot, "file_notice_repairs_on_open.png");
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line, "2 objects had the identifier of another and were given new ones");
  EXPECT_FALSE(app.file_notice->expiry) << "it stays until dismissed";
  EXPECT_TRUE(app.modified);
  EXPECT_FALSE(app.show_terminal) << "no error";
  fs::remove_all(folder);
}

// A file whose Solver names no method and whose State Machine starts in a state its
// diagram lacks opens repaired: the strip names both and the title marks the project
// modified, through the frames that follow (port synchronisation included) until Save
// As; the saved file holds the repaired values and opens with nothing to repair.
TEST(FileNoticeFrames, RepairedValuesShowAndKeepTheProjectModifiedUntilSaved) {
  const fs::path folder = fs::temp_directory_path() / ("qv-value-repairs-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  test::HeadlessFrames gui;
  App& app = gui.app();
  const BlockRegistry& catalogue = app.block_registry;
  const auto new_block = [&](const char* type, std::uint64_t id) {
    return Block::new_block(ObjectId{id}, catalogue.block_types, *catalogue.find_block_type(type), 40, 40);
  };
  Project broken;
  Block settings = new_block("ProjectSettings", 1);
  settings.parameter_values["solver"] = ParameterValue::string_value("RK9");
  Block machine = new_block("StateMachine", 2);
  machine.parameter_values["definition_sheet"] = ParameterValue::string_value("Machine");
  machine.parameter_values["initial_state"] = ParameterValue::int_value(99);
  broken.main_sheet().blocks = {settings, machine};
  Sheet diagram;
  diagram.sheet_name = "Machine";
  diagram.sheet_type = SheetType::StateDiagram;
  for (std::int32_t state : {0, 1}) {
    diagram.blocks.push_back(new_block("State", 3 + static_cast<std::uint64_t>(state)));
    diagram.blocks.back().parameter_values["state_id"] = ParameterValue::int_value(state);
  }
  broken.sheets.insert_or_assign(SheetId{1}, diagram);
  broken.next_sheet_id_counter = 2;
  const std::string path = (folder / "broken.json").string(), saved = (folder / "repaired.json").string();
  ASSERT_TRUE(write_project_file(broken, catalogue, path).ok());

  auto dialogs = std::make_unique<test::ScriptedFileDialogs>();
  dialogs->answers = {path, saved};
  app.file_dialogs = std::move(dialogs);
  const std::string line =
      "Solver \"RK9\" of ProjectSettings_0001 is not one of RK4, Euler, Tustin and was set to RK4; Initial State 99 "
      "of StateMachine_0002 is not one of its states 0 (State), 1 (State) and was set to 0";
  testing::internal::CaptureStdout();
  app.push_action({FileAction{FileAction::Open{}}});
  gui.frame();
  gui.frame();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line, line);
  EXPECT_FALSE(app.file_notice->expiry) << "it stays until dismissed";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gui.frame().title, "Quorvane - broken.json *") << "frame " << i;
  const Block& opened = app.project.main_sheet().blocks[1];
  EXPECT_EQ(opened.parameter_values.at("initial_state"), ParameterValue::int_value(0));
  EXPECT_EQ(app.project.main_sheet().blocks[0].parameter_values.at("solver"), ParameterValue::string_value("RK4"));

  testing::internal::CaptureStdout();
  app.push_action({FileAction{FileAction::SaveAs{}}});
  gui.frame();
  gui.frame();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gui.frame().title, "Quorvane - repaired.json");
  LoadRepairs repairs;
  Result<Project> reread = read_project_file(catalogue, saved, &repairs);
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_EQ(load_repairs_line(repairs), std::nullopt);
  EXPECT_EQ(reread->main_sheet().blocks[0].parameter_values.at("solver"), ParameterValue::string_value("RK4"));
  EXPECT_EQ(reread->main_sheet().blocks[1].parameter_values.at("initial_state"), ParameterValue::int_value(0));
  fs::remove_all(folder);
}

std::size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(FileNoticeFrames, EachSheetLogsItsDrawingNotesWhenFirstDrawnInEveryProjectOpened) {
  const fs::path folder = fs::temp_directory_path() / ("qv-drawing-notes-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  test::HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();

  // Two files alike: a main sheet whose title does not fit its cell, and a second sheet
  // whose creator does not either.
  Project project;
  project.main_sheet().iso_data.title = std::string(120, 'T');
  Sheet second;
  second.sheet_name = "Second";
  second.iso_data.creator = std::string(120, 'C');
  const SheetId second_id = project.add_sheet(second);
  const std::string first_path = (folder / "first.json").string(), other_path = (folder / "other.json").string();
  ASSERT_TRUE(write_project_file(project, app.block_registry, first_path).ok());
  ASSERT_TRUE(write_project_file(project, app.block_registry, other_path).ok());
  const std::string title_note = "Title block: Title ", creator_note = "Title block: Creator ";

  auto open = [&](const std::string& path) {
    auto dialogs = std::make_unique<test::ScriptedFileDialogs>();
    dialogs->answers = {path};
    app.file_dialogs = std::move(dialogs);
    app.push_action({FileAction{FileAction::Open{}}});
    for (int i = 0; i < 5 && app.project.path != path; ++i) gui.frame();
    ASSERT_EQ(app.project.path, path);
    gui.frame();  // its first drawing
  };
  const struct {
    const char* step;
    std::function<void()> act;
    std::size_t titles, creators;
  } steps[] = {
      {"the first file opened", [&] { open(first_path); }, 1, 0},
      {"drawn again", [&] { gui.frame(); }, 1, 0},
      {"its second sheet shown", [&] { app.active_sheet = second_id; gui.frame(); }, 1, 1},
      {"the main sheet again", [&] { app.active_sheet = app.project.main_sheet_id; gui.frame(); }, 1, 1},
      {"another file alike opened", [&] { open(other_path); }, 2, 1},
      {"its second sheet shown", [&] { app.active_sheet = second_id; gui.frame(); }, 2, 2},
  };
  for (const auto& s : steps) {
    s.act();
    gui.frame();  // the log takes the lines of a frame in the next
    const std::vector<std::string> lines = test::terminal_texts(app);
    EXPECT_EQ(count_containing(lines, title_note), s.titles) << s.step << "\n" << testing::PrintToString(lines);
    EXPECT_EQ(count_containing(lines, creator_note), s.creators) << s.step << "\n" << testing::PrintToString(lines);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
