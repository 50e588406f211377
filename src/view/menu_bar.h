// The application's menu bar: "Quorvane", "File", "Edit", "Run", "View " and "Help",
// built once at start-up. Its items do not act by themselves: the front of every frame
// turns the chosen items into queued actions or window switches, and then writes the
// check marks back into the menu. Every item is enabled: "Save As…" too, also for a
// project never saved.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/action.h"
#include "control/key_input.h"
#include "view/main_menu.h"

namespace qv {

struct App;
struct FrameIo;

struct NativeMenu {
  MainMenu bar;
  // Every item of the File (the five examples included), Edit and Run menus: 26.
  std::unordered_map<std::string, Action> item_actions;
  std::string about_id;
  std::string quit_id;
  // Help: "Keyboard Shortcuts" (the settings window's Shortcuts tab) and "About Quorvane".
  std::string shortcuts_help_id;
  std::string help_about_id;
  // "Analysis Console", "Terminal", "Show Execution Order", "Show Block IDs", "Show Signal Types".
  std::array<std::string, 5> view_check_ids;
};

// ---- Building ----
NativeMenu build_native_menu();

// ---- Front of the frame ----
// Where an item's action goes: Undo, Redo, Cut, Copy and Paste to the text field that
// holds the keyboard, when one does; every other action, and those five otherwise, to
// the queue.
enum class MenuRoute : std::uint8_t { Queue, TextField };
MenuRoute menu_route(const Action& action, bool text_focus);

// Presses of the shortcuts the menu shows are taken out of `input` and become their
// items' events, as a desktop menu takes its key equivalents before the window sees
// them; nothing else in the frame acts on them again. Undo, Cut, Copy and Paste pressed
// while a text field holds the keyboard are left to the field, which reads the keys
// itself; Redo, whose key the field does not read, becomes the item's event all the same.
// The presses that follow the first item's event in the frame are taken out too and
// returned: they belong to the next frame, which meets them in the state the item's
// action leaves (a file panel that takes every key), as the desktop would deliver them.
std::vector<KeyEvent> take_key_equivalents(NativeMenu& menu, FrameInput& input, bool text_focus);

// Step 1: takes every waiting event, oldest first. An item of the action map queues its
// action, or hands Undo, Redo, Cut, Copy or Paste to the focused text field (Paste only
// with text on the clipboard); "Analysis Console" (with both panes when it opens) and "Terminal" flip
// their windows; the three display items queue their View toggle; "About Quorvane" (in
// either menu) opens the About window; "Keyboard Shortcuts" opens the settings window on
// its Shortcuts tab; "Quit Quorvane" raises the window's close request.
void drain_menu_events(App& app, FrameIo& io, bool text_focus);

// Step 2: the five check marks from the window flags and the active sheet's display
// flags.
void sync_menu_state(App& app);

// ---- Drawing ----
// Draws the bar; a chosen item asks for the next frame at once, which then performs it.
void show_native_menu(App& app, FrameIo& io);

}  // namespace qv
