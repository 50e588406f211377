// Seams of the window that a new user meets, in the real window with the pointer and the
// keys: Undo on the tab of a Subsystem that Extract to Subsystem has just made; the
// Terminal naming each unconnected block and the block that diverged, and wrapping its
// lines at spaces; the Add Block search listing the block named first; the strip about
// a dropped transition condition going once Undo brings the condition back.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "support/terminal_lines.h"
#include "view/menu_pointer.h"
#include "view/screen.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::item_centre;
using test::save_screenshot;
using test::title_centre;
using test::UserScreen;

Block& add(App& app, Sheet& sheet, std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
  const BlockRegistry& catalogue = app.block_registry;
  Block b = Block::new_block(app.project.next_object_id(), catalogue.block_types, *catalogue.find_block_type(type),
                             at.x, at.y);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  sheet.blocks.push_back(std::move(b));
  return sheet.blocks.back();
}

// A wire from the output `from` of one block to the input `to` of another.
void wire(App& app, Sheet& sheet, ObjectId from, ObjectId to) {
  const auto find = [&](ObjectId id) -> const Block& {
    return *std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == id; });
  };
  const BlockRegistry& catalogue = app.block_registry;
  Connection c;
  c.id = app.project.next_object_id();
  c.points = {*find_named_port(find(from), catalogue, PortKind::Output, "out"),
              *find_named_port(find(to), catalogue, PortKind::Input, "in")};
  sheet.connections.push_back(std::move(c));
  sheet.needs_analysis = true;
}

std::size_t count_of(const Sheet& sheet, std::string_view type) {
  return static_cast<std::size_t>(
      std::count_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.block_type_id == type; }));
}

Rect window_rect(const ImGuiWindow* w) {
  if (!w) return Rect{{0, 0}, {0, 0}};
  return Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
}
// The child window of the last frame whose name begins with `prefix` ("Terminal/##terminal_output").
const ImGuiWindow* child_window(std::string_view prefix) {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).starts_with(prefix) && w->Active) return w;
  return nullptr;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void open_terminal(UserScreen& s) {
  if (s.app->show_terminal) return;
  s.click(title_centre(*s.app, 4));  // View ▸ Terminal
  s.click(item_centre(0, 1));
  s.frames(2);
  ASSERT_TRUE(s.app->show_terminal);
}

// Ctrl+Z and Edit ▸ Undo, pressed on the tab of the Subsystem that Extract to Subsystem
// has just made, take the extraction back: the blocks return to Main, the new sheet and
// its tab go, and Main is shown. Redo from Main makes the Subsystem again.
TEST(WindowSeams, UndoOnTheTabOfANewSubsystemTakesTheExtractionBack) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  Sheet& main = app.project.main_sheet();
  const SheetId main_id = app.active_sheet;
  const ObjectId constant = add(app, main, "Constant", {40, 60}).id;
  const ObjectId first = add(app, main, "Gain", {100, 60}).id;
  const ObjectId second = add(app, main, "Gain", {160, 60}).id;
  const ObjectId scope = add(app, main, "Scope", {230, 60}).id;
  wire(app, main, constant, first);
  wire(app, main, first, second);
  wire(app, main, second, scope);
  app.canvas_view.zoom = 0.6f;
  s.frames(3);

  app.selection.sheet = main.file_path;
  app.selection.blocks = {first, second};
  app.push_action({SheetAction{SheetAction::ExtractToSubsystem{}}});
  s.frames(3);
  const SheetMap::Entry* inner = find_sheet_by_name(app.project, "Subsystem", SheetType::Subsystem);
  ASSERT_TRUE(inner);
  const SheetId inner_id = inner->id;
  ASSERT_EQ(count_of(app.project.main_sheet(), "Gain"), 0u);

  const struct {
    const char* label;
    const char* shot;
    std::function<void()> undo;
  } ways[] = {
      {"Ctrl+Z", "seams_undo_ctrl_z",
       [&] {
         s.move(ImVec2(500, 500));  // over the canvas
         s.key(GLFW_KEY_Z, GLFW_MOD_CONTROL);
       }},
      {"Edit > Undo", "seams_undo_menu",
       [&] {
         s.click(title_centre(app, 2));
         s.click(item_centre(0, 0));
       }},
  };
  for (const auto& way : ways) {
    app.push_action({SheetAction{SheetAction::OpenSheet{inner_id}}});
    s.frames(3);
    ASSERT_EQ(app.active_sheet, inner_id) << way.label;
    save_screenshot(s.shot(2), std::string(way.shot) + "_before.png");
    way.undo();
    s.frames(3);
    EXPECT_EQ(app.active_sheet, main_id) << way.label;
    EXPECT_FALSE(app.project.sheets.contains(inner_id)) << way.label << ": the new sheet goes";
    EXPECT_EQ(count_of(app.project.main_sheet(), "Gain"), 2u) << way.label << ": the gains are back on Main";
    EXPECT_EQ(count_of(app.project.main_sheet(), "Subsystem"), 0u) << way.label;
    save_screenshot(s.shot(2), std::string(way.shot) + "_after.png");

    s.move(ImVec2(500, 500));
    s.key(GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);  // Redo, on Main
    s.frames(3);
    EXPECT_TRUE(app.project.sheets.contains(inner_id)) << way.label << ": Redo makes the Subsystem again";
    EXPECT_EQ(count_of(app.project.main_sheet(), "Gain"), 0u) << way.label;
  }
}

// Copies of a block pasted with Ctrl+C and Ctrl+V, their inputs unconnected: the
// Terminal names each as refusals do, by type, name, sheet and ID; a run that diverges
// names the block whose output grew, not its series.
TEST(WindowSeams, TheTerminalNamesEachUnconnectedBlockAndTheBlockThatDiverged) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  Sheet& main = s.sheet();
  for (Block& b : main.blocks)
    if (b.block_type_id == "ProjectSettings") b.parameter_values["divergence_threshold"] = ParameterValue::float_value(0.5f);
  const ObjectId gain = add(app, main, "Gain", {60, 40}).id;
  const ObjectId constant = add(app, main, "Constant", {40, 140}).id;
  const ObjectId integrator = add(app, main, "Integrator", {100, 140}).id;
  const ObjectId scope = add(app, main, "Scope", {160, 140}).id;
  wire(app, main, constant, integrator);
  wire(app, main, integrator, scope);
  s.frames(3);

  const auto block = [&](ObjectId id) -> const Block& {
    return *std::find_if(s.sheet().blocks.begin(), s.sheet().blocks.end(), [&](const Block& b) { return b.id == id; });
  };
  s.select(block(gain));
  s.key(GLFW_KEY_C, GLFW_MOD_CONTROL);
  for (float y : {70.0f, 100.0f}) {
    s.key(GLFW_KEY_V, GLFW_MOD_CONTROL);
    ASSERT_TRUE(app.pending_placement);
    s.click(s.on_screen({60, y}));
    s.frames(2);
  }
  ASSERT_EQ(count_of(s.sheet(), "Gain"), 3u);

  s.click(title_centre(app, 3));  // Run ▸ Simulate
  s.click(item_centre(0, 0));
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; }));
  app.show_analysis_console = false;
  s.frames(2);
  open_terminal(s);

  const std::vector<std::string> lines = test::terminal_line_texts(app.terminal);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  for (const Block& b : s.sheet().blocks) {
    if (b.block_type_id != "Gain") continue;
    const std::string expected = "Warning: Input 'in' of Gain '" + b.display_name + "' on Main (ID " +
                                 format_object_id(b.id) + ") is not connected; it reads 0.\n";
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "in\n" << all;
  }
  const Block& integ = block(integrator);
  const Block& shown = block(scope);
  const std::string diverged = "s — the output of Integrator '" + integ.display_name + "' on Main (ID " +
                               format_object_id(integ.id) + ") into Scope '" + shown.display_name + "' on Main (ID " +
                               format_object_id(shown.id) + ") reached ";
  EXPECT_NE(all.find(diverged), std::string::npos) << all;
  EXPECT_EQ(all.find("signal 'y0'"), std::string::npos) << all;
  save_screenshot(s.shot(2), "seams_terminal_names_blocks.png");
}

// A Terminal line wraps at the spaces between its words; a word longer than a row is
// split, and only such a word.
TEST(WindowSeams, TerminalLinesWrapAtSpaces) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  open_terminal(s);
  const std::string message =
      "Simulation Blocked - Block Error at Second Order Transfer Function 'Second Order Transfer Function' on Main "
      "(ID C4AC): a2 must not be 0: the transfer function divides by it";
  std::string path = "/home/user/results";
  while (path.size() < 240) path += "/run_of_the_motor_model";
  app.log(message);
  app.log("Results saved to " + path);
  s.frames(3);

  const ImGuiWindow* output = child_window("Terminal/##terminal_output");
  ASSERT_TRUE(output);
  // The output's own glyphs: the canvas behind the window draws texts too.
  const std::string drawn = test::drawn_text(window_rect(output), output->DrawList);
  const std::vector<std::string> rows = split_lines(drawn);
  // The message's rows, joined at the spaces the wrapping took, give back the line.
  const auto first = std::find_if(rows.begin(), rows.end(),
                                  [](const std::string& r) { return r.find("Simulation Blocked") != std::string::npos; });
  ASSERT_NE(first, rows.end()) << drawn;
  std::string joined = *first;
  auto row = first + 1;
  for (; row != rows.end() && joined.size() < message.size() + 10 && !joined.ends_with("divides by it"); ++row)
    joined += " " + *row;
  EXPECT_TRUE(joined.ends_with("] " + message)) << joined;
  EXPECT_GT(row - first, 1) << "the message takes more than one row";
  // The path, longer than a row, starts a row of its own and fills the rows it is split over.
  ASSERT_NE(row, rows.end());
  EXPECT_TRUE(row->ends_with("] Results saved to")) << *row;
  std::string rejoined;
  for (auto piece = row + 1; piece != rows.end() && rejoined.size() < path.size(); ++piece) rejoined += *piece;
  EXPECT_EQ(rejoined, path);
  save_screenshot(s.shot(2), "seams_terminal_wrap.png");
}

// Searching the Add Block window for "Saturation" lists the Saturation block first,
// above blocks that only have the word among their keywords, and its card places a
// Saturation.
TEST(WindowSeams, AddBlockSearchListsTheBlockNamedFirst) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.use_tool(test::Tool::AddBlock);
  s.frames(2);
  s.search_blocks("Saturation");
  s.frame();

  const ImGuiWindow* tree = child_window("Add Block/##palette_tree");
  ASSERT_TRUE(tree);
  const Rect cards = window_rect(tree);
  const std::optional<ImVec2> saturation = s.text_centre("Saturation", cards);
  const std::optional<ImVec2> integrator = s.text_centre("Integrator (Limit)", cards);
  save_screenshot(s.shot(2), "seams_add_block_search.png");
  ASSERT_TRUE(saturation) << s.drawn(cards);
  if (integrator) {
    EXPECT_LT(saturation->y, integrator->y) << s.drawn(cards);
  }
  const std::vector<std::string> lines = split_lines(s.drawn(cards));
  // The first line under the first section's header is the top card's title.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Saturation") << s.drawn(cards);

  // The top card places a Saturation.
  const std::size_t before = count_of(s.sheet(), "Saturation");
  s.click(ImVec2(saturation->x, saturation->y + 80));  // the card's picture
  ASSERT_TRUE(app.pending_placement);
  s.click(s.on_screen({120, 80}));
  s.frames(2);
  EXPECT_EQ(count_of(s.sheet(), "Saturation"), before + 1);
}

// A transition's condition dropped because the port it tests was deleted: the red strip
// says so; Ctrl+Z brings the port and the condition back, and the strip goes.
TEST(WindowSeams, TheDroppedConditionStripGoesWhenUndoBringsTheConditionBack) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  constexpr const char* condition = R"([{"op":">","signal":"enable","type":"Float","value":0.5}])";
  constexpr const char* line = "Condition enable > 0.5 of T1 dropped: no signal enable enters the sheet";
  const SheetId chart = app.project.add_sheet(Sheet::new_state_diagram("Chart"));
  Sheet& diagram = app.project.sheet(chart);
  const ObjectId port = add(app, diagram, "InputPort", {40, 60}, {{"port_name", ParameterValue::string_value("enable")}}).id;
  Block& t = add(app, diagram, "Transition", {120, 60}, {{"conditions", ParameterValue::string_value(condition)}});
  t.display_name = "T1";
  const ObjectId transition = t.id;
  app.push_action({SheetAction{SheetAction::OpenSheet{chart}}});
  app.ports_dirty = true;
  s.frames(3);
  ASSERT_EQ(app.active_sheet, chart);
  ASSERT_FALSE(app.file_notice);
  const auto block = [&](ObjectId id) -> const Block* {
    for (const Block& b : s.sheet().blocks)
      if (b.id == id) return &b;
    return nullptr;
  };
  const Rect screen{{0, 0}, {ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y}};

  s.select(*block(port));
  s.key(GLFW_KEY_DELETE);
  s.frames(3);
  ASSERT_FALSE(block(port));
  EXPECT_EQ(*block(transition)->string_parameter("conditions"), "[]");
  ASSERT_TRUE(app.file_notice);
  EXPECT_NE(s.drawn(screen).find(line), std::string::npos) << s.drawn(screen);
  save_screenshot(s.shot(2), "seams_dropped_condition_strip.png");

  s.move(ImVec2(600, 500));
  s.key(GLFW_KEY_Z, GLFW_MOD_CONTROL);
  s.frames(3);
  ASSERT_TRUE(block(port));
  EXPECT_EQ(*block(transition)->string_parameter("conditions"), condition);
  EXPECT_FALSE(app.file_notice) << "the condition is back";
  EXPECT_EQ(s.drawn(screen).find("dropped"), std::string::npos) << s.drawn(screen);
  save_screenshot(s.shot(2), "seams_dropped_condition_undone.png");
}

}  // namespace
}  // namespace qv
