// The per-frame update without a window (headless_frames.h): the title, the keys, the
// action queue, the windows of the frame and the zoom controls.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "view/headless_frames.h"
#include "support/isolated_environment.h"
#include "view/app.h"
#include "view/frame_front.h"
#include "view/panels.h"
#include "view/zoom_controls.h"

namespace qv {
namespace {

using namespace test;

TEST(WindowTitle, NameOfTheProjectFile) {
  // The name is the last real component of the path: a trailing slash or "/." is skipped, while
  // "/", "." and a path ending in ".." are shown whole. The byte 0xff is not valid UTF-8 and
  // becomes U+FFFD. The " *" is appended even to an empty name.
  const struct {
    const char* path;
    bool modified;
    const char* title;
  } cases[] = {
      {"/home/ada/motor/project.json", false, "Quorvane - project.json"},
      {"/home/ada/motor/project.json", true, "Quorvane - project.json *"},
      {"", false, "Quorvane - "},
      {"", true, "Quorvane -  *"},
      {"/", false, "Quorvane - /"},
      {"/home/ada/motor/", false, "Quorvane - motor"},
      {"motor/.", false, "Quorvane - motor"},
      {"motor/..", false, "Quorvane - motor/.."},
      {".", false, "Quorvane - ."},
      {"pro\xffject.json", false, "Quorvane - pro\xEF\xBF\xBDject.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.path, c.modified), c.title) << c.path;
}

TEST(Frame, TitleFollowsThePathAndChanges) {
  HeadlessFrames gui;
  // State is changed directly between frames; the title must be worked out anew from it without
  // any notification.
  gui.app().project.path = "/tmp/motor/project.json";
  EXPECT_EQ(gui.frame().title, "Quorvane - project.json");
  gui.app().modified = true;
  EXPECT_EQ(gui.frame().title, "Quorvane - project.json *");
}

TEST(Frame, CtrlFTogglesTheSearchWindow) {
  HeadlessFrames gui;
  App& app = gui.app();
  gui.frame(key(GLFW_KEY_F, true, true));  // other modifiers do not matter
  EXPECT_TRUE(app.show_search);
  // Fills the search state so that the clearing on close can be seen. Closing with the key must
  // drop the query, the results and the selected row together, so the next opening starts empty.
  app.search_query = "gain";
  app.search_results.push_back({"Gain_0001", "Main", ObjectId{1}, SheetId{0}, SearchResultKind::Block});
  app.search_selected = 3;
  gui.frame(key(GLFW_KEY_F, false));  // F alone types, does not toggle
  EXPECT_TRUE(app.show_search);
  gui.frame(key(GLFW_KEY_F, true));
  EXPECT_FALSE(app.show_search);
  EXPECT_TRUE(app.search_query.empty());
  EXPECT_TRUE(app.search_results.empty());
  EXPECT_EQ(app.search_selected, 0u);
}

// The shortcuts need debug mode plus Ctrl and Shift without Alt. B simulates a mismatch that
// blocks programming, M one that does not.
TEST(Frame, DebugKeysOpenTheChipMismatchWindow) {
  HeadlessFrames gui;
  App& app = gui.app();
  app.debug_mode = false;
  gui.frame(key(GLFW_KEY_B, true, true));
  EXPECT_FALSE(app.chip_mismatch_dialog);

  app.debug_mode = true;
  gui.frame(key(GLFW_KEY_B, true, true, true));  // Alt too: not the debug key
  EXPECT_FALSE(app.chip_mismatch_dialog);
  gui.frame(key(GLFW_KEY_B, true, true));
  ASSERT_TRUE(app.chip_mismatch_dialog);
  EXPECT_FALSE(app.chip_mismatch_dialog->can_program);
  ASSERT_FALSE(app.chip_mismatch_dialog->errors.empty());
  // The synthetic error is looked up at the end of the list, and it must belong to the main sheet.
  const auto& [sheet, issue] = app.chip_mismatch_dialog->errors.back();
  EXPECT_EQ(sheet, app.project.main_sheet_id);
  EXPECT_EQ(issue.message, "[DEBUG] Synthetic blocking error \u2014 Cmd+Shift+B trigger");
  EXPECT_EQ(issue.param, "instance");
  EXPECT_EQ(issue.block_id, debug_synthetic_block_id());
  // The made-up block still needs a non-zero id.
  EXPECT_NE(issue.block_id.value, 0u);
  EXPECT_EQ(app.chip_mismatch_dialog->detected_chip, "STM32F405RG");
  ASSERT_FALSE(app.terminal.lines.empty());
  EXPECT_EQ(unstamped(terminal_texts(app).back()), "[DEBUG] Simulated chip mismatch \u2192 STM32F405RG (blocking)");
  EXPECT_TRUE(window_shown("ChipMismatch"));

  // While the window is open the keys do nothing; M on a clean project says so.
  gui.frame(key(GLFW_KEY_M, true, true));
  // M would have set can_program to true, so false shows that the open dialog was not replaced.
  EXPECT_FALSE(app.chip_mismatch_dialog->can_program);
  // Closes the dialog, which lets the next key press through.
  app.chip_mismatch_dialog.reset();
  gui.frame(key(GLFW_KEY_M, true, true));
  ASSERT_TRUE(app.chip_mismatch_dialog);
  EXPECT_TRUE(app.chip_mismatch_dialog->can_program);
  EXPECT_EQ(unstamped(terminal_texts(app).back()), "[DEBUG] Simulated chip mismatch \u2192 STM32F405RG (clean)");
  EXPECT_FALSE(app.show_terminal);  // an information line
  // Simulating a mismatch must not mark the project as changed.
  EXPECT_FALSE(app.modified);
}

TEST(Frame, QueuedActionsArePerformedInOrderAndNeverDropped) {
  HeadlessFrames gui;
  App& app = gui.app();
  app.push_action({ViewToggle::BlockIds});
  // An empty action in the middle must not stop the ones behind it.
  app.push_action({Action::None{}});
  // With nothing selected this action fails and logs the single terminal line expected below. The
  // simulation queued after it must still start.
  app.push_action({SheetAction{SheetAction::ExtractToSubsystem{}}});
  app.push_action({Action::Simulate{}});
  // One frame has to empty the whole queue, not take one action per frame.
  gui.frame();
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_TRUE(app.project.main_sheet().show_block_ids);
  const std::vector<std::string> lines = terminal_texts(app);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 3), "# [");
  EXPECT_EQ(unstamped(lines[0]), "Nothing selected \u2014 select blocks first.");
  // The simulation is a job that outlives the frame that started it, so frames are run until the
  // job is gone.
  ASSERT_TRUE(gui.frames_until([&] { return !app.simulation_job; }));
  EXPECT_TRUE(app.show_analysis_console);  // the simulation ran
  // Still one line: the simulation itself wrote nothing to the terminal.
  EXPECT_EQ(app.terminal.lines.size(), 1u);
}

TEST(Frame, LogLinesAndJobOutputReachTheTerminal) {
  HeadlessFrames gui;
  App& app = gui.app();
  // Job output arrives through a channel and log lines through log(); one frame must bring both
  // into the terminal.
  Sender<std::string> job = app.terminal.output_sender;
  ASSERT_TRUE(job.send("cargo build\n"));
  app.log("# Toolchain check FAILED");
  gui.frame();
  const std::vector<std::string> lines = terminal_texts(app);
  ASSERT_EQ(lines.size(), 2u);
  // The line break sent by the job is stripped, and its text gets no time stamp, unlike the logged
  // line.
  EXPECT_EQ(lines[0], "cargo build");
  EXPECT_EQ(unstamped(lines[1]), "Toolchain check FAILED");
  EXPECT_TRUE(app.show_terminal);
  // The flag was set during the previous frame, so another frame is run before looking for the
  // window itself.
  gui.frame();
  EXPECT_TRUE(window_shown("Terminal"));
  EXPECT_EQ(gui.frame().repaint_within, 0.1);
}

TEST(Frame, ZoomControlsAndWheelZoomAndDragPan) {
  HeadlessFrames gui;
  CanvasView& view = gui.app().canvas_view;
  gui.frame();
  // The canvas reaches the window's bottom-right corner.
  const auto area = zoom_controls_area({{0, 100}, {k_display.x, k_display.y}});
  ASSERT_TRUE(area);
  const float y = area->center().y;
  // Inside the frame: "-" 20 wide, 2 apart from the percentage 35 wide, 2 apart from "+".
  gui.click(ImVec2(area->min.x + 6 + 20 + 2 + 35 + 2 + 10, y));  // "+"
  // One step multiplies or divides by 1.25, so the zoom goes 1, 1.25, 1 and then 1 / 1.25 = 0.8.
  EXPECT_FLOAT_EQ(view.zoom, 1.25f);
  gui.click(ImVec2(area->min.x + 6 + 10, y));  // "-"
  EXPECT_FLOAT_EQ(view.zoom, 1.0f);
  gui.click(ImVec2(area->min.x + 6 + 10, y));
  EXPECT_FLOAT_EQ(view.zoom, 0.8f);
  // 6 + 20 + 2 + 17 = 45 falls in the middle of the percentage.
  gui.click(ImVec2(area->min.x + 6 + 20 + 2 + 17, y));  // the percentage resets
  EXPECT_FLOAT_EQ(view.zoom, 1.0f);

  // Ctrl + wheel over the sheet zooms about the pointer.
  gui.pointer = ImVec2(300, 500);
  // Lets the pointer arrive over the sheet before the wheel turns.
  gui.frame();
  gui.ctrl = true;
  gui.wheel = 1;
  gui.frame();
  gui.ctrl = false;
  EXPECT_GT(view.zoom, 1.2f);
  // Zooming about the pointer also moves the pan, so both are reset to give the drags below a
  // known start.
  view.zoom = 1;
  view.pan = {};
  gui.frame();

  // The middle button drags the sheet, and so does the primary one with Super held.
  gui.buttons[2] = true;
  gui.frame();
  gui.pointer = ImVec2(270, 480);
  gui.frame();
  gui.buttons[2] = false;
  gui.frame();
  EXPECT_EQ(view.pan, (Vec2{-30, -20}));
  gui.super = true;
  gui.buttons[0] = true;
  gui.frame();
  // Moves a further (-10, -10), which adds to the earlier pan and gives (-40, -30).
  gui.pointer = ImVec2(260, 470);
  gui.frame();
  gui.buttons[0] = false;
  gui.super = false;
  gui.frame();
  EXPECT_EQ(view.pan, (Vec2{-40, -30}));
  // A plain wheel scrolls (and the pan stays within its limits).
  gui.wheel = -1;
  gui.frame();
  // One notch down scrolls by 50, from -30 to -80, and leaves x alone.
  EXPECT_EQ(view.pan, (Vec2{-40, -80}));
}

TEST(Frame, ModalGateHidesTheFloatingWindowsAndTakesTheClicks) {
  HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();
  gui.frame();
  EXPECT_TRUE(window_shown("Toolbar"));
  EXPECT_TRUE(window_shown("Sheet Properties"));
  // Remembered for comparison, since the modal must hide the toolbar without clearing its
  // rectangle.
  const std::optional<Rect> toolbar = app.toolbar_rect;
  ASSERT_TRUE(toolbar);

  app.show_about = true;
  gui.pointer = ImVec2(300, 500);
  gui.frame();
  gui.frame();
  EXPECT_TRUE(window_shown("About Quorvane"));
  EXPECT_FALSE(window_shown("Toolbar"));
  EXPECT_FALSE(window_shown("Sheet Properties"));
  EXPECT_EQ(app.toolbar_rect, toolbar);  // kept from the last frame that drew it
  // This is the same middle-button drag that pans the sheet when no modal is open; here it would
  // give (-50, -50).
  gui.buttons[2] = true;
  gui.frame();
  gui.pointer = ImVec2(250, 450);
  gui.frame();
  gui.buttons[2] = false;
  gui.frame();
  EXPECT_EQ(app.canvas_view.pan, Vec2{});  // the backdrop took the drag
}

TEST(Frame, PropertyWindowChosenBySelection) {
  // Builds a selection with the given counts. Blocks count from 1, wires from 101 and labels from
  // 201, so the ids do not overlap in these cases.
  const auto sel = [](std::size_t blocks, std::size_t wires, std::size_t labels) {
    Selection s;
    for (std::uint64_t i = 1; i <= blocks; ++i) s.blocks.insert(ObjectId{i});
    for (std::uint64_t i = 1; i <= wires; ++i) s.connections.insert(ObjectId{100 + i});
    for (std::uint64_t i = 1; i <= labels; ++i) s.data_labels.insert(ObjectId{200 + i});
    return s;
  };
  // Exactly one block without labels, or one label without blocks, picks its window whatever wires
  // are selected too. An empty selection shows the sheet, and the remaining cases show nothing.
  const struct {
    const char* label;
    Selection selection;
    PropertyWindow window;
  } cases[] = {
      {"nothing", sel(0, 0, 0), PropertyWindow::Sheet},
      {"one wire", sel(0, 1, 0), PropertyWindow::None},
      {"one block", sel(1, 0, 0), PropertyWindow::Block},
      {"one block and wires", sel(1, 3, 0), PropertyWindow::Block},
      {"one label", sel(0, 0, 1), PropertyWindow::Label},
      {"one label and a wire", sel(0, 1, 1), PropertyWindow::Label},
      {"a block and a label", sel(1, 0, 1), PropertyWindow::None},
      {"two blocks", sel(2, 0, 0), PropertyWindow::None},
  };
  for (const auto& c : cases) EXPECT_EQ(property_window_for(c.selection), c.window) << c.label;

  HeadlessFrames gui;
  App& app = gui.app();
  Block& settings = app.project.main_sheet().blocks.front();
  app.selection.blocks = {settings.id};
  gui.frame();
  EXPECT_TRUE(window_shown("Properties"));
  EXPECT_TRUE(app.properties_rect);
  // Puts the type index past the end of the registry. The exact comparison below means that one
  // frame prints the error once and nothing else.
  settings.block_type_index = app.block_registry.block_types.size() + 7;
  ::testing::internal::CaptureStderr();
  gui.frame();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Block type index " + std::to_string(settings.block_type_index) + " out of bounds for pool!\n");
  EXPECT_FALSE(window_shown("Properties"));
  // Unlike the toolbar's rectangle under a modal, this one is cleared when its window is not
  // drawn.
  EXPECT_FALSE(app.properties_rect);
}

TEST(FrameDeathTest, MissingActiveSheetStopsTheProgram) {
  // The threadsafe style starts the test program afresh for the child process instead of
  // continuing in a bare fork, which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HeadlessFrames gui;
        gui.app().active_sheet = SheetId{42};
        gui.frame();
      },
      "SheetId SheetId\\(42\\) not found in project");
}

TEST(Frame, AnalysisConsoleDocksAboveTheToolbar) {
  // Must match the headless display size, because the real console position is compared with one
  // computed from it.
  const Rect screen{{0, 0}, {1200, 800}};
  // With no recorded width or toolbar the fallback is x 100 and y 800 - 100 - 380 = 320, where 380
  // is the console height.
  EXPECT_EQ(console_dock_position(screen, std::nullopt, std::nullopt), (Vec2{100, 800 - 100 - 380}));
  // A width of 600 is centred, (1200 - 600) / 2 = 300, and the bottom stays 40 above the toolbar's
  // top: 700 - 40 - 380 = 280.
  EXPECT_EQ(console_dock_position(screen, 600.0f, Rect{{560, 700}, {640, 760}}), (Vec2{300, 700 - 40 - 380}));

  HeadlessFrames gui;
  App& app = gui.app();
  app.show_analysis_console = true;
  // Docking uses the width and toolbar rectangle recorded by drawing, so a second frame is run to
  // place the console from recorded values.
  gui.frame();
  gui.frame();
  ASSERT_TRUE(app.console_rect && app.console_width && app.toolbar_rect);
  const Vec2 dock = console_dock_position(screen, app.console_width, app.toolbar_rect);
  EXPECT_EQ(app.console_rect->min, dock);
  // Undocks and hides in one go. The next frame must forget the rectangle and width and dock the
  // console again, so it reopens in its default place.
  app.analysis_console_docked = false;
  app.show_analysis_console = false;
  gui.frame();
  EXPECT_FALSE(app.console_rect || app.console_width);
  EXPECT_TRUE(app.analysis_console_docked);
}

}  // namespace
}  // namespace qv
