// The application object: the open project with the active sheet and the canvas
// view, the interface state (control/ui_state.h), the terminal, the service channel
// and the menu bar. Built once, on the main thread, before the first frame; only the
// main thread touches it afterwards, background threads reach it through channels.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "control/action_handler/file_dialog.h"
#include "control/hardware_services.h"
#include "control/ui_state.h"
#include "model/project.h"
#include "service/terminal_state.h"
#include "view/canvas_painter.h"  // CanvasFonts
#include "view/canvas_view.h"
#include "view/menu_bar.h"
#include "view/system_clipboard.h"
#include "view/texture_cache.h"
#include "view/window.h"

struct ImGuiContext;

namespace qv {

// Both ends of the channel over which background work started by the frame reports
// status lines; the frame hands clones of the sender out and drains the receiver.
struct ServiceChannel {
  Sender<std::string> sender;
  Receiver<std::string> receiver;
};

// What one frame takes from the native window and gives back to it.
struct FrameIo {
  FrameInput input;                      // key presses and modifiers of this frame
  std::string title;                     // the window title the frame set
  std::optional<double> repaint_within;  // seconds within which to draw the next frame
  bool close_requested = false;          // in: the window was asked to close; out: it closes
  void request_repaint(double seconds) { repaint_within = repaint_within ? std::min(*repaint_within, seconds) : seconds; }
};

struct App : UiState {
  // ---- Document ----
  Project project;
  SheetId active_sheet;
  std::vector<SheetId> navigation_stack;  // the path of opened sheets, main sheet first
  CanvasView canvas_view;
  bool modified = false;    // unsaved changes
  bool ports_dirty = false;  // run port synchronisation before the next drawing
  // The project names used since start-up (untitled names and paths), which keep new
  // untitled names unique.
  std::vector<std::string> project_names;

  // ---- File panels ----
  std::unique_ptr<FileDialogs> file_dialogs = std::make_unique<ZenityFileDialogs>();
  std::optional<PendingFilePanel> file_panel;  // the open panel of a file action

  // ---- Terminal, service channel, hardware services, menu, system clipboard ----
  TerminalState terminal;
  ServiceChannel service_channel;
  HardwareServices hardware_services = installed_hardware_services();
  NativeMenu menu;
  std::unique_ptr<SystemClipboard> system_clipboard = std::make_unique<GlfwClipboard>();

  // ---- GUI resources ----
  CanvasFonts fonts;
  TextureCache textures;  // SVG images, the only image loader the application installs

  // App::new: installs the fonts on `gui` (which must not have drawn a frame yet),
  // loads the start-up state, starts the update check, makes a new project with its
  // ProjectSettings block under the first untitled name, synchronises ports, and sets up navigation, terminal,
  // service channel and menu. Never fails: loading problems leave empty catalogues or
  // default settings.
  explicit App(ImGuiContext& gui);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame, between the window's begin_frame and end_frame: drains the inputs,
  // performs the queued actions in order, collects background results, then draws the
  // strips, the canvas with the active sheet and the windows (view/panels.h).
  void update(Window& window);
  // The same frame without a native window: input in, title and repaint request out.
  void run_frame(FrameIo& io);

  // Records a copy of `sheet`, the active sheet as it is before an edit, as an undo
  // step of the active sheet, and marks the project changed and the ports for
  // synchronisation.
  void push_undo_snapshot(const Sheet& sheet);

 private:
  App(ImGuiContext& gui, CanvasFonts installed);
  std::string shown_title_;  // the title last sent to the window
};

}  // namespace qv
