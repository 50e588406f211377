// The Terminal window: colours, typing a command, and screenshots in both visuals.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/terminal_output.h"
#include "support/terminal_lines.h"
#include "support/wait_until.h"
#include "view/app.h"
#include "view/terminal_window.h"
#include "view/window.h"
#include "test_paths.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

using test::terminal_line_texts;

TEST(TerminalWindow, SpanColours) {
  const TerminalLine plain{{{"a", 0}}};
  // The spans carry indexes 3 and 10, yet the table expects the status colour for span 1 in dark
  // and span 0 in light, so neither index may show through.
  const TerminalLine status{{{"# Toolchain Mode: ", 3}, {"Auto", 10}}};
  const struct {
    const char* label;
    // A reference, so `plain` and `status` must outlive the table.
    const TerminalLine& line;
    std::size_t span;
    bool dark;
    ImU32 color;
  } cases[] = {
      {"default, dark", plain, 0, true, IM_COL32(211, 215, 207, 255)},
      {"default, light", plain, 0, false, IM_COL32(46, 52, 54, 255)},
      {"status line, dark, whatever the span's colour", status, 1, true, IM_COL32(114, 159, 207, 255)},
      {"status line, light", status, 0, false, IM_COL32(32, 74, 135, 255)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal_span_color(c.line, c.line.spans[c.span], c.dark), c.color) << c.label;

  // Indexes 2 and 13 look the same in both themes. Index 8 equals the default text colour of each
  // theme, and 16 goes from near white on dark to black on light.
  const struct {
    std::uint8_t index;
    ImU32 dark, light;
  } palette[] = {
      {2, IM_COL32(204, 0, 0, 255), IM_COL32(204, 0, 0, 255)},
      {8, IM_COL32(211, 215, 207, 255), IM_COL32(46, 52, 54, 255)},
      {13, IM_COL32(114, 159, 207, 255), IM_COL32(114, 159, 207, 255)},
      {16, IM_COL32(238, 238, 236, 255), IM_COL32(0, 0, 0, 255)},
  };
  for (const auto& p : palette) {
    const TerminalLine line{{{"x", p.index}}};
    // The index is a `std::uint8_t`, which a stream would print as a character; the cast makes the
    // failure message show a number.
    EXPECT_EQ(terminal_span_color(line, line.spans[0], true), p.dark) << int(p.index);
    EXPECT_EQ(terminal_span_color(line, line.spans[0], false), p.light) << int(p.index);
  }
}

// A line wraps at the last space that lets a row fit, the space left out; only a word
// longer than a row is split, at the row's end. Characters, not bytes, fill a row.
TEST(TerminalWindow, LinesWrapAtSpaces) {
  const struct {
    const char* label;
    TerminalLine line;
    std::size_t columns;
    std::vector<std::string> rows;
  } cases[] = {
      {"fits", {{{"short line", 0}}}, 20, {"short line"}},
      {"at a space", {{{"Input of Gain on Main (ID C4AC)", 0}}}, 16, {"Input of Gain on", "Main (ID C4AC)"}},
      {"a space just past the row", {{{"abcd efgh", 0}}}, 4, {"abcd", "efgh"}},
      {"a word longer than a row", {{{"to /a/very/long/path", 0}}}, 8, {"to", "/a/very/", "long/pat", "h"}},
      {"across spans", {{{"Main (ID ", 0}, {"C4AC)", 2}}}, 10, {"Main (ID", "C4AC)"}},
      {"multi-byte characters", {{{"t = 0.61 s \u2014 stop", 0}}}, 12, {"t = 0.61 s \u2014", "stop"}},
      {"empty", {}, 5, {""}},
  };
  // `terminal_line_breaks` gives rows as character positions, so each case first maps characters
  // to byte offsets and then cuts the text with them.
  for (const auto& c : cases) {
    const std::string text = line_text(c.line);
    std::vector<std::size_t> byte_of;  // per character, then the end
    for (std::size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) byte_of.push_back(i);
    // A row's `end` is one past its last character, so the last row needs this extra entry. For an
    // empty line it is the only one, and the row from 0 to 0 yields "".
    byte_of.push_back(text.size());
    std::vector<std::string> rows;
    for (const TerminalRow& r : terminal_line_breaks(c.line, c.columns))
      rows.push_back(text.substr(byte_of[r.first], byte_of[r.end] - byte_of[r.first]));
    EXPECT_EQ(rows, c.rows) << c.label;
    // The row count must agree with the breaks for the same width; an empty line still takes one
    // row.
    EXPECT_EQ(terminal_line_rows(c.line, c.columns), c.rows.size()) << c.label;
  }
}

// The window's content on a GUI context without a native window; the test plays the
// pointer and the keys as the GLFW backend would.
class HeadlessTerminal {
 public:
  // The App is built on the context, so the context comes first. `CreateContext` also makes it
  // current if no other is, which the `GetIO` calls here rely on.
  HeadlessTerminal() : context_(ImGui::CreateContext()) {
    app_ = std::make_unique<App>(*context_);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so no layout carries over
    // from one run to the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    // ImGui looks up Enter through this map, so it must name the same `KeysDown` slot that
    // `press_enter` sets.
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    // `NewFrame` requires a built font atlas, and asking for its pixels builds it.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // built; nothing is drawn, so no RGBA copy
  }
  ~HeadlessTerminal() {
    // The App must go while its context still exists; left to the member destructors, it would go
    // only after `DestroyContext`.
    app_.reset();
    ImGui::DestroyContext(context_);
  }
  App& app() { return *app_; }

  // Pointer and button are copied into the IO before `NewFrame`, which is where ImGui reads them.
  // A change to either field therefore takes effect with the next call.
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = pointer;
    io.MouseDown[0] = button;
    ImGui::NewFrame();
    // Pinning the window at the origin with a fixed size makes window and screen coordinates
    // equal, which the scan in `find_text_field` depends on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 450));
    ImGui::Begin("Terminal");
    show_terminal_contents(*app_);
    ImGui::End();
    ImGui::Render();
  }
  // Hover, press and release each get a frame, because ImGui recognises a click by how the button
  // changes from one frame to the next.
  void click(ImVec2 at) {
    pointer = at;
    frame();
    button = true;
    frame();
    button = false;
    frame();
  }
  // Moves the pointer down the window until it is over a text field.
  ImVec2 find_text_field() {
    // x = 350 is the middle of the 700-point window. The button stays up, so the scan only hovers
    // and activates nothing.
    for (float y = 0; y < 450; y += 2) {
      pointer = ImVec2(350, y);
      frame();
      if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput) return pointer;
    }
    // This records a failure without ending the test; the caller goes on with (0, 0).
    ADD_FAILURE() << "no text field";
    return {};
  }
  void type(const char* text) {
    // The characters wait in ImGui's input queue for the next frame, so the field must already
    // have the focus, usually from `click`.
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  void press_enter() {
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = true;
    frame();
    // The release gets its own frame, so that a later call counts as a new key press.
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = false;
    frame();
  }

  // ImGui's convention for having no mouse position, so nothing is hovered at first.
  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool button = false;

 private:
  ImGuiContext* context_;
  std::unique_ptr<App> app_;
};

TEST(TerminalWindow, EnterRunsTheTypedCommand) {
  HeadlessTerminal gui;
  TerminalState& terminal = gui.app().terminal;
  gui.frame();
  const ImVec2 field = gui.find_text_field();

  gui.click(field);
  gui.type("   ");
  gui.press_enter();
  EXPECT_EQ(terminal.input, "   ") << "blank input runs nothing and stays";
  EXPECT_FALSE(pump_terminal_output(terminal));

  // Removes the blanks left by the first part, so that the next command is exactly "echo hi".
  terminal.input.clear();
  gui.click(field);
  gui.type("echo hi");
  EXPECT_EQ(terminal.input, "echo hi");
  gui.press_enter();
  EXPECT_EQ(terminal.input, "");
  EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the field takes the keyboard back";

  // The command's output arrives asynchronously, so the test polls until there are two lines: the
  // echoed command and what it printed.
  test::step_until(
      [&] {
        std::this_thread::sleep_for(10ms);
        pump_terminal_output(terminal);
      },
      [&] { return terminal_line_texts(terminal).size() >= 2; });
  EXPECT_EQ(terminal_line_texts(terminal), (std::vector<std::string>{"> sh -c echo hi", "hi"}));
}

// A build's worth of output: a status line (coloured, still drawn as status), cargo's
// coloured words, all sixteen colours, and a progress line overwritten by the next.
constexpr const char* k_sample_output =
    "# Toolchain Mode: Auto\n"
    "\x1b[32m# Detected chip: STM32F411CE\x1b[0m\n"
    "> cargo build --release\n"
    "\x1b[0m\x1b[1m\x1b[32m   Compiling\x1b[0m cortex-m v0.7.7\n"
    "\x1b[1m\x1b[33mwarning\x1b[0m: unused variable: `x`\n"
    "\x1b[1m\x1b[31merror[E0425]\x1b[0m: cannot find value `y` in this scope\n"
    "\x1b[30m30 \x1b[31m31 \x1b[32m32 \x1b[33m33 \x1b[34m34 \x1b[35m35 \x1b[36m36 \x1b[37m37 "
    "\x1b[90m90 \x1b[91m91 \x1b[92m92 \x1b[93m93 \x1b[94m94 \x1b[95m95 \x1b[96m96 \x1b[97m97\x1b[0m\n"
    "\x1b[1m\x1b[36m    Building\x1b[0m [=====>                 ] 12/40: syn\r"
    "\x1b[1m\x1b[36m    Building\x1b[0m [=================>     ] 31/40: stm32f4xx-hal\r";

// The Terminal window of `size` at (20, 20), drawn for three frames; the last one's pixels.
IconImage draw_terminal(Window& w, App& app, ImVec2 size) {
  IconImage shot;
  for (int frame = 0; frame < 3; ++frame) {
    w.begin_frame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(size);
    // Keeps this window out of ImGui's settings file, so no stored state is kept for it.
    ImGui::Begin("Terminal", nullptr, ImGuiWindowFlags_NoSavedSettings);
    show_terminal_contents(app);
    ImGui::End();
    w.render();
    shot = w.read_pixels();
    w.present();
  }
  return shot;
}

TEST(TerminalWindow, ScreenshotsInDarkAndLight) {
  // 740 by 490 is the 700 by 450 Terminal window plus a margin of 20 on each side, matching its
  // position in `draw_terminal`.
  auto opened = Window::open({.title = "terminal", .width = 740, .height = 490, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Owns the pointer from `open`. Declared before the App, it is destroyed after it.
  std::unique_ptr<Window> w(*opened);
  App app(*ImGui::GetCurrentContext());
  append_terminal_text(app.terminal, k_sample_output);
  app.terminal.input = "ls -l";
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  // Both passes draw the same App and text; only the ImGui style changes between them.
  for (const bool dark : {true, false}) {
    if (dark)
      ImGui::StyleColorsDark();
    else
      ImGui::StyleColorsLight();
    const IconImage shot = draw_terminal(*w, app, ImVec2(700, 450));
    const std::string name = dark ? "terminal_dark.png" : "terminal_light.png";
    EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/" + name, shot).ok());
  }
}

// While Program's toolchain check runs, the row of buttons says so.
TEST(TerminalWindow, CheckingToolchainScreenshot) {
  auto opened = Window::open({.title = "terminal", .width = 740, .height = 290, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::unique_ptr<Window> w(*opened);
  App app(*ImGui::GetCurrentContext());
  ImGui::StyleColorsLight();
  append_terminal_text(app.terminal, "> cargo --version\ncargo 1.95.0\n");
  app.log("# Checking toolchain\u2026");
  // The sender stays in scope and sends nothing, so the check is still pending when the window is
  // drawn.
  auto [sender, receiver] = make_channel<ToolchainStatus>();
  app.program_check_receiver = std::move(receiver);
  // `draw_terminal` only runs the window's contents, so the logged line is moved into the terminal
  // here, after the cargo text.
  drain_log_entries(app.log_entries, app.terminal);
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  const IconImage shot = draw_terminal(*w, app, ImVec2(700, 250));
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/terminal_checking_toolchain.png", shot).ok());
}

}  // namespace
}  // namespace qv
