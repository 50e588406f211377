// Compiled on its own (src/CMakeLists.txt keeps it out of the unity batches): the X11
// headers' macros stay in this file.
#include "view/display_events.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>

// GLFW's native access on X11, as glfw3native.h declares it (which would also want the
// RandR extension's headers, not needed here).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace qv {

namespace {

Display* display_of(void* d) { return static_cast<Display*>(d); }

int glfw_mods(unsigned state) {
  int mods = 0;
  if (state & ShiftMask) mods |= GLFW_MOD_SHIFT;
  if (state & ControlMask) mods |= GLFW_MOD_CONTROL;
  if (state & Mod1Mask) mods |= GLFW_MOD_ALT;
  if (state & Mod4Mask) mods |= GLFW_MOD_SUPER;
  return mods;
}

// GLFW's buttons: 1 primary, 2 middle, 3 secondary; 4 to 7 scroll; from 8 on the
// fourth button and up.
int glfw_button(unsigned button) {
  switch (button) {
    case Button1: return GLFW_MOUSE_BUTTON_LEFT;
    case Button2: return GLFW_MOUSE_BUTTON_MIDDLE;
    case Button3: return GLFW_MOUSE_BUTTON_RIGHT;
    default: return button >= 8 ? static_cast<int>(button) - 5 : -1;
  }
}

struct Reading {
  Window window;
  const std::array<int, 256>* glfw_keys;
  std::vector<DisplayEvent> events;
};

// Called by XCheckIfEvent for each event in the queue (and those it reads meanwhile),
// with the display locked: notes the event and takes none.
int note_event(Display*, XEvent* e, XPointer arg) {
  Reading& r = *reinterpret_cast<Reading*>(arg);
  DisplayEvent d;
  switch (e->type) {
    case KeyPress:
    case KeyRelease:
      d.kind = e->type == KeyPress ? DisplayEvent::Kind::KeyDown : DisplayEvent::Kind::KeyUp;
      d.ours = e->xkey.window == r.window && !e->xkey.send_event;
      d.code = e->xkey.keycode;
      d.time = e->xkey.time;
      d.glfw_key = (*r.glfw_keys)[e->xkey.keycode & 0xFF];
      d.mods = glfw_mods(e->xkey.state);
      break;
    case ButtonPress:
    case ButtonRelease:
      d.kind = e->type == ButtonPress ? DisplayEvent::Kind::ButtonDown : DisplayEvent::Kind::ButtonUp;
      d.ours = e->xbutton.window == r.window && !e->xbutton.send_event;
      d.code = e->xbutton.button;
      d.time = e->xbutton.time;
      d.glfw_button = glfw_button(e->xbutton.button);
      d.mods = glfw_mods(e->xbutton.state);
      break;
    default: break;
  }
  r.events.push_back(d);
  return False;
}

// Whether GLFW opened an input method as it started: where the locale is supported, the
// display's input method (XMODIFIERS, else the locale's own compose handling) when it
// offers the style GLFW asks for. Asked again the same way, then closed.
bool glfw_has_input_method(Display* d) {
  if (!XSupportsLocale()) return false;
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  if (!im) return false;
  bool usable = false;
  XIMStyles* styles = nullptr;
  if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) == nullptr && styles) {
    for (unsigned i = 0; i < styles->count_styles; ++i)
      usable |= styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing);
    XFree(styles);
  }
  XCloseIM(im);
  return usable;
}

}  // namespace

std::unique_ptr<DisplayEvents> DisplayEvents::of(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window x_window = display ? glfwGetX11Window(window) : 0;
  if (!display || !x_window) return nullptr;
  return std::unique_ptr<DisplayEvents>(new DisplayEvents(display, x_window));
}

DisplayEvents::DisplayEvents(void* display, unsigned long window) : display_(display), window_(window) {
  Display* d = display_of(display_);
  Bool supported = False;
  rules_.autorepeat_detected = XkbGetDetectableAutoRepeat(d, &supported) == True;
  rules_.input_method = glfw_has_input_method(d);
  glfw_keys_.fill(-1);
  for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key) {
    const int code = glfwGetKeyScancode(key);
    if (code > 0 && code < 256 && glfw_keys_[static_cast<std::size_t>(code)] < 0)
      glfw_keys_[static_cast<std::size_t>(code)] = key;
  }
}

void DisplayEvents::wait(double seconds) {
  Display* d = display_of(display_);
  if (XPending(d) > 0) return;
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::ceil(std::clamp(seconds, 0.0, 3600.0) * 1000)));
}

std::vector<DisplayEvent> DisplayEvents::waiting() {
  Reading reading{static_cast<Window>(window_), &glfw_keys_, {}};
  XEvent unused;
  XCheckIfEvent(display_of(display_), &unused, note_event, reinterpret_cast<XPointer>(&reading));
  return std::move(reading.events);
}

}  // namespace qv
