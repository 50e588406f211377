// The native window: GLFW with an OpenGL 3.3 core context and Dear ImGui on top.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/result.h"
#include "control/key_input.h"
#include "control/passed_over_keys.h"

struct GLFWwindow;

namespace qv {

class DisplayEvents;
class LayerTextures;
class SheetGlyphs;

struct WindowOptions {
  std::string title = "Quorvane";
  std::string app_name{};  // the X11 class of the window; empty: GLFW's default
  int width = 1280;
  int height = 800;
  bool visible = true;
};

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

class Window {
 public:
  // Opens the window and sets up ImGui; fails when no display or GL 3.3 context.
  static Result<Window*> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool should_close() const;
  void request_close(bool close);
  void set_title(const std::string& title);
  void set_icon(const IconImage& icon);

  // Polls events (waiting at most `wait_seconds` when positive, less when a repaint
  // was requested sooner) and starts an ImGui frame.
  void begin_frame(double wait_seconds = 0);
  // The same without waiting, with the pointer at `pointer` and the buttons (primary,
  // secondary, middle) held as given in place of the desktop's, which reports the
  // pointer only to the focused window: frames of a scripted gesture.
  void begin_scripted_frame(Vec2 pointer, std::array<bool, 3> buttons_down);
  // The same with the buttons as the window's button events left them, in their order
  // with the keys: a scripted pointer with buttons pressed through the callbacks.
  void begin_scripted_frame(Vec2 pointer);
  // Asks for the next frame within `seconds` even without input (0: at once).
  void request_repaint(double seconds);
  // The wait asked for since this frame began; negative: none.
  double requested_repaint() const { return repaint_within_; }
  // Renders the ImGui frame and presents it.
  void end_frame() {
    render();
    present();
  }
  // The two halves of end_frame; between them read_pixels sees the new frame.
  void render();
  void present();

  // The key presses of the frame that begin_frame started, with the modifier state.
  const FrameInput& input() const { return input_; }
  // Whether key, character or button events wait for the frames to come.
  bool input_waiting() const { return !queue_.empty(); }

  // The rendered, not yet presented frame's pixels, top row first, RGBA.
  IconImage read_pixels() const;
  GLFWwindow* handle() const { return window_; }

 private:
  explicit Window(GLFWwindow* w);
  // The window's key, character, button and pointer events: into the queue, in order.
  static void key_callback(GLFWwindow* w, int key, int scancode, int action, int mods);
  static void char_callback(GLFWwindow* w, unsigned int c);
  static void button_callback(GLFWwindow* w, int button, int action, int mods);
  static void pointer_callback(GLFWwindow* w, double x, double y);
  // Polls events and the keys and starts the backends' frame, ImGui's still to come.
  void poll_input(double wait_seconds);
  // Hands this frame's share of the queue to ImGui and to input().
  void take_input();
  GLFWwindow* window_;
  FrameInput input_;
  InputQueue queue_;               // events not yet handed to a frame
  std::unique_ptr<DisplayEvents> display_;  // the X display's events before GLFW takes them; none off X
  PassedOverKeys passed_over_;     // and the presses GLFW passes over, put back in their place
  bool held_ = false;              // the last frame took no events: a field was about to take the keyboard
  std::optional<Vec2> pointer_;    // where the pointer events last put the pointer
  double repaint_within_ = -1;     // requested wait before the next frame; negative: none
  std::unique_ptr<LayerTextures> layers_;  // offscreen layers of the plots, in this GL context
  std::unique_ptr<SheetGlyphs> glyphs_;    // the sheet texts' glyph bitmaps, in this GL context
};

// Writes RGBA pixels as a PNG file.
Status save_png(const std::string& path, const IconImage& image);

}  // namespace qv
