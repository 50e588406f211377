// The file actions through the dispatch, with scripted file panels: names of new
// projects, saving and opening, the built-in examples, the PDF export's panel, and
// every message on its stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/text.h"
#include "codegen/code_export.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/file_code_export.h"
#include "control/action_handler/simulation.h"
#include "control/file_action_rig.h"
#include "control/unsaved_changes.h"
#include "model/project_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::Printed;

// These tests send file actions through the rig's perform, which scripts the panel's answer, runs
// the frame's actions twice and returns what went to the two streams. They then compare the
// application state, the recorded panels, the log and the files on disk. The state lives for a
// whole test, so later steps build on earlier ones, and flags such as modified or ports_dirty are
// often set by hand so that a change can only come from the action under test. Each test starts
// with a new AppState and a scratch folder that the destructor deletes.
class FileActions : public test::FileActionRig {};

using A = FileAction;

// `panel` as it is shown for a project whose panels start in `folder`.
FilePanel in_folder(FilePanel panel, const std::string& folder) {
  // The panel came in by value, so the shared constants such as k_save_project_panel keep no
  // folder from one expectation to the next.
  panel.folder = folder;
  return panel;
}

// The start folder expected for a project that has no file on disk, asked of the platform so that
// the expectations hold under every user account.
std::string home() { return platform::home_folder().string(); }

// The list of project names decides which untitled names are taken, so the test follows the list
// as well as the current path. Names of earlier projects stay in it after New, which is why the
// second New gives untitled_3 and not untitled_2 again.
TEST_F(FileActions, NewTakesTheFirstFreeUntitledName) {
  // The project the application starts with has the first name.
  EXPECT_EQ(app().project.path, "untitled_1");
  EXPECT_EQ(app().project_names, std::vector<std::string>{"untitled_1"});
  perform(A::New{});
  EXPECT_EQ(app().project.path, "untitled_2");
  perform(A::New{});
  EXPECT_EQ(app().project.path, "untitled_3");
  EXPECT_EQ(app().project_names, (std::vector<std::string>{"untitled_1", "untitled_2", "untitled_3"}));
  // Save As replaces the name the project had: "untitled_3" is free again.
  const std::string path = file("first.json");
  // The path takes the place of "untitled_3" in the list instead of being appended. With 1 and 2
  // still taken, the next New finds 3 as the lowest free number.
  perform(A::SaveAs{}, path);
  EXPECT_EQ(app().project_names, (std::vector<std::string>{"untitled_1", "untitled_2", path}));
  perform(A::New{});
  EXPECT_EQ(app().project.path, "untitled_3");

  // The new project is a fresh one with its ProjectSettings block, shown alone.
  const Sheet& main = app().project.main_sheet();
  ASSERT_EQ(main.blocks.size(), 1u);
  EXPECT_EQ(main.blocks[0].block_type_id, "ProjectSettings");
  EXPECT_FALSE(app().modified);
  EXPECT_EQ(app().active_sheet, app().project.main_sheet_id);
  EXPECT_EQ(app().navigation_stack, std::vector<SheetId>{app().project.main_sheet_id});
}

// The result is the lowest number from 1 whose name is not in the list, whatever the list's order.
// In the "gap" row 1 and 2 are taken and 3 is not, so the later untitled_4 does not matter. Names
// are compared as whole text: "untitled_01" does not take the number 1.
TEST(FileActionNames, NextUntitledName) {
  const struct {
    const char* label;
    std::vector<std::string> names;
    const char* expected;
  } cases[] = {
      {"empty list", {}, "untitled_1"},
      {"first taken", {"untitled_1"}, "untitled_2"},
      {"gap", {"untitled_2", "untitled_1", "untitled_4"}, "untitled_3"},
      {"other names", {"/tmp/a.json", "untitled_01"}, "untitled_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_untitled_name(c.names), c.expected) << c.label;
}

TEST_F(FileActions, SaveAsThenOpenGivesTheSameProject) {
  perform(A::OpenExample{3});
  // Moving a block makes the project differ from the built-in example, so the equal text after
  // reopening must come from the file and not from the example's own data.
  app().project.main_sheet().blocks[1].pos_mm.x += 2.5f;
  app().modified = true;
  const std::string path = file("loop.json");
  const Printed saved = perform(A::SaveAs{}, path);
  EXPECT_EQ(saved.out, "Project saved successfully to " + path + "\n") << "one line for one write";
  EXPECT_EQ(saved.err, "");
  EXPECT_EQ(dialogs().shown.back(), in_folder(k_save_project_panel, home())) << "a project never saved";
  EXPECT_FALSE(app().modified);
  EXPECT_EQ(app().project.path, path);
  const std::string text = project_file_text(app().project);

  // New puts a different project in place, so that Open has something to replace. It also leaves
  // the project unmodified, and Open then replaces it without asking first.
  perform(A::New{});
  app().ports_dirty = false;
  const Printed opened = perform(A::Open{}, path);
  EXPECT_EQ(opened.out + opened.err, "");
  EXPECT_EQ(dialogs().shown.back(), in_folder(k_open_project_panel, home()));
  EXPECT_EQ(app().project.path, path);
  EXPECT_EQ(project_file_text(app().project), text);
  EXPECT_FALSE(app().modified);
  EXPECT_TRUE(app().ports_dirty);
  // The path has been in the list since Save As, and opening the same file must not enter it a
  // second time.
  EXPECT_EQ(std::count(app().project_names.begin(), app().project_names.end(), path), 1);

  // Save writes in place now, without a panel.
  const std::size_t panels = dialogs().shown.size();
  // Set by hand so that the false below shows that Save cleared it. The rig queues an answer here
  // too, but no panel takes it and perform drops it afterwards.
  app().modified = true;
  const Printed again = perform(A::Save{});
  EXPECT_EQ(again.out, "Project saved successfully to " + path + "\n");
  EXPECT_EQ(dialogs().shown.size(), panels);
  EXPECT_FALSE(app().modified);

  // Saved, its panels start beside its file, and Save As offers the file's name.
  perform(A::SaveAs{});
  // The Save As above gets no answer and so counts as cancelled; it is performed only to record
  // its panel. For loop.json in the scratch folder, the panel is expected to start in that folder
  // and to offer "loop.json".
  FilePanel offered = in_folder(k_save_project_panel, fs::path(path).parent_path().string());
  offered.suggested_name = fs::path(path).filename().string();
  EXPECT_EQ(dialogs().shown.back(), offered);
}

TEST_F(FileActions, PanelsStartInTheProjectsFolderElseAtHome) {
  const std::string saved = file("motor.json");
  // The file has to exist for its folder to be chosen. The last row shows the difference:
  // gone.json lies in the same existing folder, but without the file itself the panel starts at
  // home.
  std::ofstream(saved) << "{}";
  const struct {
    const char* label;
    std::string path;
    std::string folder;
  } cases[] = {
      {"saved project", saved, fs::path(saved).parent_path().string()},
      {"untitled project", "untitled_3", home()},
      {"example", "PI Controller", home()},
      {"named but never written", file("gone.json"), home()},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_start_folder(c.path), c.folder) << c.label;
}

// Opens `path` and runs the project; the printed lines of the opening, the ids of the
// main sheet's blocks, and how many blocks the run built.
struct OpenedAndRun {
  Printed opened;
  std::vector<ObjectId> ids;
  // Stays 0 when no simulation was kept, so a run that did not get that far fails the comparison
  // with the expected number of blocks.
  std::size_t built = 0;
};

// A hand-edited file with two Constants of one identifier, and a project of more
// blocks than identifiers of 16 bits saved and opened again: every block has an
// identifier of its own once open, one line says how many were renumbered, and the
// run builds every block.
TEST_F(FileActions, OpeningRenumbersSharedIdentifiersAndEveryBlockRuns) {
  // Writes the project directly to a file, opens that file through the dispatch and runs what was
  // opened. The application is shared between the calls, so the second one starts with the first
  // one's project still loaded.
  const auto open_and_run = [&](Project& p, const char* name) {
    const std::string path = file(name);
    EXPECT_TRUE(write_project_file(p, app().block_registry, path).ok());
    app().modified = false;  // the last one's repairs given up, so Open asks nothing
    OpenedAndRun result{perform(A::Open{}, path), {}, 0};
    EXPECT_TRUE(app().modified) << "repaired, the project differs from its file";
    // The identifiers are collected after opening, when shared ones have already been replaced,
    // and so they are the ones the run works with.
    for (const Block& b : app().project.main_sheet().blocks) result.ids.push_back(b.id);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    start_simulation(app(), app().project);
    await_simulation(app());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The kept simulation holds one layout for each block it built, which makes the size
    // comparable with the number of blocks in the file. It is tested first because there may be
    // none to read.
    if (app().kept_simulation) result.built = app().kept_simulation->layouts.size();
    return result;
  };
  // Works on its own copy, so sorting leaves the caller's order alone. Equal identifiers end up
  // side by side after the sort, where adjacent_find sees them.
  const auto all_distinct = [](std::vector<ObjectId> ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
  };
  const std::size_t constant = *app().block_registry.find_block_type("Constant");
  app().analysis.pole_tracking = true;  // the run is kept, with its blocks

  Project edited;
  // The blocks a new project starts with are dropped, so the file holds just the Constants and the
  // number of built blocks can be compared with exactly 2.
  edited.main_sheet().blocks.clear();
  // Both Constants get the identifier 0x0B0B. One of them can keep it and the other needs a new
  // one, hence the count of 1 in the printed line.
  for (float x : {40.0f, 80.0f})
    edited.main_sheet().blocks.push_back(Block::new_block(ObjectId{0x0B0B}, app().block_registry.block_types,
                                                          constant, x, 40));
  const OpenedAndRun two = open_and_run(edited, "edited.json");
  EXPECT_EQ(two.opened.out, "1 object had the identifier of another and was given a new one\n");
  EXPECT_TRUE(all_distinct(two.ids));
  EXPECT_EQ(two.built, 2u);

  Project large;
  large.main_sheet().blocks.clear();
  // The 500 blocks above the capacity give the total in the expected messages: 65536 + 500 =
  // 66036. A change of the capacity means changing those texts too.
  const std::size_t blocks = ObjectIdsInUse::capacity + 500;
  for (std::size_t i = 0; i < blocks; ++i)
    large.main_sheet().blocks.push_back(
        Block::new_block(large.next_object_id(), app().block_registry.block_types, constant, 40, 40));
  const OpenedAndRun many = open_and_run(large, "large.json");
  // The text sought begins with a space. Finding it at the position of the output's first space
  // means that a single word, the count of renumbered objects, stands before it. The count itself
  // is left open.
  EXPECT_EQ(many.opened.out.find(" objects had the identifier of another and were given new ones; 66036 objects are "
                                 "more than the 65536 identifiers a file and a badge can tell apart\n"),
            many.opened.out.find(' '))
      << many.opened.out;
  EXPECT_TRUE(all_distinct(many.ids));
  EXPECT_EQ(many.built, blocks);
  // The same notice must reach the log as information and not as an error, since the project did
  // open. The entry is searched and not compared whole, because log texts carry a time stamp in
  // front.
  const auto& log = app().log_entries;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogEntry& e) {
    return !e.is_error && e.text.find("66036 objects are more than") != std::string::npos;
  }));
}

// Five values the program could not run: the line names three and counts two, and the
// log names all five after it so that none goes unmentioned.
TEST_F(FileActions, OpeningLogsEveryRepairedValueTheLineOnlyCounts) {
  const std::size_t shift = *app().block_registry.find_block_type("ShiftLeft");
  Project edited;
  edited.main_sheet().blocks.clear();
  // The loop variable is both the identifier and the size of the bad value, so every log line can
  // be predicted. For i = 3 it reads "Shift -3 of ShiftLeft_0003 is below 0 and was set to 0".
  for (std::int32_t i = 1; i <= 5; ++i) {
    edited.main_sheet().blocks.push_back(Block::new_block(ObjectId{static_cast<std::uint64_t>(i)},
                                                          app().block_registry.block_types, shift, 40.0f * i, 40));
    edited.main_sheet().blocks.back().parameter_values["n"] = ParameterValue::int_value(-i);
  }
  const std::string path = file("shifts.json");
  ASSERT_TRUE(write_project_file(edited, app().block_registry, path).ok());
  app().modified = false;
  // Marks where the log stood before opening, so that entries already there are not counted among
  // the six expected below.
  const std::size_t logged = app().log_entries.size();
  const Printed opened = perform(A::Open{}, path);
  // Five values are repaired and the line names three of them, which leaves 5 - 3 = 2 for the
  // count.
  EXPECT_NE(opened.out.find("; 2 more values were set to what the program can run, each named in the log\n"),
            std::string::npos)
      << opened.out;
  EXPECT_TRUE(app().modified);
  std::vector<std::string> texts;
  for (std::size_t i = logged; i < app().log_entries.size(); ++i) {
    const std::string& stamped = app().log_entries[i].text;  // "[12:00:00] …"
    // Cuts off the time stamp, which differs from run to run. In "[12:00:00] Shift" the "] " is
    // found at 9, and the text proper starts at 9 + 2 = 11.
    texts.push_back(stamped.substr(stamped.find("] ") + 2));
  }
  // Five entries for the repaired values and one for the printed line.
  ASSERT_EQ(texts.size(), 6u);
  for (std::int32_t i = 1; i <= 5; ++i)
    EXPECT_EQ(texts[static_cast<std::size_t>(i - 1)],
              "Shift -" + std::to_string(i) + " of ShiftLeft_000" + std::to_string(i) + " is below 0 and was set to 0");
  // The printed line ends with a newline and its log entry does not, so one is added before
  // comparing.
  EXPECT_EQ(texts.back() + "\n", opened.out) << "the line itself comes last";
}

TEST_F(FileActions, SaveBecomesSaveAsWithoutAJsonFileToWriteTo) {
  // The file exists and can be written, so only the capitals of its extension send Save to the
  // panel. That panel starts at home as well, not in the folder of X.JSON.
  const std::string capitals = file("X.JSON");
  std::ofstream(capitals) << "{}";
  const struct {
    const char* label;
    std::string path;
  } cases[] = {
      {"untitled project", "untitled_1"},
      {"extension in capitals", capitals},
      {"no such file", file("gone.json")},
  };
  for (const auto& c : cases) {
    app().project.path = c.path;
    const std::size_t panels = dialogs().shown.size();
    const Printed printed = perform(A::Save{});
    ASSERT_EQ(dialogs().shown.size(), panels + 1) << c.label;
    EXPECT_EQ(dialogs().shown.back(), in_folder(k_save_project_panel, home())) << c.label;
    EXPECT_EQ(printed.out, "File save dialog was cancelled.\n") << c.label;
    EXPECT_EQ(app().project.path, c.path) << c.label;
  }
  // The first character is still the one written above: the cancelled panel left the existing file
  // as it was.
  EXPECT_EQ(std::ifstream(capitals).rdbuf()->sgetc(), '{');
}

// Each row performs one action that fails or is cancelled; nothing changes then.
TEST_F(FileActions, FailuresAndCancellationsPrintTheirLineAndChangeNothing) {
  const std::string broken = file("broken.json");
  // The text stops after a comma with the object still open, so the parser fails on it although it
  // begins like a project file.
  std::ofstream(broken) << "{\"format_version\": 3,";
  const std::string missing = file("missing.json");
  // file() only joins the names and creates nothing, so neither "no" nor "folder" exists and the
  // write must fail.
  const std::string no_folder = file("no/folder/p.json");
  const std::string picture = file("picture.png");
  std::ofstream(picture) << "\x89PNG\r\n\x1a\n";
  // Read-only to everyone, root too, whom the system would let write it.
  const std::string read_only = file("read_only.json");
  std::ofstream(read_only) << "kept";
  // The permission goes only after the text is written. The temporary stream above has closed by
  // the end of its own statement, so "kept" is already in the file.
  fs::permissions(read_only, fs::perms(0444));
  const struct {
    const char* label;
    FileAction action;
    FilePanelAnswer answer;
    std::string out;
    std::string err_prefix;  // the whole line up to the error's own text
    bool notice;             // the window shows the line in its file notice strip
  } cases[] = {
      {"open cancelled", {A::Open{}}, std::nullopt, "File open dialog was cancelled.\n", "", false},
      {"save as cancelled", {A::SaveAs{}}, std::nullopt, "File save dialog was cancelled.\n", "", false},
      {"open a missing file", {A::Open{}}, missing, "", "Failed to load project from " + missing + ": ", true},
      {"open broken JSON", {A::Open{}}, broken, "", "Failed to load project from " + broken + ": ", true},
      {"open a picture", {A::Open{}}, picture, "", "Failed to load project from " + picture + ": ", true},
      {"example beyond the table", {A::OpenExample{5}}, std::nullopt, "", "No built-in example at index 5\n", false},
      {"save into a missing folder", {A::SaveAs{}}, no_folder, "", "Failed to save project to " + no_folder + ": ",
       true},
      {"PDF panel cancelled", {A::ExportPdf{}}, std::nullopt, "", "", false},
      {"save as over a read-only file", {A::SaveAs{}}, read_only, "",
       "Failed to save project to " + read_only + ": Permission denied", true},
  };
  perform(A::OpenExample{0});
  // Opening the example has set this flag. It is cleared so that each row can show that its failed
  // action did not ask for the ports to be synchronised.
  app().ports_dirty = false;
  const std::string text = project_file_text(app().project);
  const std::string path = app().project.path;
  const std::vector<std::string> names = app().project_names;
  for (const auto& c : cases) {
    // A modified project is not replaced without asking (unsaved_changes_test.cpp).
    const bool modified = !replaces_project(c.action);
    // Rows that would replace the project start unmodified, and the others start modified. A
    // failed or cancelled save must therefore leave the flag true, which would go unnoticed if it
    // had started false.
    app().modified = modified;
    // Removes the notice of the row before; otherwise a row that expects none would find the old
    // one.
    app().file_notice.reset();
    // Takes the kind out of the FileAction, and perform wraps it in a new one. The rows can thus
    // hold different kinds in one table.
    const Printed printed = std::visit([&](auto a) { return perform(a, c.answer); }, c.action.kind);
    EXPECT_EQ(printed.out, c.out) << c.label;
    EXPECT_TRUE(printed.err.starts_with(c.err_prefix)) << c.label << ": " << printed.err;
    // Every string starts with the empty prefix, so the check above says nothing for rows that
    // expect silence. This one requires their error stream to be empty.
    EXPECT_EQ(printed.err.empty(), c.err_prefix.empty()) << c.label;
    EXPECT_TRUE(printed.err.empty() || printed.err.ends_with("\n")) << c.label;
    EXPECT_EQ(project_file_text(app().project), text) << c.label;
    EXPECT_EQ(app().project.path, path) << c.label;
    EXPECT_EQ(app().project_names, names) << c.label;
    EXPECT_EQ(app().modified, modified) << c.label;
    EXPECT_FALSE(app().ports_dirty) << c.label;
    ASSERT_EQ(app().file_notice.has_value(), c.notice) << c.label;
    if (c.notice) {
      EXPECT_EQ(app().file_notice->report.line + "\n", printed.err) << c.label;
      EXPECT_TRUE(app().file_notice->report.failed) << c.label;
      EXPECT_TRUE(app().log_entries.back().text.ends_with(app().file_notice->report.line)) << c.label;
    }
  }
  EXPECT_EQ(*platform::read_file(read_only), "kept");
}

TEST_F(FileActions, OpenExampleReplacesTheProjectUnderItsTitle) {
  // Puts a step into the history first, so that the empty undo stack below shows that opening
  // cleared it.
  app().undo_history.push(app().active_sheet, app().project.main_sheet());
  const Printed printed = perform(A::OpenExample{4});
  EXPECT_EQ(printed.out + printed.err, "");
  EXPECT_EQ(app().project.path, "PID Controller");
  EXPECT_EQ(app().project_names, std::vector<std::string>{"untitled_1"}) << "no untitled name taken";
  EXPECT_EQ(app().project.main_sheet().iso_data.title, "PID Controller");
  EXPECT_FALSE(app().modified);
  EXPECT_TRUE(app().ports_dirty);
  EXPECT_TRUE(app().undo_history.undo_stack.empty());
  EXPECT_EQ(app().active_sheet, app().project.main_sheet_id);
}

// The name is the path's file name with its last extension replaced by .pdf: "plant.v2.json" loses
// only ".json" and gives "plant.v2.pdf". A name that begins with its only dot has no extension to
// lose, so ".json" becomes ".json.pdf". Where there is no file name, as in "/p/", the result is
// "schematic.pdf".
TEST_F(FileActions, ExportPdfSuggestsANameFromThePath) {
  const struct {
    const char* label;
    const char* path;
    const char* suggested;
  } cases[] = {
      {"saved project", "/home/u/motor.json", "motor.pdf"},
      {"untitled project", "untitled_2", "untitled_2.pdf"},
      {"no path", "", "schematic.pdf"},
      {"two extensions", "plant.v2.json", "plant.v2.pdf"},
      {"dot file", "/p/.json", ".json.pdf"},
      {"folder", "/p/", "schematic.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_suggested_name(c.path), c.suggested) << c.label;

  app().project.path = "/home/u/motor.json";
  const std::string target = file("motor.pdf");
  const Printed printed = perform(A::ExportPdf{}, target);
  EXPECT_EQ(dialogs().shown.back(), in_folder(pdf_panel("motor.pdf"), home())) << "no such file: panels start at home";
  EXPECT_EQ(dialogs().shown.back().filter, (FileFilter{"PDF", {"pdf"}}));
  EXPECT_EQ(printed.out, "PDF exported successfully to " + target + "\n");
  EXPECT_EQ(printed.err, "");
  std::ifstream pdf(target);
  std::string head(5, ' ');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");

  // Every sheet of a project with several, one page each.
  Sheet second;
  second.sheet_name = "Filter";
  app().project.add_sheet(std::move(second));
  const std::string both = file("both.pdf");
  EXPECT_EQ(perform(A::ExportPdf{}, both).out, "PDF exported successfully to " + both + "\n");
  // The page count is checked only where pdfinfo can be run and succeeds. The spaces in the text
  // sought are those of pdfinfo's aligned columns.
  if (const auto info = platform::run_capturing_output({"pdfinfo", both}); info.ok() && info->exit_code == 0) {
    EXPECT_NE(info->output.find("Pages:           2\n"), std::string::npos) << info->output;
  }

  // A failure names the path and the system's reason, on the stream, in the log and
  // in the notice strip.
  const std::string unwritable = file("no/folder/motor.pdf");
  const Printed failed = perform(A::ExportPdf{}, unwritable);
  const std::string line = "Failed to export PDF: " + unwritable + ": No such file or directory";
  EXPECT_EQ(failed.err, line + "\n");
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(app().log_entries.back().is_error);
  EXPECT_TRUE(app().log_entries.back().text.ends_with(line));
  ASSERT_TRUE(app().file_notice);
  EXPECT_EQ(app().file_notice->report.line, line);
  EXPECT_TRUE(app().file_notice->report.failed);
  EXPECT_FALSE(app().file_notice->expiry) << "a failure stays until dismissed";

  // A path that is not UTF-8 is written as it is and shown with its bytes replaced.
  const std::string raw = file("\xff.pdf");
  const Printed odd = perform(A::ExportPdf{}, raw);
  EXPECT_EQ(odd.out, "PDF exported successfully to " + raw + "\n");
  EXPECT_TRUE(fs::is_regular_file(raw));
  ASSERT_TRUE(app().file_notice);
  EXPECT_EQ(app().file_notice->report.line, "PDF exported successfully to " + lossy_utf8(raw));
  EXPECT_FALSE(app().file_notice->report.failed);
  // A success may leave the strip by itself, unlike the failure above, whose notice has no expiry.
  EXPECT_TRUE(app().file_notice->expiry);
}

// A one-sheet project is drawn with its own output timing, as the screen and the
// all-sheets export draw it.
TEST_F(FileActions, ExportPdfOfOneSheetKeepsTheProjectsOutputTiming) {
  Project& project = app().project;
  ASSERT_EQ(project.sheets.size(), 1u);
  project.set_output_timing("Deferred");
  ASSERT_EQ(project.output_timing(), OutputTiming::Deferred);
  Sheet& sheet = project.main_sheet();
  sheet.show_execution_order = true;
  const BlockRegistry& catalogue = app().block_registry;
  sheet.blocks.push_back(
      Block::new_block(project.next_object_id(), catalogue.block_types, *catalogue.find_block_type("DigitalOut"), 100, 80));
  const std::string target = file("deferred.pdf");
  EXPECT_EQ(perform(A::ExportPdf{}, target).out, "PDF exported successfully to " + target + "\n");
  // The final "-" makes pdftotext write to its standard output, where the text can be captured,
  // instead of to a file beside the PDF.
  const auto text = platform::run_capturing_output({"pdftotext", target, "-"});
  // The skip comes after the export has been checked, so a machine without the tool still tests
  // that the PDF is written.
  if (!text.ok() || text->exit_code != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  EXPECT_NE(text->output.find("Deferred:"), std::string::npos) << text->output;
  EXPECT_EQ(text->output.find("Immediate:"), std::string::npos);
}

// The title block's Title is the sheet's own title (Sheet Properties ▸ Document
// Metadata), not the file's name: "Untitled Project" until the user gives one.
TEST_F(FileActions, ThePdfTitleBlockShowsTheSheetsTitleNotTheFileName) {
  const std::string saved = file("speed_loop.json");
  // Saving gives the project a file name, so that the title block has a name it could wrongly
  // show.
  perform(A::SaveAs{}, saved);
  ASSERT_EQ(app().project.path, saved);
  // Exports the project as it stands and returns the text of the PDF. An empty string means that
  // the text could not be extracted, and the caller takes it as the reason to skip.
  const auto title_block = [&](const char* name) {
    const std::string target = file(name);
    EXPECT_EQ(perform(A::ExportPdf{}, target).out, "PDF exported successfully to " + target + "\n");
    const auto text = platform::run_capturing_output({"pdftotext", "-layout", target, "-"});
    return text.ok() && text->exit_code == 0 ? text->output : std::string();
  };
  const std::string untitled = title_block("untitled.pdf");
  if (untitled.empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  EXPECT_NE(untitled.find("Untitled Project"), std::string::npos) << untitled;
  EXPECT_EQ(untitled.find("speed_loop"), std::string::npos) << untitled;

  // Changed in memory only. The export draws the open project and not its saved file, so no save
  // is needed in between.
  app().project.main_sheet().iso_data.title = "Speed Loop";
  const std::string titled = title_block("titled.pdf");
  EXPECT_NE(titled.find("Speed Loop"), std::string::npos) << titled;
  EXPECT_EQ(titled.find("Untitled Project"), std::string::npos) << titled;
}

TEST_F(FileActions, AnOpenPanelHoldsTheQueueUntilItAnswers) {
  app().push_action({FileAction{A::Open{}}});
  app().push_action({FileAction{A::New{}}});
  perform_frame_actions(app());  // Open shows its panel; New waits behind it
  ASSERT_TRUE(app().file_panel);
  // Open has left the queue although it is not finished, and New is the one action remaining.
  ASSERT_EQ(app().action_queue.size(), 1u);
  app().push_action({FileAction{A::OpenExample{2}}});
  // Set by hand to something other than the main sheet, so that the last check shows that the
  // replaced projects brought the active sheet back.
  app().active_sheet = SheetId{99};
  perform_frame_actions(app());  // no answer yet
  // New and the example both wait: the frame takes nothing from the queue while the panel is open,
  // not even actions pushed after it was shown.
  EXPECT_EQ(app().action_queue.size(), 2u);
  EXPECT_EQ(app().project.path, "untitled_1");

  // The answer finishes Open with its follow-up; then New and the example follow in order.
  const std::string path = file("p.json");
  ASSERT_TRUE(write_project_file(app().project, app().block_registry, path).ok());
  // No answer was scripted in this test, so the panel stayed open and left its sender here. The
  // path can be sent at a moment the test chooses.
  ASSERT_EQ(dialogs().open_senders.size(), 1u);
  (void)dialogs().open_senders[0].send(path);
  ::testing::internal::CaptureStdout();
  // One frame takes the answer, finishes Open and then works through the whole queue. The names
  // show the order: Open adds the path, New takes untitled_2 because untitled_1 is still listed,
  // and the example adds none.
  perform_frame_actions(app());
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app().file_panel);
  EXPECT_TRUE(app().action_queue.empty());
  EXPECT_EQ(app().project_names, (std::vector<std::string>{"untitled_1", path, "untitled_2"}));
  EXPECT_EQ(app().project.main_sheet().iso_data.title, "ADC Read");
  EXPECT_EQ(app().project.path, "ADC Read");
  EXPECT_EQ(app().active_sheet, app().project.main_sheet_id);
}

TEST_F(FileActions, CodeExportWritesTheFileOrSaysWhyNot) {
  EXPECT_EQ(k_stm32_code_panel.suggested_name, "stm32_export.rs");
  EXPECT_EQ(k_desktop_code_panel.suggested_name, "desktop_export.rs");
  EXPECT_FALSE(k_desktop_code_panel.filter);

  const std::string path = file("desktop_export.rs");
  ::testing::internal::CaptureStdout();
  // Called directly, without a panel, since only the writing and its messages are of interest
  // here.
  write_code_export(app(), path, "fn main() {}\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Exported successfully to " + path + "\n");
  std::ifstream written(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "fn main() {}\n");

  const std::string unwritable = file("no/folder/stm32_export.rs");
  // Counted just before the failure, so that the check below requires exactly one entry for it.
  const std::size_t logged = app().log_entries.size();
  ::testing::internal::CaptureStderr();
  write_code_export(app(), unwritable, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Failed to export code to " + unwritable + ": ")) << err;
  ASSERT_EQ(app().log_entries.size(), logged + 1);
  EXPECT_TRUE(app().log_entries.back().is_error);
  EXPECT_NE(app().log_entries.back().text.find("Failed to export code to"), std::string::npos);
}

TEST_F(FileActions, CodeExportsWriteTheirTextOrAbortWithoutAFile) {
  const struct {
    const char* label;
    FileAction action;
    std::string start, inside;
  } cases[] = {
      {"STM32", {A::ExportStm32Code{}}, "#![no_std]\n#![no_main]\n", "    async fn periodic(mut cx: periodic::Context) {\n"},
      {"desktop", {A::ExportDesktopCode{}}, desktop_prelude(), "\n// --- Runnable Harness ---\nfn main() {\n"},
  };
  for (const auto& c : cases) {
    // Each row needs a new project. The SPI block that the row before added would otherwise still
    // be there, and this row's first export would be refused.
    perform(A::New{});
    const std::string path = file("export.rs");
    const std::size_t logged = app().log_entries.size();
    EXPECT_EQ(perform(c.action, path).out, "Exported successfully to " + path + "\n") << c.label;
    // One line in the log, where the user reads it: no "not available yet".
    ASSERT_EQ(app().log_entries.size(), logged + 1) << c.label;
    EXPECT_TRUE(app().log_entries.back().text.ends_with("Exported successfully to " + path)) << c.label;
    std::ifstream written(path);
    const std::string program(std::istreambuf_iterator<char>(written), {});
    EXPECT_TRUE(program.starts_with(c.start)) << c.label << ": " << program.substr(0, 200);
    EXPECT_NE(program.find(c.inside), std::string::npos) << c.label;

    // A bus instance that would not make a sound identifier: the context refuses it.
    const BlockRegistry& catalogue = app().block_registry;
    Block spi = Block::new_block(app().project.next_object_id(), catalogue.block_types,
                                 *catalogue.find_block_type("SPITransfer"), 0, 0);
    spi.parameter_values.insert_or_assign("instance", ParameterValue::string_value("SPI1\"); evil()"));
    app().project.main_sheet().blocks.push_back(std::move(spi));
    const std::string refused = file("refused.rs");
    const Printed printed = perform(c.action, refused);
    EXPECT_EQ(printed.out, "") << c.label;
    // The panel did answer with a path, but the refusal comes before anything is written, so not
    // even an empty file may appear.
    EXPECT_FALSE(fs::exists(refused)) << c.label;
    // Two entries since the count at the top of the row: the successful export and the refusal.
    ASSERT_EQ(app().log_entries.size(), logged + 2) << c.label;
    EXPECT_TRUE(app().log_entries.back().is_error);
    EXPECT_NE(app().log_entries.back().text.find("Export aborted: Block"), std::string::npos)
        << app().log_entries.back().text;
    // Both rows export to the same name. Without the removal, the next row could read this row's
    // program and take it for its own.
    fs::remove(path);
  }
}

// A panel's missing parts give no argument at all, and those present follow in a fixed order: the
// kind, the title, the file name, the filter. The folder and the suggested name share one
// --filename. The folder "/home/u/motors" gets a closing slash, which tells zenity to start inside
// it, and a folder that already has one gets no second: "/home/u/motors/" and "motor.pdf" give
// "/home/u/motors/motor.pdf".
TEST(ZenityPanels, ArgumentsFollowThePanel) {
  using V = std::vector<std::string>;
  const struct {
    const char* label;
    FilePanel panel;
    V expected;
  } cases[] = {
      {"open project", k_open_project_panel,
       {"zenity", "--file-selection", "--title=Open Project", "--file-filter=JSON Project | *.json"}},
      {"save project", k_save_project_panel,
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save Project As",
        "--filename=project.json", "--file-filter=JSON Project | *.json"}},
      {"code export", k_stm32_code_panel,
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=stm32_export.rs"}},
      {"two extensions",
       {FilePanelKind::Open, FileFilter{"Pictures", {"png", "svg"}}, std::nullopt, std::nullopt, std::nullopt},
       {"zenity", "--file-selection", "--file-filter=Pictures | *.png *.svg"}},
      {"open panel in a folder", {FilePanelKind::Open, std::nullopt, std::nullopt, std::nullopt, "/home/u/motors"},
       {"zenity", "--file-selection", "--filename=/home/u/motors/"}},
      {"save panel offering a name in a folder",
       {FilePanelKind::Save, std::nullopt, "motor.pdf", std::nullopt, "/home/u/motors/"},
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=/home/u/motors/motor.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zenity_arguments(c.panel), c.expected) << c.label;
}

}  // namespace
}  // namespace qv
