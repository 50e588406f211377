// The project strip and the sheet tab strip: their rules, then clicks, double clicks
// and typing through the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/headless_frames.h"
#include "view/sheet_tabs.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::key;
using test::queued_actions;

// Checks the two strips on two levels. The rules are called directly on a Project or a bare
// UiState, while clicks and typing go through HeadlessFrames, which runs the app's frame. Either
// way the outcome is read from the action queue, turned into text by queued_actions. The pointer
// positions are worked out again here from text widths and fixed margins, so a change to the
// strips' layout needs the same change in the helpers. A frame must have been drawn before a
// helper looks up its strip window.
Sheet sheet_of(std::string name, SheetType kind) {
  Sheet sheet;
  sheet.sheet_name = std::move(name);
  sheet.sheet_type = kind;
  return sheet;
}

// Main (id 0), then a subsystem "Motor" and a state diagram "Modes".
struct ThreeSheets {
  // The values are 0, 1 and 2 in this order. Several expected action texts below spell them out as
  // digits, so adding the sheets in another order breaks those texts.
  SheetId main, motor, modes;
};
ThreeSheets add_three_sheets(Project& project) {
  // A new project already has its main sheet, so that one is only renamed and the other two are
  // added.
  project.main_sheet().sheet_name = "Main";
  const SheetId motor = project.add_sheet(sheet_of("Motor", SheetType::Subsystem));
  const SheetId modes = project.add_sheet(sheet_of("Modes", SheetType::StateDiagram));
  return {project.main_sheet_id, motor, modes};
}

std::string open_sheet(SheetId id) { return "Sheet(OpenSheet(" + std::to_string(id.value) + "))"; }

TEST(ProjectStrip, ProjectNameIsTheFileStem) {
  // Only the last extension is dropped, so "plant.model.json" keeps its ".model", and a leading
  // dot does not count as the start of one. The literals with bytes are split in two because a hex
  // escape takes in every hex digit that follows: without the split, the "a" of "ant" would become
  // part of it.
  const struct {
    const char* label;
    const char* path;
    const char* name;
  } cases[] = {
      {"saved", "/home/ada/plant.model.json", "plant.model"},
      {"hidden file", "/home/ada/.hidden", ".hidden"},
      {"unsaved", "", "Project"},
      {"invalid byte replaced", "/tmp/pl\xff" "ant.json", "pl\xEF\xBF\xBD" "ant"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_name(c.path), c.name) << c.label;
}

TEST(ProjectStrip, CrumbsOfThePath) {
  Project project;
  const ThreeSheets s = add_three_sheets(project);
  // No sheet has this id, so its lookup fails as it would for a sheet deleted while still on the
  // path. The crumb keeps its place, as "?".
  const SheetId deleted{42};
  const std::vector<PathCrumb> crumbs = navigation_crumbs(project, std::vector<SheetId>{s.main, deleted, s.motor});
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0].text, "Main");
  EXPECT_EQ(crumbs[0].opens, s.main);
  EXPECT_EQ(crumbs[1].text, "?");
  EXPECT_EQ(crumbs[1].opens, std::nullopt);  // a deleted sheet is not opened
  EXPECT_EQ(crumbs[2].text, "Motor");
  EXPECT_EQ(crumbs[2].opens, std::nullopt);  // the current sheet
  EXPECT_TRUE(crumbs[2].current);
  EXPECT_FALSE(crumbs[0].current || crumbs[1].current);
  EXPECT_TRUE(navigation_crumbs(project, {}).empty());
}

// Centre of the `index`th text of the project strip: the name, then separators and
// crumbs in turn.
ImVec2 path_text_centre(const std::vector<std::string>& texts, std::size_t index) {
  // The window is found by name only once a frame has drawn it; before that the pointer is null
  // and the next line would dereference it.
  const ImGuiWindow* strip = ImGui::FindWindowByName("##project_strip");
  // The texts follow one another from 12 pixels in, with no gap added between them. All the
  // spacing therefore has to be in the separator strings themselves.
  float x = strip->Pos.x + 12;
  // The size 11 has to match the strip's font size, or the error adds up with each text and later
  // clicks miss their crumb.
  auto width = [](const std::string& t) { return ImGui::GetFont()->CalcTextSizeA(11, FLT_MAX, 0, t.c_str()).x; };
  for (std::size_t i = 0; i < index; ++i) x += width(texts[i]);
  return ImVec2(x + width(texts[index]) / 2, strip->Pos.y + 3 + 9);
}

TEST(ProjectStrip, ClicksOnTheNameAndThePathQueueOpenSheet) {
  HeadlessFrames gui;
  App& app = gui.app();
  const ThreeSheets s = add_three_sheets(app.project);
  app.project.path = "/home/ada/plant.model.json";
  // The last entry of the path is also the active sheet, which makes "Modes" the current crumb.
  app.navigation_stack = {s.main, s.motor, s.modes};
  app.active_sheet = s.modes;
  gui.frame();
  const std::string sep = " \u203A ";
  const std::vector<std::string> texts{"plant.model", sep, "Main", sep, "Motor", sep, "Modes"};
  // The name and the first two crumbs queue the opening; the current crumb nothing.
  for (const auto& [index, id] : {std::pair{0u, s.main}, {2u, s.main}, {4u, s.motor}}) {
    // Even indices are the name and the crumbs, odd ones the separators. Index 0, the project
    // name, opens the main sheet just as its crumb at index 2 does.
    gui.click(path_text_centre(texts, index));
    EXPECT_EQ(queued_actions(app), std::vector<std::string>{open_sheet(id)}) << index;
    // Emptied so that the next round sees only the action of its own click.
    app.action_queue.clear();
  }
  gui.click(path_text_centre(texts, 6));
  EXPECT_TRUE(app.action_queue.empty());
}

TEST(SheetTabs, RenameCommitTrimsAndRefusesBlankNames) {
  const struct {
    const char* label;
    const char* text;
    std::vector<std::string> queued;
  } cases[] = {
      {"trimmed", "  x  ", {"Sheet(RenameSheet(5, \"x\"))"}},
      {"tabs and line breaks", "\tMotor drive\n", {"Sheet(RenameSheet(5, \"Motor drive\"))"}},
      {"empty", "", {}},
      {"blank", "   ", {}},
  };
  for (const auto& c : cases) {
    UiState state;
    // Id 5 belongs to no project here: the commit needs only the renaming state and puts the id
    // into the action as it is.
    state.renaming_sheet = SheetId{5};
    state.rename_buffer = c.text;
    commit_rename(state);
    EXPECT_EQ(queued_actions(state), c.queued) << c.label;
    // Renaming ends in both outcomes. A blank name queues nothing, but it closes the field too.
    EXPECT_FALSE(state.renaming_sheet) << c.label;
  }
}

TEST(SheetTabs, DeleteSheetDisabledOnlyForTheLastMainSheet) {
  Project project;
  const ThreeSheets s = add_three_sheets(project);
  const auto delete_enabled = [&](SheetId id) {
    // Relies on deletion being the last entry of the menu.
    return tab_menu_entries(project, *project.sheets.find(id)).back().enabled;
  };
  EXPECT_FALSE(delete_enabled(s.main));
  EXPECT_TRUE(delete_enabled(s.motor));
  EXPECT_TRUE(delete_enabled(s.modes));
  // The rule looks at how many sheets are of the Main kind, not at which came first: with a second
  // one, even the project's original main sheet can be deleted.
  const SheetId second_main = project.add_sheet(sheet_of("Plant", SheetType::Main));
  EXPECT_TRUE(delete_enabled(s.main));
  EXPECT_TRUE(delete_enabled(second_main));
}

TEST(SheetTabs, MenuEntriesByKind) {
  Project project;
  const ThreeSheets s = add_three_sheets(project);
  const struct {
    const char* label;
    SheetId id;
    const char* change_kind;
    const char* queued;
  } cases[] = {
      {"main", s.main, "Convert to Subsystem", "Sheet(SetSheetKind(true, 0))"},
      {"subsystem", s.motor, "Promote to Top-Level", "Sheet(SetSheetKind(false, 1))"},
      {"state diagram", s.modes, "Convert to Subsystem", "Sheet(SetSheetKind(true, 2))"},
  };
  for (const auto& c : cases) {
    const Sheet& sheet = *project.sheets.find(c.id);
    // Entry 1 is the one that changes the kind. Its own command is passed on below, so the label
    // and the action it leads to are checked as a pair.
    const auto entries = tab_menu_entries(project, sheet);
    EXPECT_STREQ(entries[1].label, c.change_kind) << c.label;
    UiState state;
    perform_tab_menu_command(state, c.id, sheet, entries[1].command);
    EXPECT_EQ(queued_actions(state), std::vector<std::string>{c.queued}) << c.label;
  }

  UiState state;
  const Sheet& motor = *project.sheets.find(s.motor);
  // Text left from an earlier renaming must give way to the sheet's present name.
  state.rename_buffer = "left over";
  perform_tab_menu_command(state, s.motor, motor, TabMenuCommand::Rename);
  EXPECT_EQ(state.renaming_sheet, s.motor);
  EXPECT_EQ(state.rename_buffer, "Motor");
  perform_tab_menu_command(state, s.motor, motor, TabMenuCommand::AddTopLevelSheet);
  perform_tab_menu_command(state, s.motor, motor, TabMenuCommand::DeleteSheet);
  // The list holds two actions after three commands, which also shows that Rename queues nothing
  // and only changes the renaming state.
  EXPECT_EQ(queued_actions(state),
            (std::vector<std::string>{"Sheet(AddSheet(false, \"sheet\"))", "Sheet(DeleteSheet(1))"}));
}

// Centre of the tab of the `index`th sheet, labels as the strip shows them.
ImVec2 tab_centre(const App& app, std::size_t index) {
  const ImGuiWindow* strip = ImGui::FindWindowByName("##sheet_tab_strip");
  // The walk repeats the strip's layout: 8 pixels of margin, then for each tab its label at size
  // 13 plus 44 pixels. The sheets must be visited in the order in which the strip shows them.
  float x = strip->Pos.x + 8;
  std::size_t i = 0;
  for (const auto& [id, sheet] : app.project.sheets) {
    // The active tab of a modified project has a longer label, which shifts the tabs after it.
    // Call this with the same active sheet and modified flag as in the frame last drawn.
    const std::string label = tab_label(sheet.sheet_name, id == app.active_sheet && app.modified);
    const float width = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, label.c_str()).x + 44;
    if (i++ == index) return ImVec2(x + width / 2, strip->Pos.y + 40 - 15);
    x += width;
  }
  return ImVec2(x + 2 + 12, strip->Pos.y + 40 - 15);  // past the last: the "+" tab
}

TEST(SheetTabs, PlusAndTheMenusAddSubsystemSheetQueueTheSameAction) {
  HeadlessFrames gui;
  App& app = gui.app();
  add_three_sheets(app.project);
  gui.frame();
  // There are three sheets, so index 3 runs past the last tab and gives the "+".
  gui.click(tab_centre(app, 3));
  const std::vector<std::string> from_plus = queued_actions(app);
  EXPECT_EQ(from_plus, std::vector<std::string>{"Sheet(AddSheet(true, \"subsystem\"))"});

  // A state of its own keeps the menu's action apart from the one the click has queued in the app.
  UiState state;
  const Sheet& main = app.project.main_sheet();
  perform_tab_menu_command(state, app.project.main_sheet_id, main, TabMenuCommand::AddSubsystemSheet);
  EXPECT_EQ(queued_actions(state), from_plus);
}

TEST(SheetTabs, ClickOpensDoubleClickRenamesInPlaceEnterCommits) {
  HeadlessFrames gui;
  App& app = gui.app();
  const ThreeSheets s = add_three_sheets(app.project);
  app.modified = true;  // the active tab reads "Main *"
  gui.frame();

  gui.click(tab_centre(app, 0));  // the active tab
  EXPECT_TRUE(app.action_queue.empty());
  gui.click(tab_centre(app, 1));
  EXPECT_EQ(queued_actions(app), std::vector<std::string>{open_sheet(s.motor)});

  // The second click of a double click starts renaming; the first has queued opening.
  const ImVec2 motor = tab_centre(app, 1);
  gui.click(motor);
  gui.click(motor);
  EXPECT_EQ(app.renaming_sheet, s.motor);
  EXPECT_EQ(app.rename_buffer, "Motor");

  // The field does not take the focus by itself: click into it, type, press Enter.
  gui.frame();
  // Drops the openings queued by the clicks above, so the check after Enter sees the renaming
  // alone.
  app.action_queue.clear();
  gui.click(ImVec2(motor.x - 65 + 120, motor.y));  // the field's right end: the cursor goes after the text
  // The two spaces at the end stay in the buffer while typing and are trimmed only by the commit,
  // as the two checks below show.
  gui.typed = " drive with a name longer than the buffer held  ";
  gui.frame();
  EXPECT_EQ(app.rename_buffer, "Motor drive with a name longer than the buffer held  ");
  gui.frame(key(GLFW_KEY_ENTER));
  EXPECT_FALSE(app.renaming_sheet);
  EXPECT_EQ(queued_actions(app), std::vector<std::string>{"Sheet(RenameSheet(1, \"Motor drive with a name longer "
                                                          "than the buffer held\"))"});
}

TEST(SheetTabs, EscapeEndsRenamingWithoutQueuing) {
  HeadlessFrames gui;
  App& app = gui.app();
  const ThreeSheets s = add_three_sheets(app.project);
  gui.frame();
  const ImVec2 motor = tab_centre(app, 1);
  // Started directly rather than by a double click, which would queue an opening and spoil the
  // check for an empty queue at the end.
  start_renaming(app, s.motor, *app.project.sheets.find(s.motor));
  gui.frame(key(GLFW_KEY_ESCAPE));  // the field has no focus
  EXPECT_FALSE(app.renaming_sheet);

  start_renaming(app, s.motor, *app.project.sheets.find(s.motor));
  // Draws the field first, so that the click has something to land on. The tab's centre, measured
  // before renaming began, lies inside it.
  gui.frame();
  gui.click(motor);
  gui.typed = "x";
  gui.frame();
  gui.frame(key(GLFW_KEY_ESCAPE));  // with the focus: the typed text is dropped
  EXPECT_FALSE(app.renaming_sheet);
  // The queue is not cleared anywhere in this test, so this covers both rounds.
  EXPECT_TRUE(app.action_queue.empty());
}

TEST(SheetTabs, SettingsButtonOpensTheSettingsWindow) {
  HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();
  const ImGuiWindow* strip = ImGui::FindWindowByName("##sheet_tab_strip");
  // The width follows the style's padding on both sides. With a padding of 4 it would be 30, which
  // puts the centre 12 + 15 = 27 pixels from the strip's right edge.
  const float button = 22 + 2 * ImGui::GetStyle().FramePadding.x;
  gui.click(ImVec2(strip->Pos.x + strip->Size.x - 12 - button / 2, strip->Pos.y + 20));
  EXPECT_TRUE(app.show_settings);
}

}  // namespace
}  // namespace qv
