// The canvas tools and the annotation editor through whole frames: the pointer and
// keys as ImGui receives them, the screen geometry as the renderer records it.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "view/headless_frames.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::key;

ImVec2 to_imgui_point(Vec2 v) { return {v.x, v.y}; }

struct CanvasFrames {
  HeadlessFrames gui;
  App& app = gui.app();
  Sheet& sheet = app.project.main_sheet();

  // A new block of catalogue type `type` at `pos` (mm), drawn once so that it has its
  // place on screen.
  Block& add(std::string_view type, ObjectId id, Vec2 pos) {
    const std::size_t index = *app.block_registry.find_block_type(type);
    sheet.blocks.push_back(Block::new_block(id, app.block_registry.block_types, index, pos.x, pos.y));
    gui.frame();
    return sheet.blocks.back();
  }
  ImVec2 on_screen(ObjectId id) {
    for (const Block& b : sheet.blocks)
      if (b.id == id) return to_imgui_point(b.screen_bounds.center());
    ADD_FAILURE() << "no block " << id.value;
    return {};
  }
  // Press at `from`, move to `to` in four steps, release.
  void drag(ImVec2 from, ImVec2 to) {
    gui.pointer = from;
    gui.frame();
    gui.buttons[0] = true;
    gui.frame();
    for (int i = 1; i <= 4; ++i) {
      gui.pointer = ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4);
      gui.frame();
    }
    gui.buttons[0] = false;
    gui.frame();
  }
  void double_click(ImVec2 at) {
    gui.pointer = at;
    for (int i = 0; i < 2; ++i) {
      gui.buttons[0] = true;
      gui.frame();
      gui.buttons[0] = false;
      gui.frame();
    }
  }
  const Block* block(ObjectId id) {
    for (const Block& b : sheet.blocks)
      if (b.id == id) return &b;
    return nullptr;
  }
  std::string text_of(ObjectId id) { return block(id)->parameter_values.at("text").as_string(); }
};

TEST(CanvasFrames, DraggingABlockMovesItOntoTheGridAsOneUndoStep) {
  CanvasFrames f;
  const ObjectId id{0xA1};
  f.add("Gain", id, {100, 80});
  const float scale = f.app.canvas_view.scale();
  const ImVec2 from = f.on_screen(id);
  f.drag(from, ImVec2(from.x + 11.6f * scale, from.y + 4.9f * scale));  // 11.6 mm right, 4.9 mm down

  EXPECT_EQ(f.block(id)->pos_mm, (Vec2{112.5f, 85}));
  EXPECT_EQ(f.app.selection.blocks, std::set<ObjectId>{id});
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(f.app.drag_state.is_idle());
}

TEST(CanvasFrames, RubberBandSelectsWhatItEncloses) {
  CanvasFrames f;
  const ObjectId a{0xA1}, b{0xA2};
  f.add("Gain", a, {100, 80});
  f.add("Gain", b, {200, 80});
  const Rect bounds = f.block(a)->screen_bounds;
  f.drag(ImVec2(bounds.min.x - 20, bounds.min.y - 20), ImVec2(bounds.max.x + 20, bounds.max.y + 20));
  EXPECT_EQ(f.app.selection.blocks, std::set<ObjectId>{a});
  EXPECT_EQ(f.block(a)->pos_mm, (Vec2{100, 80}));
}

// An annotation "Note" being edited in place, with "!" typed into it.
struct EditingFrames : CanvasFrames {
  const ObjectId id{0xB1};
  EditingFrames() {
    add("Annotation", id, {100, 80}).parameter_values.insert_or_assign("text", ParameterValue::string_value("Note"));
    gui.frame();
    double_click(on_screen(id));
    gui.frame();  // the field takes the keyboard
    gui.typed = "!";
    gui.frame();
  }
};

TEST(AnnotationEditor, DoubleClickOpensTheTextWhichEscapeDrops) {
  EditingFrames f;
  ASSERT_TRUE(f.app.edit_active);
  EXPECT_EQ(f.app.edit_target, f.id);
  EXPECT_EQ(f.app.edit_text, "Note!");
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);

  f.gui.frame(key(GLFW_KEY_ESCAPE));
  EXPECT_FALSE(f.app.edit_active);
  EXPECT_EQ(f.app.edit_target, ObjectId{});
  EXPECT_EQ(f.text_of(f.id), "Note");
  EXPECT_TRUE(f.app.undo_history.undo_stack.empty());
  EXPECT_FALSE(f.app.modified);
}

TEST(AnnotationEditor, EnterBreaksTheLineAndShiftEnterKeepsTheText) {
  EditingFrames f;
  f.gui.frame(key(GLFW_KEY_ENTER));
  f.gui.typed = "x";
  f.gui.frame();
  EXPECT_TRUE(f.app.edit_active);
  EXPECT_EQ(f.app.edit_text, "Note!\nx");

  f.gui.shift = true;
  f.gui.frame(key(GLFW_KEY_ENTER));
  f.gui.shift = false;
  EXPECT_FALSE(f.app.edit_active);
  EXPECT_EQ(f.text_of(f.id), "Note!\nx");
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);
  EXPECT_TRUE(f.app.modified);
  f.gui.frame();
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
}

TEST(AnnotationEditor, ClickingElsewhereKeepsTheTextAndAVanishedBlockEndsTheEdit) {
  EditingFrames f;
  f.gui.click(ImVec2(600, 600));
  EXPECT_FALSE(f.app.edit_active);
  EXPECT_EQ(f.text_of(f.id), "Note!");
  EXPECT_EQ(f.app.undo_history.undo_stack.size(), 1u);

  // A new edit takes the keyboard again; deleting the block under it ends the edit.
  f.double_click(f.on_screen(f.id));
  f.gui.frame();
  f.gui.frame();
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  f.sheet.blocks.erase(f.sheet.blocks.begin() + static_cast<std::ptrdiff_t>(f.sheet.blocks.size() - 1));
  f.gui.frame();
  EXPECT_FALSE(f.app.edit_active);
  EXPECT_EQ(f.app.edit_target, ObjectId{});
}

}  // namespace
}  // namespace qv
