// The contents of the search and "Find All Usages" windows: what they show while the
// query is typed and deleted, the keys on the rows, and the search in the frame from
// Ctrl+F to the revealed block; a screenshot of the search box with results.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "view/search_dialog.h"

namespace qv {
namespace {

// Two Gain blocks and a label "gain_ref" on the main sheet of a new project.
void add_gains(App& app) {
  Sheet& main = app.project.sheet(app.active_sheet);
  const std::size_t gain = *app.block_registry.find_block_type("Gain");
  for (float x : {40.0f, 120.0f})
    main.blocks.push_back(Block::new_block(app.project.next_object_id(), app.block_registry.block_types, gain, x, 80));
  DataLabel label;
  label.id = app.project.next_object_id();
  label.name = "gain_ref";
  label.pos_mm = {200, 80};
  main.data_labels.push_back(label);
}

class SearchBox : public testing::Test {
 protected:
  SearchBox() {
    add_gains(gui.app());
    gui.content = [this] {
      App& app = gui.app();
      show_search_dialog(420, app.block_registry, query, results, selected, highlights, expiry, app.project,
                         app.active_sheet, close, hit);
    };
  }
  // The window's first frames: the field takes the keyboard in the second.
  void open() {
    gui.frame();
    gui.frame();
  }
  // A frame with `glfw_key` pressed, then one with it released; the texts drawn.
  std::string press(int glfw_key) {
    ImGui::GetIO().KeysDown[glfw_key] = true;
    const std::string shown = gui.frame();
    ImGui::GetIO().KeysDown[glfw_key] = false;
    gui.frame();
    return shown;
  }
  static bool shows(const std::string& texts, const char* text) { return texts.find(text) != std::string::npos; }

  test::HeadlessWindow gui{ImVec2(420, 500)};
  std::string query;
  std::vector<SearchResult> results;
  std::uint64_t selected = 0;
  std::set<ObjectId> highlights;
  std::optional<std::chrono::steady_clock::time_point> expiry = std::chrono::steady_clock::now();
  bool close = false;
  std::optional<SearchResult> hit;
};

TEST_F(SearchBox, TypingSearchesAndDeletingEverythingShowsTheHintAgain) {
  open();
  EXPECT_TRUE(shows(gui.frame(), "Type to search across all sheets"));
  const std::string shown = gui.type("GAIN");
  EXPECT_EQ(query, "GAIN");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(shows(shown, "Main"));
  EXPECT_TRUE(shows(shown, "\u25A3 Gain"));
  EXPECT_TRUE(shows(shown, "gain_ref"));
  EXPECT_TRUE(shows(shown, "3 results"));
  EXPECT_EQ(highlights.size(), 3u);
  EXPECT_FALSE(expiry);  // lit while the search shows them

  ImGui::GetIO().KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  for (int i = 0; i < 4; ++i) press(GLFW_KEY_BACKSPACE);
  const std::string after = gui.frame();
  EXPECT_TRUE(query.empty());
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(highlights.empty());
  EXPECT_TRUE(shows(after, "Type to search across all sheets"));

  EXPECT_TRUE(shows(gui.type("zz"), "No results found"));
  EXPECT_FALSE(close || hit);
}

TEST_F(SearchBox, ArrowsMoveWithinTheRowsAndEnterChoosesOne) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  open();
  press(GLFW_KEY_ENTER);  // no results: nothing happens, and the field keeps the keyboard
  EXPECT_FALSE(close || hit);
  gui.frame();

  gui.type("gain");
  ASSERT_EQ(query, "gain");
  press(GLFW_KEY_UP);
  EXPECT_EQ(selected, 0u);
  for (int i = 0; i < 4; ++i) press(GLFW_KEY_DOWN);
  EXPECT_EQ(selected, 2u);  // the last row
  press(GLFW_KEY_UP);
  press(GLFW_KEY_ENTER);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, results[1]);
  EXPECT_TRUE(close);
}

TEST_F(SearchBox, EscapeCloses) {
  open();
  press(GLFW_KEY_ESCAPE);
  EXPECT_TRUE(close);
  EXPECT_FALSE(hit);
}

TEST(UsagesList, CountOrNoUsages) {
  test::HeadlessWindow gui;
  std::vector<SearchResult> results;
  std::uint64_t selected = 0;
  bool close = false;
  std::optional<SearchResult> hit;
  gui.content = [&] { show_find_usages_dialog(400, close, results, selected, hit); };
  std::string shown = gui.frame();
  EXPECT_NE(shown.find("Find All Usages"), std::string::npos);
  EXPECT_NE(shown.find("No usages found"), std::string::npos);

  results = {{"Scope (consumer)", "Main", ObjectId{4}, SheetId{0}, SearchResultKind::Block}};
  shown = gui.frame();
  EXPECT_NE(shown.find("\u25A3 Scope (consumer)"), std::string::npos);
  EXPECT_NE(shown.find("1 usage"), std::string::npos);
  EXPECT_EQ(shown.find("1 usages"), std::string::npos);
}

// The whole road: Ctrl+F, "gain", Enter selects the first Gain, centres the view on it
// and highlights it for a moment.
TEST(SearchInTheFrame, EnterRevealsTheFirstHit) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  add_gains(app);
  gui.frame(test::key(GLFW_KEY_F, true));
  ASSERT_TRUE(app.show_search);
  gui.frame();  // the field takes the keyboard
  for (char c : std::string("gain")) {
    gui.typed = std::string(1, c);
    gui.frame();
  }
  ASSERT_EQ(app.search_query, "gain");
  ASSERT_EQ(app.search_results.size(), 3u);
  const SearchResult first = app.search_results.front();
  gui.frame(test::key(GLFW_KEY_ENTER));
  EXPECT_FALSE(app.show_search);
  EXPECT_TRUE(app.search_query.empty());
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{first.id});
  EXPECT_EQ(app.usage_highlights, std::set<ObjectId>{first.id});
  EXPECT_TRUE(app.highlight_expiry);
  EXPECT_EQ(app.centre_point, (Vec2{40, 80}));
}

// Under Xvfb: the search box over the canvas with its rows, in the light style.
TEST(SearchDialogScreen, SearchBoxWithResults) {
  test::Screen screen(false);
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  add_gains(app);
  app.show_search = true;
  app.search_query = "gain";
  app.search_results = search_project(app.project, app.block_registry, "gain", app.active_sheet);
  app.search_selected = 1;
  for (const SearchResult& r : app.search_results) app.usage_highlights.insert(r.id);
  test::save_screenshot(screen.frames(3), "search_box_results.png");
  EXPECT_EQ(app.search_results.size(), 3u);
}

}  // namespace
}  // namespace qv
