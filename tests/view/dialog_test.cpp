// The dialog button row, the contents of the confirmation and chip-mismatch dialogs,
// and the dialogs in the application's frame: headless, and as screenshots under Xvfb.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/app.h"
#include "view/dialog.h"
#include "view/fonts.h"

namespace qv {
namespace {

using test::HeadlessFrames;

// Shared by the contents test, the frame tests and the screenshots. The confirm label "Download"
// matters beyond its wording: the frame tests pass the same text to row_points, which works out
// the click positions from its width, so a new label has to be changed there too.
const ConfirmationDialog k_toolchain_question{
    "Download compiler toolchain?",
    "No Rust compiler was found on this system, and no portable toolchain is installed.\n\nDownload the portable "
    "toolchain now? Progress will show in the terminal, and programming will continue automatically once it "
    "finishes.",
    "Download",
    {DialogAction::DownloadToolchain{}}};

// Measures on one line, with no width limit and no wrapping, in the font and size the expected
// Primary width is based on. It reads the loaded GUI font, so a test creates its window before
// calling it.
float strong_width(const char* label) {
  return gui_font(k_gui_font_size, FontStyle::Strong)->CalcTextSizeA(k_gui_font_size, FLT_MAX, 0, label).x;
}

// The widths follow one rule: buttons are 110 points wide with gaps of 12, and only a Primary
// grows, to its label plus 24, once that exceeds 110. Three buttons that stay at the minimum give
// 110 + 12 + 110 + 12 + 110 = 354. The rectangle compared is that of the whole row, which
// show_dialog_buttons leaves as the last item.
TEST(DialogButtons, RowWidthsAndCentring) {
  test::HeadlessWindow gui;
  const std::string long_label = "Update project settings and program";
  const struct {
    const char* label;
    std::vector<DialogButton> buttons;
    float width;
  } cases[] = {
      {"one Secondary", {{"Close", nullptr, DialogButtonStyle::Secondary}}, 110},
      {"one short Primary", {{"OK", nullptr, DialogButtonStyle::Primary}}, 110},
      {"Cancel and Download",
       {{"Cancel", nullptr, DialogButtonStyle::Secondary}, {"Download", nullptr, DialogButtonStyle::Primary}},
       110 + 12 + std::max(strong_width("Download") + 24, 110.0f)},
      {"a long Primary grows",
       {{"Cancel", nullptr, DialogButtonStyle::Secondary}, {long_label, nullptr, DialogButtonStyle::Primary}},
       110 + 12 + strong_width(long_label.c_str()) + 24},
      {"long Secondary and Destructive stay 110",
       {{long_label, nullptr, DialogButtonStyle::Secondary},
        {long_label, nullptr, DialogButtonStyle::Destructive},
        {"Save", nullptr, DialogButtonStyle::Primary}},
       110 + 12 + 110 + 12 + 110},
  };
  for (const auto& c : cases) {
    gui.content = [&] { show_dialog_buttons(c.buttons); };
    gui.frame();
    EXPECT_NEAR(gui.last_item.GetWidth(), c.width, 1.0f) << c.label;  // ImGui places items on whole points
    EXPECT_FLOAT_EQ(gui.last_item.GetHeight(), 32) << c.label;
    EXPECT_NEAR(gui.last_item.GetCenter().x, gui.centre_x, 1.0f) << c.label;
  }
}

TEST(DialogButtons, ClickSetsOnlyItsFlag) {
  test::HeadlessWindow gui;
  bool cancel = false, confirm = false;
  const DialogButton buttons[] = {{"Cancel", &cancel, DialogButtonStyle::Secondary},
                                  {"Download", &confirm, DialogButtonStyle::Primary}};
  gui.content = [&] { show_dialog_buttons(buttons); };
  gui.frame();
  // The last item spans the row, so 20 points inside its right end falls within the last button,
  // which is at least 110 wide, whatever the label's width in the loaded font.
  gui.click(ImVec2(gui.last_item.Max.x - 20, gui.last_item.GetCenter().y));
  EXPECT_TRUE(confirm);
  EXPECT_FALSE(cancel);
}

// Stands in for a detected F405 on an F411 project. Missing peripherals are optional because most
// of the findings under test concern blocks.
ChipMismatchDialog mismatch(std::vector<std::pair<SheetId, ValidationIssue>> errors,
                            std::vector<std::pair<SheetId, ValidationIssue>> warnings,
                            std::vector<std::string> missing = {}) {
  ChipMismatchDialog d;
  d.project_chip = "STM32F411CEUx";
  d.detected_chip = "STM32F405RG";
  d.errors = std::move(errors);
  d.warnings = std::move(warnings);
  d.missing_peripherals = std::move(missing);
  // Reads the member, not the parameter, which has been moved from by now. Only errors block
  // programming; warnings and missing peripherals leave it allowed.
  d.can_program = d.errors.empty();
  return d;
}

// The "instance" text is a filler that no test looks for: the expected rows name a block by
// looking its id up in the project, not by this field.
ValidationIssue issue(ObjectId block, const char* message, IssueSeverity severity) {
  return {"instance", message, block, severity};
}

// A project with a main sheet "Main" that holds one Gain block, id 7.
Project one_block_project() {
  Project project;
  project.main_sheet().sheet_name = "Main";
  Block gain;
  // The label cases depend on this id: 7 is found on the main sheet, while 8 is used for a block
  // that is gone.
  gain.id = ObjectId{7};
  gain.block_type_id = "Gain";
  project.main_sheet().blocks.push_back(gain);
  return project;
}

// The block is looked up on the sheet named by the issue. Block 7 exists on Main, yet with sheet
// 99 both halves fall back, giving "? / <unknown>:", so a match on another sheet is not used.
TEST(ChipMismatchDialog, AffectedBlockLabels) {
  const Project project = one_block_project();
  const SheetId main = project.main_sheet_id;
  const struct {
    const char* label;
    SheetId sheet;
    ObjectId block;
    const char* text;
  } cases[] = {
      {"block on its sheet", main, ObjectId{7}, "Main / Gain:"},
      {"block gone from the sheet", main, ObjectId{8}, "Main / <unknown>:"},
      {"sheet gone", SheetId{99}, ObjectId{7}, "? / <unknown>:"},
  };
  for (const auto& c : cases) EXPECT_EQ(affected_block_label(project, c.sheet, c.block), c.text) << c.label;
}

TEST(ChipMismatchDialog, ContentsByFindings) {
  const Project project = one_block_project();
  const SheetId main = project.main_sheet_id;
  test::HeadlessWindow gui;
  std::optional<DialogAction> pending;
  bool close = false;
  // The content callback holds the local `dialog` by reference, so the frame has to be drawn
  // before this lambda returns. Each call installs a new callback, and the text of that one frame
  // is returned for searching.
  const auto draw = [&](const ChipMismatchDialog& d) {
    const std::optional<ChipMismatchDialog> dialog = d;
    gui.content = [&] { show_chip_mismatch_dialog(dialog, project, pending, close); };
    return gui.frame();
  };

  const std::string clean = draw(mismatch({}, {}));
  for (const char* shown : {"Detected chip differs from project", "Detected:", "STM32F405RG", "Project:",
                            "STM32F411CEUx", "No incompatible blocks detected. Switching is safe.",
                            "Update project settings and program", "Cancel"})
    EXPECT_NE(clean.find(shown), std::string::npos) << shown << " in:\n" << clean;
  for (const char* absent : {"Affected blocks", "Peripherals not on", "Programming is disabled"})
    EXPECT_EQ(clean.find(absent), std::string::npos) << absent;

  // A warning alone keeps can_program true, so the row is listed while the confirm button still
  // offers to program. The headings count separately: one affected block, two peripherals.
  const std::string warned =
      draw(mismatch({}, {{main, issue(ObjectId{7}, "TIM5 is not on this chip", IssueSeverity::Warning)}},
                    {"SPI5", "USART6"}));
  for (const char* shown : {"Affected blocks (1)", "\u26A0 Main / Gain: TIM5 is not on this chip",
                            "Peripherals not on STM32F405RG (2)", "Update project settings and program"})
    EXPECT_NE(warned.find(shown), std::string::npos) << shown << " in:\n" << warned;
  EXPECT_EQ(warned.find("SPI5, USART6"), std::string::npos) << "the peripheral section starts closed";
  EXPECT_EQ(warned.find("Programming is disabled"), std::string::npos);

  // One error and one warning share a heading that counts both, hence 2. The error makes
  // can_program false, which brings the notice and the "Update MCU only" label. The ids also
  // exercise both fallbacks: a sheet that is gone and a block that is gone.
  const std::string blocked =
      draw(mismatch({{SheetId{99}, issue(ObjectId{7}, "No SPI5 here", IssueSeverity::Error)}},
                    {{main, issue(ObjectId{8}, "Slow clock", IssueSeverity::Warning)}}));
  const std::size_t rows = blocked.find("Affected blocks (2)");
  ASSERT_NE(rows, std::string::npos) << blocked;
  const std::size_t error_row = blocked.find("\u2715 ? / <unknown>: No SPI5 here");
  const std::size_t warning_row = blocked.find("\u26A0 Main / <unknown>: Slow clock");
  // Needed before the order checks: npos is the largest size_t, so a missing error row would still
  // pass the comparison with the heading.
  EXPECT_NE(error_row, std::string::npos) << blocked;
  EXPECT_LT(rows, error_row);
  EXPECT_LT(error_row, warning_row) << "errors come first";
  for (const char* shown : {"Programming is disabled until the highlighted blocks are resolved.", "Update MCU only"})
    EXPECT_NE(blocked.find(shown), std::string::npos) << shown;
  // Three dialogs have been drawn without a click, so neither output may have been touched.
  EXPECT_FALSE(pending);
  EXPECT_FALSE(close);
}

TEST(ConfirmationDialog, ContentsAndNothingWithoutADialog) {
  test::HeadlessWindow gui;
  std::optional<DialogAction> pending;
  bool open = true;
  const std::optional<ConfirmationDialog> dialog = k_toolchain_question;
  gui.content = [&] { show_confirmation_dialog(dialog, pending, open); };
  const std::string text = gui.frame();
  for (const char* shown : {"\u2139", "Download compiler toolchain?", "No Rust compiler was found", "Download the portable",
                            "Cancel", "Download"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  EXPECT_TRUE(open);
  EXPECT_FALSE(pending);
  // With no dialog to show, both functions must draw nothing at all, so the frame's text is empty.
  gui.content = [&] { show_confirmation_dialog(std::nullopt, pending, open); };
  EXPECT_EQ(gui.frame(), "");
  gui.content = [&] { show_chip_mismatch_dialog(std::nullopt, Project{}, pending, open); };
  EXPECT_EQ(gui.frame(), "");
}

// The row of the window named `window` holds Cancel and one Primary `confirm` label;
// these are points 20 inside its two ends, with the row centred and 10 points above
// the window's lower padding.
struct RowPoints {
  ImVec2 cancel, confirm;
};
// Repeats the width rule of the button row to find where it lies. When the confirm label fits the
// minimum, total is 110 + 12 + 110 = 232 and the two points lie 96 to either side of the centre.
// The window must have been drawn already, since its position and size are read from ImGui.
RowPoints row_points(const char* window, const char* confirm) {
  const ImGuiWindow* w = ImGui::FindWindowByName(window);
  EXPECT_TRUE(w && w->Active) << window;
  // A function that returns a value cannot use ASSERT, so the failure is recorded above and zero
  // points are returned instead of reading a null window.
  if (!w) return {};
  const float total = 110 + 12 + std::max(strong_width(confirm) + 24, 110.0f);
  const float centre = w->Pos.x + w->Size.x / 2;
  // Up from the bottom edge: the padding, the 10 points below the row, then 16, half of the button
  // height of 32.
  const float y = w->Pos.y + w->Size.y - w->WindowPadding.y - 10 - 16;
  return {ImVec2(centre - total / 2 + 20, y), ImVec2(centre + total / 2 - 20, y)};
}

TEST(DialogFrames, ConfirmQueuesOneCopyOfTheActionAndCloses) {
  HeadlessFrames gui;
  App& app = gui.app();
  // The last frame of this test carries out the queued action; the empty function keeps that from
  // starting a real installation.
  app.hardware_services.toolchain_install_thread = [](ToolchainMode, RustMinimum, Sender<std::string>, Sender<Unit>) {};
  app.confirmation_dialog = k_toolchain_question;
  gui.frame();
  // A second frame lets the window's size and position settle before row_points reads them.
  gui.frame();
  EXPECT_TRUE(test::window_shown("Confirmation"));
  gui.click(row_points("Confirmation", "Download").confirm);
  EXPECT_FALSE(app.confirmation_dialog) << "gone in the frame of the click";
  // The click's frame only queues the action, so it can be inspected here; the next frame carries
  // it out, which empties the queue and writes the terminal line checked below.
  ASSERT_EQ(app.action_queue.size(), 1u);
  const auto* action = std::get_if<DialogAction>(&app.action_queue.front().kind);
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(std::holds_alternative<DialogAction::DownloadToolchain>(action->kind));
  gui.frame();
  EXPECT_FALSE(test::window_shown("Confirmation"));
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_EQ(test::unstamped(test::terminal_texts(app).back()), "Downloading portable toolchain...");
}

TEST(DialogFrames, CancelClosesAndQueuesNothing) {
  HeadlessFrames gui;
  App& app = gui.app();
  app.confirmation_dialog = k_toolchain_question;
  gui.frame();
  gui.frame();
  gui.click(row_points("Confirmation", "Download").cancel);
  EXPECT_FALSE(app.confirmation_dialog);
  EXPECT_TRUE(app.action_queue.empty());

  app.debug_mode = true;
  gui.frame(test::key(GLFW_KEY_M, true, true));
  ASSERT_TRUE(app.chip_mismatch_dialog);
  gui.frame();
  // The confirm label is needed even to click Cancel: the row is centred, so a wider Primary moves
  // Cancel to the left.
  gui.click(row_points("ChipMismatch", "Update project settings and program").cancel);
  EXPECT_FALSE(app.chip_mismatch_dialog);
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_FALSE(app.modified);
}

// In debug mode one key opens a mismatch without errors and another opens one with errors. The
// findings decide both the confirm label and the kind of action, and either action must carry the
// detected chip, not the project's. Each case gets a fresh application, so no queue or dialog
// carries over.
TEST(DialogFrames, ChipMismatchConfirmByFindings) {
  const struct {
    const char* label;
    int debug_key;
    const char* confirm;
    bool program;
  } cases[] = {
      {"clean", GLFW_KEY_M, "Update project settings and program", true},
      {"blocking", GLFW_KEY_B, "Update MCU only", false},
  };
  for (const auto& c : cases) {
    HeadlessFrames gui;
    App& app = gui.app();
    app.debug_mode = true;
    gui.frame(test::key(c.debug_key, true, true));
    ASSERT_TRUE(app.chip_mismatch_dialog) << c.label;
    EXPECT_EQ(app.chip_mismatch_dialog->can_program, c.program) << c.label;
    gui.frame();
    gui.click(row_points("ChipMismatch", c.confirm).confirm);
    EXPECT_FALSE(app.chip_mismatch_dialog) << c.label;
    ASSERT_EQ(app.action_queue.size(), 1u) << c.label;
    const auto* action = std::get_if<DialogAction>(&app.action_queue.front().kind);
    ASSERT_NE(action, nullptr) << c.label;
    if (c.program) {
      const auto* update = std::get_if<DialogAction::UpdateSettingsAndProgram>(&action->kind);
      ASSERT_NE(update, nullptr) << c.label;
      EXPECT_EQ(update->chip, "STM32F405RG");
    } else {
      const auto* update = std::get_if<DialogAction::UpdateMcuOnly>(&action->kind);
      ASSERT_NE(update, nullptr) << c.label;
      EXPECT_EQ(update->chip, "STM32F405RG");
    }
  }
}

// Under Xvfb: the two dialogs over the canvas, for review.
TEST(DialogWindows, Screenshots) {
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  Block& settings = screen.sheet().blocks.front();

  app.chip_mismatch_dialog = mismatch({}, {}, {"SPI4", "SPI5", "USART6"});
  test::save_screenshot(screen.frames(3), "dialog_chip_mismatch_clean.png");

  // The error names a real block on the active sheet and the warning a sheet that does not exist,
  // so one picture shows a resolved label and a fallback one.
  app.chip_mismatch_dialog =
      mismatch({{app.active_sheet, issue(settings.id, "SPI5 is not available on STM32F405RG", IssueSeverity::Error)}},
               {{SheetId{99}, issue(ObjectId{3}, "Clock above 84 MHz", IssueSeverity::Warning)}});
  test::save_screenshot(screen.frames(3), "dialog_chip_mismatch_issues.png");
  // Cleared so that the next picture holds the confirmation dialog alone.
  app.chip_mismatch_dialog.reset();

  app.confirmation_dialog = k_toolchain_question;
  test::save_screenshot(screen.frames(3), "dialog_toolchain_question.png");
}

// The same question in the dark style. Nothing about the picture is asserted; the test fails only
// if the screen has no application or a helper reports a failure.
TEST(DialogWindows, ScreenshotDark) {
  test::Screen screen(true);
  ASSERT_TRUE(screen.app);
  screen.app->confirmation_dialog = k_toolchain_question;
  test::save_screenshot(screen.frames(3), "dialog_toolchain_question_dark.png");
}

}  // namespace
}  // namespace qv
