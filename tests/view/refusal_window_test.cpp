// What the window says when it refuses or cannot do what the user asked, in the real
// window with the pointer and the keys: a Simulate refused for a source conflict names
// the block and marks it on its sheet; Simulate and the code exports refused for a
// block's code call the block out on its sheet and above, and say so in the strip; the
// Add Block search says when nothing matches or matches hide in sections switched off;
// a shortcut rebound to a key another action holds says which; a Float field refuses a
// number that would become 0; Terminal lines wrap.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/embedded_store.h"
#include "control/terminal_output.h"
#include "model/block_registry.h"
#include "model/ports.h"
#include "model/topology/nets.h"
#include "service/app_settings.h"
#include "support/path_first.h"
#include "support/rustup_without_default.h"
#include "support/scripted_file_dialogs.h"
#include "test_paths.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::Tool;
using test::UserScreen;

struct RefusalScreen : UserScreen {
  Rect window_rect(const char* name) const {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w || !w->WasActive) return Rect::empty();
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }
  // File ▸ Export to Desktop Code (row 6) or File ▸ Export to STM32 Code (row 5), the
  // Terminal cleared first: what went to the standard error stream.
  std::string export_code(int row) {
    clear_terminal(app->terminal);
    testing::internal::CaptureStderr();
    click(test::title_centre(*app, 1));
    click(test::item_centre(0, row));
    frames(3);
    return testing::internal::GetCapturedStderr();
  }
};

// Two outputs drive the wire into the Scope: Simulate is refused, the refusal names the
// Scope by its type, its name and its sheet with its ID after them, and the Scope's input
// is called out on the sheet until the next edit.
TEST(RefusalWindow, ASourceConflictIsNamedAndMarkedOnItsSheet) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("step source", "Step Source", {60, 60});
  s.add_block("sine wave", "Sine Wave", {60, 110});
  s.add_block("scope", "Scope", {170, 60});
  const Block& scope = s.block("Scope");
  const ImVec2 scope_in = s.port(scope, PortKind::Input, "in");
  s.wire(s.port(s.block("StepSource"), PortKind::Output, "out"), {}, scope_in);
  const Vec2 sine_out = *find_named_port(s.block("SineSource"), app.block_registry, PortKind::Output, "out");
  s.wire(s.port(s.block("SineSource"), PortKind::Output, "out"), {sine_out + Vec2{30, 0}}, scope_in);

  s.use_tool(Tool::Simulate);
  s.frames_until([&] { return terminal_text(app.terminal).find("Simulation aborted") != std::string::npos; });
  const std::string log = terminal_text(app.terminal);
  const std::string named = "Simulation Blocked - Block Error at Scope '" + scope.display_name + "' on Main (ID " +
                            format_object_id(scope.id) + "): Input 'in' - Source conflict\n";
  EXPECT_NE(log.find(named), std::string::npos) << log;
  EXPECT_NE(log.find("Simulation aborted due to errors in the block diagram."), std::string::npos) << log;
  EXPECT_TRUE(app.scope_traces.empty()) << "nothing ran";
  EXPECT_EQ(app.refusal_marks,
            (std::vector<BlockMark>{{app.active_sheet, scope.id, "in", std::string(k_source_conflict)}}));
  // The strip: the refusal, its first line and how many more the Terminal holds.
  ASSERT_TRUE(app.file_notice);
  const std::string& strip = app.file_notice->report.line;
  EXPECT_TRUE(strip.starts_with("Simulation aborted due to errors in the block diagram.\nSimulation Blocked - "))
      << strip;
  EXPECT_TRUE(strip.ends_with(" (2 more in the Terminal)")) << strip;

  // The callout at the Scope's input, on the canvas, once the Terminal is out of the way.
  app.show_terminal = false;
  s.frames(2);
  const Vec2 in_mm = *find_named_port(scope, app.block_registry, PortKind::Input, "in");
  const ImVec2 at = s.on_screen(in_mm);
  const Rect around{{at.x - 150, at.y - 80}, {at.x + 150, at.y + 10}};
  EXPECT_TRUE(s.text_centre("Source conflict", around)) << s.drawn(around);
  test::save_screenshot(s.shot(), "refusal_source_conflict.png");

  // An edit of the sheet leaves the marks of the refused run behind.
  s.select(s.block("SineSource"));
  s.key(GLFW_KEY_DELETE);
  s.frames(2);
  EXPECT_TRUE(app.refusal_marks.empty());
}

// The Terminal that a refused Simulate opens stands below the strips: the strip's second
// line and its "(2 more in the Terminal)" stay in sight.
TEST(RefusalWindow, TheTerminalOpenedByARefusalLeavesTheStripReadable) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.add_block("step source", "Step Source", {60, 60});
  s.add_block("sine wave", "Sine Wave", {60, 110});
  s.add_block("scope", "Scope", {170, 60});
  const ImVec2 scope_in = s.port(s.block("Scope"), PortKind::Input, "in");
  s.wire(s.port(s.block("StepSource"), PortKind::Output, "out"), {}, scope_in);
  const Vec2 sine_out = *find_named_port(s.block("SineSource"), app.block_registry, PortKind::Output, "out");
  s.wire(s.port(s.block("SineSource"), PortKind::Output, "out"), {sine_out + Vec2{30, 0}}, scope_in);
  ASSERT_FALSE(app.show_terminal);

  s.use_tool(Tool::Simulate);
  s.frames_until([&] { return terminal_text(app.terminal).find("Simulation aborted") != std::string::npos; });
  ASSERT_TRUE(app.file_notice);
  ASSERT_TRUE(app.show_terminal);
  const std::string& strip_text = app.file_notice->report.line;
  ASSERT_NE(strip_text.find('\n'), std::string::npos) << strip_text;
  ASSERT_TRUE(strip_text.ends_with(" (2 more in the Terminal)")) << strip_text;
  for (int frame = 0; frame < 3; ++frame) {  // from the Terminal's first frames on
    s.frame();
    const Rect strip = s.window_rect("##file_notice_strip");
    const Rect terminal = s.window_rect("Terminal");
    ASSERT_FALSE(strip.is_empty());
    ASSERT_FALSE(terminal.is_empty());
    EXPECT_GE(terminal.min.y, strip.max.y) << "frame " << frame;
  }
  test::save_screenshot(s.shot(), "refusal_terminal_below_the_strip.png");
}

// A user's block type from a catalogue file: Integer n in, Float y out, drawn as a box
// labelled `label`, whose code is `evaluate` (as JSON writes it).
std::string integer_to_float_type(std::string_view name, std::string_view display_name, std::string_view label,
                                  std::string_view evaluate) {
  std::string entry = R"(
  {
    "name": "NAME",
    "display_name": "DISPLAY",
    "category": "Math",
    "description": "Scales an integer by a billion.",
    "has_direct_feedthrough": true,
    "primitives": [
      {"type": "Rect", "center_offset": [0, 0], "width": 20, "height": 10, "corner_radius": 1, "stroke_width": 0.5},
      {"type": "Text", "center_offset": [0, 0], "content": "LABEL", "size": 0.8},
      {"type": "Input", "center_offset": [-12.5, 0], "name": "n", "signal_type": "Integer", "name_visible": true, "direction": "Right"},
      {"type": "Output", "center_offset": [12.5, 0], "name": "y", "signal_type": "Float", "name_visible": true, "direction": "Right"}
    ],
    "evaluate": "EVALUATE"
  })";
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"NAME", name}, {"DISPLAY", display_name}, {"LABEL", label}, {"EVALUATE", evaluate}};
  for (auto [key, value] : fields) entry.replace(entry.find(key), key.size(), value);
  return entry;
}

// Big Mul: code that overflows an integer product and so stops every run.
const std::string k_big_mul_catalogue =
    "[" + integer_to_float_type("BigMul", "Big Mul", "x1e9", "y = float(n * 1000000000);") + "\n]";

// The Big Mul on a subsystem sheet, fed by an Integer constant, and a Subsystem block
// of that sheet on Main: Simulate and both code exports refuse the block's code. Each
// refusal calls the block out on its sheet and the Subsystem block on Main, and says
// itself in the strip, so that it shows with the Terminal out of the way.
TEST(RefusalWindow, BlockCodeThatStopsEveryRunIsCalledOutOnItsSheetAndAboveAndInTheStrip) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const std::filesystem::path catalogue = std::filesystem::path(QV_TEST_OUTPUT_DIR) / "big_mul_catalogue.json";
  std::filesystem::create_directories(catalogue.parent_path());
  std::ofstream(catalogue) << k_big_mul_catalogue;
  app.block_registry = load_block_registry(embedded_store_catalog(), catalogue);
  ASSERT_TRUE(app.block_registry.find_block_type("BigMul"));
  auto scripted = std::make_unique<test::ScriptedFileDialogs>();
  app.file_dialogs = std::move(scripted);
  s.frames(3);

  // "+" makes the subsystem sheet and opens it; there the constant feeds the Big Mul.
  const Rect tabs = s.window_rect("##sheet_tab_strip");
  ASSERT_TRUE(s.click_text("+", tabs)) << s.drawn(tabs);
  s.frames(3);
  ASSERT_EQ(s.sheet().sheet_type, SheetType::Subsystem);
  const std::string sub = s.sheet().sheet_name;
  const SheetId sub_id = app.active_sheet;
  s.add_block("constant (integer)", "Constant (Integer)", {60, 120});
  s.add_block("big mul", "Big Mul", {130, 120});
  const Block& big_mul = s.block("BigMul");
  const ObjectId big_mul_id = big_mul.id;
  s.wire(s.port(s.block("ConstantInteger"), PortKind::Output, "out"), {}, s.port(big_mul, PortKind::Input, "n"));

  // Main: the Subsystem block of that sheet, from its card.
  ASSERT_TRUE(s.click_text("Main", s.window_rect("##sheet_tab_strip")));
  s.frames(3);
  s.use_tool(Tool::AddBlock);
  s.frames(2);
  s.search_blocks(sub);
  const std::optional<ImVec2> search = s.text_centre("Search:");
  ASSERT_TRUE(search);
  const Rect add_block = s.window_rect("Add Block");
  const Rect tree{{add_block.min.x, search->y + 40}, add_block.max};  // below the search and its switches
  const std::optional<ImVec2> card = s.text_centre(sub, tree);
  ASSERT_TRUE(card) << s.drawn(tree);
  s.click(ImVec2(card->x, card->y + 80));
  ASSERT_TRUE(app.pending_placement);
  s.click(s.on_screen({120, 80}));
  s.frames(2);
  const ObjectId holder = s.block("Subsystem").id;
  ASSERT_EQ(*s.block("Subsystem").string_parameter("definition_sheet"), sub);

  // The Big Mul's instance: the one its Subsystem block placed.
  const std::string& holder_name = s.block("Subsystem").display_name;
  const std::string instance =
      " in Subsystem '" + (holder_name.empty() ? default_block_name("Subsystem", holder) : holder_name) + "' (ID " +
      format_object_id(holder) + ")";
  const std::string named = "block Big Mul '" + default_block_name("BigMul", big_mul_id) + "' on Main/" + sub +
                            " (ID " + format_object_id(big_mul_id) + ")" + instance +
                            ", `evaluate` line 1, stops every run: ";
  const std::string reason =
      "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer and Integer(1000000000). "
      "Use explicit conversion or Q31-specific operator (*q).";
  const std::vector<BlockMark> marks{
      {sub_id, big_mul_id, "", "`evaluate` line 1, stops every run"},
      {app.project.main_sheet_id, holder, "",
       "Big Mul '" + default_block_name("BigMul", big_mul_id) + "' on Main/" + sub + " (ID " +
           format_object_id(big_mul_id) + ")" + instance + ": `evaluate` line 1, stops every run"}};

  // Each refusal: its line in the Terminal and the strip, the marks; with the Terminal
  // out of the way, the callout at the Subsystem block on Main, then at the Big Mul.
  const auto check = [&](const std::string& line, const std::string& shot) {
    SCOPED_TRACE(line);
    EXPECT_NE(terminal_text(app.terminal).find("] " + line), std::string::npos) << terminal_text(app.terminal);
    EXPECT_EQ(app.refusal_marks, marks);
    EXPECT_TRUE(app.file_notice && app.file_notice->report.line == line && app.file_notice->report.failed)
        << (app.file_notice ? app.file_notice->report.line : "no strip");
    app.show_terminal = false;
    s.frames(2);
    const Rect strip = s.window_rect("##file_notice_strip");
    // The strip wraps the line where it must.
    EXPECT_TRUE(s.text_centre("stops every run:", strip)) << s.drawn(strip);
    EXPECT_TRUE(s.text_centre("Strict Type Error: Mul (*)", strip)) << s.drawn(strip);
    const Rect on_main{{s.block("Subsystem").screen_bounds.min.x - 400, s.block("Subsystem").screen_bounds.min.y - 60},
                       {s.block("Subsystem").screen_bounds.max.x + 400, s.block("Subsystem").screen_bounds.min.y}};
    EXPECT_TRUE(s.text_centre("`evaluate` line 1, stops every run", on_main)) << s.drawn(on_main);
    test::save_screenshot(s.shot(), shot + "_main.png");
    ASSERT_TRUE(s.click_text(sub, s.window_rect("##sheet_tab_strip")));
    s.frames(3);
    const Rect bounds = s.block("BigMul").screen_bounds;
    const Rect above{{bounds.min.x - 150, bounds.min.y - 60}, {bounds.max.x + 150, bounds.min.y}};
    EXPECT_TRUE(s.text_centre("`evaluate` line 1, stops every run", above)) << s.drawn(above);
    test::save_screenshot(s.shot(), shot + "_subsystem.png");
    ASSERT_TRUE(s.click_text("Main", s.window_rect("##sheet_tab_strip")));
    s.frames(3);
  };

  testing::internal::CaptureStderr();
  s.use_tool(Tool::Simulate);
  s.frames(2);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app.simulation_job);
  check("Simulation aborted: " + named + reason, "refusal_block_code_simulate");

  // File ▸ Export to Desktop Code (row 6: New, Open, Open Example, Save, Save As, Export
  // to STM32 Code come before it), then File ▸ Export to STM32 Code.
  for (const auto& [row, shot] : {std::pair{6, "refusal_block_code_desktop"}, std::pair{5, "refusal_block_code_stm32"}}) {
    app.file_notice.reset();
    s.click(test::title_centre(app, 1));
    s.click(test::item_centre(0, row));
    s.frames(3);
    EXPECT_FALSE(app.file_panel) << "nothing to write";
    check("Export aborted: " + named + reason, shot);
  }

  // An edit takes the callouts away; the strip stays until the next attempt.
  s.select(s.block("Subsystem"));
  s.key(GLFW_KEY_R);
  s.frames(2);
  EXPECT_TRUE(app.refusal_marks.empty());
}

// A Big Mul fed by an Integer constant, copied and pasted twice with the keys: each copy
// is named apart from the others, and Simulate names all three refused blocks in the
// Terminal, the first two in the strip with how many more the Terminal holds, and calls
// out each one on the sheet.
TEST(RefusalWindow, EveryBlockWhoseCodeIsRefusedIsNamedAndCalledOut) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const std::filesystem::path catalogue = std::filesystem::path(QV_TEST_OUTPUT_DIR) / "big_mul_catalogue.json";
  std::filesystem::create_directories(catalogue.parent_path());
  std::ofstream(catalogue) << k_big_mul_catalogue;
  app.block_registry = load_block_registry(embedded_store_catalog(), catalogue);
  ASSERT_TRUE(app.block_registry.find_block_type("BigMul"));
  s.frames(3);
  s.add_block("constant (integer)", "Constant (Integer)", {50, 100});
  s.add_block("big mul", "Big Mul", {130, 60});
  s.select(s.block("BigMul"));
  s.key(GLFW_KEY_C, GLFW_MOD_CONTROL);
  for (const Vec2 at : {Vec2{130, 100}, Vec2{130, 140}}) {
    s.key(GLFW_KEY_V, GLFW_MOD_CONTROL);
    ASSERT_TRUE(app.pending_placement) << "Ctrl+V holds the copy under the pointer";
    s.click(s.on_screen(at));
    s.frames(2);
  }
  std::vector<const Block*> muls;
  for (const Block& b : s.sheet().blocks)
    if (b.block_type_id == "BigMul") muls.push_back(&b);
  ASSERT_EQ(muls.size(), 3u);
  EXPECT_EQ(muls[0]->display_name, default_block_name("BigMul", muls[0]->id));
  for (const Block* b : muls) EXPECT_EQ(b->display_name, default_block_name("BigMul", b->id)) << "a name of its own";
  const ImVec2 constant_out = s.port(s.block("ConstantInteger"), PortKind::Output, "out");
  for (const Block* b : muls) s.wire(constant_out, {}, s.port(*b, PortKind::Input, "n"));

  testing::internal::CaptureStderr();
  s.use_tool(Tool::Simulate);
  s.frames(2);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app.simulation_job);
  const std::string reason =
      "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer and Integer(1000000000). "
      "Use explicit conversion or Q31-specific operator (*q).";
  std::vector<std::string> lines;
  std::vector<BlockMark> marks;
  for (const Block* b : muls) {
    lines.push_back("Simulation aborted: block Big Mul '" + b->display_name + "' on Main (ID " +
                    format_object_id(b->id) + "), `evaluate` line 1, stops every run: " + reason);
    marks.push_back({app.active_sheet, b->id, "", "`evaluate` line 1, stops every run"});
  }
  const std::string log = terminal_text(app.terminal);
  for (const std::string& line : lines) EXPECT_NE(log.find("] " + line), std::string::npos) << line << "\n" << log;
  EXPECT_TRUE(std::ranges::is_permutation(app.refusal_marks, marks)) << app.refusal_marks.size() << " marks";
  // The strip: two of the three, then how many more the Terminal holds.
  ASSERT_TRUE(app.file_notice && app.file_notice->report.failed);
  const std::string& strip = app.file_notice->report.line;
  const std::size_t split = strip.find('\n');
  ASSERT_NE(split, std::string::npos) << strip;
  const std::string suffix = " (1 more in the Terminal)";
  ASSERT_TRUE(strip.ends_with(suffix)) << strip;
  const std::string first = strip.substr(0, split), second = strip.substr(split + 1, strip.size() - split - 1 - suffix.size());
  EXPECT_NE(first, second);
  for (const std::string& shown : {first, second})
    EXPECT_NE(std::ranges::find(lines, shown), lines.end()) << shown;

  // With the Terminal out of the way, a callout above each.
  app.show_terminal = false;
  s.frames(2);
  for (const Block* b : muls) {
    const Rect bounds = b->screen_bounds;
    const Rect above{{bounds.min.x - 150, bounds.min.y - 45}, {bounds.max.x + 150, bounds.min.y}};
    EXPECT_TRUE(s.text_centre("`evaluate` line 1, stops every run", above)) << s.drawn(above);
  }
  test::save_screenshot(s.shot(), "refusal_three_blocks.png");

  // File ▸ Export to Desktop Code, then File ▸ Export to STM32 Code: each names all
  // three in the Terminal and on the standard error stream, and calls each out.
  for (const int row : {6, 5}) {
    SCOPED_TRACE(row);
    const std::string err = s.export_code(row);
    EXPECT_FALSE(app.file_panel) << "nothing to write";
    const std::string shown = terminal_text(app.terminal) + "\n";
    for (std::string line : lines) {
      line.replace(0, std::string("Simulation aborted").size(), "Export aborted");
      EXPECT_NE(shown.find("] " + line + "\n"), std::string::npos) << line << "\n" << shown;
      EXPECT_NE(("\n" + err).find("\n" + line + "\n"), std::string::npos) << line << "\n" << err;
    }
    EXPECT_TRUE(std::ranges::is_permutation(app.refusal_marks, marks)) << app.refusal_marks.size() << " marks";
    ASSERT_TRUE(app.file_notice && app.file_notice->report.failed);
    EXPECT_TRUE(app.file_notice->report.line.ends_with(" (1 more in the Terminal)")) << app.file_notice->report.line;
  }
  app.show_terminal = true;
  s.frames(3);
  test::save_screenshot(s.shot(), "refusal_three_blocks_exported.png");
}

// A Big Mul whose code does not parse between two whose code stops every run, each fed
// by an Integer constant: Simulate and both exports name all three in one go, the parse
// error with its section and line, and call each out on the sheet.
TEST(RefusalWindow, AParseErrorIsNamedBesideTheTypeErrorsInOneGo) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const std::filesystem::path catalogue = std::filesystem::path(QV_TEST_OUTPUT_DIR) / "typo_mul_catalogue.json";
  std::filesystem::create_directories(catalogue.parent_path());
  std::string types(k_big_mul_catalogue);
  types.erase(types.rfind(']'));
  types += "," + integer_to_float_type("TypoMul", "Typo Mul", "x1e9?", R"(y = 0.0;\ny = float(n * );)") + "\n]";
  std::ofstream(catalogue) << types;
  app.block_registry = load_block_registry(embedded_store_catalog(), catalogue);
  ASSERT_TRUE(app.block_registry.find_block_type("TypoMul"));
  s.frames(3);
  s.add_block("constant (integer)", "Constant (Integer)", {50, 100});
  s.add_block("big mul", "Big Mul", {130, 60});
  s.add_block("typo mul", "Typo Mul", {130, 100});
  s.add_block("big mul", "Big Mul", {130, 140});
  std::vector<const Block*> muls;
  for (const Block& b : s.sheet().blocks)
    if (b.block_type_id == "BigMul" || b.block_type_id == "TypoMul") muls.push_back(&b);
  ASSERT_EQ(muls.size(), 3u);
  const ImVec2 constant_out = s.port(s.block("ConstantInteger"), PortKind::Output, "out");
  for (const Block* b : muls) s.wire(constant_out, {}, s.port(*b, PortKind::Input, "n"));

  const std::string type_error =
      "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float operands. Got "
      "Integer and Integer(1000000000). Use explicit conversion or Q31-specific operator (*q).";
  const std::string parse_error =
      "`evaluate` line 2, does not compile: Parse error in script 'float(n * )': Unexpected token: `)`";
  std::vector<std::string> refused;
  std::vector<BlockMark> marks;
  for (const Block* b : muls) {
    const bool typo = b->block_type_id == "TypoMul";
    refused.push_back("block " + std::string(typo ? "Typo Mul '" : "Big Mul '") + b->display_name +
                      "' on Main (ID " + format_object_id(b->id) + "), " + (typo ? parse_error : type_error));
    const std::string place = typo ? parse_error : type_error;
    marks.push_back({app.active_sheet, b->id, "", place.substr(0, place.find(": "))});
  }

  const auto check = [&](const std::string& start, const std::string& shot) {
    SCOPED_TRACE(start);
    const std::string shown = terminal_text(app.terminal) + "\n";
    for (const std::string& line : refused)
      EXPECT_NE(shown.find("] " + start + line + "\n"), std::string::npos) << line << "\n" << shown;
    EXPECT_TRUE(std::ranges::is_permutation(app.refusal_marks, marks)) << app.refusal_marks.size() << " marks";
    ASSERT_TRUE(app.file_notice && app.file_notice->report.failed);
    EXPECT_TRUE(app.file_notice->report.line.ends_with(" (1 more in the Terminal)")) << app.file_notice->report.line;
    app.show_terminal = false;
    s.frames(2);
    for (const Block* b : muls) {
      const Rect bounds = b->screen_bounds;
      const Rect above{{bounds.min.x - 150, bounds.min.y - 45}, {bounds.max.x + 150, bounds.min.y}};
      const char* callout = b->block_type_id == "TypoMul" ? "`evaluate` line 2, does not compile"
                                                             : "`evaluate` line 1, stops every run";
      EXPECT_TRUE(s.text_centre(callout, above)) << s.drawn(above);
    }
    test::save_screenshot(s.shot(), shot);
    app.show_terminal = true;
    s.frames(2);
  };
  testing::internal::CaptureStderr();
  s.use_tool(Tool::Simulate);
  s.frames(2);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app.simulation_job);
  check("Simulation aborted: ", "refusal_parse_error_simulate.png");
  for (const int row : {6, 5}) {
    const std::string err = s.export_code(row);
    EXPECT_FALSE(app.file_panel) << "nothing to write";
    for (const std::string& line : refused)
      EXPECT_NE(("\n" + err).find("\nExport aborted: " + line + "\n"), std::string::npos) << line << "\n" << err;
    check("Export aborted: ", row == 6 ? "refusal_parse_error_desktop.png" : "refusal_parse_error_stm32.png");
  }
}

// The search says when nothing matches and when its matches lie in a section switched
// off; switched on again, the section shows them.
TEST(RefusalWindow, TheAddBlockSearchSaysWhatItCannotShow) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.use_tool(Tool::AddBlock);
  s.frames(2);
  s.search_blocks("PID");
  const std::optional<ImVec2> search = s.text_centre("Search:");
  ASSERT_TRUE(search);
  const Rect window = s.window_rect("Add Block");
  ASSERT_FALSE(window.is_empty());
  EXPECT_TRUE(s.text_centre("No block matches PID", window)) << s.drawn(window);
  test::save_screenshot(s.shot(), "add_block_no_match.png");

  s.search_blocks("gain");
  EXPECT_FALSE(s.text_centre("matches", window)) << s.drawn(window);
  const Rect switches{{window.min.x, search->y + 8}, {window.max.x, search->y + 60}};
  ASSERT_TRUE(s.click_text("Algebraic", switches)) << s.drawn(switches);
  s.frames(2);
  EXPECT_FALSE(app.palette_category_open.at("Algebraic"));
  EXPECT_TRUE(s.text_centre("2 matches in a section switched off:", window)) << s.drawn(window);
  test::save_screenshot(s.shot(), "add_block_section_switched_off.png");

  // A later search with matches in that section says so too.
  s.search_blocks("probe");
  EXPECT_TRUE(s.text_centre("switched off:", window)) << s.drawn(window);
  ASSERT_TRUE(s.click_text("Algebraic", switches));
  s.frames(2);
  EXPECT_FALSE(s.text_centre("switched off", window)) << s.drawn(window);
}

// Reopened, the Add Block window holds the last search selected: typing replaces it.
TEST(RefusalWindow, AReopenedAddBlockSearchIsReplacedByTyping) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);
  s.use_tool(Tool::AddBlock);
  s.frames(2);
  s.search_blocks("PID");
  s.use_tool(Tool::AddBlock);  // the button closes it again
  s.frames(2);
  ASSERT_FALSE(app.show_add_block);
  s.use_tool(Tool::AddBlock);
  s.frames(2);
  ASSERT_TRUE(app.show_add_block);
  EXPECT_TRUE(s.field_active()) << "the search has the keyboard";
  EXPECT_TRUE(s.all_selected()) << "its old text selected";
  s.type_keys("gain");
  s.frames(2);
  EXPECT_EQ(app.block_search_text, "gain");
  const Rect window = s.window_rect("Add Block");
  EXPECT_FALSE(s.text_centre("No block matches", window)) << s.drawn(window);
}

// Shift+R, Rotate (CCW)'s key, given to Selector Mode: the rows say who else holds it.
TEST(RefusalWindow, AShortcutRowNamesTheOtherActionHoldingItsKey) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  app.show_settings = true;
  app.settings_tab = SettingsTab::Shortcuts;
  s.frames(3);
  const Rect settings = s.window_rect("App Settings");
  ASSERT_FALSE(settings.is_empty());
  EXPECT_FALSE(s.text_centre("Also held by", settings)) << "the defaults share no key";
  const std::optional<ImVec2> row = s.text_centre("Selector Mode", settings);
  ASSERT_TRUE(row);
  const Rect button{{row->x + 50, row->y - 9}, {settings.max.x, row->y + 9}};
  ASSERT_TRUE(s.click_text("S", button)) << s.drawn(button);
  s.frames(2);
  s.key(GLFW_KEY_R, GLFW_MOD_SHIFT);
  s.frames(2);
  EXPECT_EQ(app.settings.shortcuts.selector.label(), "Shift+R");
  EXPECT_TRUE(s.text_centre("Also held by Selector Mode", settings)) << s.drawn(settings);
  test::save_screenshot(s.shot(), "shortcut_held_twice.png");
  // The settings file outlives the window: later tests start from the defaults.
  app.settings.shortcuts = AppShortcuts::defaults();
  EXPECT_TRUE(save_settings(app.settings).ok());
}

// 1e-50 typed into a Float field would become 0: the field refuses it and keeps its value.
TEST(RefusalWindow, AFloatFieldRefusesANumberThatWouldBecomeZero) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  s.frames(3);
  s.add_block("step source", "Step Source", {80, 80});
  const float before = s.block("StepSource").parameter_values.at("final_value").as_float();
  s.select(s.block("StepSource"));
  s.set_row("Final Value", "1e-50");
  s.frames(2);
  EXPECT_EQ(s.block("StepSource").parameter_values.at("final_value").as_float(), before);
  const std::string shown = s.properties_text();
  EXPECT_NE(shown.find("rounds to 0;"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1e-45"), std::string::npos) << shown;
}

// A line longer than the Terminal is wide goes on in the rows below, all of it inside.
TEST(RefusalWindow, TerminalLinesWrapAtTheWindowsWidth) {
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  std::string line;
  for (int i = 0; i < 40; ++i) line += "word" + std::to_string(i) + "-";
  line += "END";
  app.terminal.lines.push_back(TerminalLine{{{"# ", 0}, {line, 2}}});
  app.show_terminal = true;
  s.frames(4);
  const Rect terminal = s.window_rect("Terminal");
  ASSERT_FALSE(terminal.is_empty());
  // Cut at the edge, the line's end would lie beyond the window.
  const std::optional<ImVec2> end = s.text_centre("-END", terminal);
  ASSERT_TRUE(end) << s.drawn(terminal);
  // The word is longer than a row: it starts a row of its own and is split over the rows.
  const std::optional<ImVec2> start = s.text_centre("word0-", terminal);
  ASSERT_TRUE(start);
  EXPECT_GT(end->y, start->y) << "on a row below the line's start";
  test::save_screenshot(s.shot(), "terminal_wrapped_line.png");
}

// Program with rustup installed but no toolchain chosen, the machine's rustup when it
// has one: the toolchain dialog quotes rustup's own words, which name the fix, and once
// it is answered Cancel, the strip says why Program did not start and what rustup said.
TEST(RefusalWindow, ProgramWithoutARustToolchainSaysWhyInTheToolsOwnWords) {
  const test::RustupWithoutDefault rustup;
  std::ofstream(rustup.bin() / "cc") << "#!/bin/sh\necho 'cc (Debian 12.2.0-14) 12.2.0'\n";
  std::filesystem::permissions(rustup.bin() / "cc", std::filesystem::perms::owner_all);
  const test::PathFirst path(rustup.bin());
  RefusalScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(3);

  s.click(s.tool_button(static_cast<Tool>(6)));  // Program STM32
  ASSERT_TRUE(s.frames_until([&] { return s.text_centre("Download compiler toolchain?").has_value(); }))
      << terminal_text(app.terminal);
  ASSERT_TRUE(app.confirmation_dialog);
  const std::string& message = app.confirmation_dialog->message;
  EXPECT_NE(message.find("rustc says: error: rustup could not choose a version of rustc to run"), std::string::npos)
      << message;
  EXPECT_NE(message.find("no default is configured. help: run 'rustup default stable'"), std::string::npos) << message;
  s.frames(2);
  EXPECT_TRUE(s.text_centre("rustup default stable")) << s.drawn({{0, 0}, {1280, 800}});
  test::save_screenshot(s.shot(), "program_toolchain_dialog_tool_words.png");

  ASSERT_TRUE(s.click_text("Cancel"));
  s.frames(3);
  EXPECT_FALSE(app.confirmation_dialog);
  EXPECT_FALSE(app.hardware_sender) << "nothing started";
  ASSERT_TRUE(app.file_notice && app.file_notice->report.failed);
  const std::string& strip = app.file_notice->report.line;
  EXPECT_TRUE(strip.starts_with("Cannot program: no Rust toolchain available.\nrustc says: error: rustup could not "
                                "choose a version of rustc to run"))
      << strip;
  app.show_terminal = false;
  s.frames(2);
  const Rect strip_rect = s.window_rect("##file_notice_strip");
  EXPECT_TRUE(s.text_centre("Cannot program: no Rust toolchain available.", strip_rect)) << s.drawn(strip_rect);
  test::save_screenshot(s.shot(), "program_toolchain_refused_strip.png");
}

}  // namespace
}  // namespace qv
