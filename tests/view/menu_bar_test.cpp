// The application's menu bar: its items and their actions, the events of a frame, the
// text-field route of Cut, Copy and Paste, the key equivalents and the menu's state.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "view/headless_frames.h"
#include "support/recording_clipboard.h"
#include "view/menu_bar.h"
#include "view/widgets.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::key;
using test::queued_actions;

// Searches depth first and returns the first match, so an item comes before the entries of its own
// submenu. The pointer leads into `items` and holds only while those vectors stay unchanged;
// nullptr when no item has the text.
const MenuItem* named(const std::vector<MenuItem>& items, std::string_view text) {
  for (const MenuItem& item : items) {
    if (item.kind != MenuItemKind::Separator && item.text == text) return &item;
    if (const MenuItem* found = named(item.items, text)) return found;
  }
  return nullptr;
}

// An unknown text fails the test but lets it go on with an empty id. That id is static because the
// function returns a reference, which must outlive the call.
const std::string& id_of(const NativeMenu& menu, std::string_view text) {
  const MenuItem* item = named(menu.bar.menus(), text);
  EXPECT_TRUE(item) << text;
  static const std::string none;
  return item ? item->id : none;
}

// An item that opens a submenu counts for its own image as well as for those below it.
std::size_t count_images(const std::vector<MenuItem>& items) {
  std::size_t n = 0;
  for (const MenuItem& item : items) n += (item.image ? 1 : 0) + count_images(item.items);
  return n;
}

TEST(MenuBar, MenusItemsAndActions) {
  const NativeMenu menu = build_native_menu();
  std::vector<std::string> titles;
  for (const MenuItem& m : menu.bar.menus()) titles.push_back(m.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Quorvane", "File", "Edit", "Run", "View\u00A0", "Help"}));
  // The no-break space takes two bytes in UTF-8, so "View" and it make 4 + 2 = 6; an ordinary
  // space would give 5.
  EXPECT_EQ(titles[4].size(), 6u);
  std::vector<std::string> help;
  for (const MenuItem& item : menu.bar.menus()[5].items) help.push_back(item.text);
  EXPECT_EQ(help, (std::vector<std::string>{"Keyboard Shortcuts", "About Quorvane"}));

  const struct {
    const char* item;
    const char* action;
  } actions[] = {
      {"New", "File(New)"},
      {"Open", "File(Open)"},
      {"Blinky", "File(OpenExample(0))"},
      {"Toggle Button", "File(OpenExample(1))"},
      {"ADC Read", "File(OpenExample(2))"},
      {"PI Controller", "File(OpenExample(3))"},
      {"PID Controller", "File(OpenExample(4))"},
      {"Save", "File(Save)"},
      {"Save As\u2026", "File(SaveAs)"},
      {"Export to STM32 Code", "File(ExportStm32Code)"},
      {"Export to Desktop Code", "File(ExportDesktopCode)"},
      {"Export to PDF File", "File(ExportPdf)"},
      {"Undo", "Edit(Undo)"},
      {"Redo", "Edit(Redo)"},
      {"Cut", "Edit(Cut)"},
      {"Copy", "Edit(Copy)"},
      {"Paste", "Edit(Paste)"},
      {"Delete", "Edit(Delete)"},
      {"Rotate CW", "Edit(RotateCw)"},
      {"Rotate CCW", "Edit(RotateCcw)"},
      {"Flip Horizontal", "Edit(FlipHorizontal)"},
      {"Flip Vertical", "Edit(FlipVertical)"},
      {"Simulate", "Simulate"},
      {"Program STM32", "Hardware(Program)"},
      {"Restart", "Hardware(Restart)"},
      {"E-Stop", "Hardware(EmergencyStop)"},
  };
  // The loop below finds each of the 26 rows in the map; the equal size adds the other direction,
  // that no further item carries an action. Quit and About, for instance, are known by ids of
  // their own instead.
  EXPECT_EQ(menu.item_actions.size(), std::size(actions));
  for (const auto& row : actions) {
    auto found = menu.item_actions.find(id_of(menu, row.item));
    ASSERT_NE(found, menu.item_actions.end()) << row.item;
    EXPECT_EQ(describe_action(found->second), row.action) << row.item;
  }

  const struct {
    const char* item;
    const char* shortcut;
  } shortcuts[] = {
      {"New", "Ctrl+N"},  {"Open", "Ctrl+O"}, {"Save", "Ctrl+S"}, {"Save As\u2026", "Ctrl+Shift+S"},
      {"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z"}, {"Cut", "Ctrl+X"}, {"Copy", "Ctrl+C"},
      {"Paste", "Ctrl+V"}, {"Quit Quorvane", "Ctrl+Q"}, {"Delete", ""}, {"Terminal", ""},
  };
  for (const auto& row : shortcuts) {
    const MenuItem* item = named(menu.bar.menus(), row.item);
    ASSERT_TRUE(item) << row.item;
    // An item without a shortcut compares as "", which is how the rows for Delete and Terminal
    // require that they have none.
    EXPECT_EQ(item->shortcut ? item->shortcut->label() : "", row.shortcut) << row.item;
  }

  // The count covers the submenus too. The two lines after it pin down one case: "Open Example"
  // has an image, the examples inside it have none.
  EXPECT_EQ(count_images(menu.bar.menus()), 22u);
  EXPECT_TRUE(named(menu.bar.menus(), "Open Example")->image);
  EXPECT_FALSE(named(menu.bar.menus(), "Blinky")->image);
  for (const std::string& id : menu.view_check_ids) EXPECT_EQ(menu.bar.find(id)->kind, MenuItemKind::Check);
  EXPECT_EQ(menu.bar.find(menu.about_id)->text, "About Quorvane");
  EXPECT_TRUE(named(menu.bar.menus(), "Save As\u2026")->enabled) << "also for a project never saved";
}

TEST(MenuBar, EventsOfAFrameInTheOrderChosen) {
  HeadlessFrames gui;
  App& app = gui.app();
  NativeMenu& menu = app.menu;
  FrameIo io;
  // The ids must come from the application's own menu, since that is the bar being drained. "9999"
  // stands for an id no item has: it must be consumed without effect.
  for (const char* text : {"Delete", "Simulate", "Show Block IDs", "Terminal", "About Quorvane", "no such item"})
    menu.bar.push_event(text == std::string_view("no such item") ? "9999" : id_of(menu, text));
  // One call empties the bar. Three of the events become queued actions in the order chosen, while
  // Terminal and About set their flags in the application at once and never enter the queue.
  drain_menu_events(app, io, false);
  EXPECT_EQ(queued_actions(app), (std::vector<std::string>{"Edit(Delete)", "Simulate", "ToggleView(BlockIds)"}));
  EXPECT_TRUE(app.show_terminal);
  EXPECT_TRUE(app.show_about);
  EXPECT_FALSE(io.close_requested);
  EXPECT_FALSE(menu.bar.take_event());

  // "Analysis Console" twice: closed again, but opening it switched both panes on.
  app.show_signal_monitor = app.show_analysis_pane = false;
  menu.bar.push_event(id_of(menu, "Analysis Console"));
  menu.bar.push_event(id_of(menu, "Analysis Console"));
  drain_menu_events(app, io, false);
  EXPECT_FALSE(app.show_analysis_console);
  EXPECT_TRUE(app.show_signal_monitor);
  EXPECT_TRUE(app.show_analysis_pane);

  // Quit reaches the caller through the frame's `io` and not through the action queue; the earlier
  // drains left that flag false.
  menu.bar.push_event(menu.quit_id);
  drain_menu_events(app, io, false);
  EXPECT_TRUE(io.close_requested);
}

// The table checks the routing decision alone; the frames after it check that a routed command
// really reaches the field being edited, and that the others still reach the queue.
TEST(MenuBar, EditItemsGoToAFocusedTextField) {
  const struct {
    const char* label;
    Action action;
    bool text_focus;
    MenuRoute route;
  } routes[] = {
      {"Cut, field", {EditCommand::Cut}, true, MenuRoute::TextField},
      {"Copy, field", {EditCommand::Copy}, true, MenuRoute::TextField},
      {"Paste, field", {EditCommand::Paste}, true, MenuRoute::TextField},
      {"Copy, no field", {EditCommand::Copy}, false, MenuRoute::Queue},
      {"Delete, field", {EditCommand::Delete}, true, MenuRoute::Queue},
      {"Undo, field", {EditCommand::Undo}, true, MenuRoute::TextField},
      {"Redo, field", {EditCommand::Redo}, true, MenuRoute::TextField},
      {"Undo, no field", {EditCommand::Undo}, false, MenuRoute::Queue},
      {"Save, field", {FileAction{FileAction::Save{}}}, true, MenuRoute::Queue},
  };
  // Focus alone does not send a command to the field: Delete and Save go to the queue even while
  // one is edited.
  for (const auto& row : routes) EXPECT_EQ(menu_route(row.action, row.text_focus), row.route) << row.label;

  // A field being edited in the frame: each command is drained before it is drawn.
  HeadlessFrames gui;
  App& app = gui.app();
  auto clipboard = std::make_unique<test::RecordingClipboard>();
  // The reference is taken before the clipboard moves into the application, which owns it from
  // then on; the test uses it to set what the desktop offers.
  test::RecordingClipboard& desktop = *clipboard;
  app.system_clipboard = std::move(clipboard);
  std::string text = "gain";
  // These frames bypass gui.frame(), so the application's own frame does not run and queued
  // actions stay there to be checked. The event is drained after NewFrame, which refreshes
  // WantTextInput, and before the field is drawn, so the field can act on it in the same frame.
  auto frame = [&](const char* chosen = nullptr) {
    ImGui::NewFrame();
    if (chosen) app.menu.bar.push_event(id_of(app.menu, chosen));
    FrameIo io;
    drain_menu_events(app, io, ImGui::GetIO().WantTextInput);
    ImGui::Begin("Field");
    // Focus is requested only as the window appears. Taking it selects the whole text through
    // AutoSelectAll, which is why the first Copy yields all of "gain".
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    input_text("##name", text, ImGuiInputTextFlags_AutoSelectAll);
    ImGui::End();
    ImGui::Render();
  };
  // A focus request may take effect only in a later frame, and WantTextInput follows the active
  // field later still. Without these frames the first command would find no field and go to the
  // queue.
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);

  frame("Copy");
  EXPECT_STREQ(ImGui::GetClipboardText(), "gain");
  EXPECT_EQ(text, "gain");
  frame("Paste");  // the desktop clipboard holds no text: nothing happens
  EXPECT_EQ(text, "gain");
  frame("Delete");  // still the sheet's
  EXPECT_EQ(queued_actions(app), (std::vector<std::string>{"Edit(Delete)"}));
  desktop.texts = {"k\n1"};
  frame("Paste");  // replaces the selection; a line break cannot enter a single line
  EXPECT_EQ(text, "k1");
  frame("Cut");  // nothing selected: the whole text
  EXPECT_EQ(text, "");
  EXPECT_STREQ(ImGui::GetClipboardText(), "k1");
  // The characters go straight to ImGui because this test's frames do not pass through feed_input.
  // Both arrive in one frame yet remain separate steps of the field's history: Undo gives "a", not
  // "".
  ImGui::GetIO().AddInputCharactersUTF8("ab");
  frame();
  EXPECT_EQ(text, "ab");
  frame("Undo");  // the field's own history of typing, not the sheet's
  EXPECT_EQ(text, "a");
  frame("Redo");
  EXPECT_EQ(text, "ab");
  // The queue still holds only the earlier Delete, so none of the commands given to the field also
  // reached the sheet.
  EXPECT_EQ(queued_actions(app), (std::vector<std::string>{"Edit(Delete)"}));
}

// A press ends in one of three ways: it becomes an item's event and is removed, it is removed
// without an event because the field reads the key itself, or it stays for other handlers.
// Modifiers must match exactly, so Ctrl+Alt+N is not taken for Ctrl+N.
TEST(MenuBar, KeyEquivalentsBecomeTheirItemsEvents) {
  NativeMenu menu = build_native_menu();
  const struct {
    const char* label;
    FrameInput input;
    bool text_focus;
    const char* item;  // the event made; nullptr: none
    bool taken;        // removed from the frame's presses
  } cases[] = {
      {"Ctrl+N", key(GLFW_KEY_N, true), false, "New", true},
      {"Ctrl+Shift+Z", key(GLFW_KEY_Z, true, true), false, "Redo", true},
      {"Ctrl+Q", key(GLFW_KEY_Q, true), false, "Quit Quorvane", true},
      {"Ctrl+Z in a field: the field's own key", key(GLFW_KEY_Z, true), true, nullptr, true},
      {"Ctrl+Shift+Z in a field, which reads no such key", key(GLFW_KEY_Z, true, true), true, "Redo", true},
      {"Ctrl+C in a field: the field's own key", key(GLFW_KEY_C, true), true, nullptr, true},
      {"Ctrl+Shift+S", key(GLFW_KEY_S, true, true), false, "Save As\u2026", true},
      {"Ctrl+Alt+N", key(GLFW_KEY_N, true, false, true), false, nullptr, false},
      {"Ctrl+Super+Z", key(GLFW_KEY_Z, true, false, false, true), false, nullptr, false},
      {"N alone", key(GLFW_KEY_N, false), false, nullptr, false},
  };
  for (const auto& c : cases) {
    // Worked on as a copy, because taking a key equivalent removes its press from the input and
    // the cases are const.
    FrameInput input = c.input;
    take_key_equivalents(menu, input, c.text_focus);
    const auto event = menu.bar.take_event();
    EXPECT_EQ(event ? menu.bar.find(*event)->text : "", c.item ? c.item : "") << c.label;
    EXPECT_EQ(input.presses.empty(), c.taken) << c.label;
    // One press makes one event at most. This also shows that the bar, which the cases share, is
    // empty before the next one.
    EXPECT_FALSE(menu.bar.take_event()) << c.label;
  }
}

TEST(MenuBar, CtrlZUndoesOnce) {
  HeadlessFrames gui;
  App& app = gui.app();
  const ObjectId block = app.project.main_sheet().blocks.front().id;
  app.selection.blocks = {block};
  app.push_action({EditCommand::RotateCw});
  gui.frame();
  // Each rotation gets a frame of its own, so the history holds two steps: 0 to 90 and 90 to 180
  // degrees.
  app.push_action({EditCommand::RotateCw});
  gui.frame();
  const auto rotation = [&] { return app.project.main_sheet().blocks.front().transform.rotation; };
  ASSERT_EQ(rotation(), Rotation::OneEighty);
  // Ctrl+Z is both the menu's Undo and the configurable undo: the menu takes it.
  gui.frame(key(GLFW_KEY_Z, true));
  // One step back from 180 is 90. If the configurable shortcut had acted as well, both rotations
  // would be undone and the block would be back at 0.
  EXPECT_EQ(rotation(), Rotation::Ninety);
  gui.frame(key(GLFW_KEY_Z, true, true));
  EXPECT_EQ(rotation(), Rotation::OneEighty);
}

TEST(MenuBar, StateFollowsTheWindowsAndTheSheet) {
  HeadlessFrames gui;
  App& app = gui.app();
  const MainMenu& bar = app.menu.bar;
  const auto& views = app.menu.view_check_ids;
  // The check marks are brought up to date while a frame runs, so a frame must come between
  // changing a flag and reading its mark.
  gui.frame();
  for (const std::string& id : views) EXPECT_FALSE(bar.find(id)->checked);
  app.show_terminal = true;
  // This flag belongs to the sheet and show_terminal to the application; the marks have to follow
  // both. Entry 0 is checked afterwards to show that an unrelated mark stays off.
  app.project.main_sheet().show_signal_types = true;
  gui.frame();
  EXPECT_TRUE(bar.find(views[1])->checked);
  EXPECT_TRUE(bar.find(views[4])->checked);
  EXPECT_FALSE(bar.find(views[0])->checked);

  // "Save As…" stays offered whatever the path: saved, in capitals, never saved.
  const MenuItem* save_as = named(bar.menus(), "Save As\u2026");
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv_menu_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"a.json", "A.JSON"}) std::ofstream(dir / name) << "{}";
  for (const std::string& path : {(dir / "a.json").string(), (dir / "A.JSON").string(), std::string("untitled_1")}) {
    // Only the path changes; no project is loaded or saved. The item pointer was fetched once
    // before the loop, so reading it after each frame relies on frames updating the menu's items
    // in place.
    app.project.path = path;
    gui.frame();
    EXPECT_TRUE(save_as->enabled) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
