/*
 * Checks the path between AppSettings and its JSON text, first in memory and then on disk. The
 * first tests feed strings to settings_from_json and settings_to_json, and check shortcut names
 * and labels without any file. The SettingsFolder tests point XDG_CONFIG_HOME at a folder of their
 * own, so load_settings and save_settings work on Quorvane/settings.json below it. Results are
 * mostly compared as whole AppSettings values, where a default-constructed one means that nothing
 * was taken from the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/platform.h"
#include "service/app_settings.h"
#include "support/wait_until.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Holds just four colours of a theme, so that error_color and annotation_color have to come from
// the reader's fallbacks.
const char* k_light_four = R"({"light_theme": {"line_color": [1, 2, 3], "selected_color": [4, 5, 6],
    "background_color": [7, 8, 9], "grid_color": [10, 11, 12]}})";

TEST(AppSettings, ReadingRules) {
  auto empty = settings_from_json("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, AppSettings{});

  auto light = settings_from_json(k_light_four);
  ASSERT_TRUE(light.ok()) << light.error();
  EXPECT_EQ(light->light_theme.line_color, (Rgb{1, 2, 3}));
  EXPECT_EQ(light->light_theme.error_color, (Rgb{200, 0, 0}));
  EXPECT_EQ(light->light_theme.annotation_color, (Rgb{0, 50, 150}));
  EXPECT_EQ(light->dark_theme, CanvasColorSettings::dark_default());

  // A theme that is present but incomplete takes its missing annotation colour from the same
  // fallback as the light theme. The full dark default stands in only when the whole theme is
  // absent, as in the case before.
  auto dark = settings_from_json(R"({"dark_theme": {"line_color": [1, 2, 3], "selected_color": [4, 5, 6],
      "background_color": [7, 8, 9], "grid_color": [10, 11, 12]}, "future_key": {"x": 1}})");
  ASSERT_TRUE(dark.ok());
  EXPECT_EQ(dark->dark_theme.annotation_color, (Rgb{0, 50, 150}));  // not the dark default

  // Every row must be refused as a whole. 256 is one more than a byte holds. Null is refused as
  // the value of a known member, while a null inside an unknown key is skipped further down.
  const struct {
    const char* label;
    const char* text;
  } bad[] = {
      {"colour 256", R"({"light_theme": {"line_color": [256, 0, 0], "selected_color": [4, 5, 6], "background_color": [7, 8, 9], "grid_color": [10, 11, 12]}})"},
      {"two components", R"({"light_theme": {"line_color": [1, 2], "selected_color": [4, 5, 6], "background_color": [7, 8, 9], "grid_color": [10, 11, 12]}})"},
      {"missing required colour", R"({"light_theme": {"line_color": [1, 2, 3]}})"},
      {"missing alt", R"({"shortcuts": {"rotate_cw": {"key": "R", "command": false, "shift": false}}})"},
      {"lower-case key", R"({"shortcuts": {"rotate_cw": {"key": "r", "command": false, "shift": false, "alt": false}}})"},
      {"unknown mode", R"({"toolchain_mode": "portable"})"},
      {"doubled key", R"({"grid_style": "Dots", "grid_style": "Lines"})"},
      {"trailing text", R"({} x)"},
      {"null member", R"({"grid_style": null})"},
      {"timing not text", R"({"codegen_defaults": {"output_timing": 1}})"},
      {"not an object", R"([1])"},
  };
  for (const auto& c : bad) EXPECT_FALSE(settings_from_json(c.text).ok()) << c.label;

  // Array forms: values by position, missing trailing values at their defaults.
  auto positional = settings_from_json(R"(["Portable", "Dark"])");
  ASSERT_TRUE(positional.ok()) << positional.error();
  // Only the two given values are set here, so comparing the whole struct also proves that the
  // members after them kept their defaults.
  AppSettings expected;
  expected.toolchain_mode = ToolchainMode::Portable;
  expected.canvas_theme = CanvasTheme::Dark;
  EXPECT_EQ(*positional, expected);
  // The nine shortcuts go by position, and so do the four values in each: key, command, shift,
  // alt. The first entry is rotate_cw, so ["F5", true, true, true] must read back as
  // "Ctrl+Shift+Alt+F5".
  auto shortcut = settings_from_json(R"({"shortcuts": [["F5", true, true, true], ["R", false, true, false],
      ["S", false, false, false], ["L", false, false, false], ["C", true, false, false], ["V", true, false, false],
      ["X", true, false, false], ["Z", true, false, false], ["Z", true, true, false]]})");
  ASSERT_TRUE(shortcut.ok()) << shortcut.error();
  EXPECT_EQ(shortcut->shortcuts.rotate_cw.label(), "Ctrl+Shift+Alt+F5");
  EXPECT_FALSE(settings_from_json(R"({"shortcuts": [["R", false]]})").ok()) << "required values cut short";

  // Unknown keys are skipped whatever their value.
  auto unknown = settings_from_json(R"({"window": {"size": [1, [2, {"x": null}]], "tabs": []}, "grid_style": "None"})");
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->grid_style, GridStyle::None);

  // The timing is free text and is kept as written. An enum value may also be an object with the
  // name as its key, so {"Dots": null} gives Dots.
  auto custom = settings_from_json(R"({"codegen_defaults": {"output_timing": "Something else"}, "grid_style": {"Dots": null}})");
  ASSERT_TRUE(custom.ok()) << custom.error();
  EXPECT_EQ(custom->codegen_defaults.output_timing, "Something else");
  EXPECT_EQ(custom->grid_style, GridStyle::Dots);
}

TEST(AppSettings, WrittenLayoutRoundTrips) {
  AppSettings s;
  s.toolchain_mode = ToolchainMode::Portable;
  // The default for redo is Ctrl+Shift+Z, so this value can only come back if it was really
  // written and read.
  s.shortcuts.redo = {*shortcut_key_from_name("F35"), true, true, true};
  const std::string text = settings_to_json(s);
  EXPECT_EQ(text.substr(0, 2), "{\n");
  // After the brace and newline come two spaces, the 16 characters of the quoted name and a colon,
  // 19 in all.
  EXPECT_EQ(text.substr(2, 19), "  \"toolchain_mode\":");
  EXPECT_EQ(text.back(), '}');
  // Arrays take one value per line. The numbers are three levels deep (root, theme, colour), so
  // they are indented by six spaces and the closing bracket by four.
  EXPECT_NE(text.find("\"line_color\": [\n      0,\n      0,\n      0\n    ],"), std::string::npos) << text;
  EXPECT_LT(text.find("canvas_theme"), text.find("light_theme"));
  EXPECT_LT(text.find("grid_style"), text.find("shortcuts"));
  auto back = settings_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(AppSettings, Shortcuts) {
  // Dereferences the optional unchecked, so only names that the key table knows may be passed.
  const auto key = [](const char* name) { return *shortcut_key_from_name(name); };
  // Modifiers are printed in the fixed order Ctrl, Shift, Alt with the key last, and the command
  // flag shows as Ctrl.
  const struct {
    const char* label;
    Shortcut shortcut;
  } labels[] = {
      {"R", {key("R"), false, false, false}},
      {"Shift+R", {key("R"), false, true, false}},
      {"Ctrl+Shift+Z", {key("Z"), true, true, false}},
      {"Alt+Num0", {key("Num0"), false, false, true}},
      {"Ctrl+Shift+Alt+F5", {key("F5"), true, true, true}},
  };
  for (const auto& row : labels) EXPECT_EQ(row.shortcut.label(), row.label);
  EXPECT_EQ(AppShortcuts::defaults().redo.label(), "Ctrl+Shift+Z");
  // Valid indexes run from 0 to k_shortcut_key_count - 1; both ends are pinned.
  EXPECT_EQ(shortcut_key_name(shortcut_key_at(0)), "ArrowDown");
  EXPECT_EQ(shortcut_key_name(shortcut_key_at(k_shortcut_key_count - 1)), "BrowserBack");
  EXPECT_EQ(shortcut_key_name(*shortcut_key_from_name("Num7")), "Num7");
  EXPECT_FALSE(shortcut_key_from_name("Num10"));
}

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side from sharing a folder.
    dir_ = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset must be unset again, not set to an empty text; the optional keeps
    // the two apart.
    if (old_)
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> old_;
};

TEST_F(SettingsFolder, LoadSaveAndFolderRecreation) {
  EXPECT_EQ(load_settings(), AppSettings{});  // no file: defaults, folder created
  EXPECT_TRUE(fs::is_directory(dir_ / "Quorvane"));
  AppSettings s;
  s.canvas_theme = CanvasTheme::Dark;
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(load_settings(), s);
  fs::remove_all(dir_ / "Quorvane");
  ASSERT_TRUE(save_settings(s).ok());  // the folder comes back with the file
  EXPECT_EQ(load_settings(), s);
  // A rejected file, an empty one and a bare null all give every default.
  for (const char* text : {"{\"grid_style\": 5}", "", "null", "  null \n"}) {
    // The stream is a temporary, so the text is flushed and the file closed before load_settings
    // reads it.
    std::ofstream(dir_ / "Quorvane" / "settings.json") << text;
    EXPECT_EQ(load_settings(), AppSettings{}) << '"' << text << '"';
  }
}

TEST_F(SettingsFolder, FailedSaveKeepsTheOldFile) {
  AppSettings s;
  s.grid_style = GridStyle::Dots;
  ASSERT_TRUE(save_settings(s).ok());
  // A write that fails half-way (file size limit) must leave the previous file whole.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // A write past the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error that save_settings can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // 64 bytes let the write begin but not finish. Only the soft limit is lowered, so it can be
  // raised again without privileges.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  Status failed = save_settings(AppSettings{});
  // The limit holds for the whole process, so it is lifted before the checks, which may themselves
  // lead to file output.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(load_settings(), s);
  std::size_t leftovers = 0;
  // Each comparison adds 0 or 1, so the sum counts the entries other than settings.json.
  for (const auto& e : fs::directory_iterator(dir_ / "Quorvane")) leftovers += e.path().filename() != "settings.json";
  EXPECT_EQ(leftovers, 0u) << "temporary file left behind";
}

// Start-up must not wait on a settings.json that is no regular file.
TEST_F(SettingsFolder, AFifoOrAFolderAsTheFileGivesTheDefaultsAtOnce) {
  const fs::path file = dir_ / "Quorvane" / "settings.json";
  const struct {
    const char* label;
    int (*make)(const char* path);
  } cases[] = {
      {"FIFO", [](const char* path) { return ::mkfifo(path, 0600); }},
      {"folder", [](const char* path) { return ::mkdir(path, 0700); }},
  };
  for (const auto& c : cases) {
    // mkfifo and mkdir fail on a path that exists, so each case starts from an empty folder.
    fs::remove_all(dir_ / "Quorvane");
    fs::create_directories(dir_ / "Quorvane");
    ASSERT_EQ(c.make(file.c_str()), 0) << c.label;
    auto loading = std::async(std::launch::async, [] { return load_settings(); });
    // The future from std::async waits for its task when destroyed. A reader stuck on the FIFO
    // must therefore be released before FAIL returns, or the test would hang instead of failing.
    if (loading.wait_for(test::k_answer_limit) == std::future_status::timeout) {
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // releases a reader stuck in open()
      FAIL() << c.label << ": loading the settings blocked";
    }
    EXPECT_EQ(loading.get(), AppSettings{}) << c.label;
  }
}

}  // namespace
}  // namespace qv
