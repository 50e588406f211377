// The front of the frame: everything before the dispatch of the queued actions (the
// window title, the search key, the debug keys, the terminal's output), and the
// collection of background results after it.
#pragma once

#include <string>
#include <string_view>

#include "control/key_input.h"
#include "control/ui_state.h"

namespace qv {

struct App;

// "Quorvane - {name}{ *}": the last component of `path` when it is a plain name (read
// as UTF-8 with invalid bytes replaced), else the whole path; " *" while modified.
std::string window_title(std::string_view path, bool modified);

// Ctrl+F (other modifiers ignored) opens or closes the search window; closing it
// empties its query, rows and row choice.
void toggle_search_on_key(UiState& state, const FrameInput& input);

// A file panel or a question (a file changed on disk, unsaved changes) waits for the
// user's answer: the window is dimmed as for a modal dialog, and what the user types
// or clicks meanwhile reaches neither the shortcuts, the fields nor the canvas. The
// desktop's file chooser takes a moment to appear; a name typed before it does must
// not edit the diagram behind it.
bool dialog_pending(const App& app);

// The configurable shortcuts (the caller skips them while a text field has the
// keyboard): redo, else undo, at once on the active sheet; then the first of rotate_cw,
// rotate_ccw, selector (the tool changes at once) and label that was pressed. Copy, paste
// and cut are the canvas's.
void test_configurable_shortcuts(App& app, const FrameInput& input);

// The fixed id of the synthetic finding of the debug key B (names no block).
ObjectId debug_synthetic_block_id();

// With the debug switch on, no chip-mismatch window open and no text field editing:
// Ctrl+Shift+M or Ctrl+Shift+B (exactly those modifiers) open the chip-mismatch window
// as if an STM32F405RG had been identified; B makes sure there is a blocking finding.
void run_debug_keys(App& app, const FrameInput& input, bool text_focus);

// After the dispatch: the log lines into the terminal (opening it for an error line),
// then the results of the update check, of a toolchain installation and the port
// synchronisation.
void collect_background_results(App& app);

}  // namespace qv
