// Under Xvfb, with the keys and the pointer a user has: while a file panel is on its way
// (the desktop's chooser takes a moment to appear) or a question waits for its answer,
// what the user types or clicks edits nothing behind the dimmed window. The panels are
// held open by the test, not by the clock.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "model/project_file.h"
#include "support/scripted_file_dialogs.h"
#include "view/headless_frames.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// What an edit would change: the project as saved, its undo history, the unsaved mark
// and what waits to be placed or done.
struct Edits {
  std::string project;
  std::size_t undo = 0, redo = 0;
  bool modified = false;
  std::string title;
  bool placement_waiting = false;
  std::size_t queued = 0;
  friend bool operator==(const Edits&, const Edits&) = default;
};

struct HeldPanelScreen : test::UserScreen {
  test::ScriptedFileDialogs* dialogs = nullptr;
  fs::path folder = fs::temp_directory_path() / ("qv-pending-dialog-" + std::to_string(::getpid()));

  HeldPanelScreen() {
    fs::create_directories(folder);
    if (!app) return;
    auto scripted = std::make_unique<test::ScriptedFileDialogs>();
    dialogs = scripted.get();
    app->file_dialogs = std::move(scripted);
  }
  ~HeldPanelScreen() { fs::remove_all(folder); }

  Edits edits() const {
    return {project_file_text(app->project),
            app->undo_history.undo_stack.size(),
            app->undo_history.redo_stack.size(),
            app->modified,
            title,
            app->pending_placement.has_value(),
            app->action_queue.size()};
  }
  // The panel the test holds open answers `chosen`.
  void answer_panel(FilePanelAnswer chosen) {
    ASSERT_EQ(dialogs->open_senders.size(), 1u) << "one panel waits";
    (void)dialogs->open_senders.front().send(std::move(chosen));
    dialogs->open_senders.clear();
    testing::internal::CaptureStdout();
    frames(3);
    testing::internal::GetCapturedStdout();
  }
  // A key pressed now, for the next frame, as the desktop's key events arrive.
  void press(int glfw_key, int action, int mods = 0) {
    GLFWkeyfun on_key = glfwSetKeyCallback(window->handle(), nullptr);
    glfwSetKeyCallback(window->handle(), on_key);
    on_key(window->handle(), glfw_key, glfwGetKeyScancode(glfw_key), action, mods);
  }
  // What a user does while waiting: the canvas's shortcuts typed as a file name (R
  // rotates, L drops a label, S picks the selector), Shift+R, Delete, Backspace, Ctrl+Z,
  // Escape, Enter; a click on the selected block, a drag of it, a double click on the
  // canvas and a secondary click.
  // Constant → Saturation → Gain → Scope, placed and wired as a user does.
  void draw_chain() {
    frames(3);
    add_block("constant", "Constant", {40, 60});
    add_block("saturation", "Saturation", {90, 60});
    add_block("gain", "Gain", {140, 60});
    add_block("scope", "Scope", {190, 60});
    wire(port(block("Constant"), PortKind::Output, "out"), {}, port(block("Saturation"), PortKind::Input, "in"));
    wire(port(block("Saturation"), PortKind::Output, "out"), {}, port(block("Gain"), PortKind::Input, "in"));
    wire(port(block("Gain"), PortKind::Output, "out"), {}, port(block("Scope"), PortKind::Input, "in"));
  }
  // Points under a question's window are the question's: those clicks go left of it.
  void type_and_click(const Block& block) {
    type_keys("rotor ls");
    key(GLFW_KEY_R, GLFW_MOD_SHIFT);
    key(GLFW_KEY_DELETE);
    key(GLFW_KEY_BACKSPACE);
    key(GLFW_KEY_Z, GLFW_MOD_CONTROL);
    key(GLFW_KEY_ESCAPE);
    key(GLFW_KEY_ENTER);
    const ImVec2 at = clear_of_questions(ImVec2(block.screen_bounds.center().x, block.screen_bounds.center().y));
    click(at);
    buttons[0] = true;
    frame();
    for (int step = 1; step <= 4; ++step) move(clear_of_questions(ImVec2(at.x + 25.0f * step, at.y + 10.0f * step)));
    buttons[0] = false;
    frame();
    const ImVec2 below = clear_of_questions(ImVec2(at.x, at.y + 150));
    double_click(below);
    buttons[1] = true;
    move(ImVec2(below.x + 4, below.y));
    buttons[1] = false;
    frames(2);
  }
  static ImVec2 clear_of_questions(ImVec2 at) {
    for (const char* title : {"Unsaved Changes", "File Changed on Disk"}) {
      const ImGuiWindow* w = ImGui::FindWindowByName(title);
      if (!w || !w->Active) continue;
      if (at.x >= w->Pos.x - 10 && at.x <= w->Pos.x + w->Size.x + 10 && at.y >= w->Pos.y - 10 &&
          at.y <= w->Pos.y + w->Size.y + 10)
        at.x = w->Pos.x - 60;
    }
    return at;
  }
};

TEST(PendingDialogInput, KeysAndClicksWhileAFilePanelOpensEditNothing) {
  HeldPanelScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.draw_chain();
  s.select(s.block("Saturation"));
  ASSERT_EQ(app.selection.blocks.size(), 1u);
  const Edits before = s.edits();
  const Block saturation = s.block("Saturation");

  // Ctrl+Shift+S: the panel is on its way, the window dimmed; the name typed meanwhile
  // and the clicks reach nothing.
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  ASSERT_EQ(s.dialogs->shown.size(), 1u);
  s.type_and_click(saturation);
  test::save_screenshot(s.shot(), "file_panel_opening_keys_typed.png");
  EXPECT_TRUE(s.edits() == before) << "edited while the panel opened:\n" << s.title;
  EXPECT_EQ(s.block("Saturation").transform.rotation, Rotation::Zero);

  // Cancelled: nothing that was typed happens afterwards either.
  s.answer_panel(std::nullopt);
  EXPECT_TRUE(s.edits() == before);
  EXPECT_EQ(s.block("Saturation").transform.rotation, Rotation::Zero);
  EXPECT_EQ(app.selection.blocks.size(), 1u) << "the selection kept";

  // Ctrl+S (the project has no file: its panel) with R pressed in the same frame, as a
  // busy machine collects them: the R follows the shortcut, so it meets the panel too.
  s.press(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, GLFW_MOD_CONTROL);
  s.press(GLFW_KEY_S, GLFW_PRESS, GLFW_MOD_CONTROL);
  s.press(GLFW_KEY_S, GLFW_RELEASE, GLFW_MOD_CONTROL);
  s.press(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
  s.press(GLFW_KEY_R, GLFW_PRESS);
  s.frame();
  s.press(GLFW_KEY_R, GLFW_RELEASE);
  s.frames(2);
  ASSERT_EQ(s.dialogs->shown.size(), 2u);
  s.answer_panel(std::nullopt);
  EXPECT_TRUE(s.edits() == before);
  EXPECT_EQ(s.block("Saturation").transform.rotation, Rotation::Zero);

  // With no panel on the way the same keys work again: R rotates the selection.
  s.key(GLFW_KEY_R);
  s.frames(2);
  EXPECT_EQ(s.block("Saturation").transform.rotation, Rotation::Ninety);

  // An annotation edited in place keeps its text: what is typed while the panel opens
  // reaches no field either.
  s.add_block("annotation", "Annotation", {60, 110});
  const Rect note = s.block("Annotation").screen_bounds;
  s.double_click(ImVec2(note.center().x, note.center().y));
  s.frames(2);
  ASSERT_TRUE(app.edit_active && test::UserScreen::field_active()) << "the annotation's editor";
  const std::string text = app.edit_text;
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL);
  ASSERT_EQ(s.dialogs->shown.size(), 3u);
  s.type("rotor");
  s.key(GLFW_KEY_BACKSPACE);
  s.key(GLFW_KEY_ENTER);
  EXPECT_EQ(app.edit_text, text);
  s.answer_panel(std::nullopt);
  const std::string* kept = s.block("Annotation").string_parameter("text");
  EXPECT_EQ(app.edit_active ? app.edit_text : kept ? *kept : "", text);
}

// Ctrl+S and a press on a block in one frame, as a busy machine brings them when the
// click follows the shortcut at once: the panel is on its way from that very frame,
// before the dimmed window is drawn over the canvas, and the press and the drag after it
// move nothing. This is the canvas's own guard for that frame: later frames have the
// dimmed window over it.
TEST(PendingDialogInput, APressAndDragInTheFrameAFilePanelOpensEditNothing) {
  HeldPanelScreen s;
  ASSERT_TRUE(s.app);
  s.draw_chain();
  const Edits before = s.edits();
  const Rect bounds = s.block("Saturation").screen_bounds;
  const ImVec2 at(bounds.center().x, bounds.center().y);
  s.move(at);

  s.press(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, GLFW_MOD_CONTROL);
  s.press(GLFW_KEY_S, GLFW_PRESS, GLFW_MOD_CONTROL);
  s.buttons[0] = true;
  s.frame();
  ASSERT_EQ(s.dialogs->shown.size(), 1u) << "the panel is on its way from the frame of the press";
  s.press(GLFW_KEY_S, GLFW_RELEASE, GLFW_MOD_CONTROL);
  s.press(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
  for (int step = 1; step <= 4; ++step) s.move(ImVec2(at.x + 25.0f * step, at.y + 10.0f * step));
  s.buttons[0] = false;
  s.frames(2);
  EXPECT_TRUE(s.edits() == before) << "the Saturation dragged while the panel opened";
  EXPECT_EQ(s.block("Saturation").screen_bounds.center().x, bounds.center().x);
  s.answer_panel(std::nullopt);
  EXPECT_TRUE(s.edits() == before);
}

TEST(PendingDialogInput, KeysAndClicksWhileClosingAsksAndSavesAsEditNothing) {
  HeldPanelScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.draw_chain();
  const fs::path file = s.folder / "chain.json";
  s.dialogs->answers.push_back(file.string());
  testing::internal::CaptureStdout();
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL);
  s.frames(2);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(app.modified);
  ASSERT_EQ(app.project.path, file.string());

  // The Gain turned once in the window (unsaved), the file changed by another program.
  s.select(s.block("Gain"));
  s.key(GLFW_KEY_R);
  s.frames(2);
  ASSERT_TRUE(app.modified);
  {
    std::ofstream out(file, std::ios::app);
    out << "\n";
  }
  const Edits before = s.edits();
  const Block gain = s.block("Gain");

  // Closing asks; typed and clicked at while it asks: nothing.
  glfwSetWindowShouldClose(s.window->handle(), GLFW_TRUE);
  s.frames(2);
  ASSERT_TRUE(app.show_unsaved_changes && test::window_shown("Unsaved Changes"));
  s.type_and_click(gain);
  EXPECT_TRUE(s.edits() == before) << "edited while closing asked";

  // Save: the file changed on disk, so Save asks again; the same again.
  const std::optional<ImVec2> dont_save = s.text_centre("Don't Save");
  ASSERT_TRUE(dont_save);
  ASSERT_TRUE(s.click_text("Save", Rect{{dont_save->x + 60, dont_save->y - 20}, {dont_save->x + 300, dont_save->y + 20}}));
  s.frames(2);
  ASSERT_TRUE(test::window_shown("File Changed on Disk"));
  s.type_and_click(gain);
  EXPECT_TRUE(s.edits() == before) << "edited while the changed file was asked about";

  // Save As…: its panel on the way; the same again.
  ASSERT_TRUE(s.click_text("Save As\u2026"));
  s.frames(2);
  ASSERT_EQ(s.dialogs->open_senders.size(), 1u);
  s.type_and_click(gain);
  test::save_screenshot(s.shot(), "closing_save_as_panel_opening_keys_typed.png");
  EXPECT_TRUE(s.edits() == before) << "edited while the Save As panel opened";
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::Ninety);

  // The panel cancelled: nothing was saved, so closing asks again; Cancel keeps it all.
  s.answer_panel(std::nullopt);
  ASSERT_TRUE(app.show_unsaved_changes && test::window_shown("Unsaved Changes"));
  s.type_and_click(gain);
  ASSERT_TRUE(s.click_text("Cancel"));
  s.frames(2);
  EXPECT_FALSE(s.closes);
  EXPECT_TRUE(s.edits() == before);
  EXPECT_EQ(s.block("Gain").transform.rotation, Rotation::Ninety);
  glfwSetWindowShouldClose(s.window->handle(), GLFW_FALSE);
}

}  // namespace
}  // namespace qv
