// The canvas's context menu: its entries for the selection and the click, what each
// entry does, and the menu in the frame, opened with a secondary click on the canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "view/headless_frames.h"
#include "model/ports.h"
#include "view/canvas_context_menu.h"

namespace qv {
namespace {

// The entries' texts, a separator as "|".
std::string texts(const std::vector<ContextMenuEntry>& entries) {
  std::string out;
  for (ContextMenuEntry entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry == ContextMenuEntry::Separator ? "|" : std::string(context_menu_label(entry));
  }
  return out;
}

std::set<ObjectId> ids(std::initializer_list<std::uint64_t> values) {
  std::set<ObjectId> out;
  for (std::uint64_t v : values) out.insert(ObjectId{v});
  return out;
}

TEST(CanvasContextMenu, EntriesForTheSelectionAndTheClick) {
  const std::string always =
      "Cut, Copy, Paste, Delete, |, Undo, Redo, |, Rotate CW, Rotate CCW, |, Flip Horizontal, Flip Vertical";
  const struct {
    const char* label;
    std::set<ObjectId> blocks, wires, data_labels;
    bool source_found;
    std::string expected;
  } cases[] = {
      {"nothing selected", {}, {}, {}, false, always},
      {"wires only", {}, ids({1, 2}), {}, false, always},
      {"two blocks", ids({1, 2}), {}, {}, false, always + ", |, Extract to Subsystem"},
      {"one block", ids({1}), {}, {}, false, always + ", |, Extract to Subsystem, |, Find All Usages"},
      {"one label and two blocks", ids({1, 2}), {}, ids({3}), false,
       always + ", |, Extract to Subsystem, |, Find All Usages"},
      {"two labels", {}, {}, ids({3, 4}), false, always},
      {"a source under the click", {}, {}, {}, true, always + ", |, Go to Source"},
      {"one block and a source", ids({1}), {}, {}, true,
       always + ", |, Extract to Subsystem, |, Go to Source, Find All Usages"},
  };
  for (const auto& c : cases) {
    const Selection selection{std::nullopt, c.blocks, c.wires, c.data_labels};
    EXPECT_EQ(texts(context_menu_entries(selection, c.source_found)), c.expected) << c.label;
  }
  EXPECT_EQ(context_menu_entries({}, false).size(), 13u);
}

using test::HeadlessFrames;

Sheet& active_sheet(App& app) { return app.project.sheet(app.active_sheet); }

ImGuiWindow* open_menu() {
  const auto& stack = GImGui->OpenPopupStack;
  return stack.empty() ? nullptr : stack[0].Window;
}

// The pointer positions of the open menu's entries, top to bottom: each a point where
// the pointer hovers an item other than the one above it.
std::vector<ImVec2> menu_items(HeadlessFrames& gui) {
  std::vector<ImVec2> items;
  gui.frame();  // a new popup has its size from its second frame
  ImGuiWindow* menu = open_menu();
  if (!menu) return items;
  const ImVec2 top = menu->Pos, size = menu->Size;
  ImGuiID last = 0;
  for (float y = top.y; y < top.y + size.y; y += 1) {
    gui.pointer = ImVec2(top.x + size.x / 2, y);
    gui.frame();
    const ImGuiID hovered = GImGui->HoveredId;
    if (hovered != 0 && hovered != last) items.push_back(ImVec2(gui.pointer.x, y + 2));
    last = hovered;
  }
  return items;
}

constexpr int k_secondary = 1;
constexpr int k_primary = 0;
const ImVec2 k_empty_canvas(420, 520);

TEST(CanvasContextMenu, UndoFromTheMenuActsAtOnceAndCloses) {
  HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();
  gui.click(k_empty_canvas, k_secondary);
  ASSERT_NE(open_menu(), nullptr);
  ASSERT_EQ(app.context_menu_pos, (Vec2{k_empty_canvas.x, k_empty_canvas.y}));
  const std::vector<ImVec2> items = menu_items(gui);
  ASSERT_EQ(items.size(), 10u);  // thirteen entries, three of them separators
  const ImVec2 undo = items[4];

  // An empty history: nothing changes, and the menu closes all the same.
  const Sheet before = active_sheet(app);
  gui.click(undo, k_primary);
  EXPECT_EQ(open_menu(), nullptr);
  EXPECT_EQ(active_sheet(app).blocks, before.blocks);
  EXPECT_FALSE(active_sheet(app).needs_analysis);
  EXPECT_TRUE(app.action_queue.empty());

  // One step back: taken in the frame of the click, not queued; the project is back as
  // it was made, which counts as unchanged.
  app.push_undo_snapshot(active_sheet(app));
  active_sheet(app).blocks.clear();
  ASSERT_TRUE(app.modified);
  gui.click(k_empty_canvas, k_secondary);
  ASSERT_NE(open_menu(), nullptr);
  gui.click(undo, k_primary);
  EXPECT_EQ(open_menu(), nullptr);
  EXPECT_EQ(active_sheet(app).blocks, before.blocks);
  EXPECT_TRUE(active_sheet(app).needs_analysis);
  EXPECT_FALSE(app.modified);
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_EQ(app.undo_history.redo_stack.size(), 1u);
}

// Two gains selected by clicks, the second with Shift; a third left out.
TEST(CanvasContextMenu, SecondaryClickOnASelectedBlockKeepsTheSelection) {
  HeadlessFrames gui;
  App& app = gui.app();
  Sheet& sheet = active_sheet(app);
  std::vector<ObjectId> gains;
  for (float x : {80.0f, 130.0f, 180.0f}) {
    gains.push_back(app.project.next_object_id());
    sheet.blocks.push_back(Block::new_block(gains.back(), app.block_registry.block_types,
                                            *app.block_registry.find_block_type("Gain"), x, 80));
  }
  gui.frame();
  auto centre = [&](ObjectId id) {
    for (const Block& b : active_sheet(app).blocks)
      if (b.id == id) return ImVec2(b.screen_bounds.center().x, b.screen_bounds.center().y);
    ADD_FAILURE() << "no block " << id.value;
    return ImVec2();
  };
  auto select = [&](ObjectId first, ObjectId second) {
    gui.click(k_empty_canvas, k_primary);
    gui.click(centre(first), k_primary);
    gui.shift = true;
    gui.click(centre(second), k_primary);
    gui.shift = false;
    return std::set<ObjectId>{first, second};
  };

  // On a block outside the selection: that block alone.
  ASSERT_EQ(app.selection.blocks, select(gains[1], gains[2]));
  gui.click(centre(gains[0]), k_secondary);
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{gains[0]});
  gui.click(k_empty_canvas, k_primary);  // closes the menu

  // On a selected block: the selection stays, and the menu acts on both blocks.
  const std::set<ObjectId> both = select(gains[0], gains[1]);
  ASSERT_EQ(app.selection.blocks, both);
  gui.click(centre(gains[0]), k_secondary);
  EXPECT_EQ(app.selection.blocks, both);
  const std::vector<ImVec2> items = menu_items(gui);
  ASSERT_EQ(items.size(), 11u);  // the edit entries and "Extract to Subsystem"
  gui.click(items.back(), k_primary);
  EXPECT_EQ(test::queued_actions(app), std::vector<std::string>{"Sheet(ExtractToSubsystem)"});
  gui.frame();
  const auto extracted = std::find_if(app.project.sheets.begin(), app.project.sheets.end(), [](const auto& e) {
    return e.sheet.sheet_type == SheetType::Subsystem;
  });
  ASSERT_NE(extracted, app.project.sheets.end());
  EXPECT_EQ(std::count_if(extracted->sheet.blocks.begin(), extracted->sheet.blocks.end(),
                          [](const Block& b) { return b.block_type_id == "Gain"; }),
            2);
}

// A constant driving a wire: the click on the wire offers its source.
TEST(CanvasContextMenu, GoToSourceOfTheWireUnderTheClick) {
  HeadlessFrames gui;
  App& app = gui.app();
  Sheet& sheet = active_sheet(app);
  const ObjectId constant = app.project.next_object_id();
  const Block& block = sheet.blocks.emplace_back(
      Block::new_block(constant, app.block_registry.block_types, *app.block_registry.find_block_type("Constant"), 60, 60));
  Connection wire;
  wire.id = app.project.next_object_id();
  for_each_port(block, app.block_registry, [&](const PortHit& port) {
    if (port.kind == PortKind::Output) wire.points = {port.position, port.position + Vec2{20, 0}};
  });
  wire.source = SignalSource::driven("y", constant);  // as the topology records it
  sheet.connections.push_back(wire);
  gui.frame();
  gui.frame();
  const Connection& drawn = active_sheet(app).connections[0];
  ASSERT_EQ(drawn.drawn_points.size(), 2u);
  const Vec2 middle = (drawn.drawn_points[0] + drawn.drawn_points[1]) / 2;

  gui.click(ImVec2(middle.x, middle.y + 8), k_secondary);  // within 10 points
  const std::vector<ImVec2> items = menu_items(gui);
  ASSERT_EQ(items.size(), 11u);
  gui.click(items.back(), k_primary);
  EXPECT_EQ(open_menu(), nullptr);
  EXPECT_EQ(app.focus_block_request, constant);
  ASSERT_EQ(app.action_queue.size(), 1u);
  EXPECT_EQ(describe_action(app.action_queue.front()), "Sheet(GoToSource(" + format_object_id(constant) + "))");
}

TEST(CanvasContextMenu, EntriesQueueTheirActions) {
  HeadlessFrames gui;
  App& app = gui.app();
  using E = ContextMenuEntry;
  const struct {
    E entry;
    const char* queued;
  } cases[] = {
      {E::Cut, "Edit(Cut)"},
      {E::Copy, "Edit(Copy)"},
      {E::Paste, "Edit(Paste)"},
      {E::Delete, "Edit(Delete)"},
      {E::RotateCw, "Edit(RotateCw)"},
      {E::RotateCcw, "Edit(RotateCcw)"},
      {E::FlipHorizontal, "Edit(FlipHorizontal)"},
      {E::FlipVertical, "Edit(FlipVertical)"},
      {E::ExtractToSubsystem, "Sheet(ExtractToSubsystem)"},
      {E::FindAllUsages, "Sheet(FindAllUsages)"},
      {E::GoToSource, "Sheet(GoToSource(002A))"},
  };
  for (const auto& c : cases) {
    app.action_queue.clear();
    choose_context_menu_entry(app, c.entry, ObjectId{42});
    ASSERT_EQ(app.action_queue.size(), 1u) << c.queued;
    EXPECT_EQ(describe_action(app.action_queue.front()), c.queued);
  }
  EXPECT_EQ(app.focus_block_request, ObjectId{42});
}

}  // namespace
}  // namespace qv
