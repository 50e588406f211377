/*
 * Checks what a newly constructed App holds, which fonts and canvas colours are chosen, and that
 * the App draws and runs in a real window. Construction and font tests get by with a bare ImGui
 * context, while the AppWindow tests open a window and run frames. Settings, block types and
 * window layout are read from disk at the start, so tests put their files in place before the App
 * or the run loop begins. settings.json and imgui.ini are removed afterwards, to leave nothing for
 * a later App to pick up.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/isolated_environment.h"
#include "view/app.h"
#include "view/app_icon.h"
#include "view/fonts.h"
#include "view/run_loop.h"
#include "view/theme.h"
#include "view/window.h"
#include "test_paths.h"

namespace qv {
namespace {

// A GUI context without a window: enough to construct the App.
struct BareContext {
  // The tests declare this before the App, so the App is destroyed first and never outlives its
  // context. CreateContext also makes the new context current when there is none, which the
  // ImGui::GetIO calls in the font tests rely on.
  ImGuiContext* context = ImGui::CreateContext();
  ~BareContext() { ImGui::DestroyContext(context); }
};

TEST(AppConstruction, StartsOnANewProject) {
  BareContext gui;
  App app(*gui.context);

  // The new project already holds its settings block, yet placing it counts neither as a change
  // nor as a reason to refresh the ports.
  EXPECT_FALSE(app.modified);
  EXPECT_FALSE(app.ports_dirty);
  EXPECT_EQ(app.active_sheet, app.project.main_sheet_id);
  ASSERT_EQ(app.navigation_stack.size(), 1u);
  EXPECT_EQ(app.navigation_stack.front(), app.active_sheet);
  EXPECT_EQ(app.project.sheets.size(), 1u);
  EXPECT_EQ(app.project.path, "untitled_1") << "the title names the project from the start";
  EXPECT_EQ(app.project_names, std::vector<std::string>{"untitled_1"});
  // The update check has started and its receiver is held, with or without a network.
  EXPECT_TRUE(app.update_receiver.has_value());
  EXPECT_FALSE(app.available_update);

  EXPECT_EQ(app.canvas_view.zoom, 1.0f);
  EXPECT_EQ(app.canvas_view.dpi, 96.0f);
  EXPECT_EQ(app.canvas_view.pan, Vec2{});
  EXPECT_EQ(app.tool_mode, ToolMode::Selector);

  EXPECT_TRUE(app.terminal.lines.empty());
  EXPECT_TRUE(app.terminal.input.empty());
  EXPECT_FALSE(app.terminal.busy);
  EXPECT_EQ(app.terminal.working_folder, std::filesystem::current_path().string());
  EXPECT_TRUE(app.terminal.output_sender.send("# hello"));
  // try_recv returns a variant that holds the string when a message is waiting. With anything else
  // in it std::get throws, which fails the test too.
  EXPECT_EQ(std::get<std::string>(app.terminal.output_receiver.try_recv()), "# hello");
  EXPECT_TRUE(app.service_channel.sender.send("line"));
  EXPECT_EQ(std::get<std::string>(app.service_channel.receiver.try_recv()), "line");
}

TEST(AppConstruction, ProjectSettingsBlockTakesTheSettingsOutputTiming) {
  const auto folder = test::IsolatedEnvironment::config_folder() / "Quorvane";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"codegen_defaults": {"output_timing": "Deferred"}})";
  BareContext gui;
  // The settings are read during construction: the file has to exist before this line and can go
  // right after it.
  App app(*gui.context);
  std::filesystem::remove(folder / "settings.json");

  const Sheet& main = app.project.main_sheet();
  ASSERT_EQ(main.blocks.size(), 1u);
  // The block refers to its type by an index into the registry. An index that leads nowhere gives
  // null, hence the check before the name is read.
  const BlockType* type = app.block_registry.block_type_at(main.blocks[0].block_type_index);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name, "ProjectSettings");
  EXPECT_EQ(main.blocks[0].parameter_values.at("output_timing"), ParameterValue::string_value("Deferred"));
  // Taking a default from the settings is not an edit by the user, so the project stays
  // unmodified.
  EXPECT_FALSE(app.modified);
}

TEST(AppConstruction, CompletesWithABrokenCatalogue) {
  // A catalogue file on disk that does not parse is skipped; the compiled-in catalogue
  // stays, and the new project has its settings block.
  const auto cwd = std::filesystem::current_path();
  // Catalogue files are looked for in resources/block_types under the current folder, so the test
  // builds such a tree and constructs the App from inside it.
  const auto work = test::IsolatedEnvironment::config_folder() / "work";
  std::filesystem::create_directories(work / "resources" / "block_types");
  std::ofstream(work / "resources" / "block_types" / "broken.json") << "[{";
  std::filesystem::current_path(work);
  BareContext gui;
  auto app = std::make_unique<App>(*gui.context);
  // The current folder belongs to the whole process. It is put back before the first ASSERT, which
  // could otherwise leave the test early and strand later tests in the work folder.
  std::filesystem::current_path(cwd);

  EXPECT_TRUE(app->block_registry.find_block_type("ProjectSettings"));
  ASSERT_EQ(app->project.main_sheet().blocks.size(), 1u);
  EXPECT_EQ(app->project.main_sheet().blocks[0].block_type_id, "ProjectSettings");
  EXPECT_EQ(app->navigation_stack, std::vector<SheetId>{app->project.main_sheet_id});
  EXPECT_FALSE(app->modified);
}

TEST(AppConstruction, UndoSnapshotMarksTheProjectChanged) {
  BareContext gui;
  App app(*gui.context);
  // Taking the snapshot is what marks the change: both flags are false on a new App, and no other
  // call comes between.
  app.push_undo_snapshot(app.project.main_sheet());
  EXPECT_TRUE(app.modified);
  EXPECT_TRUE(app.ports_dirty);
  EXPECT_EQ(app.undo_history.undo_stack.size(), 1u);
}

TEST(Fonts, TheSheetFamiliesAreThePdfFontsWithTheFallbacksOfEveryFamily) {
  BareContext gui;
  App app(*gui.context);
  ImFontAtlas& atlas = *gui.context->IO.Fonts;
  // Three styles for each listed size, less the regular style at the GUI size, which is the
  // default font already in the atlas. With n sizes the atlas holds 3n + 2 fonts: these, the
  // default and the two sheet fonts.
  const int preloaded = 3 * static_cast<int>(std::size(k_font_sizes)) - 1;  // less the default font
  ASSERT_EQ(atlas.Fonts.Size, 3 + preloaded);
  ASSERT_NE(app.fonts.proportional, nullptr);
  ASSERT_NE(app.fonts.monospace, nullptr);
  EXPECT_EQ(atlas.Fonts[0], ImGui::GetDefaultFont());
  EXPECT_EQ(app.fonts.proportional, atlas.Fonts[1]);
  EXPECT_EQ(app.fonts.monospace, atlas.Fonts[2]);
  // Each family's files in order; all but the first are merged into it. The sheet
  // families are the PDF pages' font chains, each file named by its path.
  const std::vector<std::vector<std::string>> families = {
      {"DejaVu Sans", "Noto Sans Symbols 2", "noto_sans_math"},
      {"open-sans/OpenSans-Light.ttf", "dejavu/DejaVuSans.ttf", "noto/NotoSansSymbols2-Regular.ttf",
       "noto/NotoSansMath-Regular.ttf"},
      {"hack/Hack-Regular.ttf", "dejavu/DejaVuSansMono.ttf", "dejavu/DejaVuSans.ttf",
       "noto/NotoSansSymbols2-Regular.ttf", "noto/NotoSansMath-Regular.ttf"},
  };
  // One entry per font file: 3 + 4 + 5 = 12 for the three families, and a single one for each
  // preloaded font.
  ASSERT_EQ(atlas.ConfigData.Size, 12 + preloaded);
  // Runs on across the families, because the atlas lists the files in the order they were added.
  // Adding a font ahead of these three shifts every comparison below.
  int config = 0;
  for (const auto& family : families)
    for (std::size_t i = 0; i < family.size(); ++i, ++config) {
      EXPECT_EQ(atlas.ConfigData[config].Name, family[i]);
      // An entry without MergeMode starts a new font; the merged ones add their glyphs to the font
      // before them.
      EXPECT_EQ(atlas.ConfigData[config].MergeMode, i > 0) << family[i];
    }

  // Glyphs can be looked up only once the atlas is built.
  ASSERT_TRUE(atlas.Build());
  // ⨝ is in none of the fonts before the math font; ⏱ comes from the symbols font;
  // ✓ and ⌀, which the sheet fonts lack, from DejaVu.
  for (ImFont* font : {atlas.Fonts[0], app.fonts.proportional, app.fonts.monospace})
    for (int c : {0x2A1D, 0x23F1, 0x2713, 0x2300, 0x2227, 0x41})
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << font->ConfigData->Name << " U+" << std::hex << c;
}

TEST(Fonts, EveryListedSizeInThreeStyles) {
  BareContext gui;
  App app(*gui.context);
  ASSERT_TRUE(gui.context->IO.Fonts->Build());
  for (float size : k_font_sizes) {
    ImFont* regular = gui_font(size, FontStyle::Regular);
    ImFont* strong = gui_font(size, FontStyle::Strong);
    ImFont* italic = gui_font(size, FontStyle::Italic);
    for (ImFont* font : {regular, strong, italic}) {
      EXPECT_EQ(font->FontSize, size);
      for (ImWchar sign : {0x26A0, 0x2139, 0x2715, 0x2212, 0x2014})  // ⚠ ℹ ✕ − —
        EXPECT_NE(font->FindGlyphNoFallback(sign), nullptr) << size << " U+" << std::hex << sign;
    }
    // Different pointers show that no style falls back to another one at a listed size.
    EXPECT_NE(regular, strong);
    EXPECT_NE(regular, italic);
    EXPECT_NE(strong, italic);
    const char* text = "Update MCU only";
    // Bold letters are wider, so this shows that the strong font has a face of its own, which
    // different pointers alone would not.
    EXPECT_GT(strong->CalcTextSizeA(size, FLT_MAX, 0, text).x, regular->CalcTextSizeA(size, FLT_MAX, 0, text).x);
  }
  // The GUI size in the regular style is the default font with its fallbacks; a size
  // that is not listed falls back to it.
  EXPECT_EQ(gui_font(k_gui_font_size), ImGui::GetIO().Fonts->Fonts[0]);
  // The style is lost with the size: 13 is not listed, so even a strong request gets the regular
  // default font.
  EXPECT_EQ(gui_font(13, FontStyle::Strong), ImGui::GetIO().Fonts->Fonts[0]);
}

TEST(Theme, ActiveCanvasColourSet) {
  AppSettings settings;
  // The two sets differ in this colour, so comparing one field tells which set was chosen.
  settings.dark_theme.error_color = {1, 2, 3};
  settings.light_theme.error_color = {4, 5, 6};
  const struct {
    const char* label;
    CanvasTheme theme;
    bool gui_dark;
    bool dark;
    Rgb error;
  } cases[] = {
      {"Dark in a light GUI", CanvasTheme::Dark, false, true, {1, 2, 3}},
      {"Light in a dark GUI", CanvasTheme::Light, true, false, {4, 5, 6}},
      {"System follows a dark GUI", CanvasTheme::System, true, true, {1, 2, 3}},
      {"System follows a light GUI", CanvasTheme::System, false, false, {4, 5, 6}},
  };
  // A fixed canvas theme wins over the GUI's look; the GUI decides for System alone.
  for (const auto& c : cases) {
    settings.canvas_theme = c.theme;
    EXPECT_EQ(canvas_theme_is_dark(settings, c.gui_dark), c.dark) << c.label;
    EXPECT_EQ(active_canvas_colors(settings, c.gui_dark).error_color, c.error) << c.label;
  }

  ImGuiStyle style;
  // Given a style, ImGui fills that one instead of the current context's, so no context is needed
  // here.
  ImGui::StyleColorsDark(&style);
  EXPECT_TRUE(visuals_are_dark(style));
  ImGui::StyleColorsLight(&style);
  EXPECT_FALSE(visuals_are_dark(style));
}

// Under Xvfb: the real window with the App's frames; the screenshot goes to the test
// output folder.
TEST(AppWindow, RendersTheFirstFramesOnANewProject) {
  auto opened = Window::open({.title = "Quorvane", .width = 900, .height = 600, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The result carries a plain pointer, and the test takes ownership of it here.
  std::unique_ptr<Window> window(*opened);
  window->set_icon(load_window_icon());
  // Without a file name ImGui neither loads nor saves a layout, so the picture does not depend on
  // an earlier run.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsLight();
  auto app = std::make_unique<App>(*ImGui::GetCurrentContext());
  IconImage shot;
  // ImGui sizes an auto-resizing window from the contents of the frame before, so the first frame
  // is not yet the settled picture. shot is overwritten each time and keeps the last one.
  for (int i = 0; i < 3; ++i) {
    window->begin_frame();
    app->update(*window);
    // The fallbacks at work: math and symbol characters in both families.
    ImGui::SetNextWindowPos(ImVec2(300, 200));
    ImGui::Begin("Fonts", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("Sans: \u2211 \u222B \u2A1D \u27E8x\u27E9 \u23F1 \u03B1\u03C9 \u2264 \u00B1");
    ImGui::PushFont(app->fonts.monospace);
    ImGui::TextUnformatted("Mono: \u2211 \u222B \u2A1D \u27E8x\u27E9 \u23F1 \u03B1\u03C9 \u2264 \u00B1");
    ImGui::PopFont();
    ImGui::End();
    window->render();
    // Taken after render, which draws the frame, and before present hands it to the screen.
    shot = window->read_pixels();
    window->present();
  }
  ASSERT_EQ(shot.width, 900);
  // Counts the pixels whose red, green and blue differ from the first pixel's, leaving alpha out.
  // A frame in one flat colour gives 0.
  std::size_t differing = 0;
  for (std::size_t i = 4; i < shot.rgba.size(); i += 4)
    if (std::memcmp(&shot.rgba[i], &shot.rgba[0], 3) != 0) ++differing;
  EXPECT_GT(differing, 50u) << "the main sheet is not drawn";
  std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
  EXPECT_TRUE(save_png(std::string(QV_TEST_OUTPUT_DIR) + "/app_first_frame.png", shot).ok());
  // The App goes before the window it was drawn in and the ImGui context it was built on.
  app.reset();
}

TEST(AppWindow, RunLoopCreatesTheAppOnceAndStopsAfterItsFrames) {
  int created = 0;
  int frames = 0;
  NativeOptions options;
  options.persist_gui_state = false;
  // Ends the loop by itself; nobody is there to close the window.
  options.max_frames = 2;
  // Keeps the number from the last call, so 2 at the end means the loop stopped after its second
  // frame.
  options.after_frame = [&](int n) { frames = n; };
  // The loop calls this once its ImGui context exists, and keeps the App it returns for all its
  // frames.
  auto ran = run_native("Quorvane", options, [&](CreationContext& c) {
    ++created;
    return std::make_unique<App>(*c.gui);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(frames, 2);
}

// The window layout beside settings.json is read only from a regular file and saved
// whole: a FIFO in its place neither hangs the start nor takes the layout.
TEST(AppWindow, WindowLayoutIsReadAndSavedOnlyAsARegularFile) {
  const std::filesystem::path folder = test::IsolatedEnvironment::config_folder() / "Quorvane";
  const std::filesystem::path ini = folder / "imgui.ini";
  std::filesystem::create_directories(folder);
  // persist_gui_state keeps its default here, unlike in the test above, since the layout file is
  // what is tested.
  NativeOptions options;
  options.max_frames = 2;
  const auto run = [&] {
    return run_native("Quorvane", options, [](CreationContext& c) { return std::make_unique<App>(*c.gui); });
  };

  std::filesystem::remove(ini);
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A start that simply opened the path would hang instead of failing.
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  ASSERT_TRUE(run().ok());
  // A save that renamed a new file over the path would have replaced the FIFO.
  EXPECT_TRUE(std::filesystem::is_fifo(ini)) << "left as it is";

  std::filesystem::remove(ini);
  // The window named here is never drawn. ImGui keeps entries for windows it has read but not
  // seen, so a save without the read before it would lose this one.
  std::ofstream(ini) << "[Window][Kept From Last Time]\nPos=123,45\nSize=300,200\nCollapsed=0\n";
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(std::filesystem::is_regular_file(ini));
  std::ifstream in(ini);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Read at the start and saved at the end by ImGui's own format.
  EXPECT_NE(text.find("[Window][Kept From Last Time]\nPos=123,45"), std::string::npos) << text;
  std::filesystem::remove(ini);
}

}  // namespace
}  // namespace qv
