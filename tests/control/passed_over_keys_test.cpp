/*
 * Feeds PassedOverKeys with hand-made display events and the GLFW callbacks they led to, and
 * checks the merged order of input events that comes out. For each poll, expect() first receives
 * the display's events with the rules GLFW follows; then each callback goes to key(), character()
 * or button(), and finish() returns what no callback brought out. Each of these calls returns
 * events to hand on, so the tests join the returned lists in call order and compare them as short
 * text.
 */
#include "control/passed_over_keys.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Kind = DisplayEvent::Kind;

// These are the display's key codes, a separate numbering from GLFW's keys: BackSpace is 22 here,
// but appears as 259 (GLFW_KEY_BACKSPACE) in the expected texts.
constexpr unsigned k_backspace_code = 22, k_end_code = 115, k_r_code = 27;

// Builds one display event that carries both numberings of the key. The time is in milliseconds
// and decides the cases: equal times on two presses of a key are what makes GLFW pass the second
// over.
DisplayEvent key_event(Kind kind, unsigned code, int glfw_key, std::uint64_t time) {
  DisplayEvent e;
  e.kind = kind;
  e.ours = true;
  e.code = code;
  e.time = time;
  e.glfw_key = glfw_key;
  return e;
}
DisplayEvent down(unsigned code, int key, std::uint64_t t) { return key_event(Kind::KeyDown, code, key, t); }
DisplayEvent up(unsigned code, int key, std::uint64_t t) { return key_event(Kind::KeyUp, code, key, t); }
// The display's code for the button is 1 while GLFW's left button is 0, hence "B0 b0" in the
// expected text.
DisplayEvent button(Kind kind, std::uint64_t t) {
  DisplayEvent e;
  e.kind = kind;
  e.ours = true;
  e.code = 1;
  e.glfw_button = GLFW_MOUSE_BUTTON_LEFT;
  e.time = t;
  return e;
}

// One of GLFW's callbacks: a key (with its key code), a character or a button.
struct Callback {
  InputEvent event;
  // Kept beside the event because key() takes it as a separate argument; it stays 0 for characters
  // and buttons, whose calls don't use it.
  unsigned keycode = 0;
};
Callback key_cb(int key, unsigned code, int action) { return {{InputEvent::Kind::Key, key, action, 0, {}}, code}; }
Callback char_cb(char c) { return {{InputEvent::Kind::Character, c, GLFW_PRESS, 0, {}}, 0}; }
Callback button_cb(int action) { return {{InputEvent::Kind::Button, GLFW_MOUSE_BUTTON_LEFT, action, 0, {}}, 0}; }

// "P259 R259 c114 B1 b1 T259": presses (P), repeats (T) and releases (R) of GLFW keys,
// characters (c) and button downs (B) and ups (b), in the order handed on.
std::string told(const std::vector<InputEvent>& events) {
  std::string text;
  for (const InputEvent& e : events) {
    if (!text.empty()) text += ' ';
    switch (e.kind) {
      case InputEvent::Kind::Key:
        // Anything that is neither a press nor a repeat is written as a release.
        text += e.action == GLFW_PRESS ? 'P' : e.action == GLFW_REPEAT ? 'T' : 'R';
        break;
      case InputEvent::Kind::Character: text += 'c'; break;
      case InputEvent::Kind::Button: text += e.action == GLFW_PRESS ? 'B' : 'b'; break;
    }
    // The number is the event's own code: the GLFW key, the GLFW button or the character's value,
    // so 'r' gives "c114".
    text += std::to_string(e.code);
  }
  return text;
}

// What is handed on of the display's events when GLFW calls back as given.
TEST(PassedOverKeys, ThePressesGlfwPassesOverArePutBackInTheirPlace) {
  const int bs = GLFW_KEY_BACKSPACE, end = GLFW_KEY_END, r = GLFW_KEY_R;
  // The first flag says that an input method is in use, so that GLFW passes over a press no later
  // than the last one it took; the second says that the server tells repeats apart from real
  // releases. With both false, GLFW itself takes a release and a press close together for a
  // repeat.
  const PassedOverKeys::GlfwRules input_method{true, true}, none{false, true}, no_autorepeat_detection{false, false};
  const struct {
    const char* label;
    PassedOverKeys::GlfwRules rules;
    std::vector<DisplayEvent> display;
    std::vector<Callback> callbacks;
    std::string handed_on;
  } cases[] = {
      {"BackSpace twice in one millisecond: GLFW passes the second over, it comes at the end",
       input_method,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 5),
        up(k_backspace_code, bs, 5)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 R259 P259 R259"},
      {"... and before the End tapped after it",
       input_method,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 5),
        up(k_backspace_code, bs, 5), down(k_end_code, end, 5), up(k_end_code, end, 6)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE),
        key_cb(end, k_end_code, GLFW_PRESS), key_cb(end, k_end_code, GLFW_RELEASE)},
       "P259 R259 P259 R259 P269 R269"},
      {"a press a millisecond later is GLFW's own: nothing is added",
       input_method,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 6),
        up(k_backspace_code, bs, 6)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE),
        key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 R259 P259 R259"},
      {"R twice: the character of the press passed over comes after it",
       input_method,
       {down(k_r_code, r, 9), up(k_r_code, r, 9), down(k_r_code, r, 9), up(k_r_code, r, 9)},
       {key_cb(r, k_r_code, GLFW_PRESS), char_cb('r'), key_cb(r, k_r_code, GLFW_RELEASE), char_cb('r')},
       "P82 c114 R82 P82 c114 R82"},
      {"a click after the taps comes after what was passed over",
       input_method,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 5),
        up(k_backspace_code, bs, 5), button(Kind::ButtonDown, 5), button(Kind::ButtonUp, 5)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE),
        button_cb(GLFW_PRESS), button_cb(GLFW_RELEASE)},
       "P259 R259 P259 R259 B0 b0"},
      {"without an input method GLFW takes every press: nothing is added",
       none,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 5),
        up(k_backspace_code, bs, 5)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE),
        key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 R259 P259 R259"},
      {"GLFW takes a press its rule would pass over: it is taken once, and so is the rest",
       input_method,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5), down(k_backspace_code, bs, 5),
        up(k_backspace_code, bs, 5)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE),
        key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 R259 P259 R259"},
      {"a server that does not tell repeats apart: the release GLFW takes for one comes back, and the repeat "
       "after it is a press",
       no_autorepeat_detection,
       {down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 10), down(k_backspace_code, bs, 12),
        up(k_backspace_code, bs, 40)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_REPEAT),
        key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 R259 P259 R259"},
      {"a key held: its repeats stay repeats",
       input_method,
       {down(k_backspace_code, bs, 5), down(k_backspace_code, bs, 35), down(k_backspace_code, bs, 65),
        up(k_backspace_code, bs, 70)},
       {key_cb(bs, k_backspace_code, GLFW_PRESS), key_cb(bs, k_backspace_code, GLFW_REPEAT),
        key_cb(bs, k_backspace_code, GLFW_REPEAT), key_cb(bs, k_backspace_code, GLFW_RELEASE)},
       "P259 T259 T259 R259"},
  };
  // In the first case the display has four events but GLFW calls back only twice, so finish() has
  // to supply the second "P259 R259". In the case with R, the missing press must be out before the
  // second character, giving "P82 c114" again. Without repeat detection, the release at 10 and the
  // press at 12 arrive as one repeat, which must come out as "R259 P259".
  for (const auto& c : cases) {
    // A fresh object for each case, since the press times it remembers would otherwise leak into
    // the next case, where the same key and times recur.
    PassedOverKeys keys;
    // Must come before the callbacks, which are matched against these events.
    keys.expect(c.display, c.rules);
    std::vector<InputEvent> out;
    for (const Callback& cb : c.callbacks) {
      std::vector<InputEvent> now;
      switch (cb.event.kind) {
        case InputEvent::Kind::Key: now = keys.key(cb.event, cb.keycode); break;
        case InputEvent::Kind::Character: now = keys.character(cb.event); break;
        case InputEvent::Kind::Button: now = keys.button(cb.event); break;
      }
      // One callback may bring out several events, those passed over before it and its own, so the
      // whole list is appended.
      out.insert(out.end(), now.begin(), now.end());
    }
    // Passed-over events with no later callback to bring them out come only here, at the end of
    // the poll.
    const std::vector<InputEvent> rest = keys.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(told(out), c.handed_on) << c.label;
  }
}

// What GLFW took is remembered from one poll to the next: a press in the millisecond of
// the last one taken in the poll before is passed over too.
TEST(PassedOverKeys, GlfwsStateCarriesOverFromPollToPoll) {
  const int bs = GLFW_KEY_BACKSPACE;
  PassedOverKeys keys;
  // First poll: the press at 5 and its release both get their callbacks, so finish() has nothing
  // left to return.
  keys.expect({down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5)}, {true, true});
  std::vector<InputEvent> out = keys.key({InputEvent::Kind::Key, bs, GLFW_PRESS, 0, {}}, k_backspace_code);
  const auto more = keys.key({InputEvent::Kind::Key, bs, GLFW_RELEASE, 0, {}}, k_backspace_code);
  out.insert(out.end(), more.begin(), more.end());
  EXPECT_TRUE(keys.finish().empty());
  // Second poll, with the same key and time but no callbacks. The press is recognised as passed
  // over only because the time 5 was kept from the first poll; both events then come from
  // finish().
  keys.expect({down(k_backspace_code, bs, 5), up(k_backspace_code, bs, 5)}, {true, true});
  const auto rest = keys.finish();
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(told(out), "P259 R259 P259 R259");
}

}  // namespace
}  // namespace qv
