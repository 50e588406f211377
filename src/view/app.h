// The application object: the state of the actions (control/app_state.h) with what
// only the screen needs: the canvas view, the menu bar, fonts and textures. Built
// once, on the main thread, before the first frame; only the main thread touches it
// afterwards, background threads reach it through channels.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "control/app_state.h"
#include "view/canvas_painter.h"  // CanvasFonts
#include "view/canvas_view.h"
#include "view/menu_bar.h"
#include "view/texture_cache.h"
#include "view/window.h"

struct ImGuiContext;

namespace qv {

// What one frame takes from the native window and gives back to it.
struct FrameIo {
  FrameInput input;                      // key presses and modifiers of this frame
  std::string title;                     // the window title the frame set
  std::optional<double> repaint_within;  // seconds within which to draw the next frame
  bool close_requested = false;          // in: the window was asked to close; out: it closes
  void request_repaint(double seconds) { repaint_within = repaint_within ? std::min(*repaint_within, seconds) : seconds; }
};

struct App : AppState {
  CanvasView canvas_view;
  NativeMenu menu;

  // ---- GUI resources ----
  CanvasFonts fonts;
  TextureCache textures;  // SVG images, the only image loader the application installs

  // App::new: installs the fonts on `gui` (which must not have drawn a frame yet),
  // sets up the state of the actions (AppState) with the screen services of `gui`
  // and the desktop's clipboard, and builds the menu. Never fails: loading problems
  // leave empty catalogues or default settings.
  explicit App(ImGuiContext& gui);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame, between the window's begin_frame and end_frame: drains the inputs,
  // performs the queued actions in order, collects background results, then draws the
  // strips, the canvas with the active sheet and the windows (view/panels.h).
  void update(Window& window);
  // The same frame without a native window: input in, title and repaint request out.
  void run_frame(FrameIo& io);

 private:
  App(ImGuiContext& gui, CanvasFonts installed);
  std::string shown_title_;  // the title last sent to the window
  std::vector<KeyEvent> later_presses_;  // presses after a menu key equivalent: the next frame's
  TypingGuard typing_guard_;             // keys typed for a field that went away go nowhere
};

}  // namespace qv
