/*
 * Checks the settings window at three depths. Pure functions come first: the shortening of paths,
 * the version texts and the reading of a shortcut from key events. The Shortcuts tab then runs
 * frame by frame in an ImGui context without a window, where the field waiting for a key carries
 * over from one frame to the next. Last, a real window draws the tabs into PNG files, once with a
 * hand-written toolchain status and once with the status of a check run on a folder laid out by
 * the test.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/platform.h"
#include "control/action_handler/hardware_actions.h"  // project_rust_minimum
#include "control/toolchain_check.h"
#include "service/toolchain.h"
#include "support/isolated_environment.h"
#include "support/wait_until.h"
#include "view/app.h"
#include "view/settings_dialog.h"
#include "view/window.h"
#include "test_paths.h"

namespace qv {
namespace {

// Sets nothing but the key presses; the rest of the input keeps its defaults. An empty list stands
// for a frame in which no key went down.
FrameInput key_events(std::initializer_list<KeyEvent> events) {
  FrameInput in;
  in.presses = events;
  return in;
}

// The limit counts bytes, not characters: 15 bytes stay whole, and a longer path becomes "..." and
// its tail. In the last row 3 + 14 + 1 = 18 bytes lose the leading "/x/", so the cut falls exactly
// between two characters.
TEST(SettingsDialog, LocationAndVersionTexts) {
  const struct {
    const char* in;
    const char* shown;
  } locations[] = {
      {"", ""},
      {"/opt/fifteen/b5", "/opt/fifteen/b5"},                  // 15 bytes: whole
      {"/opt/sixteen/b16", "...opt/sixteen/b16"},              // 16 bytes: last 15
      {"/home/user/.local/share/tools", "...cal/share/tools"},
      {"/x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9z", "...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9z"},
  };
  for (const auto& c : locations) EXPECT_EQ(shorten_location(c.in), c.shown) << c.in;
  // Here the cut falls inside a character: the path has 3 + 16 = 19 bytes, so its last 15 would
  // begin at offset 4, the second byte of the first é. The expected text still begins with a whole
  // character, never with a stray continuation byte.
  EXPECT_EQ(shorten_location("/a/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // Without a version the text is "OK". The rustc line is reduced to its number, while the zig
  // text stays as it is.
  EXPECT_EQ(component_version_text(std::nullopt), "OK");
  EXPECT_EQ(component_version_text("rustc 1.80.0 (051478957 2024-07-21)"), "1.80.0");
  EXPECT_EQ(component_version_text("zig 0.13.0"), "zig 0.13.0");
}

// Escape cancels even when another key came before it: K then Escape captures nothing. Otherwise
// the first usable key is taken with its own modifiers, so of Tab, K with two modifiers, and C,
// the result is K with those two. Waiting on and cancelling both leave the capture empty; the
// cancelled flag tells them apart.
TEST(SettingsDialog, CaptureFromInput) {
  const ShortcutKey c = *shortcut_key_from_name("C"), k = *shortcut_key_from_name("K");
  const struct {
    const char* label;
    FrameInput in;
    bool cancelled;
    std::optional<Shortcut> captured;
  } cases[] = {
      {"nothing pressed", key_events({}), false, std::nullopt},
      {"escape cancels", key_events({{GLFW_KEY_K}, {GLFW_KEY_ESCAPE}}), true, std::nullopt},
      {"tab and enter are ignored", key_events({{GLFW_KEY_TAB}, {GLFW_KEY_ENTER}}), false, std::nullopt},
      {"modifier keys alone wait", key_events({{GLFW_KEY_LEFT_SHIFT, false, false, true}}), false, std::nullopt},
      {"ctrl+c is command C", key_events({{GLFW_KEY_C, false, true}}), false, Shortcut{c, true, false, false}},
      {"first key wins", key_events({{GLFW_KEY_TAB}, {GLFW_KEY_K, false, false, true, true}, {GLFW_KEY_C}}), false,
       Shortcut{k, false, true, true}},
      {"super is dropped", key_events({{GLFW_KEY_K, false, false, false, false, true}}), false, Shortcut{k, false, false, false}},
  };
  for (const auto& t : cases) {
    const CaptureOutcome o = capture_from_input(t.in);
    EXPECT_EQ(o.cancelled, t.cancelled) << t.label;
    EXPECT_EQ(o.captured, t.captured) << t.label;
  }
}

// A GUI context without a window, for the tab's logic frame by frame.
class HeadlessGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // NewFrame needs a display size and a built font atlas, which a window and its renderer would
    // otherwise provide. Without an ini file no window layout is carried between runs.
    io.DisplaySize = ImVec2(1200, 800);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // built; nothing is drawn, so no RGBA copy
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }
  // Draws the tab once and returns whether it changed the shortcuts. With a negative
  // capture_before, the waiting field stays as the previous frame left it.
  bool frame(AppShortcuts& s, const FrameInput& in, int capture_before = -1, int* capture_after = nullptr,
             ImVec2* last_item_center = nullptr) {
    ImGui::NewFrame();
    ImGui::Begin("App Settings");
    if (capture_before >= 0) set_shortcut_capture_field(capture_before);
    const bool changed = show_shortcuts_tab(s, in);
    // ImGui's item rectangle is that of the last item submitted, so it has to be read before
    // anything else is drawn.
    if (last_item_center) {
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      *last_item_center = ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
    }
    if (capture_after) *capture_after = shortcut_capture_field();
    ImGui::End();
    // Ends the frame without building draw lists, as there is no renderer to take them.
    ImGui::EndFrame();
    return changed;
  }
  ImGuiContext* ctx_ = nullptr;
};

TEST_F(HeadlessGui, CaptureFieldCancelsIgnoresAndStores) {
  AppShortcuts s = AppShortcuts::defaults();
  int capture = -1;
  // Field 1 is waiting when Escape arrives; 0 afterwards means that no field waits any more.
  EXPECT_FALSE(frame(s, key_events({{GLFW_KEY_ESCAPE}}), 1, &capture));
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(s, AppShortcuts::defaults());

  EXPECT_FALSE(frame(s, key_events({{GLFW_KEY_TAB}, {GLFW_KEY_ENTER}}), 2, &capture));
  EXPECT_EQ(capture, 2) << "still waiting";
  // The -1 keeps field 2 waiting from the frame before, so Q is stored in rotate_ccw, and its
  // neighbour rotate_cw must stay untouched.
  EXPECT_TRUE(frame(s, key_events({{GLFW_KEY_Q, false, false, true}}), -1, &capture));
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(s.rotate_ccw, (Shortcut{*shortcut_key_from_name("Q"), false, true, false}));
  EXPECT_EQ(s.rotate_cw, AppShortcuts::defaults().rotate_cw);
}

TEST_F(HeadlessGui, RestoreDefaultsResetsAllNine) {
  AppShortcuts s = AppShortcuts::defaults();
  const Shortcut f1{*shortcut_key_from_name("F1"), true, true, true};
  s.rotate_cw = s.copy = s.paste = s.cut = s.undo = s.redo = f1;
  ImVec2 restore;
  ImGuiIO& io = ImGui::GetIO();
  // Outside the display, so nothing is hovered while the first frame finds out where the button
  // lies.
  io.MousePos = ImVec2(-1, -1);
  frame(s, {}, -1, nullptr, &restore);  // the last item of the tab is "Restore Defaults"
  io.MousePos = restore;
  // ImGui reports a click on release over the item that was pressed, so hover, press and release
  // each get a frame, and the change is returned by the last.
  frame(s, {});
  io.MouseDown[0] = true;
  frame(s, {});
  io.MouseDown[0] = false;
  EXPECT_TRUE(frame(s, {}));
  EXPECT_EQ(s, AppShortcuts::defaults());
}

// One frame of the settings window at the top left; what it showed.
IconImage settings_frame(Window& w, App& app) {
  w.begin_frame();
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::Begin("App Settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  show_settings_window(app, w.input());
  ImGui::End();
  w.render();
  // Read before present, since the back buffer's contents are undefined after a swap.
  IconImage shot = w.read_pixels();
  w.present();
  return shot;
}

// Screenshots of the window on each tab, in the application's own fonts and style.
TEST(SettingsWindow, ScreenshotOfEveryTab) {
  auto opened = Window::open({.title = "settings", .width = 760, .height = 640, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::unique_ptr<Window> w(*opened);
  // Uses the ImGui context that opening the window made current. Declared after the window, the
  // application is destroyed before it, while the GL context its textures need still exists.
  App app(*ImGui::GetCurrentContext());
  app.show_settings = true;
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  const std::pair<SettingsTab, const char*> tabs[] = {{SettingsTab::Canvas, "canvas"},
                                                      {SettingsTab::Compiler, "compiler"},
                                                      {SettingsTab::Analysis, "analysis"},
                                                      {SettingsTab::Shortcuts, "shortcuts"},
                                                      {SettingsTab::Compiler, "compiler_status"}};
  for (const auto& [tab, name] : tabs) {
    app.settings_tab = tab;
    // Compares the characters; == on the bare pointers would compare addresses. The Compiler tab
    // comes twice, and this second time it gets a status to show.
    if (std::string_view(name) == "compiler_status") {
      app.settings.toolchain_mode = ToolchainMode::Portable;
      // One row has a version and the other none, so the picture holds both kinds of row, together
      // with the long message set below.
      app.toolchain_status = ToolchainStatus{
          "Portable toolchain not installed",
          {{"Rust Compiler", "rustc 1.80.0 (051478957 2024-07-21)", "Global PATH", "The compiler itself", true, true},
           {"Zig Linker", std::nullopt, "/home/user/.local/share/com.velmorrow.quorvane/tools/zig", std::nullopt, false, true}},
          std::nullopt,
          false};
      app.toolchain_status->incomplete_portable =
          "Portable toolchain in /home/user/.local/share/com.velmorrow.quorvane/tools is incomplete (lacking: "
          "rust/bin/rustc, zig/zig, the version stamp rust-1.93.1_zig-0.15.2): not used.";
    }
    IconImage shot;
    // An auto-resizing window takes its size from the contents of the frame before, so the first
    // frame is not yet the one to keep.
    for (int frame = 0; frame < 3; ++frame) shot = settings_frame(*w, app);
    EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/settings_" + name + ".png", shot).ok());
  }
}

// The Compiler tab with the status of a real check: a complete managed toolchain in the
// test's data folder.
TEST(SettingsWindow, CompilerTabShowsTheCheck) {
  auto opened = Window::open({.title = "settings", .width = 760, .height = 640, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::unique_ptr<Window> w(*opened);
  // This whole folder is deleted at the end of the test, so it must lie in a data folder of the
  // test's own.
  auto tools = tools_dir();
  ASSERT_TRUE(tools) << tools.error();
  std::filesystem::create_directories(*tools / "zig");
  std::filesystem::create_directories(*tools / "rust/bin");
  std::filesystem::create_directories(*tools / "rust/lib/rustlib/thumbv7em-none-eabihf");
  for (const char* program : {"rust/bin/rustc", "rust/bin/cargo", "zig/zig"})
    ASSERT_TRUE(platform::write_file_atomically(*tools / program, "#!/bin/sh\n"));
  // The same stamp that the hand-written message in the test above lists among the missing parts.
  ASSERT_TRUE(platform::write_file_atomically(*tools / "version.txt", "rust-1.93.1_zig-0.15.2"));
  App app(*ImGui::GetCurrentContext());
  app.show_settings = true;
  app.settings_tab = SettingsTab::Compiler;
  app.settings.toolchain_mode = ToolchainMode::Portable;
  // Frames until the check's status is in; then three more without starting another
  // check (the tab checks again 3 s after the last, which three slow frames can take).
  IconImage shot;
  // The first function is one step, a request for a check and a drawn frame, repeated until the
  // second finds a status.
  ASSERT_TRUE(test::step_until(
      [&] {
        spawn_toolchain_check(app, project_rust_minimum(app));
        shot = settings_frame(*w, app);
      },
      [&] { return app.toolchain_status.has_value(); }));
  EXPECT_FALSE(app.toolchain_check_running) << "the status ends its check";
  for (int frame = 0; frame < 3; ++frame) shot = settings_frame(*w, app);
  EXPECT_EQ(app.toolchain_status->summary, "Portable Toolchain ready.");
  EXPECT_EQ(app.toolchain_status->location, tools->string());
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/settings_compiler_checked.png", shot).ok());
  std::filesystem::remove_all(*tools);
}

}  // namespace
}  // namespace qv
