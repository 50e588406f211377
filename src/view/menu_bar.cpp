/*
 * Builds the menu bar once and, frame by frame, turns chosen items and shortcut presses into
 * effects. build_native_menu fills the bar together with a map from item id to action; items
 * without an action have their ids kept in named fields instead. Mouse choices and shortcut
 * presses meet in the bar's event queue as plain ids, which drain_menu_events resolves through the
 * map first and the named ids second. Check marks are only a copy of the window and sheet flags,
 * so sync_menu_state has to run after those flags change.
 */
#include "view/menu_bar.h"

#include <iterator>
#include <utility>

#include "control/action_handler/file_examples.h"
#include "view/app.h"
#include "view/widgets.h"

namespace qv {

namespace {

// Positions in view_check_ids, so the order must match the texts in view_menu. The enum is
// unscoped so that its values index the array without a cast.
enum ViewItem : std::size_t { AnalysisConsole, Terminal, ExecutionOrder, BlockIds, SignalTypes };

// Fills one menu, recording each item's action under the id the item was given.
class MenuBuilder {
 public:
  // The submenu takes its id here, before its items take theirs: the application menu gets "1",
  // its About item "2" and Quit "3", as a separator uses up no id.
  MenuBuilder(NativeMenu& menu, std::string title, std::optional<Icon> image = {})
      : menu_(menu), submenu_(menu.bar.make_item(MenuItemKind::Submenu, std::move(title), {}, image)) {}

  // An item that queues `action`; returns its id.
  std::string action(std::string text, Action action, std::optional<Icon> image = {},
                     std::optional<MenuShortcut> shortcut = {}) {
    std::string id = item(MenuItemKind::Plain, std::move(text), shortcut, image);
    // The id is copied as the key because it is still returned. Ids are unique, so emplace never
    // meets an existing key.
    menu_.item_actions.emplace(id, std::move(action));
    return id;
  }
  // An item whose effect the frame looks up by its id; returns the id.
  std::string item(MenuItemKind kind, std::string text, std::optional<MenuShortcut> shortcut = {},
                   std::optional<Icon> image = {}) {
    submenu_.items.push_back(menu_.bar.make_item(kind, std::move(text), shortcut, image));
    // Returned as a copy: a reference into items would dangle once a later push_back reallocates.
    return submenu_.items.back().id;
  }
  void separator() { submenu_.items.push_back(MainMenu::separator()); }
  void add(MenuItem submenu) { submenu_.items.push_back(std::move(submenu)); }
  // Moves the submenu out, so the builder must not be used afterwards. Ids already handed out are
  // separate strings and stay good.
  MenuItem finish() { return std::move(submenu_); }

 private:
  NativeMenu& menu_;
  MenuItem submenu_;
};

template <class Kind>
Action file(Kind kind) {
  return {FileAction{kind}};
}
template <class Kind>
Action hardware(Kind kind) {
  return {HardwareAction{kind}};
}
Action edit(EditCommand command) { return {command}; }

constexpr MenuShortcut ctrl(char letter) { return {letter, false}; }
constexpr MenuShortcut ctrl_shift(char letter) { return {letter, true}; }

// Both items are made with item() rather than action(), so they have no entry in item_actions and
// perform_menu_event recognises them by the ids stored here.
MenuItem application_menu(NativeMenu& m) {
  MenuBuilder menu(m, "Quorvane");
  m.about_id = menu.item(MenuItemKind::Plain, "About Quorvane");
  menu.separator();
  m.quit_id = menu.item(MenuItemKind::Plain, "Quit Quorvane", ctrl('Q'));
  return menu.finish();
}

MenuItem file_menu(NativeMenu& m) {
  MenuBuilder menu(m, "File");
  menu.action("New", file(FileAction::New{}), Icon::New, ctrl('N'));
  menu.action("Open", file(FileAction::Open{}), Icon::Open, ctrl('O'));
  // A second builder on the same NativeMenu: the examples' actions land in the same map as those
  // of the File items, though they sit one menu deeper.
  MenuBuilder examples(m, "Open Example", Icon::Library);
  // The action carries the index into k_builtin_examples, not the title, so the index is what must
  // stay in step with that table.
  for (std::uint64_t i = 0; i < k_builtin_examples.size(); ++i)
    examples.action(std::string(k_builtin_examples[i].title), file(FileAction::OpenExample{i}));
  // Added only once complete, since the finished submenu is moved into the File menu.
  menu.add(examples.finish());
  menu.action("Save", file(FileAction::Save{}), Icon::Save, ctrl('S'));
  menu.action("Save As\u2026", file(FileAction::SaveAs{}), Icon::SaveAs, ctrl_shift('S'));
  menu.separator();
  menu.action("Export to STM32 Code", file(FileAction::ExportStm32Code{}), Icon::ExportStm32);
  menu.action("Export to Desktop Code", file(FileAction::ExportDesktopCode{}), Icon::ExportDesktop);
  menu.action("Export to PDF File", file(FileAction::ExportPdf{}), Icon::ExportPdf);
  return menu.finish();
}

MenuItem edit_menu(NativeMenu& m) {
  MenuBuilder menu(m, "Edit");
  menu.action("Undo", edit(EditCommand::Undo), Icon::Undo, ctrl('Z'));
  menu.action("Redo", edit(EditCommand::Redo), Icon::Redo, ctrl_shift('Z'));
  menu.separator();
  menu.action("Cut", edit(EditCommand::Cut), Icon::Cut, ctrl('X'));
  menu.action("Copy", edit(EditCommand::Copy), Icon::Copy, ctrl('C'));
  menu.action("Paste", edit(EditCommand::Paste), Icon::Paste, ctrl('V'));
  // No shortcut from here down, so take_key_equivalents claims no key for these items and leaves
  // their presses in the input.
  menu.action("Delete", edit(EditCommand::Delete), Icon::Delete);
  menu.separator();
  menu.action("Rotate CW", edit(EditCommand::RotateCw), Icon::RotateCw);
  menu.action("Rotate CCW", edit(EditCommand::RotateCcw), Icon::RotateCcw);
  menu.action("Flip Horizontal", edit(EditCommand::FlipHorizontal), Icon::FlipH);
  menu.action("Flip Vertical", edit(EditCommand::FlipVertical), Icon::FlipV);
  return menu.finish();
}

MenuItem run_menu(NativeMenu& m) {
  MenuBuilder menu(m, "Run");
  menu.action("Simulate", {Action::Simulate{}}, Icon::Simulate);
  menu.separator();
  menu.action("Program STM32", hardware(HardwareAction::Program{}), Icon::ProgramStm32);
  menu.action("Restart", hardware(HardwareAction::Restart{}), Icon::Restart);
  menu.action("E-Stop", hardware(HardwareAction::EmergencyStop{}), Icon::Stop);
  return menu.finish();
}

MenuItem view_menu(NativeMenu& m) {
  MenuBuilder menu(m, "View\u00A0");  // a no-break space: the title is six bytes long
  const char* texts[] = {"Analysis Console", "Terminal", "Show Execution Order", "Show Block IDs",
                         "Show Signal Types"};
  // Writes one id per text by position; a sixth text needs a larger view_check_ids and a matching
  // ViewItem.
  for (std::size_t i = 0; i < std::size(texts); ++i) m.view_check_ids[i] = menu.item(MenuItemKind::Check, texts[i]);
  return menu.finish();
}

// Where the menu bar is drawn in the window rather than by the desktop, Help lists the
// two windows that tell the user about the program: its keys and what it is.
MenuItem help_menu(NativeMenu& m) {
  MenuBuilder menu(m, "Help");
  m.shortcuts_help_id = menu.item(MenuItemKind::Plain, "Keyboard Shortcuts");
  m.help_about_id = menu.item(MenuItemKind::Plain, "About Quorvane");
  return menu.finish();
}

bool is_redo(const Action& action) {
  const EditCommand* command = std::get_if<EditCommand>(&action.kind);
  return command && *command == EditCommand::Redo;
}

// Covers just the five commands that menu_route sends to a field; any other command falls through
// to default and does nothing.
void hand_to_text_field(App& app, EditCommand command) {
  switch (command) {
    case EditCommand::Cut: send_to_text_field(TextFieldCommand::Cut); return;
    case EditCommand::Copy: send_to_text_field(TextFieldCommand::Copy); return;
    case EditCommand::Paste:
      // Nothing to paste, nothing happens.
      if (auto text = app.system_clipboard->text(); text && !text->empty())
        send_to_text_field(TextFieldCommand::Paste, std::move(*text));
      return;
    case EditCommand::Undo: undo_in_text_field(false); return;
    case EditCommand::Redo: undo_in_text_field(true); return;
    default: return;
  }
}

// An id found neither in the map nor among the named ids is dropped without effect.
void perform_menu_event(App& app, FrameIo& io, const std::string& id, bool text_focus) {
  const NativeMenu& menu = app.menu;
  if (auto found = menu.item_actions.find(id); found != menu.item_actions.end()) {
    const Action& action = found->second;
    // The TextField route is given only to actions holding an EditCommand, so the std::get below
    // cannot throw.
    if (menu_route(action, text_focus) == MenuRoute::TextField)
      hand_to_text_field(app, std::get<EditCommand>(action.kind));
    else
      app.push_action(action);
    return;
  }
  const auto& views = menu.view_check_ids;
  if (id == views[AnalysisConsole]) {
    app.show_analysis_console = !app.show_analysis_console;
    // Opening the console also turns both panes on; closing it leaves their flags as they are.
    if (app.show_analysis_console) app.show_signal_monitor = app.show_analysis_pane = true;
  } else if (id == views[Terminal]) {
    app.show_terminal = !app.show_terminal;
  } else if (id == views[ExecutionOrder]) {
    // Queued rather than flipped here, so the check mark follows only once the sheet's own flag
    // has changed.
    app.push_action({ViewToggle::ExecutionOrder});
  } else if (id == views[BlockIds]) {
    app.push_action({ViewToggle::BlockIds});
  } else if (id == views[SignalTypes]) {
    app.push_action({ViewToggle::SignalTypes});
  } else if (id == menu.about_id || id == menu.help_about_id) {
    app.show_about = true;
  } else if (id == menu.shortcuts_help_id) {
    app.settings_tab = SettingsTab::Shortcuts;
    app.show_settings = true;
  } else if (id == menu.quit_id) {
    io.close_requested = true;
  }
}

}  // namespace

// The order of the appends is the order on the bar, left to right.
NativeMenu build_native_menu() {
  NativeMenu m;
  m.bar.append(application_menu(m));
  m.bar.append(file_menu(m));
  m.bar.append(edit_menu(m));
  m.bar.append(run_menu(m));
  m.bar.append(view_menu(m));
  m.bar.append(help_menu(m));
  return m;
}

MenuRoute menu_route(const Action& action, bool text_focus) {
  const EditCommand* command = std::get_if<EditCommand>(&action.kind);
  const bool field_command = command && (*command == EditCommand::Cut || *command == EditCommand::Copy ||
                                         *command == EditCommand::Paste || *command == EditCommand::Undo ||
                                         *command == EditCommand::Redo);
  return field_command && text_focus ? MenuRoute::TextField : MenuRoute::Queue;
}

// Makes at most one event per call. With no text focus, presses of a plain A, Ctrl+S and Ctrl+N
// leave A in `input`, push the Save event and return Ctrl+N.
std::vector<KeyEvent> take_key_equivalents(NativeMenu& menu, FrameInput& input, bool text_focus) {
  std::vector<KeyEvent> kept;
  for (auto press = input.presses.begin(); press != input.presses.end(); ++press) {
    const MenuItem* item = menu.bar.item_for_key(*press);
    if (!item) {
      kept.push_back(*press);
      continue;
    }
    // Quit has a shortcut but no action, so the lookup can fail; to_field is then false, and
    // is_redo is not reached with the end iterator.
    const auto action = menu.item_actions.find(item->id);
    const bool to_field =
        action != menu.item_actions.end() && menu_route(action->second, text_focus) == MenuRoute::TextField;
    // The fields read Ctrl+Z, Ctrl+X, Ctrl+C and Ctrl+V themselves, but redo by Ctrl+Y
    // only: Ctrl+Shift+Z reaches them as the item's event.
    if (to_field && !is_redo(action->second)) continue;
    menu.bar.push_event(item->id);
    // Copied before the next line replaces input.presses, which invalidates `press`.
    std::vector<KeyEvent> later(std::next(press), input.presses.end());
    input.presses = std::move(kept);
    return later;
  }
  // No item event was made, yet presses left to a text field have still been dropped from the
  // list.
  input.presses = std::move(kept);
  return {};
}

void drain_menu_events(App& app, FrameIo& io, bool text_focus) {
  while (auto id = app.menu.bar.take_event()) perform_menu_event(app, io, *id, text_focus);
}

// The display marks come from the active sheet, so switching sheets can change them without any
// menu event.
void sync_menu_state(App& app) {
  const Sheet& sheet = app.project.sheet(app.active_sheet);
  MainMenu& bar = app.menu.bar;
  const auto& views = app.menu.view_check_ids;
  bar.set_checked(views[AnalysisConsole], app.show_analysis_console);
  bar.set_checked(views[Terminal], app.show_terminal);
  bar.set_checked(views[ExecutionOrder], sheet.show_execution_order);
  bar.set_checked(views[BlockIds], sheet.show_block_ids);
  bar.set_checked(views[SignalTypes], sheet.show_signal_types);
}

// The chosen id waits in the queue until a later drain, so without this request its effect could
// be held up until something else caused a frame.
void show_native_menu(App& app, FrameIo& io) {
  if (show_main_menu(app.menu.bar, app.textures)) io.request_repaint(0);
}

}  // namespace qv
