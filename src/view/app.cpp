#include "view/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/edit_commands.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/hardware_actions.h"
#include "control/terminal_output.h"
#include "view/fonts.h"
#include "view/kept_text.h"
#include "view/frame_front.h"
#include "view/frame_hooks.h"
#include "view/panels.h"
#include "view/system_clipboard.h"
#include "view/theme.h"
#include "view/widgets.h"

namespace qv {

App::App(ImGuiContext& gui) : App(gui, install_fonts(*gui.IO.Fonts)) {}

namespace {

// The screen services of a GUI context.
class ImGuiScreen final : public ScreenServices {
 public:
  explicit ImGuiScreen(const ImGuiContext& gui) : gui_(gui) {}
  bool visuals_are_dark() const override { return qv::visuals_are_dark(gui_.Style); }

 private:
  const ImGuiContext& gui_;
};

}  // namespace

App::App(ImGuiContext& gui, CanvasFonts installed) : AppState(std::make_unique<ImGuiScreen>(gui)), fonts(installed) {
  system_clipboard = std::make_unique<GlfwClipboard>();
  menu = build_native_menu();
}

void App::update(Window& window) {
  FrameIo io{window.input(), {}, {}, window.should_close()};
  run_frame(io);
  window.request_close(io.close_requested);
  // The title is the same in most frames; the window hears only of changes.
  if (io.title != shown_title_) {
    window.set_title(io.title);
    shown_title_ = io.title;
    // Another window that finds a probe this one holds names it by its title.
    if (hardware_services.probe_claims) hardware_services.probe_claims->rename(io.title);
  }
  if (io.repaint_within) window.request_repaint(*io.repaint_within);
}

void App::run_frame(FrameIo& io) {
  // The presses that followed a menu shortcut in the last frame come first; while a file
  // panel or a question waits for its answer, every key goes nowhere.
  io.input.presses.insert(io.input.presses.begin(), later_presses_.begin(), later_presses_.end());
  later_presses_.clear();
  // Keys typed for a field that went away without the user reach no one either.
  const bool clicked = std::ranges::any_of(ImGui::GetIO().MouseClicked, [](bool c) { return c; });
  const bool held_for_field = typing_guard_.begin_frame(clicked || moves_the_keyboard(io.input));
  const bool text_focus = ImGui::GetIO().WantTextInput || held_for_field;
  if (held_for_field) drop_keyboard_input();
  if (dialog_pending(*this) || held_for_field) io.input.presses.clear();
  later_presses_ = take_key_equivalents(menu, io.input, text_focus);
  if (!later_presses_.empty()) io.request_repaint(0);
  drain_menu_events(*this, io, text_focus);
  sync_menu_state(*this);
  io.title = window_title(project.path, modified);
  toggle_search_on_key(*this, io.input);
  // The About and settings windows take the keys pressed while they are open (the
  // settings window captures one as a shortcut): none acts on the sheet behind them.
  const bool modal = show_about || show_settings;
  if (!text_focus && !modal) test_configurable_shortcuts(*this, io.input);
  run_debug_keys(*this, io.input, text_focus || modal);
  pump_terminal_output(terminal);
  take_chip_identification(*this);
  take_stop_outcomes(*this);
  // The console's duration and time step are set by simulation runs and by the live
  // stream (the catalogue has no "SolverConfig" block to read them from).
  take_telemetry(*this);

  perform_frame_actions(*this);
  collect_background_results(*this);

  // A panel or question of this frame's actions takes the keys its widgets would get.
  if (dialog_pending(*this)) {
    io.input.presses.clear();
    drop_keyboard_input();
  }
  draw_frame(*this, io);
  show_unsaved_changes_and_close_request(*this, io.close_requested);
  typing_guard_.end_frame(text_field_has_keyboard());
  // A field whose typing Escape gave up has its text from before the edit back; the
  // undo step it recorded goes too, leaving the project as it was before the edit.
  if (const std::optional<std::uint64_t> step = take_given_up_edit_step(); step && undo_history.state() == *step) {
    apply_history_step(*this, HistoryDirection::Undo);
    if (!undo_history.redo_stack.empty()) undo_history.redo_stack.pop_back();
  }
}

}  // namespace qv
