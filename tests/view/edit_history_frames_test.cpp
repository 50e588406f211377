// Undo and redo through whole frames with the keys and the pointer as ImGui receives
// them: what they do to the saved state of the project, and which history Ctrl+Z
// reaches while a text field is being edited.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "headless_frames.h"
#include "model/project_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::HeadlessFrames;
using test::key;

// A Gain block on the main sheet, drawn once so that it has its place on screen.
struct GainFrames {
  HeadlessFrames gui;
  App& app = gui.app();
  ObjectId id = app.project.next_object_id();

  GainFrames() {
    const std::size_t index = *app.block_registry.find_block_type("Gain");
    app.project.main_sheet().blocks.push_back(Block::new_block(id, app.block_registry.block_types, index, 100, 80));
    gui.frame();
  }
  const Block& gain() {
    for (const Block& b : app.project.main_sheet().blocks)
      if (b.id == id) return b;
    ADD_FAILURE() << "the gain is gone";
    return app.project.main_sheet().blocks.front();
  }
  Rotation rotation() { return gain().transform.rotation; }
  ImVec2 on_screen() {
    const Vec2 c = gain().screen_bounds.center();
    return {c.x, c.y};
  }
  // Selects the gain with a click and turns it with the R key: one undo step.
  void select_and_rotate() {
    gui.click(on_screen());
    ASSERT_EQ(app.selection.blocks, std::set<ObjectId>{id});
    press(GLFW_KEY_R);
    ASSERT_EQ(rotation(), Rotation::Ninety);
  }
  // One press of `glfw_key` (Ctrl held with `ctrl`, Shift with `shift`) and its release.
  void press(int glfw_key, bool ctrl = false, bool shift = false) {
    gui.frame(key(glfw_key, ctrl, shift));
    gui.frame();
  }
  // The window title as the next frame sets it.
  std::string title() { return gui.frame().title; }
};

class SavedProjectFrames : public ::testing::Test {
 protected:
  SavedProjectFrames() : folder_(fs::temp_directory_path() / ("qv-history-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    path_ = (folder_ / "turned.json").string();
    std::ofstream(path_) << "{}";
    f_.app.project.path = path_;
  }
  ~SavedProjectFrames() override { fs::remove_all(folder_); }

  Rotation rotation_in_file() {
    Result<Project> saved = read_project_file(f_.app.block_registry, path_);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
    for (const Block& b : saved->main_sheet().blocks)
      if (b.block_type_id == "Gain") return b.transform.rotation;
    ADD_FAILURE() << "the gain was not saved";
    return Rotation::Zero;
  }
  void save() {
    testing::internal::CaptureStdout();
    f_.press(GLFW_KEY_S, true);
    testing::internal::GetCapturedStdout();
  }

  GainFrames f_;
  fs::path folder_;
  std::string path_;
};

TEST_F(SavedProjectFrames, UndoAndRedoAfterASaveLeaveUnsavedWork) {
  f_.select_and_rotate();
  save();
  EXPECT_FALSE(f_.app.modified);
  EXPECT_EQ(f_.title(), "Quorvane - turned.json");
  ASSERT_EQ(rotation_in_file(), Rotation::Ninety);

  // Ctrl+Z: the sheet differs from the file again.
  f_.press(GLFW_KEY_Z, true);
  EXPECT_EQ(f_.rotation(), Rotation::Zero);
  EXPECT_TRUE(f_.app.modified);
  EXPECT_EQ(f_.title(), "Quorvane - turned.json *");
  f_.gui.close_request = true;
  EXPECT_FALSE(f_.gui.frame().close_requested) << "closing must ask first";
  f_.gui.frame();
  EXPECT_TRUE(test::window_shown("Unsaved Changes"));
  EXPECT_EQ(rotation_in_file(), Rotation::Ninety);
  f_.app.show_unsaved_changes = false;
  f_.app.held_by_question = {};

  // Saved again, then Ctrl+Shift+Z brings the turn back: unsaved once more.
  save();
  EXPECT_EQ(rotation_in_file(), Rotation::Zero);
  f_.press(GLFW_KEY_Z, true, true);
  EXPECT_EQ(f_.rotation(), Rotation::Ninety);
  EXPECT_TRUE(f_.app.modified);
  EXPECT_EQ(f_.title(), "Quorvane - turned.json *");
}

// The first point, scanning the Properties window downwards below `below`, where the
// pointer turns into the text cursor over a field other than the one at `below`.
std::optional<ImVec2> text_field_below(HeadlessFrames& gui, float below, ImGuiID skip) {
  const ImGuiWindow* properties = ImGui::FindWindowByName("Properties");
  if (!properties) return std::nullopt;
  const float x = properties->Pos.x + properties->Size.x * 0.6f;
  for (float y = below; y < properties->Pos.y + properties->Size.y; y += 3) {
    gui.pointer = ImVec2(x, y);
    gui.frame();
    if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput && GImGui->HoveredId != skip) return gui.pointer;
  }
  return std::nullopt;
}

TEST(TextFieldFrames, CtrlZUndoesTheTypingNotTheSheet) {
  GainFrames f;
  f.select_and_rotate();
  ASSERT_EQ(f.app.undo_history.undo_stack.size(), 1u);
  f.gui.frame();
  const ImGuiWindow* properties = ImGui::FindWindowByName("Properties");
  ASSERT_TRUE(properties && properties->Active) << "the selected block's properties";

  // The block's name field comes first; the gain's value field after it.
  const std::optional<ImVec2> name = text_field_below(f.gui, properties->Pos.y, 0);
  ASSERT_TRUE(name);
  const ImGuiID name_id = GImGui->HoveredId;
  const std::optional<ImVec2> value = text_field_below(f.gui, name->y, name_id);
  ASSERT_TRUE(value);
  const ParameterValue before = f.gain().parameter_values.at("gain");
  f.gui.click(*value);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  f.gui.typed = "7";
  f.gui.frame();
  const std::size_t steps = f.app.undo_history.undo_stack.size();

  // Twice: the second has no typing left to take back, and must not reach the sheet.
  f.press(GLFW_KEY_Z, true);
  f.press(GLFW_KEY_Z, true);
  EXPECT_EQ(f.rotation(), Rotation::Ninety);
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), steps);
  EXPECT_TRUE(f.app.undo_history.redo_stack.empty());
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  // The typing taken back, Enter finds the value's own text: nothing is taken.
  f.press(GLFW_KEY_ENTER);
  EXPECT_EQ(f.gain().parameter_values.at("gain"), before) << "the field's own undo";
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), steps);

  // Out of the field (the keyboard is free a frame after Enter), Ctrl+Z is the sheet's again.
  f.gui.frame();
  ASSERT_FALSE(ImGui::GetIO().WantTextInput);
  for (std::size_t i = 0; i < steps; ++i) f.press(GLFW_KEY_Z, true);
  EXPECT_EQ(f.rotation(), Rotation::Zero);
}

}  // namespace
}  // namespace qv
